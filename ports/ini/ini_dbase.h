#pragma once
// A small record store in a profile (INI) file.
//
// A database is a list of typed fields, one of them the index. Section "Index"
// holds one key per record (value "#"); section "Defaults" holds "_Entries", the
// record count the database keeps itself, and one default per non-index field;
// each record is the section named by its index value, with one key per non-index
// field. A string field that is empty has no key (it reads back as its default);
// a stored "#" reads back as empty.
//
// Two layers: the engine (IniDatabase and the IniDB routines, returning 0 or a
// negative error code) and the component TZidiCustomIniDBase, which raises.
//
// Record buffers of the engine are the fields packed in order with no padding:
// integers as 4-byte signed values, strings as zero-terminated text of at most
// Length - 1 characters in Length bytes.

#include "platform/ini_file.h"
#include "ports/core/zidi_base.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int kIniMaxRecords = 999;
constexpr int kIniMaxFieldName = 21;
constexpr int kIniMaxRecordSize = 65520;
constexpr int kIniMaxIndexLength = 31;  // characters of an index value
constexpr int kIniKeyBytesPerRecord = 31;

struct IniDBField {
    std::string Name;
    int Length = 0;  // bytes the field occupies in a record buffer
    bool IsString = true;
    bool IsIndex = false;
};

struct IniDatabase {
    std::string FileName;  // as given
    std::vector<IniDBField> Fields;
    int NumRecords = 0;
    int RecordSize = 0;
    std::vector<uint8_t> DefaultRecord;  // one record, allocated by IniDBPrepare
    bool Prepared = false;
    std::vector<char> KeyBuffer;
    platform::IniFile File;  // the file as last read; reread when it changes on disk
};

using IniRecord = std::span<const uint8_t>;
using IniRecordOut = std::span<uint8_t>;

std::unique_ptr<IniDatabase> IniDBInit(std::string_view fileName);
void IniDBDone(std::unique_ptr<IniDatabase>& db);
int IniDBAddField(IniDatabase& db, std::string_view name, bool isString, int length, bool isIndex);
int IniDBAddStringField(IniDatabase& db, std::string_view name, int maxLen, bool isIndex);
int IniDBAddIntField(IniDatabase& db, std::string_view name);
// Opens the file, or creates it (with the defaults when given). A bare file name
// lives in the data directory; an existing file is found whatever its letter case.
int IniDBPrepare(IniDatabase& db, const uint8_t* defaults = nullptr);
int IniDBChangeDefaults(IniDatabase& db, IniRecord rec);
bool IniDBRecordExists(IniDatabase& db, std::string_view key);
int IniDBAddRecord(IniDatabase& db, IniRecord rec);
int IniDBUpdateRecord(IniDatabase& db, std::string_view key, IniRecord rec);
int IniDBDeleteRecord(IniDatabase& db, std::string_view key);
int IniDBGetRecord(IniDatabase& db, std::string_view key, IniRecordOut rec);
// Allocates db.KeyBuffer, large enough for every key of the file, and returns its size.
int IniDBAllocKeyBuffer(IniDatabase& db);
void IniDBFreeKeyBuffer(IniDatabase& db);
// The keys of "Index" in file order, each zero-terminated, then an empty string.
// Keys that would not fit in `size` bytes are left out.
int IniDBGetKeys(IniDatabase& db, char* buffer, int size);
int IniDBGetKeys(IniDatabase& db, std::vector<std::string>& keys);
int IniDBNumRecords(IniDatabase& db);

// ---- the component ----

// One field of the component: a string of at most Length characters, or an integer.
class TDBFieldInfo {
public:
    TDBFieldInfo(std::string name, uint16_t length) : name_(std::move(name)), length_(length) {}

    uint16_t Length() const { return length_; }
    void SetLength(uint16_t length) { length_ = length; }
    bool IsString() const { return isString_; }
    void SetIsString(bool isString) { isString_ = isString; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Bytes in a component record: a length byte and Length characters, or 4.
    int RecordBytes() const { return isString_ ? length_ + 1 : 4; }

private:
    std::string name_;
    uint16_t length_ = 0;
    bool isString_ = true;
};

// The fields of the component. Component records hold strings as a length byte
// followed by the characters; engine buffers hold them zero-terminated.
class TDBFieldList {
public:
    int Count() const { return int(items_.size()); }
    const TDBFieldInfo& operator[](int i) const { return items_[size_t(i)]; }
    TDBFieldInfo& operator[](int i) { return items_[size_t(i)]; }
    void Add(const TDBFieldInfo& info) { items_.push_back(info); }
    void Clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    int RecordSize() const;
    void RecordToBuffer(IniRecord rec, IniRecordOut buffer) const;
    // Strings are cut at 255 characters.
    void BufferToRecord(IniRecord buffer, IniRecordOut rec) const;

private:
    std::vector<TDBFieldInfo> items_;
};

class TZidiCustomIniDBase : public TZidiBaseComponent {
public:
    explicit TZidiCustomIniDBase(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomIniDBase() override;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string_view name);
    const TDBFieldList& FieldList() const { return fieldList_; }
    void SetFieldList(const TDBFieldList& list);
    const std::string& IndexedField() const { return indexedField_; }
    void SetIndexedField(std::string_view name);
    bool SortedIndex() const { return sortedIndex_; }
    void SetSortedIndex(bool sorted);

    // Records are component records of FieldList().RecordSize() bytes.
    bool KeyExists(std::string_view key);
    void AddRecord(IniRecord rec);
    void UpdateRecord(std::string_view key, IniRecord rec);
    void DeleteRecord(std::string_view key);
    void GetRecord(std::string_view key, IniRecordOut rec);
    int RecordCount();
    // The record keys, in file order or sorted; rebuilt only after a change.
    const std::vector<std::string>& GetIndex();

protected:
    bool Open() const { return open_; }
    void SetOpen(bool open);

private:
    void EnsureOpen();
    // Opens the database when needed; false when it stays closed or a record
    // of `recordBytes` bytes is shorter than the field list's (that error checked).
    bool OpenForRecord(size_t recordBytes);
    void OpenDatabase();
    void CloseDatabase();
    // `db` (the open database when null) names the file of a read or write error.
    int Check(int code, const IniDatabase* db = nullptr);
    static bool IsIndexCandidate(const TDBFieldInfo& info);

    std::string fileName_ = "DATABASE.INI";
    TDBFieldList fieldList_;
    std::string indexedField_ = "Default";
    bool sortedIndex_ = false;
    std::unique_ptr<IniDatabase> database_;
    bool open_ = false;
    std::vector<uint8_t> recordBuffer_;
    std::vector<std::string> keyList_;
    bool keyListStale_ = true;
};

class TZidiIniDBase : public TZidiCustomIniDBase {
public:
    using TZidiCustomIniDBase::TZidiCustomIniDBase;
};
