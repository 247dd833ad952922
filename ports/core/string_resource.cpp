/*
 * Finds named string tables, checks them and turns their UTF-16 texts into Windows-1252. A reader
 * asks the registry for a table by name, run-time tables before built-in ones, and keeps the
 * returned blob, whose owner holds the bytes in memory. Lookups then search the sorted entries,
 * bounds-checking each text's range before it is read. The reader's own error messages come from
 * such a table too, so they have fixed texts to fall back on. A mutex guards the registry, but not
 * the individual reader objects.
 */
#include "ports/core/string_resource.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/windows1252.h"
#include "ports/core/exceptions.h"
#include "resources/string_tables.h"

namespace {

constexpr size_t kHeaderSize = 8;
// Id, offset and length, four bytes each, so entry 2 starts at byte 8 + 2 * 12 = 32.
constexpr size_t kEntrySize = 12;

// Does no bounds check: the caller must know that at + 3 lies inside the span. Joining single
// bytes works at any alignment and on any host byte order; 2A 01 00 00 gives 0x12A, or 298.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

std::string UpperName(std::string_view name) {
    std::string upper(name);
    // The cast is needed because toupper is undefined for negative values, which a plain char
    // above 127 can be.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Run-time registered tables (tests, tools); the built-in ones are static data.
struct Registry {
    std::mutex lock;
    // Keys are upper-case names, so each access must go through UpperName. Shared ownership lets a
    // table be replaced or erased while a reader still uses its bytes.
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> tables;
};

Registry& TheRegistry() {
    // Created on first use, so a table can be registered even while other static objects are being
    // initialized.
    static Registry registry;
    return registry;
}

bool FindBuiltIn(std::string_view name, StringResourceBlob& blob) {
    std::string upper = UpperName(name);
    for (const BuiltInStringTable& table : BuiltInStringTables()) {
        if (UpperName(table.name) == upper) {
            blob = {nullptr, table.bytes};
            return true;
        }
    }
    return false;
}

bool HasStr0Header(std::span<const uint8_t> table) {
    // The size test must come first, as comparing four bytes of a shorter table would read past
    // its end.
    return table.size() >= kHeaderSize && std::equal(table.begin(), table.begin() + 4, "STR0");
}

// Number of entries whose table fits in the bytes; the count field is not trusted.
size_t EntryCount(std::span<const uint8_t> table) {
    // Without this the unsigned subtraction below would wrap to a huge number of entries.
    if (table.size() < kHeaderSize) return 0;
    size_t room = (table.size() - kHeaderSize) / kEntrySize;
    // A 50-byte table has room for (50 - 8) / 12 = 3 entries, so a count field of 10 is cut to 3
    // and the search stays inside the bytes.
    return std::min<size_t>(ReadU32(table, 4), room);
}

char16_t UnitAt(std::span<const uint8_t> utf16le, size_t index) {
    return char16_t(utf16le[2 * index] | utf16le[2 * index + 1] << 8);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Converts at most `maxBytes` bytes' worth of whole characters.
std::string ConvertPrefix(std::span<const uint8_t> utf16le, size_t maxBytes) {
    std::string text;
    // An odd last byte is ignored.
    size_t units = utf16le.size() / 2;
    // Each pass adds exactly one byte, so testing the size beforehand keeps the text within
    // maxBytes; a limit of 0 gives an empty text.
    for (size_t i = 0; i < units && text.size() < maxBytes; ++i) {
        char16_t unit = UnitAt(utf16le, i);
        // A surrogate pair is one character, shown as one '?'.
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(UnitAt(utf16le, i + 1))) ++i;
        char byte = '?';
        platform::Windows1252ByteOf(unit, byte);
        text += byte;
    }
    return text;
}

// Texts the reader falls back on when its own table cannot give them.
std::string FallbackMessage(uint32_t id) {
    switch (id) {
    case 1: return "String not found: %d";
    case 2: return "Cannot lock resource";
    case 3: return "String resource not found: %s";
    case 4: return "Unable to open string resource: %s";
    case 5: return "Invalid ZidiString resource";
    default: return {};
    }
}

std::string FormatWithText(const std::string& format, std::string_view text) {
    // Replaces the first placeholder as plain text instead of calling printf, so percent signs in
    // a table name do no harm. A format without the placeholder comes back unchanged.
    std::string result = format;
    size_t at = result.find("%s");
    if (at != std::string::npos) result.replace(at, 2, text);
    return result;
}

// Takes long long so that a 32-bit unsigned id such as 4294967295 is not printed as negative.
std::string FormatWithNumber(const std::string& format, long long number) {
    std::string result = format;
    size_t at = result.find("%d");
    if (at != std::string::npos) result.replace(at, 2, std::to_string(number));
    return result;
}

} // namespace

void RegisterStringResource(std::string_view name, std::vector<uint8_t> bytes) {
    auto table = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // Readers already open on an old table of this name keep its bytes until they close or reopen.
    registry.tables[UpperName(name)] = std::move(table);
}

void UnregisterStringResource(std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // An unknown name is ignored. A built-in table hidden by the erased one becomes visible again.
    registry.tables.erase(UpperName(name));
}

bool FindStringResource(std::string_view name, StringResourceBlob& blob) {
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        auto found = registry.tables.find(UpperName(name));
        if (found != registry.tables.end()) {
            // The owner is copied under the lock, so the bytes outlive a later unregistration.
            blob = {found->second, std::span<const uint8_t>(*found->second)};
            return true;
        }
    }
    return FindBuiltIn(name, blob);
}

std::string Utf16ToAnsi(std::span<const uint8_t> utf16le) { return ConvertPrefix(utf16le, SIZE_MAX); }

std::string StringResourceMessage(uint32_t id) {
    StringResourceBlob blob;
    // Checked first: opening a broken reader table would ask for this very message.
    if (FindStringResource(kReaderStringsName, blob) && HasStr0Header(blob.bytes)) {
        // Missing ids are not reported by default, so an absent text comes back empty here and
        // leads to the fallback instead of another exception.
        TAdStringResource reader;
        try {
            reader.OpenResource(kReaderStringsName);
            std::string text = reader.GetString(id);
            if (!text.empty()) return text;
        } catch (const EZidiStringResourceError&) {
            // a broken reader table: use the built-in text below
        }
    }
    return FallbackMessage(id);
}

TAdStringResource* OpenedOrEmptyTable(std::string_view name) {
    // The caller owns the returned object.
    auto* table = new TAdStringResource();
    try {
        table->OpenResource(name);
    } catch (const EZidiStringResourceError&) {
        // no valid table: it stays closed
    }
    return table;
}

TAdStringResource::TAdStringResource(std::string_view resourceName) {
    if (!resourceName.empty()) OpenResource(resourceName);
}

void TAdStringResource::OpenResource(std::string_view name) {
    // Closing first means a failed open leaves the reader closed, not still on its previous table.
    CloseResource();
    StringResourceBlob blob;
    if (!FindStringResource(name, blob))
        throw EZidiStringResourceError(FormatWithText(StringResourceMessage(3), name));
    if (blob.bytes.empty())
        throw EZidiStringResourceError(FormatWithText(StringResourceMessage(4), name));
    if (!HasStr0Header(blob.bytes))
        throw EZidiStringResourceError(StringResourceMessage(5));
    resource_ = std::move(blob);
}

void TAdStringResource::CloseResource() { resource_ = {}; }

std::span<const uint8_t> TAdStringResource::FindText(uint32_t id) const {
    std::span<const uint8_t> table = resource_.bytes;
    // A closed reader has no entries, so its ids are treated as missing.
    size_t count = EntryCount(table);
    // Binary search over the entry table, as the table is sorted by id.
    size_t low = 0, high = count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        size_t entry = kHeaderSize + middle * kEntrySize;
        uint32_t entryId = ReadU32(table, entry);
        if (entryId == id) {
            uint64_t offset = ReadU32(table, entry + 4);
            // Widened before doubling: a length of 0x80000000 would wrap to 0 in 32 bits and pass
            // the check below.
            uint64_t bytes = uint64_t(ReadU32(table, entry + 8)) * 2;
            if (offset > table.size() || bytes > table.size() - offset) return {};  // corrupt entry
            // A view into the table, valid while this reader stays open on it.
            return table.subspan(size_t(offset), size_t(bytes));
        }
        if (entryId < id) low = middle + 1;
        else high = middle;
    }
    if (reportMissing_) throw EZidiStringResourceError(FormatWithNumber(StringResourceMessage(1), id));
    return {};
}

std::string TAdStringResource::GetString(uint32_t id) const { return Utf16ToAnsi(FindText(id)); }

char* TAdStringResource::GetAsPChar(uint32_t id, char* buffer, size_t bufSize) const {
    // With no room even for the terminator, nothing is written.
    if (buffer == nullptr || bufSize == 0) return buffer;
    std::string text = ConvertPrefix(FindText(id), bufSize - 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    return buffer;
}
