/*
 * Checks an INI-file record store through two interfaces: the IniDB functions, which return error
 * codes and take records with NUL-terminated strings, and TZidiIniDBase, which throws exceptions
 * and takes length-prefixed strings. The fixtures supply a temp directory; a test opens a database
 * there, changes it, and compares the results with the records read back and often with the exact
 * bytes of the file. Fields are declared before IniDBPrepare, and records are used after it. The
 * last test covers the conversion between the two record layouts.
 */
#include "ports/ini/ini_dbase.h"

#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

// Engine records of the test database: Name (index, 20), Number (string, 10), Count (int).
constexpr int kNameBytes = 21;
// Both string sizes count the closing NUL: 20 + 1 and 10 + 1.
constexpr int kNumberBytes = 11;
// 21 + 11 + 4 = 36 bytes with no padding, so the count sits at offset 32. Pack and Unpack rely on
// this layout, which must follow the order of the fields added in Open.
constexpr int kRecordBytes = kNameBytes + kNumberBytes + 4;

struct Entry {
    std::string name;
    std::string number;
    int32_t count = 0;
};

// The record starts zeroed and a string is cut to one byte less than its field, so a NUL always
// ends it: a number of 12 characters keeps its first 10.
std::vector<uint8_t> Pack(const Entry& e) {
    std::vector<uint8_t> rec(kRecordBytes, 0);
    std::memcpy(rec.data(), e.name.data(), std::min<size_t>(e.name.size(), kNameBytes - 1));
    std::memcpy(rec.data() + kNameBytes, e.number.data(),
                std::min<size_t>(e.number.size(), kNumberBytes - 1));
    std::memcpy(rec.data() + kNameBytes + kNumberBytes, &e.count, 4);
    return rec;
}

Entry Unpack(const std::vector<uint8_t>& rec) {
    Entry e;
    // strnlen stops at the field's end, so a field without a NUL yields its full width instead of
    // running into the next one.
    auto text = [&](size_t offset, size_t bytes) {
        const char* start = reinterpret_cast<const char*>(rec.data() + offset);
        return std::string(start, strnlen(start, bytes));
    };
    e.name = text(0, kNameBytes);
    e.number = text(kNameBytes, kNumberBytes);
    std::memcpy(&e.count, rec.data() + kNameBytes + kNumberBytes, 4);
    return e;
}

// The stream is a temporary, so the file is flushed and closed before the function returns. Binary
// mode keeps the \r\n pairs as given.
void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class TempDirTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    test_support::TempDir temp_{"inidb_test"};
    // Has to stay below temp_: members are initialised in the order of declaration, and this one
    // reads the path from temp_.
    fs::path dir_ = temp_.Path();
};

class IniDbTest : public TempDirTest {
protected:
    // Declares the fields in the order Pack lays them out, Name being the index, then prepares the
    // database. Without defaults IniDBPrepare gets a null pointer. The checks are EXPECT, since
    // ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<IniDatabase> Open(const std::string& name = "phone.ini",
                                      const Entry* defaults = nullptr) {
        auto db = IniDBInit(PathOf(name));
        EXPECT_EQ(IniDBAddStringField(*db, "Name", 20, true), 0);
        EXPECT_EQ(IniDBAddStringField(*db, "Number", 10, false), 0);
        EXPECT_EQ(IniDBAddIntField(*db, "Count"), 0);
        std::vector<uint8_t> packed = defaults ? Pack(*defaults) : std::vector<uint8_t>{};
        EXPECT_EQ(IniDBPrepare(*db, defaults ? packed.data() : nullptr), 0);
        return db;
    }
    static int Add(IniDatabase& db, const Entry& e) { return IniDBAddRecord(db, Pack(e)); }
    static Entry Get(IniDatabase& db, const std::string& key, int* code = nullptr) {
        // Filled with 0xEE rather than zeros, so bytes the library fails to write show up in the
        // unpacked entry instead of passing for empty text or a zero count.
        std::vector<uint8_t> rec(kRecordBytes, 0xEE);
        int result = IniDBGetRecord(db, key, rec);
        if (code) *code = result;
        return Unpack(rec);
    }
};

// The new file has no Name line among its defaults, because the index value is the section's own
// name. The second handle is opened without defaults and must find the record and leave the file's
// defaults alone.
TEST_F(IniDbTest, MissingFileIsCreatedAndFoundAgain) {
    Entry defaults{"", "555", 7};
    auto db = Open("phone.ini", &defaults);
    EXPECT_EQ(ReadFile(PathOf("phone.ini")),
              "[Index]\r\n\r\n[Defaults]\r\n_Entries=0\r\nNumber=555\r\nCount=7\r\n");
    ASSERT_EQ(Add(*db, {"Work", "123", 2}), 0);

    auto second = Open("phone.ini");
    EXPECT_EQ(IniDBNumRecords(*second), 1);
    EXPECT_TRUE(IniDBRecordExists(*second, "WORK"));
    EXPECT_EQ(ReadFile(PathOf("phone.ini")),
              "[Index]\r\nWork=#\r\n\r\n[Defaults]\r\n_Entries=1\r\nNumber=555\r\nCount=7\r\n"
              "\r\n[Work]\r\nNumber=123\r\nCount=2\r\n");
}

TEST_F(IniDbTest, AddGetUpdateDelete) {
    Entry defaults{"", "555", 7};
    auto db = Open("phone.ini", &defaults);
    ASSERT_EQ(Add(*db, {"Work", "123", -4}), 0);
    ASSERT_EQ(Add(*db, {"Home", "", 0}), 0);

    Entry work = Get(*db, "work");
    EXPECT_EQ(work.name, "work") << "the index field is the key as asked";
    EXPECT_EQ(work.number, "123");
    EXPECT_EQ(work.count, -4);
    EXPECT_EQ(Get(*db, "Home").number, "555") << "an empty field reads its default";

    // The new key differs from the old one in case alone, so this is an update in place and not a
    // rename.
    ASSERT_EQ(IniDBUpdateRecord(*db, "Work", Pack({"WORK", "999", 1})), 0);
    EXPECT_EQ(Get(*db, "Work").number, "999");
    std::string file = ReadFile(PathOf("phone.ini"));
    EXPECT_NE(file.find("[Work]\r\nNumber=999"), std::string::npos) << "the old spelling stays";

    // A real change of key moves the record: the old key is gone, the new one holds the data, and
    // the count stays at 2.
    ASSERT_EQ(IniDBUpdateRecord(*db, "Work", Pack({"Office", "42", 1})), 0);
    EXPECT_FALSE(IniDBRecordExists(*db, "Work"));
    EXPECT_EQ(Get(*db, "Office").number, "42");
    EXPECT_EQ(IniDBNumRecords(*db), 2);

    ASSERT_EQ(IniDBDeleteRecord(*db, "office"), 0);
    EXPECT_EQ(IniDBNumRecords(*db), 1);
    file = ReadFile(PathOf("phone.ini"));
    // Searching for the bare name covers both the line in [Index] and the record's own section.
    EXPECT_EQ(file.find("Office"), std::string::npos) << file;
}

// A lone "#" stands for an empty value in the file, while a longer value that starts with "#" is
// ordinary data. Both have to be told apart on reading and on clearing.
TEST_F(IniDbTest, HashValuesAndClearing) {
    auto db = Open();
    ASSERT_EQ(Add(*db, {"A", "#31#5551", 0}), 0);
    ASSERT_EQ(Add(*db, {"B", "#", 0}), 0);
    EXPECT_EQ(Get(*db, "A").number, "#31#5551");
    EXPECT_EQ(Get(*db, "B").number, "") << "a stored # reads as empty";

    // Clearing a value that only starts with "#" really clears it.
    ASSERT_EQ(IniDBUpdateRecord(*db, "A", Pack({"A", "", 0})), 0);
    EXPECT_EQ(Get(*db, "A").number, "");
    EXPECT_EQ(ReadFile(PathOf("phone.ini")).find("#31#"), std::string::npos);
    // Clearing a stored "#" keeps it: it already reads as empty.
    ASSERT_EQ(IniDBUpdateRecord(*db, "B", Pack({"B", "", 0})), 0);
    EXPECT_NE(ReadFile(PathOf("phone.ini")).find("[B]\r\nNumber=#"), std::string::npos);
}

// "HOME" clashes with "Home" because keys are compared without regard to case. The clash must be
// found before anything is written, hence the comparison of the whole file.
TEST_F(IniDbTest, RenameOntoAnExistingKeyLosesNothing) {
    auto db = Open();
    ASSERT_EQ(Add(*db, {"Work", "1", 0}), 0);
    ASSERT_EQ(Add(*db, {"Home", "2", 0}), 0);
    const std::string before = ReadFile(PathOf("phone.ini"));
    EXPECT_EQ(IniDBUpdateRecord(*db, "Work", Pack({"HOME", "3", 0})), ecRecordExists);
    EXPECT_EQ(ReadFile(PathOf("phone.ini")), before);
    EXPECT_EQ(Get(*db, "Work").number, "1");
    EXPECT_EQ(IniDBNumRecords(*db), 2);
}

TEST_F(IniDbTest, ErrorCodes) {
    auto bare = IniDBInit(PathOf("x.ini"));
    EXPECT_EQ(IniDBPrepare(*bare), ecNoFieldsDefined);
    // The refused fields must leave nothing behind: "Idx" is refused as an index at length 32,
    // then accepted at 31 under the same name.
    EXPECT_EQ(IniDBAddStringField(*bare, std::string(22, 'n'), 5, false), ecKeyTooLong);
    EXPECT_EQ(IniDBAddStringField(*bare, "Idx", 32, true), ecDataTooLarge);
    EXPECT_EQ(IniDBAddStringField(*bare, "Big", 65520, false), ecDataTooLarge);
    EXPECT_EQ(IniDBAddStringField(*bare, "Data", 10, false), 0);
    EXPECT_EQ(IniDBPrepare(*bare), ecNoIndexKey);
    EXPECT_EQ(IniDBAddStringField(*bare, "Idx", 31, true), 0);
    // 43 bytes is the right size for these fields, (10 + 1) + (31 + 1), so the missing
    // IniDBPrepare is what the error reports and not a bad record.
    EXPECT_EQ(IniDBAddRecord(*bare, std::vector<uint8_t>(43)), ecDatabaseNotPrepared);
    EXPECT_EQ(IniDBGetKeys(*bare, nullptr, 0), ecDatabaseNotPrepared);
    EXPECT_FALSE(IniDBRecordExists(*bare, "x"));

    auto db = Open();
    std::vector<std::string> keys;
    EXPECT_EQ(IniDBGetKeys(*db, keys), ecDatabaseEmpty);
    ASSERT_EQ(Add(*db, {"Work", "1", 0}), 0);
    EXPECT_EQ(Add(*db, {"wORK", "1", 0}), ecRecordExists);
    EXPECT_EQ(IniDBUpdateRecord(*db, "Gone", Pack({"Gone", "", 0})), ecRecordNotFound);
    EXPECT_EQ(IniDBDeleteRecord(*db, "Gone"), ecRecordNotFound);
    int code = 0;
    Get(*db, "Gone", &code);
    EXPECT_EQ(code, ecRecordNotFound);
}

TEST_F(IniDbTest, FullAtNineHundredNinetyNineByTheStoredCount) {
    // The index lists one key but the stored count says 999. The refusal therefore shows that
    // _Entries decides, not the number of lines.
    Put(PathOf("phone.ini"), "[Index]\r\nA=#\r\n[Defaults]\r\n_Entries=999\r\n");
    auto db = Open();
    EXPECT_EQ(Add(*db, {"New", "", 0}), ecDatabaseFull);
    EXPECT_EQ(Add(*db, {"A", "", 0}), ecDatabaseFull) << "the count is checked first";
}

TEST_F(IniDbTest, KeysThatWouldBreakTheFileAreRefused) {
    auto db = Open();
    const std::string before = ReadFile(PathOf("phone.ini"));
    // These keys would be misread as INI syntax, lose their outer spaces, or collide with the two
    // sections the store uses itself; the last two show that this check ignores case too.
    for (const char* key : {"", "a=b", "[x", ";x", " x", "x ", "a]b", "Index", "DEFAULTS"})
        EXPECT_EQ(Add(*db, {key, "1", 0}), ecBadArgument) << '"' << key << '"';
    // A line break in a value would start a new line in the file, so values are checked as well as
    // keys.
    EXPECT_EQ(Add(*db, {"ok", "line\nbreak", 0}), ecBadArgument);
    EXPECT_EQ(ReadFile(PathOf("phone.ini")), before);
    EXPECT_EQ(IniDBNumRecords(*db), 0);
}

TEST_F(IniDbTest, KeyListInFileOrderAndBoundedBuffer) {
    auto db = Open();
    const std::string longKey(20, 'L');
    for (const std::string& key : {std::string("b"), std::string("A"), longKey})
        ASSERT_EQ(Add(*db, {key, "", 0}), 0);
    int size = IniDBAllocKeyBuffer(*db);
    EXPECT_GE(size, 3 * kIniKeyBytesPerRecord + 1);
    ASSERT_EQ(IniDBGetKeys(*db, db->KeyBuffer.data(), size), 0);
    // The list is a run of NUL-ended keys closed by one more NUL: 2 + 2 + 21 + 1 = 26 bytes. The
    // explicit length is needed because the text holds NULs inside.
    EXPECT_EQ(std::string(db->KeyBuffer.data(), 26), std::string("b\0A\0", 4) + longKey + '\0' + '\0');
    IniDBFreeKeyBuffer(*db);

    // "b" and "A" take 4 bytes and the closing NUL a fifth; the 21 bytes of the long key cannot
    // fit in six. The call still returns 0, so a caller gets no error for a shortened list.
    char small[6];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(IniDBGetKeys(*db, small, sizeof small), 0);
    EXPECT_EQ(std::string(small, 5), std::string("b\0A\0\0", 5)) << "keys that do not fit are left out";
}

TEST_F(IniDbTest, CommentsAndForeignLinesSurviveUpdates) {
    // A file as a person might have edited it: other letter case, spaces round the equals sign, a
    // quoted value, an unknown key and no Count line. The quotes preserve the spaces of the value
    // and are not part of it.
    Put(PathOf("phone.ini"),
        "; sessions\r\n[INDEX]\r\nWork=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n"
        "[work]\r\nnumber = \"  12 \"\r\nColor=blue\r\n");
    auto db = Open();
    EXPECT_EQ(Get(*db, "Work").number, "  12 ");
    ASSERT_EQ(IniDBUpdateRecord(*db, "WORK", Pack({"Work", "34", 1})), 0);
    // The update rewrites the number line under its old spelling, keeps Color, and appends the
    // absent Count at the end of the section.
    EXPECT_EQ(ReadFile(PathOf("phone.ini")),
              "; sessions\r\n[INDEX]\r\nWork=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n"
              "[work]\r\nnumber=34\r\nColor=blue\r\nCount=1\r\n");
}

TEST_F(IniDbTest, ReadAndWriteFailuresAreReported) {
    auto db = Open();
    ASSERT_EQ(Add(*db, {"Work", "1", 0}), 0);
    const std::string before = ReadFile(PathOf("phone.ini"));

    // 16 bytes is less than the file already needs, so the rewrite fails midway. The old file and
    // the record count must both survive that.
    int added = test_support::UnderFileSizeLimit(16, [&] { return Add(*db, {"Home", "2", 0}); });

    EXPECT_EQ(added, ecIniWrite);
    EXPECT_EQ(ReadFile(PathOf("phone.ini")), before);
    EXPECT_EQ(IniDBNumRecords(*db), 1);
    EXPECT_FALSE(IniDBRecordExists(*db, "Home"));

    // A directory in the file's place makes reading fail without depending on permissions, which
    // would not stop a test run as root.
    fs::remove(PathOf("phone.ini"));
    fs::create_directory(PathOf("phone.ini"));
    std::vector<std::string> keys;
    EXPECT_EQ(IniDBGetKeys(*db, keys), ecIniRead);
    EXPECT_EQ(Add(*db, {"Home", "2", 0}), ecIniRead);
}

TEST_F(IniDbTest, BareNamesLiveInTheDataDirectory) {
    const char* old = std::getenv("VEXA_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    setenv("VEXA_HOME", dir_.c_str(), 1);
    Put(PathOf("database.ini"), "[Index]\r\nX=#\r\n[Defaults]\r\n_Entries=1\r\n");
    // No path is given, so the file is looked for under VEXA_HOME, and it is found although its
    // name there is in lower case.
    auto db = IniDBInit("DATABASE.INI");
    IniDBAddStringField(*db, "Default", 20, true);
    EXPECT_EQ(IniDBPrepare(*db), 0);
    EXPECT_TRUE(IniDBRecordExists(*db, "x"));
    // A variable that was not set before is removed, not set to empty, so later tests see the same
    // environment.
    if (old)
        setenv("VEXA_HOME", saved.c_str(), 1);
    else
        unsetenv("VEXA_HOME");
}

// ---- the component ----

// Component records: Name (index, 20) and Phone (15) as length-prefixed strings, Tries (int).
std::vector<uint8_t> ShortRecord(const std::string& name, const std::string& phone, int32_t tries) {
    // Offsets: Name's length byte at 0 and its text from 1, Phone's at 21 and 22, Tries at 37, 41
    // bytes in all. Nothing is cut here, so a name may have at most 20 characters and a phone 15.
    std::vector<uint8_t> rec(21 + 16 + 4, 0);
    rec[0] = uint8_t(name.size());
    std::memcpy(rec.data() + 1, name.data(), name.size());
    rec[21] = uint8_t(phone.size());
    std::memcpy(rec.data() + 22, phone.data(), phone.size());
    std::memcpy(rec.data() + 37, &tries, 4);
    return rec;
}

std::string ShortString(const std::vector<uint8_t>& rec, size_t offset) {
    return std::string(reinterpret_cast<const char*>(rec.data() + offset + 1), rec[offset]);
}

// No index is named, so the first field, Name, serves as one. Tries has length 0 and is marked as
// no string; it takes four bytes in the record.
TDBFieldList PhoneFields() {
    TDBFieldList list;
    list.Add(TDBFieldInfo("Name", 20));
    list.Add(TDBFieldInfo("Phone", 15));
    TDBFieldInfo tries("Tries", 0);
    tries.SetIsString(false);
    list.Add(tries);
    return list;
}

class IniDBaseComponentTest : public TempDirTest {};

TEST_F(IniDBaseComponentTest, DefaultsAndPropertyRules) {
    TZidiIniDBase db;
    EXPECT_EQ(db.FileName(), "DATABASE.INI");
    ASSERT_EQ(db.FieldList().Count(), 1);
    EXPECT_EQ(db.FieldList()[0].Name(), "Default");
    EXPECT_EQ(db.FieldList()[0].Length(), 20);
    EXPECT_EQ(db.IndexedField(), "Default");
    EXPECT_FALSE(db.SortedIndex());

    // A blank name falls back to the default, and trailing spaces are trimmed from a real one.
    db.SetFileName("   ");
    EXPECT_EQ(db.FileName(), "DATABASE.INI");
    db.SetFileName(PathOf("p.ini") + "  ");
    EXPECT_EQ(db.FileName(), PathOf("p.ini"));

    TDBFieldList noIndex;
    // With a length of 32 the sole field is one too long to be the index, which may have 31.
    noIndex.Add(TDBFieldInfo("Long", 32));
    EXPECT_THROW(db.SetFieldList(noIndex), EBadFieldList);
    db.SetFieldList(PhoneFields());
    EXPECT_EQ(db.IndexedField(), "Name");
    EXPECT_THROW(db.SetIndexedField("Tries"), EBadFieldForIndex);
    EXPECT_THROW(db.SetIndexedField("Nope"), EBadFieldForIndex);
    // The field is matched without regard to case, yet the property keeps the spelling it was
    // given.
    db.SetIndexedField("PHONE");
    EXPECT_EQ(db.IndexedField(), "PHONE");
}

TEST_F(IniDBaseComponentTest, RecordsKeysAndExceptions) {
    TZidiIniDBase db;
    db.SetFileName(PathOf("p.ini"));
    db.SetFieldList(PhoneFields());
    db.AddRecord(ShortRecord("Zed", "1", 3));
    db.AddRecord(ShortRecord("alpha", "2", -1));
    EXPECT_EQ(db.RecordCount(), 2);
    EXPECT_TRUE(db.KeyExists("ZED"));

    std::vector<uint8_t> rec(41, 0xEE);
    db.GetRecord("Zed", rec);
    EXPECT_EQ(ShortString(rec, 0), "Zed");
    EXPECT_EQ(ShortString(rec, 21), "1");
    int32_t tries = 0;
    std::memcpy(&tries, rec.data() + 37, 4);
    EXPECT_EQ(tries, 3);

    // Unsorted keys come in the order they were added. Sorting ignores case: by plain byte values
    // "Zed" would come before "alpha".
    EXPECT_EQ(db.GetIndex(), (std::vector<std::string>{"Zed", "alpha"}));
    db.SetSortedIndex(true);
    EXPECT_EQ(db.GetIndex(), (std::vector<std::string>{"alpha", "Zed"}));
    db.UpdateRecord("Zed", ShortRecord("Beta", "9", 0));
    EXPECT_EQ(db.GetIndex(), (std::vector<std::string>{"alpha", "Beta"}));

    // A try block is used instead of EXPECT_THROW because the error code carried by the exception
    // is checked as well.
    try {
        db.AddRecord(ShortRecord("BETA", "", 0));
        FAIL() << "no exception";
    } catch (const ERecordExists& e) {
        EXPECT_EQ(e.ErrorCode(), ecRecordExists);
    }
    EXPECT_THROW(db.GetRecord("Zed", rec), ERecordNotFound);
    EXPECT_THROW(db.DeleteRecord("Zed"), ERecordNotFound);
    db.DeleteRecord("alpha");
    EXPECT_EQ(db.GetIndex(), (std::vector<std::string>{"Beta"}));
}

TEST(DBFieldList, RecordAndBufferConvert) {
    TDBFieldList list = PhoneFields();
    EXPECT_EQ(list.RecordSize(), 41);
    std::vector<uint8_t> rec = ShortRecord("Name", "0123456789ABCDE", 12);
    rec[21] = 200;  // a length byte beyond the field is held to the field
    std::vector<uint8_t> buffer(41, 0xEE);
    list.RecordToBuffer(rec, buffer);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "Name");
    // A size of 15 shows that the NUL was written at offset 36, over the 0xEE fill; a length of
    // 200 taken at its word would have run past the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 21)).size(), 15u);
    std::vector<uint8_t> back(41, 0xEE);
    list.BufferToRecord(buffer, back);
    EXPECT_EQ(ShortString(back, 0), "Name");
    EXPECT_EQ(back[21], 15);
}

}  // namespace
