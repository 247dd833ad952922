/*
 * Writes log lines under one mutex shared by the settings, the file handle and the writing path.
 * WriteLine holds the lock from the enabled check through the flush, opening the file on demand
 * with OpenLocked and building the text with StampedLocked. Those two take no lock themselves: the
 * mutex is not recursive, so they read the fields directly and must not call the public accessors.
 */
#include "kit/core/log_file.h"

#include "ports/core/exceptions.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

// The locale's short date (%x) or long time (%X) of the current local time.
std::string LocalStamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // A result that does not fit in 64 bytes makes strftime return 0, and the stamp is then empty.
    size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

}  // namespace

TLog::~TLog() {
    if (file_) std::fclose(file_);
}

template <class T>
T TLog::Locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
}

template <class T>
void TLog::SetLocked(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
}

std::string TLog::Filename() const { return Locked(filename_); }
void TLog::SetFilename(std::string name) { SetLocked(filename_, std::move(name)); }

bool TLog::Logopen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

bool TLog::AppendFile() const { return Locked(appendFile_); }
void TLog::SetAppendFile(bool append) { SetLocked(appendFile_, append); }
bool TLog::DateStamp() const { return Locked(dateStamp_); }
void TLog::SetDateStamp(bool on) { SetLocked(dateStamp_, on); }
bool TLog::TimeStamp() const { return Locked(timeStamp_); }
void TLog::SetTimeStamp(bool on) { SetLocked(timeStamp_, on); }
bool TLog::Enabled() const { return Locked(enabled_); }
void TLog::SetEnabled(bool on) { SetLocked(enabled_, on); }

void TLog::Open() {
    std::lock_guard lock(mutex_);
    OpenLocked();
}

void TLog::OpenLocked() {
    if (file_ || filename_.empty()) return;
    struct stat info {};
    // With appendFile_ off, opening empties a log that already exists.
    bool exists = ::stat(filename_.c_str(), &info) == 0;
    // "e": the descriptor is not inherited by programs the application starts.
    file_ = std::fopen(filename_.c_str(), appendFile_ && exists ? "abe" : "wbe");
}

std::string TLog::StampedLocked(std::string_view text) const {
    std::string line(text);
    // The time goes in front first and the date in front of that, so both together read "date -
    // time - text".
    if (timeStamp_) line = LocalStamp("%X") + " - " + line;
    if (dateStamp_) line = LocalStamp("%x") + " - " + line;
    return line;
}

void TLog::WriteLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    OpenLocked();
    if (!file_) return;
    std::string line = StampedLocked(text) + "\r\n";
    // Cleared so that an older errno is not reported; a failure that sets none is reported as EIO.
    errno = 0;
    bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    if (std::fflush(file_) != 0 || !written) {
        int error = errno ? errno : EIO;
        // The stream stays open after the throw, so its error mark is reset for the next line.
        std::clearerr(file_);
        throw EInOutError(std::string("I/O error writing ") + filename_ + ": " + std::strerror(error),
                          error);
    }
}
