/*
 * Translates key presses into terminal byte sequences, using layouts held as fixed-size records in
 * an INI record database. A KeyMapRecord from InitKeyMap owns the open database and the working
 * entries, and the other calls need one. Loading cuts a record into text values and parses each
 * into an entry; saving and adding run the same path backwards. Sequences stay in their tagged
 * text form in memory and are expanded only when a key press matches. Failures travel as negative
 * codes.
 */
#include "terminal/keyboard_emulator.h"

#include "ports/core/error_codes.h"
#include "ports/core/zidi_base.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLayoutNameBytes = kLayoutNameMax + 1;
constexpr int kKeyValueBytes = kKeySequenceMax + 1;
// 31 bytes for the name, then 100 slots of 21, each with room for a terminating zero: 2131 bytes.
// RecordOf and KeyMapLoadLayout both compute offsets from this layout, so they must change
// together.
constexpr int kRecordBytes = kLayoutNameBytes + kKeyMapEntries * kKeyValueBytes;

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Leaves number untouched on failure, so the caller's default survives.
bool ParseNumber(std::string_view text, int32_t& number) {
    int value = 0;
    if (!PCharToInt(TrimBlanks(text), value)) return false;
    number = value;
    return true;
}

// Applied both on parsing and on writing, so an entry given as 108 is matched as 109 after loading
// and is stored as 109.
int StoredVirtualKey(int virtualKey) {
    return virtualKey == vkSeparator ? vkSubtract : virtualKey;
}

bool IsExtendedKey(int virtualKey) {
    return (virtualKey >= 33 && virtualKey <= 40) || (virtualKey >= 112 && virtualKey <= 123);
}

bool IsCharacterKey(int virtualKey) {
    return (virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

std::string ExpandHex(std::string_view text) {
    constexpr std::string_view tag = "<H>";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // A tag with fewer than two characters after it stays as literal text. A character that is
        // no hexadecimal digit counts as 0.
        if (text.substr(i, tag.size()) == tag && i + tag.size() + 2 <= text.size()) {
            out += char(HexDigit(text[i + 3]) * 16 + HexDigit(text[i + 4]));
            i += tag.size() + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string ExpandControl(std::string_view text) {
    constexpr std::string_view tag = "<CTRL>";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, tag.size()) == tag && i + tag.size() < text.size()) {
            char c = text[i + tag.size()];
            // Letters work in either case: "m" (109) becomes "M" (77), and 77 - 64 gives 13,
            // carriage return.
            if (c >= 'a' && c <= 'z') c = char(c - 32);
            out += char(uint8_t(c) - 64);
            i += tag.size() + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<uint8_t> RecordOf(const KeyMapRecord& keyMap) {
    // The zero fill supplies the terminators: a name has at most 30 bytes in its 31, a value at
    // most 20 in its 21.
    std::vector<uint8_t> rec(kRecordBytes, 0);
    std::memcpy(rec.data(), keyMap.LayoutName.data(),
                std::min<size_t>(keyMap.LayoutName.size(), kLayoutNameMax));
    for (int n = 0; n < kKeyMapEntries; ++n) {
        std::string value = KeyValueText(keyMap.Keys[size_t(n)]);
        std::memcpy(rec.data() + kLayoutNameBytes + n * kKeyValueBytes, value.data(), value.size());
    }
    return rec;
}

void ClearEntries(KeyMapRecord& keyMap) { keyMap.Keys.fill(KeyMapEntry{}); }

}  // namespace

// Only the high bit of a state byte counts. With Ctrl alone held the result is 0 + 4 + 8 = 12,
// kShiftCtrl.
int ShiftCodeOf(const std::array<uint8_t, 256>& keyboardState) {
    auto held = [&](int vk) { return (keyboardState[size_t(vk)] & 0x80) != 0; };
    return (held(vkControl) ? 0 : kShiftBitCtrl) | (held(vkMenu) ? 0 : kShiftBitAlt) |
           (held(vkShift) ? 0 : kShiftBitShift);
}

// Only the first two commas separate fields, so a sequence may itself contain commas. "112,14,a,b"
// gives key 112, shift code 14 and sequence "a,b". With a single comma, or nothing between the
// two, the shift code stays 0, which matches Ctrl, Alt and Shift held together. An empty value is
// a valid empty entry.
bool ParseKeyValue(std::string_view value, KeyMapEntry& entry) {
    entry = KeyMapEntry{};
    size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        entry.Unparsed = std::string(value);
        return value.empty();
    }
    // Parsed into a separate entry so that a failure in the second number leaves no half-filled
    // key behind.
    KeyMapEntry parsed;
    std::string_view rest = value.substr(comma + 1);
    size_t second = rest.find(',');
    bool ok = ParseNumber(value.substr(0, comma), parsed.VirtualKey) &&
              (second == std::string_view::npos || second == 0 ||
               ParseNumber(rest.substr(0, second), parsed.ShiftCode));
    if (!ok) {
        entry.Unparsed = std::string(value);
        return false;
    }
    std::string_view sequence = second == std::string_view::npos ? rest : rest.substr(second + 1);
    parsed.Sequence = std::string(sequence.substr(0, kKeySequenceMax));
    parsed.VirtualKey = StoredVirtualKey(parsed.VirtualKey);
    entry = std::move(parsed);
    return true;
}

std::string KeyValueText(const KeyMapEntry& entry) {
    if (entry.VirtualKey == 0) return entry.Unparsed.substr(0, kKeySequenceMax);
    if (entry.Sequence.empty()) return "";
    std::string text = std::to_string(StoredVirtualKey(entry.VirtualKey)) + "," +
                       std::to_string(entry.ShiftCode) + "," + entry.Sequence;
    // The limit covers the numbers and commas too: "112,14," takes seven characters and leaves 13
    // for the sequence.
    return text.substr(0, kKeySequenceMax);
}

std::string ExpandKeySequence(std::string_view text) {
    // The order matters: a hexadecimal tag can supply the character for a control tag.
    // "<CTRL><H>5B" first becomes "<CTRL>[", then byte 27.
    return ExpandControl(ExpandHex(text)).substr(0, kKeySequenceMax);
}

// Builds into a local record, so keyMap is either fully prepared or null; whatever it held before
// is released first.
int InitKeyMap(std::unique_ptr<KeyMapRecord>& keyMap, std::string_view fileName) {
    keyMap.reset();
    auto made = std::make_unique<KeyMapRecord>();
    made->MapFile = std::string(fileName);
    made->Database = IniDBInit(fileName);
    int code = IniDBAddStringField(*made->Database, "EMULATOR", kLayoutNameMax, true);
    // The name goes first and the keys follow in number order, the same order in which RecordOf
    // lays out the bytes.
    for (int n = 1; code >= 0 && n <= kKeyMapEntries; ++n)
        code = IniDBAddStringField(*made->Database, "Key" + std::to_string(n), kKeySequenceMax, false);
    if (code >= 0) code = IniDBPrepare(*made->Database);
    if (code < 0) return code;
    keyMap = std::move(made);
    return ecOK;
}

void DoneKeyMap(std::unique_ptr<KeyMapRecord>& keyMap) { keyMap.reset(); }

int KeyMapNumLayouts(KeyMapRecord& keyMap) { return IniDBNumRecords(*keyMap.Database); }

int KeyMapGetLayoutNames(KeyMapRecord& keyMap) {
    keyMap.LayoutList.clear();
    std::vector<std::string> names;
    int code = IniDBGetKeys(*keyMap.Database, names);
    if (code < 0) return code;
    // Whole names only: a name cut short would name a layout that is not there.
    size_t used = 0;
    for (const std::string& name : names) {
        // Stops at the first name that does not fit, even if a later one would. Three 30-character
        // names use 93 bytes; a fourth would need 124 and is left out.
        if (used + name.size() + 1 > size_t(kLayoutListBytes)) break;
        keyMap.LayoutList.push_back(name);
        used += name.size() + 1;
    }
    return ecOK;
}

void KeyMapSetLayoutName(KeyMapRecord& keyMap, std::string_view name) {
    keyMap.LayoutName = std::string(name.substr(0, kLayoutNameMax));
}

int KeyMapLoadLayout(KeyMapRecord& keyMap) {
    // Cleared before the read, so a failed load leaves no entries of the previous layout.
    ClearEntries(keyMap);
    std::vector<uint8_t> rec(kRecordBytes, 0);
    int code = IniDBGetRecord(*keyMap.Database, keyMap.LayoutName, rec);
    if (code < 0) return code;
    for (int n = 0; n < kKeyMapEntries; ++n) {
        const char* value = reinterpret_cast<const char*>(rec.data() + kLayoutNameBytes + n * kKeyValueBytes);
        ParseKeyValue(std::string_view(value, strnlen(value, kKeySequenceMax)), keyMap.Keys[size_t(n)]);
    }
    return ecOK;
}

int KeyMapSaveLayout(KeyMapRecord& keyMap) {
    return IniDBUpdateRecord(*keyMap.Database, keyMap.LayoutName, RecordOf(keyMap));
}

int KeyMapAddLayout(KeyMapRecord& keyMap) {
    return IniDBAddRecord(*keyMap.Database, RecordOf(keyMap));
}

// KeyboardState is input and is left alone; the other fields are reset. A bare modifier or lock
// key returns with KeyCode 0, while a key held back by the two Process flags still reports its
// code and shift code.
void KeyMapProcessKey(const KeyMapRecord& keyMap, int virtualKey, KeyResult& result) {
    result.Extended = false;
    result.Mapped = false;
    result.KeyCode = 0;
    result.ShiftCode = 0;
    result.Sequence.clear();
    if (virtualKey == vkShift || virtualKey == vkControl || virtualKey == vkMenu ||
        virtualKey == vkCapital || virtualKey == vkNumLock)
        return;
    result.KeyCode = uint16_t(virtualKey);
    result.ShiftCode = uint16_t(ShiftCodeOf(result.KeyboardState));
    result.Extended = IsExtendedKey(virtualKey);
    if (result.Extended && !keyMap.ProcessExtended) return;
    if (IsCharacterKey(virtualKey) && !keyMap.ProcessAllKeys) return;
    std::string_view sequence;
    // No early exit: when several entries match the same key and shift code, the last one wins.
    for (const KeyMapEntry& entry : keyMap.Keys) {
        if (entry.VirtualKey == virtualKey && entry.ShiftCode == result.ShiftCode) {
            result.Mapped = true;
            sequence = entry.Sequence;
        }
    }
    if (result.Mapped) result.Sequence = ExpandKeySequence(sequence);
}

int AddDefaultKeyLayouts(std::string_view fileName) {
    std::unique_ptr<KeyMapRecord> keyMap;
    int code = InitKeyMap(keyMap, fileName);
    for (const DefaultKeyLayout& layout : DefaultKeyLayouts()) {
        // Tested before keyMap is used, since it is null when InitKeyMap failed. It also ends the
        // loop after a failed add; layouts added before that remain.
        if (code < 0) break;
        // An existing layout of that name is skipped, which keeps the user's changes to it.
        if (IniDBRecordExists(*keyMap->Database, layout.Name)) continue;
        KeyMapSetLayoutName(*keyMap, layout.Name);
        ClearEntries(*keyMap);
        for (size_t n = 0; n < layout.Mappings.size() && n < size_t(kKeyMapEntries); ++n) {
            const DefaultKeyMapping& mapping = layout.Mappings[n];
            keyMap->Keys[n] = KeyMapEntry{mapping.VirtualKey, mapping.ShiftCode, mapping.Sequence, ""};
        }
        code = KeyMapAddLayout(*keyMap);
    }
    DoneKeyMap(keyMap);
    return code;
}
