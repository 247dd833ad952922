#pragma once
// TFileOperator: one file operation (copy, delete, move, rename) over lists of
// paths, with the confirmations and progress the flags ask for.
//
// The operation and flags live only in a 30-byte operation record (function code
// and flag word), which is also how a form stores them. Questions and progress go
// to the ParentForm's prompts; without one, the operation asks nobody: a file in
// the way is not replaced (unless foNoConfirmation), directories are made, and a
// delete proceeds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TFileOperation { foCopy, foDelete, foMove, foRename };

enum class TFileOperationFlag {
    foAllowUndo,
    foConfirmMouse,
    foFilesOnly,
    foMultiDestFiles,
    foNoConfirmation,
    foNoConfirmMkDir,
    foRenameOnCollision,
    foSilent,
    foSimpleProgress
};
using TFileOperationFlags = std::set<TFileOperationFlag>;

// Function codes and flag bits of the operation record.
namespace fileop {
constexpr uint32_t FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4;
constexpr uint16_t FOF_MULTIDESTFILES = 0x1, FOF_CONFIRMMOUSE = 0x2, FOF_SILENT = 0x4,
                   FOF_RENAMEONCOLLISION = 0x8, FOF_NOCONFIRMATION = 0x10,
                   FOF_WANTMAPPINGHANDLE = 0x20, FOF_ALLOWUNDO = 0x40, FOF_FILESONLY = 0x80,
                   FOF_SIMPLEPROGRESS = 0x100, FOF_NOCONFIRMMKDIR = 0x200;
constexpr uint32_t kCancelled = 1223;  // the user declined a step
}  // namespace fileop

// The questions and progress of an operation; the visual kit implements them.
class TFileOperationPrompts {
public:
    virtual ~TFileOperationPrompts() = default;
    virtual bool ConfirmReplace(const std::string& target) = 0;
    virtual bool ConfirmMakeDirectory(const std::string& directory) = 0;
    virtual bool ConfirmDelete(const std::vector<std::string>& paths, bool toTrash) = 0;
    // `current` is empty under foSimpleProgress. True to go on, false to cancel.
    virtual bool Progress(const std::string& title, const std::string& current, size_t done,
                          size_t total) = 0;
};

// The record as stored: owner window, function code, source and destination list
// pointers, flag word, aborted-operation result, name-mapping handle, progress-title
// pointer; little-endian, packed. Only the function code and flag word carry meaning
// here; the other fields are filled for a run and kept.
struct FileOperationRecord {
    static constexpr size_t kBytes = 30;
    uint32_t OwnerWindow = 0;
    uint32_t FunctionCode = 0;
    uint32_t From = 0;
    uint32_t To = 0;
    uint16_t FlagWord = fileop::FOF_ALLOWUNDO | fileop::FOF_NOCONFIRMMKDIR;
    uint32_t AnyOperationsAborted = 0;
    uint32_t NameMappings = 0;
    uint32_t ProgressTitle = 0;

    std::array<uint8_t, kBytes> Bytes() const;
    static FileOperationRecord FromBytes(std::span<const uint8_t, kBytes> bytes);
};

class TFileOperator {
public:
    TFileOperation Operation() const;
    void SetOperation(TFileOperation operation);
    TFileOperationFlags Flags() const;
    void SetFlags(const TFileOperationFlags& flags);
    bool WantMappingHandle() const;
    void SetWantMappingHandle(bool want);
    const std::string& ProgressTitle() const { return progressTitle_; }
    void SetProgressTitle(std::string title) { progressTitle_ = std::move(title); }
    TFileOperationPrompts* ParentForm() const { return parentForm_; }
    void SetParentForm(TFileOperationPrompts* prompts) { parentForm_ = prompts; }

    // The form's "data" property: the 30 bytes of the record.
    std::array<uint8_t, FileOperationRecord::kBytes> Data() const { return record_.Bytes(); }
    void SetData(std::span<const uint8_t, FileOperationRecord::kBytes> bytes);
    const FileOperationRecord& Record() const { return record_; }

    // A list of paths separated by ";" (no trimming); kept in the list form: each
    // name closed by NUL, the whole closed by one more NUL.
    void SetFrom(std::string_view list) { from_ = ToNulList(list); }
    void SetTo(std::string_view list) { to_ = ToNulList(list); }
    const std::string& FromList() const { return from_; }
    const std::string& ToList() const { return to_; }

    // Runs the operation; true when it succeeded as a whole.
    bool Execute();
    // The result of the last Execute: 0, an errno value, or fileop::kCancelled.
    int LastResult() const { return lastResult_; }

    static std::string ToNulList(std::string_view list);
    static std::vector<std::string> SplitNulList(const std::string& list);

private:
    FileOperationRecord record_;
    std::string progressTitle_ = "File Operation";
    TFileOperationPrompts* parentForm_ = nullptr;
    std::string from_;
    std::string to_;
    int lastResult_ = 0;
};
