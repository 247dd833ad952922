/*
 * Stores fixed-size records in an ini file: each record is a section named by its key, the index
 * section lists the keys, and the defaults section holds fallback values and the record count.
 * Fields are defined first, IniDBPrepare then loads or creates the file, and only after that do
 * the record calls work. Each change goes through ModifyFile, which refreshes from disk, edits in
 * memory and saves. The component at the end opens the database on demand, converts between
 * length-prefixed records and zero-terminated buffers, and passes result codes through Check,
 * which can raise them as exceptions.
 */
#include "ports/ini/ini_dbase.h"

#include "platform/data_dir.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kIndexSection = "Index";
constexpr std::string_view kDefaultsSection = "Defaults";
constexpr std::string_view kEntriesKey = "_Entries";
// In the index section this value marks a listed key. As a field value it means an explicitly
// empty string, which differs from a missing key: a missing key falls back to the default.
constexpr std::string_view kPresent = "#";

// A record key must be a storable section and key name, and not one of the
// database's own sections, or the record could not be found or removed again.
bool IsUsableKey(std::string_view key) {
    return platform::IsStorableSectionName(key) && platform::IsStorableKeyName(key) &&
           !platform::EqualsIgnoreCase(key, kIndexSection) &&
           !platform::EqualsIgnoreCase(key, kDefaultsSection);
}

const IniDBField* IndexField(const IniDatabase& db) {
    for (const IniDBField& field : db.Fields) {
        if (field.IsIndex) return &field;
    }
    return nullptr;
}

// A negative limit gives an empty string, since any size is above it and the new size is clamped
// to 0.
std::string Cut(std::string text, int maxChars) {
    if (int(text.size()) > maxChars) text.resize(size_t(std::max(maxChars, 0)));
    return text;
}

// Field values inside a record buffer.
std::string StringAt(IniRecord rec, size_t offset, int length) {
    // The last byte of a field is never read as text: a field of length 21 yields at most 20
    // characters, even when no zero byte is present. The length must be at least 1, which
    // IniDBAddField ensures.
    const char* start = reinterpret_cast<const char*>(rec.data() + offset);
    return std::string(start, strnlen(start, size_t(length - 1)));
}

// Fields are packed without padding, so an integer after a 21-byte string starts at offset 21.
// Copying the bytes avoids an unaligned access.
int32_t IntAt(IniRecord rec, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, rec.data() + offset, sizeof value);
    return value;
}

// The whole field is zeroed first, so shorter text leaves no remains of an older value and at
// least one terminating zero follows the text.
void PutString(IniRecordOut rec, size_t offset, int length, const std::string& text) {
    std::memset(rec.data() + offset, 0, size_t(length));
    std::memcpy(rec.data() + offset, text.data(), std::min(text.size(), size_t(length - 1)));
}

void PutInt(IniRecordOut rec, size_t offset, int32_t value) {
    std::memcpy(rec.data() + offset, &value, sizeof value);
}

// A field's offset is the sum of the lengths before it, so the loop must add up every field it
// passes. Should several be marked as index, the first supplies the key.
std::string IndexValue(const IniDatabase& db, IniRecord rec) {
    size_t offset = 0;
    for (const IniDBField& field : db.Fields) {
        if (field.IsIndex) return StringAt(rec, offset, field.Length);
        offset += size_t(field.Length);
    }
    return "";
}

// A string field: an empty value removes the key, unless the key holds exactly
// "#", which already reads as empty.
void WriteFieldValue(platform::IniFile& file, std::string_view section, std::string_view key,
                     const std::string& value) {
    if (!value.empty()) {
        file.Write(section, key, value);
    } else if (file.Read(section, key) != kPresent) {
        file.DeleteKey(section, key);
    }
}

// Writes every non-index field of rec into the section.
void WriteFields(IniDatabase& db, std::string_view section, IniRecord rec) {
    // The index field is skipped because the section name already carries it. Integers are written
    // even when 0, so a saved record does not fall back to the default for them.
    size_t offset = 0;
    for (const IniDBField& field : db.Fields) {
        if (field.IsString && !field.IsIndex)
            WriteFieldValue(db.File, section, field.Name, StringAt(rec, offset, field.Length));
        else if (!field.IsString)
            db.File.Write(section, field.Name, std::to_string(IntAt(rec, offset)));
        offset += size_t(field.Length);
    }
}

// Every string field of rec can be written without breaking the file.
bool FieldsStorable(const IniDatabase& db, IniRecord rec) {
    // The index field is checked here too. Integers need no check, as they are written as plain
    // decimal digits.
    size_t offset = 0;
    for (const IniDBField& field : db.Fields) {
        if (field.IsString && !platform::IsStorableValue(StringAt(rec, offset, field.Length)))
            return false;
        offset += size_t(field.Length);
    }
    return true;
}

void WriteCount(IniDatabase& db) {
    db.File.Write(kDefaultsSection, kEntriesKey, std::to_string(db.NumRecords));
}

// Brings the file and the record count up to date with the disk.
bool Refresh(IniDatabase& db) {
    // The count comes from the stored number, not from counting index lines. If the refresh fails,
    // the last known count stays.
    if (!db.File.Refresh()) return false;
    db.NumRecords = db.File.ReadInt(kDefaultsSection, kEntriesKey, 0);
    return true;
}

int CheckPrepared(const IniDatabase& db) {
    if (db.Fields.empty()) return ecNoFieldsDefined;
    if (!db.Prepared) return ecDatabaseNotPrepared;
    return ecOK;
}

// Runs one change on the current file and saves it in one step. On any failure
// the file on disk is as it was and the database is read back from it.
template <class Change>
int ModifyFile(IniDatabase& db, Change change) {
    // Refreshing first means the change is checked against, and applied to, what is on disk now.
    // The change returns a negative code to give up, in which case nothing is saved.
    if (!Refresh(db)) return ecIniRead;
    int result = change();
    if (result >= 0 && !db.File.Save()) result = ecIniWrite;
    if (result < 0) {
        // Lines may already have been edited in memory when a save fails, and the count adjusted
        // with them. Loading again discards both.
        db.File.Load();
        db.NumRecords = db.File.ReadInt(kDefaultsSection, kEntriesKey, 0);
    }
    return result;
}

// The index line decides whether a record exists, not the presence of its section. The key check
// comes first so that the database's own sections are not taken for records.
bool RecordListed(const IniDatabase& db, std::string_view key) {
    return IsUsableKey(key) && db.File.Read(kIndexSection, key) == kPresent;
}

void AddRecordLines(IniDatabase& db, const std::string& key, IniRecord rec) {
    db.File.Write(kIndexSection, key, kPresent);
    WriteFields(db, key, rec);
    ++db.NumRecords;
    WriteCount(db);
}

void DeleteRecordLines(IniDatabase& db, std::string_view key) {
    db.File.DeleteKey(kIndexSection, key);
    db.File.DeleteSection(key);
    --db.NumRecords;
    WriteCount(db);
}

// The index field has no default and keeps its zero bytes. A missing string reads as empty and a
// missing integer as 0.
void ReadDefaults(IniDatabase& db) {
    size_t offset = 0;
    for (const IniDBField& field : db.Fields) {
        if (field.IsString && !field.IsIndex) {
            std::string value = db.File.ReadString(kDefaultsSection, field.Name, "");
            PutString(db.DefaultRecord, offset, field.Length, Cut(value, field.Length - 1));
        } else if (!field.IsString) {
            PutInt(db.DefaultRecord, offset, db.File.ReadInt(kDefaultsSection, field.Name, 0));
        }
        offset += size_t(field.Length);
    }
}

// A larger buffer is accepted; only its first RecordSize bytes are used.
bool RecordFits(const IniDatabase& db, IniRecord rec) { return int(rec.size()) >= db.RecordSize; }

}  // namespace

std::unique_ptr<IniDatabase> IniDBInit(std::string_view fileName) {
    auto db = std::make_unique<IniDatabase>();
    db->FileName = std::string(fileName);
    return db;
}

void IniDBDone(std::unique_ptr<IniDatabase>& db) { db.reset(); }

// The length of a string field includes its terminating zero: a string of 20 characters takes 21
// bytes, and the index limit is compared with length - 1. All fields must be added before
// IniDBPrepare, which sizes the default record from the total.
int IniDBAddField(IniDatabase& db, std::string_view name, bool isString, int length,
                  bool isIndex) {
    if (length <= 0 || db.RecordSize + length > kIniMaxRecordSize ||
        (isIndex && length - 1 > kIniMaxIndexLength))
        return ecDataTooLarge;
    if (int(name.size()) > kIniMaxFieldName) return ecKeyTooLong;
    if (!platform::IsStorableKeyName(name)) return ecBadArgument;
    db.Fields.push_back(IniDBField{std::string(name), length, isString, isIndex});
    db.RecordSize += length;
    return ecOK;
}

int IniDBAddStringField(IniDatabase& db, std::string_view name, int maxLen, bool isIndex) {
    return IniDBAddField(db, name, true, maxLen + 1, isIndex);
}

int IniDBAddIntField(IniDatabase& db, std::string_view name) {
    return IniDBAddField(db, name, false, 4, false);
}

// `defaults` must point to RecordSize bytes or be null, and is used only when the file is new. An
// existing file supplies its own defaults and count.
int IniDBPrepare(IniDatabase& db, const uint8_t* defaults) {
    if (db.Fields.empty()) return ecNoFieldsDefined;
    if (IndexField(db) == nullptr) return ecNoIndexKey;
    db.DefaultRecord.assign(size_t(db.RecordSize), 0);
    db.File.SetPath(platform::ResolveDataFile(db.FileName));
    // A missing file does not count as a load failure here; the Exists test below tells it apart
    // and leads to its creation.
    if (!db.File.Load()) {
        db.DefaultRecord.clear();
        return ecIniRead;
    }
    if (db.File.Exists()) {
        db.NumRecords = db.File.ReadInt(kDefaultsSection, kEntriesKey, 0);
        ReadDefaults(db);
        db.Prepared = true;
        return ecOK;
    }
    // Writing a temporary key creates the index section. The key is removed again so that it is
    // not listed as a record.
    db.File.Write(kIndexSection, "None", "None");
    db.File.DeleteKey(kIndexSection, "None");
    db.NumRecords = 0;
    WriteCount(db);
    // The new file has to be on disk before the defaults are applied, because IniDBChangeDefaults
    // starts by refreshing from it.
    if (!db.File.Save()) {
        db.DefaultRecord.clear();
        return ecIniWrite;
    }
    if (defaults != nullptr) {
        // IniDBChangeDefaults refuses an unprepared database, so the flag is set early and taken
        // back if the call fails.
        db.Prepared = true;
        int result = IniDBChangeDefaults(db, IniRecord(defaults, size_t(db.RecordSize)));
        if (result < 0) {
            db.Prepared = false;
            db.DefaultRecord.clear();
            return result;
        }
    }
    db.Prepared = true;
    return ecOK;
}

int IniDBChangeDefaults(IniDatabase& db, IniRecord rec) {
    if (int result = CheckPrepared(db); result < 0) return result;
    if (!RecordFits(db, rec) || !FieldsStorable(db, rec)) return ecBadArgument;
    return ModifyFile(db, [&] {
        std::copy_n(rec.begin(), db.RecordSize, db.DefaultRecord.begin());
        WriteFields(db, kDefaultsSection, rec);
        return ecOK;
    });
}

// False also covers an unprepared database and a file that cannot be read, so it does not prove
// that the record is absent.
bool IniDBRecordExists(IniDatabase& db, std::string_view key) {
    if (!db.Prepared || !Refresh(db)) return false;
    return RecordListed(db, key);
}

int IniDBAddRecord(IniDatabase& db, IniRecord rec) {
    if (int result = CheckPrepared(db); result < 0) return result;
    if (!RecordFits(db, rec)) return ecBadArgument;
    std::string key = IndexValue(db, rec);
    // The limit and the duplicate test run inside the change, after the refresh, so they see
    // records that were added to the file since the last call.
    return ModifyFile(db, [&] {
        if (db.NumRecords >= kIniMaxRecords) return ecDatabaseFull;
        if (!IsUsableKey(key) || !FieldsStorable(db, rec)) return ecBadArgument;
        if (RecordListed(db, key)) return ecRecordExists;
        AddRecordLines(db, key, rec);
        return ecOK;
    });
}

// The key passed in selects the old record, while the index field inside `rec` gives the new key.
// If they differ the record is renamed. No limit check is needed, since a rename lowers the count
// by one and raises it again.
int IniDBUpdateRecord(IniDatabase& db, std::string_view key, IniRecord rec) {
    if (int result = CheckPrepared(db); result < 0) return result;
    if (!RecordFits(db, rec)) return ecBadArgument;
    std::string newKey = IndexValue(db, rec);
    return ModifyFile(db, [&] {
        if (!RecordListed(db, key)) return ecRecordNotFound;
        if (!FieldsStorable(db, rec)) return ecBadArgument;
        // A change of letter case alone, such as "Bob" to "BOB", is not a rename: the fields are
        // rewritten in place and the index line keeps its spelling.
        if (platform::EqualsIgnoreCase(newKey, key)) {
            WriteFields(db, key, rec);
            return ecOK;
        }
        // A rename: the new key is checked before the old record goes.
        if (!IsUsableKey(newKey)) return ecBadArgument;
        // This must precede the deletion, or renaming onto an existing key would merge two records
        // into one section and count them twice.
        if (RecordListed(db, newKey)) return ecRecordExists;
        DeleteRecordLines(db, key);
        AddRecordLines(db, newKey, rec);
        return ecOK;
    });
}

int IniDBDeleteRecord(IniDatabase& db, std::string_view key) {
    if (int result = CheckPrepared(db); result < 0) return result;
    return ModifyFile(db, [&] {
        if (!RecordListed(db, key)) return ecRecordNotFound;
        DeleteRecordLines(db, key);
        return ecOK;
    });
}

// Fills `rec` field by field, taking the stored default wherever the section lacks a key. All
// checks come before the first write, so `rec` is unchanged on an error.
int IniDBGetRecord(IniDatabase& db, std::string_view key, IniRecordOut rec) {
    if (int result = CheckPrepared(db); result < 0) return result;
    if (int(rec.size()) < db.RecordSize) return ecBadArgument;
    if (!Refresh(db)) return ecIniRead;
    if (!RecordListed(db, key)) return ecRecordNotFound;
    size_t offset = 0;
    for (const IniDBField& field : db.Fields) {
        if (!field.IsString) {
            int32_t fallback = IntAt(db.DefaultRecord, offset);
            PutInt(rec, offset, db.File.ReadInt(key, field.Name, fallback));
        } else if (field.IsIndex) {
            // The index value is the key as the caller spelled it, not the spelling in the file.
            PutString(rec, offset, field.Length, std::string(key));
        } else {
            std::string fallback = StringAt(db.DefaultRecord, offset, field.Length);
            std::string value = Cut(db.File.ReadString(key, field.Name, fallback), field.Length - 1);
            // The marker is tested after the fallback is applied, so a default of "#" reads as
            // empty too.
            PutString(rec, offset, field.Length, value == kPresent ? "" : value);
        }
        offset += size_t(field.Length);
    }
    return ecOK;
}

int IniDBGetKeys(IniDatabase& db, std::vector<std::string>& keys) {
    keys.clear();
    if (!db.Prepared) return ecDatabaseNotPrepared;
    if (!Refresh(db)) return ecIniRead;
    // The stored count alone decides that the database is empty. `keys` has been cleared by then,
    // so the caller gets an empty list with every error.
    if (db.NumRecords <= 0) return ecDatabaseEmpty;
    for (auto& [key, value] : db.File.ReadSection(kIndexSection)) keys.push_back(key);
    return ecOK;
}

int IniDBAllocKeyBuffer(IniDatabase& db) {
    std::vector<std::string> keys;
    IniDBGetKeys(db, keys);
    // One byte for the final zero, plus each key with its own zero: "A" and "BC" need 1 + 2 + 3 =
    // 6. If the keys cannot be read the sum stays 1, so the buffer is never empty.
    size_t needed = 1;
    for (const std::string& key : keys) needed += key.size() + 1;
    size_t size = std::max(needed, size_t(std::max(db.NumRecords, 0)) * kIniKeyBytesPerRecord + 1);
    db.KeyBuffer.assign(size, 0);
    return int(size);
}

void IniDBFreeKeyBuffer(IniDatabase& db) { db.KeyBuffer = {}; }

// Packs the keys one after another, each ended by a zero, with an extra zero closing the list.
// Keys from the first that does not fit onwards are left out and the result is still ecOK, so the
// buffer should be sized with IniDBAllocKeyBuffer.
int IniDBGetKeys(IniDatabase& db, char* buffer, int size) {
    std::vector<std::string> keys;
    int result = IniDBGetKeys(db, keys);
    if (result < 0) return result;
    if (buffer == nullptr || size < 1) return ecBadArgument;
    size_t used = 0;
    for (const std::string& key : keys) {
        // With size 6, "A" needs 0 + 1 + 2 = 3 and "BC" needs 2 + 2 + 2 = 6, so both fit. With
        // size 5 only "A" is stored.
        if (used + key.size() + 2 > size_t(size)) break;  // the key, its zero and the final zero
        std::memcpy(buffer + used, key.c_str(), key.size() + 1);
        used += key.size() + 1;
    }
    buffer[used] = '\0';
    return ecOK;
}

int IniDBNumRecords(IniDatabase& db) {
    // The result of the refresh is ignored: if the file cannot be read, the last known count is
    // returned.
    if (db.Prepared) Refresh(db);
    return db.NumRecords;
}

// ---- TDBFieldList ----

int TDBFieldList::RecordSize() const {
    int size = 0;
    for (const TDBFieldInfo& info : items_) size += info.RecordBytes();
    return size;
}

// In a record a string is a length byte followed by its characters; in the buffer it is the
// characters followed by zeros. Both forms use the same offsets and field sizes, so "Bob" goes
// from 3,B,o,b to B,o,b,0. Conversion stops at the first field that does not fit both sides,
// leaving the rest of the buffer as it was.
void TDBFieldList::RecordToBuffer(IniRecord rec, IniRecordOut buffer) const {
    size_t offset = 0;
    for (const TDBFieldInfo& info : items_) {
        if (offset + size_t(info.RecordBytes()) > std::min(rec.size(), buffer.size())) return;
        if (info.IsString()) {
            // The length byte comes from the caller and may exceed the field; limiting it keeps
            // the copy from running into the next field.
            size_t length = std::min<size_t>(rec[offset], info.Length());
            std::memset(buffer.data() + offset, 0, size_t(info.RecordBytes()));
            std::memcpy(buffer.data() + offset, rec.data() + offset + 1, length);
        } else {
            std::memcpy(buffer.data() + offset, rec.data() + offset, 4);
        }
        offset += size_t(info.RecordBytes());
    }
}

void TDBFieldList::BufferToRecord(IniRecord buffer, IniRecordOut rec) const {
    size_t offset = 0;
    for (const TDBFieldInfo& info : items_) {
        if (offset + size_t(info.RecordBytes()) > std::min(rec.size(), buffer.size())) return;
        if (info.IsString()) {
            const char* text = reinterpret_cast<const char*>(buffer.data() + offset);
            // The length has to fit in one byte, hence the limit of 255 besides the declared
            // length.
            size_t length = std::min<size_t>({strnlen(text, info.Length()), info.Length(), 255});
            std::memset(rec.data() + offset, 0, size_t(info.RecordBytes()));
            rec[offset] = uint8_t(length);
            std::memcpy(rec.data() + offset + 1, text, length);
        } else {
            std::memcpy(rec.data() + offset, buffer.data() + offset, 4);
        }
        offset += size_t(info.RecordBytes());
    }
}

// ---- TZidiCustomIniDBase ----

TZidiCustomIniDBase::TZidiCustomIniDBase(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    // Starting with one string field means the list is not empty, so opening does not fail for
    // lack of fields.
    fieldList_.Add(TDBFieldInfo("Default", 20));
}

TZidiCustomIniDBase::~TZidiCustomIniDBase() { CloseDatabase(); }

// `db` lets OpenDatabase pass a database that is not yet the member, so its file error can still
// be reported. CheckException may return a negative code instead of throwing, as while loading, so
// callers must still test the result.
int TZidiCustomIniDBase::Check(int code, const IniDatabase* db) {
    if (!db) db = database_.get();
    try {
        return CheckException(this, code);
    } catch (Exception& e) {
        // A file that cannot be read or written: the message names it and the reason.
        if ((code == ecIniRead || code == ecIniWrite) && db && !db->File.LastError().empty())
            e.SetMessage(e.Message() + ": " + db->File.LastError());
        // The exception was caught by reference, so rethrowing it keeps its type and carries the
        // extended message.
        throw;
    }
}

bool TZidiCustomIniDBase::IsIndexCandidate(const TDBFieldInfo& info) {
    return info.IsString() && info.Length() <= kIniMaxIndexLength;
}

void TZidiCustomIniDBase::SetFileName(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // A name that is empty or all spaces is ignored and the previous one stays.
    if (name.empty()) return;
    fileName_ = std::string(name);
    if (open_ && !Loading()) OpenDatabase();
}

// The first string field short enough to be a key becomes the index, whatever was chosen before. A
// list without one is refused before anything is closed or replaced.
void TZidiCustomIniDBase::SetFieldList(const TDBFieldList& list) {
    if (Loading()) return;
    auto candidate = std::find_if(list.begin(), list.end(), IsIndexCandidate);
    if (candidate == list.end()) throw EBadFieldList(ecBadFieldList);
    std::string indexName = candidate->Name();
    bool wasOpen = open_;
    // Closing first keeps SetIndexedField from reopening the database, so it is reopened just
    // once, at the end, and only if it was open.
    SetOpen(false);
    fieldList_ = list;
    SetIndexedField(indexName);
    SetOpen(wasOpen);
}

void TZidiCustomIniDBase::SetIndexedField(std::string_view name) {
    std::string stored(name.substr(0, kIniMaxFieldName));
    // While loading, the name is taken without comparing it with the field list.
    if (Loading()) {
        indexedField_ = stored;
        return;
    }
    bool known = std::any_of(fieldList_.begin(), fieldList_.end(), [&](const TDBFieldInfo& info) {
        return IsIndexCandidate(info) && platform::EqualsIgnoreCase(info.Name(), name);
    });
    if (!known) throw EBadFieldForIndex(ecBadFieldForIndex);
    indexedField_ = stored;
    // The index mark is given to a field only when the database is opened, so a new choice needs a
    // reopening.
    if (open_) OpenDatabase();
}

void TZidiCustomIniDBase::SetSortedIndex(bool sorted) {
    sortedIndex_ = sorted;
    keyListStale_ = true;
}

// Passing true to an open database closes and reopens it; EnsureOpen is the call that leaves an
// open one alone.
void TZidiCustomIniDBase::SetOpen(bool open) {
    if (Loading()) return;
    if (open)
        OpenDatabase();
    else
        CloseDatabase();
}

// This can return with the database still closed, for example while loading, so callers test open_
// again before touching database_.
void TZidiCustomIniDBase::EnsureOpen() {
    if (!open_) SetOpen(true);
}

// The new database is built in a local and becomes the member only after every step has succeeded.
// A failure on the way leaves the component closed, not half prepared.
void TZidiCustomIniDBase::OpenDatabase() {
    CloseDatabase();
    auto database = IniDBInit(fileName_);
    for (const TDBFieldInfo& info : fieldList_) {
        int code = info.IsString()
                       ? IniDBAddStringField(*database, info.Name(), info.Length(),
                                             platform::EqualsIgnoreCase(info.Name(), indexedField_))
                       : IniDBAddIntField(*database, info.Name());
        if (Check(code) < 0) return;
    }
    if (Check(IniDBPrepare(*database), database.get()) < 0) return;
    // This buffer is the scratch space of all record calls, so its size must match the fields the
    // database was opened with.
    recordBuffer_.assign(size_t(database->RecordSize), 0);
    database_ = std::move(database);
    keyListStale_ = true;
    open_ = true;
}

void TZidiCustomIniDBase::CloseDatabase() {
    recordBuffer_.clear();
    IniDBDone(database_);
    open_ = false;
}

bool TZidiCustomIniDBase::KeyExists(std::string_view key) {
    EnsureOpen();
    return open_ && IniDBRecordExists(*database_, key);
}

// True only when the database is open and the caller's record holds at least as many bytes as the
// field list needs.
bool TZidiCustomIniDBase::OpenForRecord(size_t recordBytes) {
    EnsureOpen();
    return open_ && Check(recordBytes < size_t(fieldList_.RecordSize()) ? ecBadArgument : ecOK) >= 0;
}

void TZidiCustomIniDBase::AddRecord(IniRecord rec) {
    if (!OpenForRecord(rec.size())) return;
    fieldList_.RecordToBuffer(rec, recordBuffer_);
    // Set before the call because Check may throw, which would skip a later assignment and leave
    // GetIndex returning an old list.
    keyListStale_ = true;
    Check(IniDBAddRecord(*database_, recordBuffer_));
}

void TZidiCustomIniDBase::UpdateRecord(std::string_view key, IniRecord rec) {
    if (!OpenForRecord(rec.size())) return;
    fieldList_.RecordToBuffer(rec, recordBuffer_);
    keyListStale_ = true;
    Check(IniDBUpdateRecord(*database_, key, recordBuffer_));
}

void TZidiCustomIniDBase::DeleteRecord(std::string_view key) {
    EnsureOpen();
    if (!open_) return;
    keyListStale_ = true;
    Check(IniDBDeleteRecord(*database_, key));
}

void TZidiCustomIniDBase::GetRecord(std::string_view key, IniRecordOut rec) {
    if (!OpenForRecord(rec.size())) return;
    if (Check(IniDBGetRecord(*database_, key, recordBuffer_)) < 0) return;
    fieldList_.BufferToRecord(recordBuffer_, rec);
}

int TZidiCustomIniDBase::RecordCount() {
    EnsureOpen();
    return open_ ? IniDBNumRecords(*database_) : 0;
}

// The list is cached and rebuilt only after a change made through this component, a reopening or a
// new sort setting; changes made to the file elsewhere do not trigger it. The returned reference
// shows the new contents after a rebuild.
const std::vector<std::string>& TZidiCustomIniDBase::GetIndex() {
    EnsureOpen();
    if (!open_ || !keyListStale_) return keyList_;
    keyList_.clear();
    // An empty database is skipped here because IniDBGetKeys reports it as an error code, which
    // Check could raise.
    if (IniDBNumRecords(*database_) > 0) {
        int size = IniDBAllocKeyBuffer(*database_);
        int code = IniDBGetKeys(*database_, database_->KeyBuffer.data(), size);
        // Steps from key to key by its length plus its zero; the empty string at the end of the
        // list stops the loop.
        for (const char* key = database_->KeyBuffer.data(); code >= 0 && *key != '\0';
             key += std::strlen(key) + 1)
            keyList_.emplace_back(key);
        IniDBFreeKeyBuffer(*database_);
        // The stale flag is still set at this point, so the next call tries again.
        if (Check(code) < 0) return keyList_;
    }
    if (sortedIndex_) {
        // Comparing folded characters as unsigned bytes places those above 127 after ASCII,
        // whether or not char is signed.
        auto less = [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                [](char x, char y) { return uint8_t(platform::FoldCase(x)) < uint8_t(platform::FoldCase(y)); });
        };
        // The sort is stable, so among keys that differ only in case the one listed first in the
        // file comes first, and that is the one unique keeps. An unsorted list keeps them all.
        std::stable_sort(keyList_.begin(), keyList_.end(), less);
        keyList_.erase(std::unique(keyList_.begin(), keyList_.end(),
                                   [](const std::string& a, const std::string& b) {
                                       return platform::EqualsIgnoreCase(a, b);
                                   }),
                       keyList_.end());
    }
    keyListStale_ = false;
    return keyList_;
}
