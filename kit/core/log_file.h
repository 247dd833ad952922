#pragma once
// TLog: appends time-stamped lines to a text file, flushed at once.
//
// The file is opened on the first line written while Enabled; an open that fails
// is silent and retried on the next line. A write or flush that fails raises
// EInOutError. Lines from several threads never interleave.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class TLog {
public:
    TLog() = default;
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // A change has no effect on a log that is already open.
    std::string Filename() const;
    void SetFilename(std::string name);
    bool Logopen() const;
    bool AppendFile() const;
    void SetAppendFile(bool append);
    bool DateStamp() const;
    void SetDateStamp(bool on);
    bool TimeStamp() const;
    void SetTimeStamp(bool on);
    bool Enabled() const;
    void SetEnabled(bool on);

    // Opens the file (append or create); does nothing when open or unnamed.
    void Open();
    // Writes one line (stamps, text, CR LF) when Enabled.
    void WriteLine(std::string_view text);

private:
    // A setting read or written under the lock (lines may be written meanwhile).
    template <class T>
    T Locked(const T& field) const;
    template <class T>
    void SetLocked(T& field, T value);
    void OpenLocked();
    std::string StampedLocked(std::string_view text) const;

    mutable std::mutex mutex_;
    std::string filename_ = "Log.txt";
    FILE* file_ = nullptr;
    bool appendFile_ = false;
    bool dateStamp_ = false;
    bool timeStamp_ = false;
    bool enabled_ = false;
};
