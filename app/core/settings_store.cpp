/*
 * Serves typed reads and writes from one in-memory document that is refreshed from, and saved to,
 * a profile file. Reads go through ReadRaw and writes through Write, and both call LoadLocked
 * first, which decides whether the file is looked at again. A changed value sets dirty_, and
 * SaveLocked clears it when the batch ends, on Flush, or at once if no batch is open and no
 * OnSavePending is set. The methods ending in Locked expect mutex_ to be held; messages are
 * composed under it and reported after it is released, so callbacks may call back into the store.
 */
#include "app/core/settings_store.h"

#include "kit/core/log_file.h"
#include "platform/data_dir.h"
#include "platform/registry_key.h"

#include <cerrno>
#include <cstring>
#include <charconv>
#include <exception>
#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr std::string_view kReadInteger = "Failed on read integer:";
constexpr std::string_view kReadBoolean = "Failed on write boolean:";  // the text the program has always shown
constexpr std::string_view kWriteBoolean = "Failed on write boolean:";
constexpr std::string_view kWriteInteger = "Failed on write Integer:";
constexpr std::string_view kWriteString = "Failed on write string:";

// A stored value as a message shows it: at most a line's worth, control bytes as "?".
std::string Shown(std::string_view stored) {
    // Only the first 40 bytes are shown, followed by "..." when more were stored; the cut is made
    // by bytes, not characters.
    constexpr size_t kLongest = 40;
    std::string shown(stored.substr(0, kLongest));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
    if (stored.size() > kLongest) shown += "...";
    return shown;
}

// One line of the message that names refused values.
std::string RefusedLine(std::string_view name, std::string_view stored, std::string_view reason,
                        std::string_view used) {
    return std::string(name) + "=" + Shown(stored) + ": " + std::string(reason) + "; " + std::string(used) +
           " is used";
}

}  // namespace

TSettingsStore::TSettingsStore() : TSettingsStore(platform::RegistryKeyFileName(kProgramKey)) {}

TSettingsStore::TSettingsStore(std::string fileName) : file_(std::move(fileName)) {}

void TSettingsStore::SetFileName(std::string fileName) {
    std::lock_guard lock(mutex_);
    SaveLocked();  // held values belong to the old file
    file_ = platform::IniFile(std::move(fileName));
    // Makes the next access read the new file even when a batch is open.
    loaded_ = false;
    readable_ = true;
}

std::string TSettingsStore::FileName() const {
    std::lock_guard lock(mutex_);
    return file_.Path();
}

// Leaves `value` untouched when it returns false. "-2147483648" is the lowest text accepted and
// "4294967295" the highest, which comes out as -1.
bool TSettingsStore::ParseInteger(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    // Only one sign is taken off, so "+-5" and a lone "-" are refused here.
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The digits must reach the end of the text: "12a" and "12 " fail, and so does a number too
    // large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) return false;
    // Negating in 64 bits keeps a magnitude of 2^31 from overflowing before it is narrowed.
    value = negative ? int32_t(-int64_t(magnitude)) : int32_t(uint32_t(magnitude));
    return true;
}

TSettingsStore::~TSettingsStore() {
    // Values held for a flush that never came still reach the file; there is no
    // one left to tell of a failure.
    std::lock_guard lock(mutex_);
    // With a batch still open nothing is written, so a half-finished group of values does not
    // reach the file.
    if (batchDepth_ == 0) SaveLocked();
}

bool TSettingsStore::LoadLocked() {
    // Held values, or a document read at the start of the batch, are not replaced.
    if (dirty_ || (batchDepth_ > 0 && loaded_)) return readable_;
    readable_ = file_.Refresh();
    if (!readable_) {
        // A key whose path cannot exist (ENOTDIR) is an empty key, not an unreadable one.
        struct stat info {};
        // A missing file counts as an empty document, so reads give defaults and the first write
        // can create it. Other errors, such as a denied permission, leave readable_ false, which
        // blocks writes.
        if (::stat(file_.Path().c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            file_.Parse("");
            readable_ = true;
        }
    }
    // Stays false outside a batch, so the next call refreshes again unless held values are
    // waiting.
    loaded_ = batchDepth_ > 0;
    return readable_;
}

std::string TSettingsStore::ReadFailureLocked() const {
    return "The settings file \"" + file_.Path() + "\" cannot be read: " + std::strerror(file_.LastErrno()) +
           ".\nThe default settings are used, and the file is left as it is.";
}

// Keeps Missing apart from Failed: a name that is absent is normal and silent, while an unreadable
// file is reported. `value` is set only for Found.
TSettingsStore::ReadResult TSettingsStore::ReadRaw(std::string_view name, std::string& value) {
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (LoadLocked()) {
            std::optional<std::string> stored = file_.Read(kValuesSection, name);
            if (!stored) return ReadResult::Missing;
            value = std::move(*stored);
            return ReadResult::Found;
        }
        failure = ReadFailureLocked();
    }
    ReportFileFailure(failure);
    return ReadResult::Failed;
}

TSettingsStore::WriteResult TSettingsStore::WriteLocked(std::string_view name, std::string_view value) {
    // Never write over a file that could not be read: its values would be lost.
    if (!LoadLocked()) return WriteResult::FileFailed;
    // An equal value leaves dirty_ alone, so rewriting unchanged settings does not touch the file.
    if (std::optional<std::string> stored = file_.Read(kValuesSection, name); stored && *stored == value)
        return WriteResult::Done;
    if (!file_.Write(kValuesSection, name, value)) return WriteResult::BadValue;
    dirty_ = true;
    return WriteResult::Done;
}

std::string TSettingsStore::SaveLocked() {
    if (!dirty_) return {};
    // Cleared before the attempt, so a failed save is not retried with the same values; clearing
    // savePending_ lets the next held write ask for a flush again.
    dirty_ = false;
    savePending_ = false;
    std::string dir = std::filesystem::path(file_.Path()).parent_path().string();
    // Zeroed so that an old error is not taken for the reason MakeDirectories failed; if it sets
    // none, ENOTDIR stands in.
    errno = 0;
    int error = 0;
    if (!dir.empty() && !platform::MakeDirectories(dir))
        error = errno != 0 ? errno : ENOTDIR;
    else if (!file_.Save())
        error = file_.LastErrno();
    if (error == 0) return {};
    readable_ = file_.Load();  // drop what did not reach the disk
    return "The settings file \"" + file_.Path() + "\" cannot be written: " + std::strerror(error) +
           ".\nThe settings are not saved.";
}

// Only the outermost call resets the state; nested ones just raise the depth. The file itself is
// read at the first access, not here.
void TSettingsStore::BeginBatch() {
    std::lock_guard lock(mutex_);
    if (batchDepth_++ == 0) {
        loaded_ = false;
        warnedInBatch_ = false;
    }
}

void TSettingsStore::EndBatch() {
    std::string failure, refused;
    {
        std::lock_guard lock(mutex_);
        // Inner batches end here; only the outermost one saves and shows messages.
        if (--batchDepth_ > 0) return;
        loaded_ = false;
        // Taken before the save and under the same lock, so the list is emptied for the next
        // batch.
        refused = RefusedMessageLocked();
        failure = SaveLocked();
    }
    // Each value is in the log already; the box names them all at once.
    if (!refused.empty() && OnWarning) OnWarning(refused);
    ReportFileFailure(failure);
}

std::string TSettingsStore::RefusedMessageLocked() {
    if (refused_.empty()) return {};
    std::string message = "The settings file \"" + file_.Path() + "\" holds " +
                          (refused_.size() == 1 ? "a value" : std::to_string(refused_.size()) + " values") +
                          " that cannot be used; the program uses others instead:";
    for (const std::string& line : refused_) message += "\n" + line;
    refused_.clear();
    return message;
}

void TSettingsStore::Flush() {
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (batchDepth_ > 0) return;  // the batch's end writes them
        failure = SaveLocked();
    }
    ReportFileFailure(failure);
}

void TSettingsStore::Report(const std::string& message, bool show) {
    try {
        if (Log) Log->WriteLine(message);
    } catch (const std::exception&) {
        // A log that cannot be written must not stop the caller; the warning still shows.
    }
    if (show && OnWarning) OnWarning(message);
}

// Compares the whole text, so the same file failing for the same reason is reported once in the
// store's lifetime, while another path or error text is reported anew.
void TSettingsStore::ReportFileFailure(const std::string& message) {
    if (message.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& reported : reportedFileFailures_)
            if (reported == message) return;
        reportedFileFailures_.push_back(message);
        // Inside a batch this also silences the boxes of later Fail calls, which then only reach
        // the log.
        warnedInBatch_ = batchDepth_ > 0;
    }
    Report(message, true);
}

void TSettingsStore::Fail(std::string_view text, std::string_view prefix, std::string_view name) {
    bool show = true;
    {
        // Within a batch one box is enough; the log still gets every value.
        std::lock_guard lock(mutex_);
        show = !(batchDepth_ > 0 && warnedInBatch_);
        if (batchDepth_ > 0) warnedInBatch_ = true;
    }
    Report(std::string(text) + std::string(prefix) + "\\" + std::string(name), show);
}

// The total grows in either case, so a caller can compare Refusals() before and after a read to
// see whether it was refused.
bool TSettingsStore::CountRefusal(std::string line) {
    std::lock_guard lock(mutex_);
    ++refusals_;
    if (batchDepth_ == 0) return false;
    refused_.push_back(std::move(line));
    return true;
}

void TSettingsStore::Refuse(std::string_view name, std::string_view stored, std::string_view reason,
                            std::string_view used) {
    std::string line = RefusedLine(name, stored, reason, used);
    const bool inBatch = CountRefusal(line);
    // Outside a batch no summary follows, so the line itself must name the file. FileName() takes
    // the lock again, which CountRefusal has already released.
    if (!inBatch) line = "The settings file \"" + FileName() + "\" holds " + line;
    Report(line, !inBatch);
}

size_t TSettingsStore::Refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

// The log gets the routine's fixed text with prefix and name, while the batch's summary gets the
// stored value and its replacement, for example "Rows=abc: not a whole number; 25 is used".
void TSettingsStore::RefuseRead(std::string_view text, std::string_view prefix, std::string_view name,
                                std::string_view stored, std::string_view used) {
    const bool inBatch = CountRefusal(RefusedLine(name, stored, "not a whole number", used));
    Report(std::string(text) + std::string(prefix) + "\\" + std::string(name), !inBatch);
}

void TSettingsStore::Write(std::string_view text, std::string_view prefix, std::string_view name,
                           std::string_view value) {
    std::string failure;
    bool askForFlush = false;
    WriteResult result;
    {
        std::lock_guard lock(mutex_);
        result = WriteLocked(name, value);
        if (result == WriteResult::FileFailed) {
            // Composed under the lock, while the file's last error still belongs to this load.
            failure = ReadFailureLocked();
        } else if (batchDepth_ == 0 && dirty_) {
            // Without OnSavePending the value is saved at once. With it, only the first held write
            // asks; later ones find savePending_ set until SaveLocked clears it. Inside a batch
            // neither happens and EndBatch saves.
            if (!OnSavePending)
                failure = SaveLocked();
            else if (!savePending_)
                askForFlush = savePending_ = true;
        }
    }
    if (result == WriteResult::BadValue) Fail(text, prefix, name);
    ReportFileFailure(failure);
    // Called last and without the lock, so the handler may even call Flush() directly.
    if (askForFlush) OnSavePending();
}

std::string TSettingsStore::ReadString(std::string_view /*prefix*/, std::string_view name,
                                       std::string_view defaultValue) {
    std::string value;
    switch (ReadRaw(name, value)) {
        case ReadResult::Found: return value;
        // Missing and Failed both give the default; ReadRaw has already reported the failure.
        default: return std::string(defaultValue);
    }
}

int32_t TSettingsStore::ReadInteger(std::string_view prefix, std::string_view name, int32_t defaultValue) {
    std::string text;
    ReadResult result = ReadRaw(name, text);
    if (result != ReadResult::Found) return defaultValue;
    int32_t value = 0;
    if (ParseInteger(text, value)) return value;
    RefuseRead(kReadInteger, prefix, name, text, std::to_string(defaultValue));
    return defaultValue;
}

bool TSettingsStore::ReadBoolean(std::string_view prefix, std::string_view name, bool defaultValue) {
    std::string text;
    ReadResult result = ReadRaw(name, text);
    if (result != ReadResult::Found) return defaultValue;
    int32_t value = 0;
    // Any whole number other than zero is true, so "2" and "-1" count as on, but the word "True"
    // is refused.
    if (ParseInteger(text, value)) return value != 0;
    RefuseRead(kReadBoolean, prefix, name, text, defaultValue ? "1" : "0");
    return defaultValue;
}

void TSettingsStore::WriteBoolean(std::string_view prefix, std::string_view name, bool value) {
    Write(kWriteBoolean, prefix, name, value ? "1" : "0");
}

void TSettingsStore::WriteInteger(std::string_view prefix, std::string_view name, int32_t value) {
    Write(kWriteInteger, prefix, name, std::to_string(value));
}

void TSettingsStore::WriteString(std::string_view prefix, std::string_view name, std::string_view value) {
    Write(kWriteString, prefix, name, value);
}

// Stricter than ReadBoolean: "2" or "01" is off here, and nothing is reported.
bool IsFlagOn(std::string_view text) { return text == "1"; }

std::string CheckToFlag(bool checked) { return checked ? "1" : "0"; }

std::string BoolToText(bool value) { return value ? "True" : "False"; }
