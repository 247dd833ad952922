#pragma once
// The keyboard emulator: turns a key pressed with Shift, Ctrl and Alt into the byte
// sequence the terminal sends instead of the key's own character.
//
// The translations live in a key-map file, an INI record database with one record
// per key layout: the index field "EMULATOR" (the layout's name, 30 characters)
// and Key1..Key100 (20 characters each). A key value is "vk,shift,sequence": the
// virtual-key number, the shift code and the sequence text, where "<H>" and two
// hexadecimal digits stand for that byte and "<CTRL>" and a character for its
// control character.

#include "ports/ini/ini_dbase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int kKeyMapEntries = 100;
constexpr int kKeySequenceMax = 20;   // characters of a sequence, and of a stored key value
constexpr int kLayoutNameMax = 30;
constexpr int kLayoutListBytes = 119;  // names and their terminating zeros

// Shift codes: a bit is set for each modifier that is NOT held.
constexpr int kShiftBitCtrl = 2;
constexpr int kShiftBitAlt = 4;
constexpr int kShiftBitShift = 8;
constexpr int kShiftNone = 14;
constexpr int kShiftCtrl = 12;
constexpr int kShiftAlt = 10;
constexpr int kShiftShift = 6;
constexpr int kShiftCtrlShift = 4;
constexpr int kShiftCtrlAlt = 8;
constexpr int kShiftAltShift = 2;
constexpr int kShiftCtrlAltShift = 0;

// Virtual keys with a meaning of their own here.
constexpr int vkShift = 16;
constexpr int vkControl = 17;
constexpr int vkMenu = 18;  // Alt
constexpr int vkCapital = 20;
constexpr int vkNumLock = 144;
// Keypad minus. Older key-map files give it as 108, which no keypad key sends.
constexpr int vkSubtract = 109;
constexpr int vkSeparator = 108;

struct KeyMapEntry {
    int32_t VirtualKey = 0;  // 0: empty
    int32_t ShiftCode = 0;
    std::string Sequence;  // at most kKeySequenceMax characters
    // A stored value that could not be read; written back as it was while the
    // entry stays empty, so that saving a layout loses nothing.
    std::string Unparsed;
};

struct KeyMapRecord {
    std::string MapFile;
    std::string LayoutName;  // at most kLayoutNameMax characters
    bool ProcessAllKeys = false;   // letter and digit keys are translated too
    bool ProcessExtended = false;  // navigation and function keys are translated
    std::vector<std::string> LayoutList;  // names of all layouts, at most kLayoutListBytes
    std::array<KeyMapEntry, kKeyMapEntries> Keys;  // entries 1..100
    std::unique_ptr<IniDatabase> Database;
};

struct KeyResult {
    uint16_t KeyCode = 0;
    uint16_t ShiftCode = 0;
    bool Extended = false;  // Page Up..Down arrow (33-40) and F1..F12 (112-123)
    bool Mapped = false;
    // One byte per virtual key, high bit set while held; filled by the caller.
    std::array<uint8_t, 256> KeyboardState{};
    std::string Sequence;  // the bytes to send, at most kKeySequenceMax
};

// Opens (or creates) the key-map file; on error nothing is kept and the code returned.
int InitKeyMap(std::unique_ptr<KeyMapRecord>& keyMap, std::string_view fileName);
void DoneKeyMap(std::unique_ptr<KeyMapRecord>& keyMap);
int KeyMapNumLayouts(KeyMapRecord& keyMap);
// Fills LayoutList with whole names, as many as fit in kLayoutListBytes.
int KeyMapGetLayoutNames(KeyMapRecord& keyMap);
void KeyMapSetLayoutName(KeyMapRecord& keyMap, std::string_view name);
// Reads the layout named LayoutName into Keys (-7008 when there is none).
int KeyMapLoadLayout(KeyMapRecord& keyMap);
// Writes Keys back into the layout named LayoutName.
int KeyMapSaveLayout(KeyMapRecord& keyMap);
// Adds Keys as a new layout named LayoutName.
int KeyMapAddLayout(KeyMapRecord& keyMap);
// Looks the key up under the modifiers held in result.KeyboardState.
void KeyMapProcessKey(const KeyMapRecord& keyMap, int virtualKey, KeyResult& result);

// ---- the pieces, for the key-map editor and tests ----

// The shift code of the Ctrl, Alt and Shift keys held in the state.
int ShiftCodeOf(const std::array<uint8_t, 256>& keyboardState);
// Parses a stored key value into a cleared entry. False when the value holds
// text where a number belongs (the entry is then empty, the text kept in Unparsed).
bool ParseKeyValue(std::string_view value, KeyMapEntry& entry);
// The stored form of an entry, cut to kKeySequenceMax characters; empty for an
// empty entry.
std::string KeyValueText(const KeyMapEntry& entry);
// Expands "<H>hh" and then "<CTRL>c"; the result is cut to kKeySequenceMax bytes.
std::string ExpandKeySequence(std::string_view text);

// ---- the layouts that come with the program ----

struct DefaultKeyMapping {
    int VirtualKey;
    int ShiftCode;
    const char* Sequence;
};

struct DefaultKeyLayout {
    const char* Name;
    std::vector<DefaultKeyMapping> Mappings;
};

// "ANSI", "VT52", "VT100N", "VT100A", "TN3270", "VT220N", "VT220A".
const std::vector<DefaultKeyLayout>& DefaultKeyLayouts();
// Adds to the key-map file every default layout it does not hold yet.
int AddDefaultKeyLayouts(std::string_view fileName);
