/*
 * Builds string tables byte by byte in memory, registers them under a name, and checks what a
 * TAdStringResource opened on that name gives back for ids that are present, absent or damaged. A
 * table must be registered before OpenResource can find it, and the fixture's one reader is reused
 * for each table a test opens. The last two tests need no fixture: one feeds raw UTF-16 bytes to
 * the converter, the other reads the tables registered under the built-in names.
 */
#include "ports/core/string_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ports/core/exceptions.h"

namespace {

struct Entry {
    uint32_t id;
    std::u16string text;
};

// Writes the low byte first whatever the host's byte order, so 0x0102 goes out as 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

// Builds a table the way the build step does; entries must come sorted.
std::vector<uint8_t> BuildStr0(const std::vector<Entry>& entries) {
    // Layout: the 4-byte tag, a 32-bit count, one 12-byte record per entry (id, offset, length),
    // then the texts end to end without terminators. The order matters because lookup is a binary
    // search over the ids.
    std::vector<uint8_t> out{'S', 'T', 'R', '0'};
    PutU32(out, uint32_t(entries.size()));
    // Offsets count from the start of the table, so the first text follows the last record: with
    // the five sample entries, 8 + 12 * 5 = 68.
    uint32_t offset = uint32_t(8 + 12 * entries.size());
    for (const Entry& entry : entries) {
        PutU32(out, entry.id);
        PutU32(out, offset);
        // The length is in UTF-16 units while offsets are in bytes, hence the doubling below:
        // "three" has length 5 and moves the offset from 68 to 78.
        PutU32(out, uint32_t(entry.text.size()));
        offset += uint32_t(2 * entry.text.size());
    }
    for (const Entry& entry : entries)
        for (char16_t unit : entry.text) {
            out.push_back(uint8_t(unit));
            out.push_back(uint8_t(unit >> 8));
        }
    return out;
}

void SetU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// A table registered for one test under a name of its own.
class StringTable : public ::testing::Test {
protected:
    static constexpr const char* kName = "TEST_STRINGS";
    // The registration lives outside the fixture, so it is removed here to keep one test's table
    // from reaching the next.
    void TearDown() override { UnregisterStringResource(kName); }
    // Returns the shared reader, so a later call also changes what an earlier reference reads.
    TAdStringResource& Open(std::vector<uint8_t> bytes) {
        RegisterStringResource(kName, std::move(bytes));
        reader_.OpenResource(kName);
        return reader_;
    }
    TAdStringResource reader_;
};

const std::vector<Entry> kSample = {{3, u"three"}, {10, u"ten"}, {11, u""}, {200, u"two hundred"}, {65535, u"last"}};

TEST_F(StringTable, BinarySearchFindsEveryEntryAndNothingElse) {
    TAdStringResource& reader = Open(BuildStr0(kSample));
    for (const Entry& entry : kSample)
        EXPECT_EQ(reader.GetString(entry.id), std::string(entry.text.begin(), entry.text.end())) << entry.id;
    // Covers both sides of the range and the gaps between ids. 0xFFFFFFFF cut to 16 bits would be
    // 65535 and wrongly find "last".
    for (uint32_t missing : {0u, 2u, 4u, 12u, 199u, 201u, 65534u, 65536u, 0xFFFFFFFFu})
        EXPECT_EQ(reader.GetString(missing), "") << missing;
}

TEST_F(StringTable, SingleEntryAndEmptyTables) {
    EXPECT_EQ(Open(BuildStr0({{7, u"only"}})).GetString(7), "only");
    EXPECT_EQ(Open(BuildStr0({})).GetString(7), "");
}

TEST_F(StringTable, MissingIdRaisesOnlyWithReportMissing) {
    TAdStringResource& reader = Open(BuildStr0(kSample));
    reader.SetReportMissing(true);
    EXPECT_EQ(reader.GetString(10), "ten");
    try {
        reader.GetString(42);
        FAIL() << "no exception";
    } catch (const EZidiStringResourceError& error) {
        EXPECT_STREQ(error.what(), "String not found: 42");
    }
}

TEST_F(StringTable, OpenFailuresGiveTheReaderTexts) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> badMagic = BuildStr0(kSample);
    badMagic[3] = '1';
    // A wrong tag, a count cut short and a tag cut short are all invalid, while a registered table
    // of no bytes has its own message, as does an unregistered name below.
    for (const Case& c : {Case{badMagic, "Invalid ZidiString resource"},
                          Case{{'S', 'T', 'R', '0', 1, 0}, "Invalid ZidiString resource"},
                          Case{{'S', 'T', 'R'}, "Invalid ZidiString resource"},
                          Case{{}, "Unable to open string resource: TEST_STRINGS"}}) {
        RegisterStringResource(kName, c.bytes);
        try {
            reader_.OpenResource(kName);
            ADD_FAILURE() << "opened: " << c.message;
        } catch (const EZidiStringResourceError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_FALSE(reader_.IsOpen());
    }
    try {
        TAdStringResource reader("NO_SUCH_TABLE");
        FAIL() << "opened";
    } catch (const EZidiStringResourceError& error) {
        EXPECT_STREQ(error.what(), "String resource not found: NO_SUCH_TABLE");
    }
}

// Damaged tables must never be read past their end: each gives empty texts.
TEST_F(StringTable, DamagedTablesGiveEmptyTexts) {
    const std::vector<uint8_t> good = BuildStr0(kSample);
    std::vector<uint8_t> hugeCount = good, offsetPastEnd = good, lengthPastEnd = good, cut = good;
    SetU32(hugeCount, 4, 0xFFFFFFFF);
    // Record 1 (id 10) gets offset 116 in a table of 114 bytes.
    SetU32(offsetPastEnd, 8 + 12 * 1 + 4, uint32_t(good.size() + 2));
    // Doubled in 32 bits this length wraps to 0 and would pass a bounds check.
    SetU32(lengthPastEnd, 8 + 12 * 4 + 8, 0x80000000);
    cut.resize(good.size() - 3);
    EXPECT_EQ(Open(hugeCount).GetString(200), "two hundred");  // the table itself is intact
    EXPECT_EQ(Open(offsetPastEnd).GetString(10), "");
    EXPECT_EQ(Open(lengthPastEnd).GetString(65535), "");
    EXPECT_EQ(Open(cut).GetString(65535), "");
    EXPECT_EQ(Open(cut).GetString(3), "three");
    // Keeps 37 bytes: the records of ids 3 and 10 and part of the third.
    std::vector<uint8_t> tableCut(good.begin(), good.begin() + 8 + 12 * 2 + 5);
    EXPECT_EQ(Open(tableCut).GetString(10), "");  // its text is gone
    EXPECT_EQ(Open(tableCut).GetString(200), "");  // its entry is gone
}

TEST_F(StringTable, GetAsPCharShortensToFitAndTerminates) {
    TAdStringResource& reader = Open(BuildStr0({{1, u"0123456789ABC"}, {2, u"short"}}));
    struct Case {
        uint32_t id;
        size_t size;
        const char* expected;
    };
    // The size includes the terminator: 13 characters need 14, and size 1 leaves room for the
    // terminator alone.
    for (Case c : {Case{1, 10, "012345678"}, Case{1, 14, "0123456789ABC"}, Case{1, 13, "0123456789AB"},
                   Case{2, 10, "short"}, Case{1, 1, ""}, Case{99, 10, ""}}) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(reader.GetAsPChar(c.id, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.id << "/" << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
    }
}

TEST(StringConversion, Utf16BecomesWindows1252) {
    auto convert = [](std::u16string text) {
        std::vector<uint8_t> bytes;
        for (char16_t unit : text) {
            bytes.push_back(uint8_t(unit));
            bytes.push_back(uint8_t(unit >> 8));
        }
        return Utf16ToAnsi(bytes);
    };
    EXPECT_EQ(convert(u"abc"), "abc");
    EXPECT_EQ(convert(u"\u00E9\u00FF"), "\xE9\xFF");
    EXPECT_EQ(convert(u"\u20AC\u2122"), "\x80\x99");
    EXPECT_EQ(convert(u"\u4E2D\U0001F600x"), "??x");  // a surrogate pair is one character
    EXPECT_EQ(convert(u"\xD800"), "?");
}

TEST(BuiltInTables, HoldTheReaderProtocolAndErrorTexts) {
    TAdStringResource reader(kReaderStringsName);
    EXPECT_EQ(reader.GetString(5), "Invalid ZidiString resource");
    reader.OpenResource(kProtocolStringsName);
    EXPECT_EQ(reader.GetString(0), "OK");
    EXPECT_EQ(reader.GetString(7), "File skipped ");
    EXPECT_EQ(reader.GetString(23), "B+ host is resuming");
    EXPECT_EQ(reader.GetString(24), "");
    reader.OpenResource(kErrorStringsName);
    EXPECT_EQ(reader.GetString(5002), "Data trigger too long");
    EXPECT_EQ(reader.GetString(15608), "DCD ");
}

} // namespace
