#pragma once
// String tables in the "STR0" format and their reader.
//
// Layout (little-endian): "STR0", u32 Count, Count entries {u32 Id, u32 Offset,
// u32 Length} sorted by Id, then the texts as UTF-16LE without terminators.
// Offset counts bytes from the start of the table, Length UTF-16 code units.
//
// Tables are found by name in a small registry that stands in for the program
// module's data resources: the tables compiled from resources/ are built in,
// and more can be registered at run time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Names of the built-in tables.
inline constexpr std::string_view kReaderStringsName = "ADSRMGR_STRINGS";
inline constexpr std::string_view kErrorStringsName = "ZIDI_ERROR_STRINGS_ENGLISH";
inline constexpr std::string_view kProtocolStringsName = "ZIDI_PROTOCOL_STRINGS_ENGLISH";

// A table's bytes; `owner` keeps run-time registered bytes alive while in use.
struct StringResourceBlob {
    std::shared_ptr<const void> owner;
    std::span<const uint8_t> bytes;
};

// Registers (or replaces) a table under `name`; names compare case-insensitively.
void RegisterStringResource(std::string_view name, std::vector<uint8_t> bytes);
void UnregisterStringResource(std::string_view name);
// The table of that name: a run-time one first, then a built-in one. False when none.
bool FindStringResource(std::string_view name, StringResourceBlob& blob);

class TAdStringResource {
public:
    TAdStringResource() = default;
    // Opens the named table; an empty name opens nothing.
    explicit TAdStringResource(std::string_view resourceName);
    TAdStringResource(const TAdStringResource&) = delete;
    TAdStringResource& operator=(const TAdStringResource&) = delete;

    // Closes the current table and opens `name`. Raises EZidiStringResourceError
    // when there is no such table or it is not a valid STR0 table.
    void OpenResource(std::string_view name);
    void CloseResource();
    bool IsOpen() const { return !resource_.bytes.empty(); }

    // The text with that id in the program's 8-bit text (Windows-1252); empty when
    // missing (or raises "String not found" with ReportMissing).
    std::string GetString(uint32_t id) const;
    // The text into `buffer`, always null-terminated: shortened one UTF-16 code
    // unit at a time until it fits in bufSize - 1 bytes. Returns `buffer`.
    char* GetAsPChar(uint32_t id, char* buffer, size_t bufSize) const;

    bool ReportMissing() const { return reportMissing_; }
    void SetReportMissing(bool report) { reportMissing_ = report; }

private:
    // The id's text as UTF-16 code units inside the table, or empty.
    std::span<const uint8_t> FindText(uint32_t id) const;

    StringResourceBlob resource_;
    bool reportMissing_ = false;
};

// A new table opened on `name`, or closed (every text empty) when there is no
// valid table of that name; for the tables the program keeps to its end.
TAdStringResource* OpenedOrEmptyTable(std::string_view name);

// The reader's own message with that id (ADSRMGR_STRINGS), with a built-in
// fall-back so that a broken table can still be reported.
std::string StringResourceMessage(uint32_t id);

// Converts UTF-16LE code units to Windows-1252; what has no byte there becomes '?'.
std::string Utf16ToAnsi(std::span<const uint8_t> utf16le);
