/*
 * Carries out copy, move, rename and delete requests described by a packed record of a function
 * code and flag bits. TFileOperator edits that record and, on Execute, splits its name lists and
 * hands them to a fresh Run. Run expands wildcards first, then works through the sources in order,
 * reporting progress and asking through the prompts object where the flags allow. Results are
 * errno values, 0 for success or kCancelled; the first nonzero one ends the run, and sources
 * already handled stay as they are.
 */
#include "kit/core/file_operator.h"

#include "kit/core/trash.h"
#include "platform/file_mask.h"
#include "platform/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;
using namespace fileop;

namespace {

// Flags and SetFlags both go through this table. A bit without a row here, such as
// FOF_WANTMAPPINGHANDLE, is left alone by SetFlags and has its own accessors.
constexpr std::pair<TFileOperationFlag, uint16_t> kFlagBits[] = {
    {TFileOperationFlag::foAllowUndo, FOF_ALLOWUNDO},
    {TFileOperationFlag::foConfirmMouse, FOF_CONFIRMMOUSE},
    {TFileOperationFlag::foFilesOnly, FOF_FILESONLY},
    {TFileOperationFlag::foMultiDestFiles, FOF_MULTIDESTFILES},
    {TFileOperationFlag::foNoConfirmation, FOF_NOCONFIRMATION},
    {TFileOperationFlag::foNoConfirmMkDir, FOF_NOCONFIRMMKDIR},
    {TFileOperationFlag::foRenameOnCollision, FOF_RENAMEONCOLLISION},
    {TFileOperationFlag::foSilent, FOF_SILENT},
    {TFileOperationFlag::foSimpleProgress, FOF_SIMPLEPROGRESS},
};

void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Looks at the link itself, not its target, so a dangling symbolic link counts as existing. A
// status error counts as absent.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// One run of an operation over the expanded source list.
class Run {
public:
    Run(uint32_t function, uint16_t flags, std::string title, TFileOperationPrompts* prompts)
        : function_(function), flags_(flags), title_(std::move(title)), prompts_(prompts) {}

    int Execute(const std::vector<std::string>& from, const std::vector<std::string>& to);
    bool Aborted() const { return aborted_; }

private:
    bool Flag(uint16_t bit) const { return (flags_ & bit) != 0; }
    std::vector<fs::path> Expand(const std::vector<std::string>& names, int& result) const;
    bool Step(const fs::path& current);
    int Delete(const std::vector<fs::path>& sources);
    int Transfer(const std::vector<fs::path>& sources, const std::vector<std::string>& to, bool wildcard);
    int TransferOne(const fs::path& source, fs::path target);
    int CopyOne(const fs::path& source, const fs::path& target, bool replace);
    int MoveOne(const fs::path& source, const fs::path& target, bool replace);
    int MakeDirectory(const fs::path& dir);
    fs::path CollisionFreeName(const fs::path& target) const;
    // Records the refusal and returns the code to pass up. Callers treat any nonzero result as the
    // end of the run, so one refusal stops the remaining sources too.
    int Decline() {
        aborted_ = true;
        return int(kCancelled);
    }

    uint32_t function_;
    uint16_t flags_;
    std::string title_;
    TFileOperationPrompts* prompts_;
    size_t done_ = 0;
    size_t total_ = 0;
    bool aborted_ = false;
};

// Only the last path part may hold a wildcard. A missing plain name sets result to ENOENT, while a
// pattern without matches simply adds nothing. FOF_FILESONLY filters pattern matches, not folders
// named outright.
std::vector<fs::path> Run::Expand(const std::vector<std::string>& names, int& result) const {
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
        fs::path path = platform::ToForwardSlashes(name);
        std::string mask = path.filename().string();
        if (!HasWildcard(mask)) {
            fs::path found = platform::FindFileIgnoreCase(path.string());
            if (!Exists(found)) result = ENOENT;
            paths.push_back(found);
            continue;
        }
        fs::path dir = platform::FindFileIgnoreCase(path.parent_path().empty() ? "." : path.parent_path().string());
        std::error_code error;
        std::vector<fs::path> matches;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            if (!platform::MatchesFileMask(entry.path().filename().string(), mask)) continue;
            if (Flag(FOF_FILESONLY) && entry.is_directory()) continue;
            matches.push_back(entry.path());
        }
        // Directory iteration has no defined order; sorting makes progress and partial results
        // repeatable.
        std::sort(matches.begin(), matches.end());
        paths.insert(paths.end(), matches.begin(), matches.end());
    }
    return paths;
}

// Called before a source is touched, so the first report shows 1 of total_. Without prompts, or
// when silent, the run goes on unreported and cannot be cancelled here.
bool Run::Step(const fs::path& current) {
    ++done_;
    if (!prompts_ || Flag(FOF_SILENT)) return true;
    std::string shown = Flag(FOF_SIMPLEPROGRESS) ? std::string() : current.string();
    if (prompts_->Progress(title_, shown, done_, total_)) return true;
    aborted_ = true;
    return false;
}

int Run::Execute(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    int result = 0;
    bool wildcard = false;
    // Noted before expansion, because afterwards a pattern that matched one file looks the same as
    // a plain name.
    for (const std::string& name : from) wildcard = wildcard || HasWildcard(fs::path(name).filename().string());
    std::vector<fs::path> sources = Expand(from, result);
    if (result != 0) return result;
    if (sources.empty()) return ENOENT;
    total_ = sources.size();
    switch (function_) {
        case FO_DELETE: return Delete(sources);
        case FO_COPY:
        case FO_MOVE:
        case FO_RENAME: return Transfer(sources, to, wildcard);
        default: return EINVAL;  // a function code no operation has
    }
}

int Run::Delete(const std::vector<fs::path>& sources) {
    // One question covers the whole list and comes before anything is removed. Without a prompts
    // object the deletion goes ahead unasked.
    bool toTrash = Flag(FOF_ALLOWUNDO);
    if (!Flag(FOF_NOCONFIRMATION) && prompts_) {
        std::vector<std::string> names;
        for (const fs::path& p : sources) names.push_back(p.string());
        if (!prompts_->ConfirmDelete(names, toTrash)) return Decline();
    }
    for (const fs::path& source : sources) {
        if (!Step(source)) return int(kCancelled);
        std::error_code error;
        // The comma expression runs remove_all first and then reads the error it left.
        int result = toTrash ? MoveToTrash(source.string()) : (fs::remove_all(source, error), error.value());
        if (result != 0) return result;
    }
    return 0;
}

int Run::Transfer(const std::vector<fs::path>& sources, const std::vector<std::string>& to, bool wildcard) {
    if (to.empty()) return EINVAL;
    // Pairwise means source i goes to target i. There must be at least as many targets as sources;
    // extra ones are ignored. Otherwise the first target serves all sources.
    bool pairwise = function_ == FO_RENAME || Flag(FOF_MULTIDESTFILES);
    if (pairwise && to.size() < sources.size()) return EINVAL;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!Step(sources[i])) return int(kCancelled);
        fs::path dest = platform::ToForwardSlashes(pairwise ? to[i] : to[0]);
        // A bare new name stays in the source's folder: renaming "docs/a.txt" to "b.txt" gives
        // "docs/b.txt".
        if (function_ == FO_RENAME && !dest.has_parent_path()) dest = sources[i].parent_path() / dest;
        // Several sources or a pattern force the target to be a folder even if it does not exist
        // yet, since files would otherwise land on the same name. For one plain source, an
        // existing folder or a trailing slash decides.
        bool intoDirectory = !pairwise && (sources.size() > 1 || wildcard || fs::is_directory(dest) ||
                                           dest.string().back() == '/');
        if (intoDirectory) {
            if (int made = MakeDirectory(dest)) return made;
            dest /= sources[i].filename();
        }
        if (int result = TransferOne(sources[i], dest)) return result;
    }
    return 0;
}

// Settles a name collision before any data moves. In order: FOF_RENAMEONCOLLISION picks a new
// name, a rename fails with EEXIST, and a copy or move replaces if confirmation is off or granted.
// With no prompts object and confirmation still on, the answer is a refusal.
int Run::TransferOne(const fs::path& source, fs::path target) {
    // Compared as normalised text, so "a/./b" and "a/b" count as the same file.
    if (fs::path(source).lexically_normal() == target.lexically_normal() && !Flag(FOF_RENAMEONCOLLISION))
        return EEXIST;
    bool replace = false;
    if (Exists(target)) {
        if (Flag(FOF_RENAMEONCOLLISION)) {
            target = CollisionFreeName(target);
        } else if (function_ == FO_RENAME) {
            return EEXIST;
        } else if (Flag(FOF_NOCONFIRMATION) || (prompts_ && prompts_->ConfirmReplace(target.string()))) {
            replace = true;
        } else {
            return Decline();
        }
    }
    if (target.has_parent_path() && !fs::is_directory(target.parent_path()))
        if (int made = MakeDirectory(target.parent_path())) return made;
    return function_ == FO_COPY ? CopyOne(source, target, replace) : MoveOne(source, target, replace);
}

// Files are copied to a temporary name and renamed over the target, so a failed
// copy leaves the old target whole.
int Run::CopyOne(const fs::path& source, const fs::path& target, bool replace) {
    std::error_code error;
    // Folders are copied straight into place, without the temporary name, and links inside them
    // are copied as links.
    if (fs::is_directory(source)) {
        auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        if (replace) options |= fs::copy_options::overwrite_existing;
        fs::copy(source, target, options, error);
        return error.value();
    }
    fs::path partial = target;
    // The temporary name lies in the target's own folder, which keeps the final rename within one
    // file system.
    partial += ".partial";
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(partial, target, error);
    if (error) fs::remove(partial);
    return error.value();
}

int Run::MoveOne(const fs::path& source, const fs::path& target, bool replace) {
    std::error_code error;
    // Tested up front so that a file never replaces a folder, whichever of the two ways below does
    // the move.
    if (replace && fs::is_directory(target) && !fs::is_directory(source)) return EISDIR;
    if (::rename(source.c_str(), target.c_str()) == 0) return 0;
    // EXDEV means source and target are on different file systems, where rename cannot work. Only
    // then is the source copied, and it is removed only after the copy succeeded.
    if (errno != EXDEV) return errno;
    if (int copied = CopyOne(source, target, replace)) return copied;
    fs::remove_all(source, error);
    return error.value();
}

// Returns 0 at once for an existing folder, so only a new one leads to a question. Either
// no-confirmation flag suppresses it, and missing parents are created as well.
int Run::MakeDirectory(const fs::path& dir) {
    if (fs::is_directory(dir)) return 0;
    if (!Flag(FOF_NOCONFIRMMKDIR) && !Flag(FOF_NOCONFIRMATION) && prompts_ &&
        !prompts_->ConfirmMakeDirectory(dir.string()))
        return Decline();
    std::error_code error;
    fs::create_directories(dir, error);
    return error.value();
}

// For "a.txt" tries "Copy of a.txt", then "Copy (2) of a.txt", "Copy (3) of a.txt" and so on until
// a name is free.
fs::path Run::CollisionFreeName(const fs::path& target) const {
    std::string name = target.filename().string();
    for (int n = 1;; ++n) {
        std::string prefix = n == 1 ? "Copy of " : "Copy (" + std::to_string(n) + ") of ";
        fs::path candidate = target.parent_path() / (prefix + name);
        if (!Exists(candidate)) return candidate;
    }
}

}  // namespace

// Fields are stored little-endian with no padding. The 16-bit flag word at 16 puts the next fields
// at 18, 22 and 26, so copying an ordinarily aligned struct would misplace them. FromBytes must
// use the same offsets.
std::array<uint8_t, FileOperationRecord::kBytes> FileOperationRecord::Bytes() const {
    std::array<uint8_t, kBytes> bytes{};
    Put32(&bytes[0], OwnerWindow);
    Put32(&bytes[4], FunctionCode);
    Put32(&bytes[8], From);
    Put32(&bytes[12], To);
    bytes[16] = uint8_t(FlagWord);
    bytes[17] = uint8_t(FlagWord >> 8);
    Put32(&bytes[18], AnyOperationsAborted);
    Put32(&bytes[22], NameMappings);
    Put32(&bytes[26], ProgressTitle);
    return bytes;
}

FileOperationRecord FileOperationRecord::FromBytes(std::span<const uint8_t, kBytes> bytes) {
    FileOperationRecord r;
    r.OwnerWindow = Get32(&bytes[0]);
    r.FunctionCode = Get32(&bytes[4]);
    r.From = Get32(&bytes[8]);
    r.To = Get32(&bytes[12]);
    r.FlagWord = uint16_t(bytes[16] | bytes[17] << 8);
    r.AnyOperationsAborted = Get32(&bytes[18]);
    r.NameMappings = Get32(&bytes[22]);
    r.ProgressTitle = Get32(&bytes[26]);
    return r;
}

// An unknown function code reads as foCopy here, although running it returns EINVAL.
TFileOperation TFileOperator::Operation() const {
    switch (record_.FunctionCode) {
        case FO_DELETE: return TFileOperation::foDelete;
        case FO_MOVE: return TFileOperation::foMove;
        case FO_RENAME: return TFileOperation::foRename;
        default: return TFileOperation::foCopy;
    }
}

void TFileOperator::SetOperation(TFileOperation operation) {
    // Indexed by the enum's value, so the order must match the declaration of TFileOperation.
    constexpr uint32_t kCodes[] = {FO_COPY, FO_DELETE, FO_MOVE, FO_RENAME};
    record_.FunctionCode = kCodes[int(operation)];
}

TFileOperationFlags TFileOperator::Flags() const {
    TFileOperationFlags flags;
    for (auto [flag, bit] : kFlagBits)
        if (record_.FlagWord & bit) flags.insert(flag);
    return flags;
}

void TFileOperator::SetFlags(const TFileOperationFlags& flags) {
    for (auto [flag, bit] : kFlagBits) {
        if (flags.count(flag))
            record_.FlagWord |= bit;
        else
            record_.FlagWord &= uint16_t(~bit);
    }
}

bool TFileOperator::WantMappingHandle() const { return (record_.FlagWord & FOF_WANTMAPPINGHANDLE) != 0; }

void TFileOperator::SetWantMappingHandle(bool want) {
    if (want)
        record_.FlagWord |= FOF_WANTMAPPINGHANDLE;
    else
        record_.FlagWord &= uint16_t(~FOF_WANTMAPPINGHANDLE);
}

// Replaces the whole record, flags and function code included. Execute still takes its names and
// title from the separate members, not from the record's fields.
void TFileOperator::SetData(std::span<const uint8_t, FileOperationRecord::kBytes> bytes) {
    record_ = FileOperationRecord::FromBytes(bytes);
}

// "a;b" becomes a, NUL, b, NUL, NUL: each name ends in a NUL and an empty name closes the list.
std::string TFileOperator::ToNulList(std::string_view list) {
    std::string text(list);
    for (char& c : text)
        if (c == ';') c = '\0';
    text += '\0';
    text += '\0';
    return text;
}

// Stops at the first empty name, so anything after a double NUL is not read. A last name without
// its NUL is still taken, up to the end of the string.
std::vector<std::string> TFileOperator::SplitNulList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size() && list[start] != '\0') {
        size_t end = list.find('\0', start);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool TFileOperator::Execute() {
    Run run(record_.FunctionCode, record_.FlagWord, progressTitle_, parentForm_);
    lastResult_ = run.Execute(SplitNulList(from_), SplitNulList(to_));
    // Set only when the user cancelled or refused; other failures show in lastResult_ alone.
    record_.AnyOperationsAborted = run.Aborted() ? 1 : 0;
    return lastResult_ == 0;
}
