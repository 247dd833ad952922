#pragma once
// The settings store: named string, integer and boolean values under the
// program's registry key, kept in a profile file of the configuration directory
// (key "\SOFTWARE\Orv Micro\Vexa\6.9" is "<config>/Orv Micro/Vexa/6.9.ini"; the
// key's own values are the section "Settings", sub-keys are sections of their own).
//
// Each read and write opens the file afresh (nothing is cached beyond an unchanged
// file) and does its one value. Names match without regard to case. Integers are
// decimal text, booleans "1" and "0"; a value that is not a whole number where one
// is read is a failure. A failure is reported (program log and warning) with the
// routine's text, the prefix, "\" and the name; a read then yields its default and
// a write is dropped.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

class TLog;

class TSettingsStore {
public:
    static constexpr std::string_view kProgramKey = "\\SOFTWARE\\Orv Micro\\Vexa\\6.9";
    static constexpr std::string_view kValuesSection = "Settings";

    // The file standing for a registry key under the configuration directory.
    static std::string KeyFileName(std::string_view keyPath);

    TSettingsStore();
    explicit TSettingsStore(std::string fileName);

    // Points the store at a registry key (the program's key at start-up).
    void SetKey(std::string_view keyPath) { SetFileName(KeyFileName(keyPath)); }
    void SetFileName(std::string fileName);
    std::string FileName() const;

    // Failures are written here when set (the program log).
    TLog* Log = nullptr;
    // Shows a failure to the user (a warning box with an OK button).
    std::function<void(const std::string& message)> OnWarning;

    std::string ReadString(std::string_view prefix, std::string_view name, std::string_view defaultValue);
    int32_t ReadInteger(std::string_view prefix, std::string_view name, int32_t defaultValue);
    bool ReadBoolean(std::string_view prefix, std::string_view name, bool defaultValue);
    void WriteBoolean(std::string_view prefix, std::string_view name, bool value);
    void WriteInteger(std::string_view prefix, std::string_view name, int32_t value);
    void WriteString(std::string_view prefix, std::string_view name, std::string_view value);

    // A stored integer: optional sign and decimal digits only, within 32 bits
    // (unsigned values above 2^31 - 1 wrap as a DWORD read into an integer does).
    static bool ParseInteger(std::string_view text, int32_t& value);

private:
    enum class ReadResult { Missing, Found, Failed };
    ReadResult ReadRaw(std::string_view name, std::string& value);
    bool WriteRaw(std::string_view name, std::string_view value);
    void Fail(std::string_view text, std::string_view prefix, std::string_view name);

    mutable std::mutex mutex_;
    platform::IniFile file_;
};

// A phonebook flag: "1" is on, anything else off.
bool IsFlagOn(std::string_view text);
// A check box as a phonebook flag: "1" checked, "0" not.
std::string CheckToFlag(bool checked);
// "True" or "False", for log lines.
std::string BoolToText(bool value);
