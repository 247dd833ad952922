#pragma once
// The settings store: named string, integer and boolean values under the
// program's registry key, kept in a profile file of the configuration directory
// (key "\SOFTWARE\Orv Micro\Vexa\6.9" is "<config>/Orv Micro/Vexa/6.9.ini"; the
// key's own values are the section "Settings", sub-keys are sections of their own).
//
// Each read looks at the file afresh (nothing is cached beyond an unchanged file)
// and each write outside a batch is saved at once. Inside a batch (the bulk read,
// the bulk write, or any run of writes the owner groups) the file is read once at
// the start and written once, atomically, at the end, and only when a value
// changed. Names match without regard to case. Integers are decimal text, booleans
// "1" and "0".
//
// A value that is not a whole number where one is read, or that cannot be stored,
// is reported (program log and warning) with the routine's text, the prefix, "\"
// and the name; a read then yields its default and a write is dropped. Within a
// batch the log still gets a line per value, but the values refused by reads
// (here or through Refuse) are shown together in one message at the batch's end,
// naming the file, each value and what is used instead. A file that
// cannot be read or written is reported once, naming the file and the system's
// reason, however many values it fails; a file that could not be read is never
// written over.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "platform/registry_key.h"

class TLog;

class TSettingsStore {
public:
    static constexpr std::string_view kProgramKey = "\\SOFTWARE\\Orv Micro\\Vexa\\6.9";
    static constexpr std::string_view kValuesSection = "Settings";

    TSettingsStore();
    explicit TSettingsStore(std::string fileName);
    ~TSettingsStore();

    // Points the store at a registry key (the program's key at start-up).
    void SetKey(std::string_view keyPath) { SetFileName(platform::RegistryKeyFileName(keyPath)); }
    void SetFileName(std::string fileName);
    std::string FileName() const;

    // Failures are written here when set (the program log).
    TLog* Log = nullptr;
    // Shows a failure to the user (a warning box with an OK button).
    std::function<void(const std::string& message)> OnWarning;
    // When set, a write outside a batch is held and this is called once to ask the
    // owner for a Flush() soon (the main window flushes when its handler returns),
    // so that a run of writes in one handler is one write of the file.
    std::function<void()> OnSavePending;

    // Groups reads and writes into one read and one write of the file; nests.
    class Batch {
    public:
        explicit Batch(TSettingsStore& store) : store_(store) { store_.BeginBatch(); }
        ~Batch() { store_.EndBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        TSettingsStore& store_;
    };
    void BeginBatch();
    void EndBatch();
    // Writes held values now (nothing when none is held).
    void Flush();

    std::string ReadString(std::string_view prefix, std::string_view name, std::string_view defaultValue);
    int32_t ReadInteger(std::string_view prefix, std::string_view name, int32_t defaultValue);
    bool ReadBoolean(std::string_view prefix, std::string_view name, bool defaultValue);
    void WriteBoolean(std::string_view prefix, std::string_view name, bool value);
    void WriteInteger(std::string_view prefix, std::string_view name, int32_t value);
    void WriteString(std::string_view prefix, std::string_view name, std::string_view value);

    // A stored value the reader cannot use (`reason`), replaced by `used`: logged,
    // and named in the batch's message (or shown at once outside a batch).
    void Refuse(std::string_view name, std::string_view stored, std::string_view reason, std::string_view used);
    // How many stored values have been refused so far (by reads and through Refuse).
    size_t Refusals() const;

    // A stored integer: optional sign and decimal digits only, within 32 bits
    // (unsigned values above 2^31 - 1 wrap as a DWORD read into an integer does).
    static bool ParseInteger(std::string_view text, int32_t& value);

private:
    enum class ReadResult { Missing, Found, Failed };
    enum class WriteResult { Done, BadValue, FileFailed };
    ReadResult ReadRaw(std::string_view name, std::string& value);
    void Fail(std::string_view text, std::string_view prefix, std::string_view name);
    // A read that found no whole number: the routine's text in the log, and the
    // value named in the batch's message (or that text shown outside a batch).
    void RefuseRead(std::string_view text, std::string_view prefix, std::string_view name, std::string_view stored,
                    std::string_view used);
    // Counts a refused value and, within a batch, keeps its line for the batch's
    // message; true when it was kept.
    bool CountRefusal(std::string line);
    // Under the lock: the one message for the values refused in the batch, or empty.
    std::string RefusedMessageLocked();
    void Write(std::string_view text, std::string_view prefix, std::string_view name, std::string_view value);
    // Under the lock: brings the document up to the file; false when it cannot be read.
    bool LoadLocked();
    WriteResult WriteLocked(std::string_view name, std::string_view value);
    // Under the lock: writes the held values; the failure message, or empty.
    std::string SaveLocked();
    std::string ReadFailureLocked() const;
    void Report(const std::string& message, bool show);
    void ReportFileFailure(const std::string& message);

    mutable std::recursive_mutex mutex_;
    platform::IniFile file_;
    int batchDepth_ = 0;
    bool loaded_ = false;  // within a batch: the document holds the file
    bool readable_ = true;
    bool dirty_ = false;
    bool savePending_ = false;
    bool warnedInBatch_ = false;
    std::vector<std::string> reportedFileFailures_;
    std::vector<std::string> refused_;  // within a batch: one line per refused value
    size_t refusals_ = 0;
};

// A phonebook flag: "1" is on, anything else off.
bool IsFlagOn(std::string_view text);
// A check box as a phonebook flag: "1" checked, "0" not.
std::string CheckToFlag(bool checked);
// "True" or "False", for log lines.
std::string BoolToText(bool value);
