#include "app/core/settings_store.h"

#include "kit/core/log_file.h"
#include "platform/data_dir.h"

#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr std::string_view kReadString = "Failed on read string:";
constexpr std::string_view kReadInteger = "Failed on read integer:";
constexpr std::string_view kReadBoolean = "Failed on write boolean:";  // the text the program has always shown
constexpr std::string_view kWriteBoolean = "Failed on write boolean:";
constexpr std::string_view kWriteInteger = "Failed on write Integer:";
constexpr std::string_view kWriteString = "Failed on write string:";

}  // namespace

std::string TSettingsStore::KeyFileName(std::string_view keyPath) {
    std::string path = platform::ToForwardSlashes(keyPath);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The software branch is the configuration directory itself.
    constexpr std::string_view kSoftware = "SOFTWARE/";
    if (path.size() >= kSoftware.size() && platform::EqualsIgnoreCase(path.substr(0, kSoftware.size()), kSoftware))
        path.erase(0, kSoftware.size());
    return platform::ConfigDir() + "/" + path + ".ini";
}

TSettingsStore::TSettingsStore() : TSettingsStore(KeyFileName(kProgramKey)) {}

TSettingsStore::TSettingsStore(std::string fileName) : file_(std::move(fileName)) {}

void TSettingsStore::SetFileName(std::string fileName) {
    std::lock_guard lock(mutex_);
    file_ = platform::IniFile(std::move(fileName));
}

std::string TSettingsStore::FileName() const {
    std::lock_guard lock(mutex_);
    return file_.Path();
}

bool TSettingsStore::ParseInteger(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) return false;
    value = negative ? int32_t(-int64_t(magnitude)) : int32_t(uint32_t(magnitude));
    return true;
}

TSettingsStore::ReadResult TSettingsStore::ReadRaw(std::string_view name, std::string& value) {
    std::lock_guard lock(mutex_);
    if (!file_.Refresh()) {
        // A key that is not there reads as missing; one that is there but unreadable fails.
        struct stat info {};
        bool absent = ::stat(file_.Path().c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
        return absent ? ReadResult::Missing : ReadResult::Failed;
    }
    std::optional<std::string> stored = file_.Read(kValuesSection, name);
    if (!stored) return ReadResult::Missing;
    value = std::move(*stored);
    return ReadResult::Found;
}

bool TSettingsStore::WriteRaw(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    std::string dir = std::filesystem::path(file_.Path()).parent_path().string();
    if (!dir.empty() && !platform::MakeDirectories(dir)) return false;
    // Never write over a file that could not be read: its values would be lost.
    if (!file_.Refresh()) return false;
    if (file_.Write(kValuesSection, name, value) && file_.Save()) return true;
    file_.Load();  // drop what did not reach the disk
    return false;
}

void TSettingsStore::Fail(std::string_view text, std::string_view prefix, std::string_view name) {
    std::string message = std::string(text) + std::string(prefix) + "\\" + std::string(name);
    try {
        if (Log) Log->WriteLine(message);
    } catch (const std::exception&) {
        // A log that cannot be written must not stop the caller; the warning still shows.
    }
    if (OnWarning) OnWarning(message);
}

std::string TSettingsStore::ReadString(std::string_view prefix, std::string_view name,
                                       std::string_view defaultValue) {
    std::string value;
    switch (ReadRaw(name, value)) {
        case ReadResult::Found: return value;
        case ReadResult::Failed: Fail(kReadString, prefix, name); [[fallthrough]];
        default: return std::string(defaultValue);
    }
}

int32_t TSettingsStore::ReadInteger(std::string_view prefix, std::string_view name, int32_t defaultValue) {
    std::string text;
    ReadResult result = ReadRaw(name, text);
    if (result == ReadResult::Missing) return defaultValue;
    int32_t value = 0;
    if (result == ReadResult::Found && ParseInteger(text, value)) return value;
    Fail(kReadInteger, prefix, name);
    return defaultValue;
}

bool TSettingsStore::ReadBoolean(std::string_view prefix, std::string_view name, bool defaultValue) {
    std::string text;
    ReadResult result = ReadRaw(name, text);
    if (result == ReadResult::Missing) return defaultValue;
    int32_t value = 0;
    if (result == ReadResult::Found && ParseInteger(text, value)) return value != 0;
    Fail(kReadBoolean, prefix, name);
    return defaultValue;
}

void TSettingsStore::WriteBoolean(std::string_view prefix, std::string_view name, bool value) {
    if (!WriteRaw(name, value ? "1" : "0")) Fail(kWriteBoolean, prefix, name);
}

void TSettingsStore::WriteInteger(std::string_view prefix, std::string_view name, int32_t value) {
    if (!WriteRaw(name, std::to_string(value))) Fail(kWriteInteger, prefix, name);
}

void TSettingsStore::WriteString(std::string_view prefix, std::string_view name, std::string_view value) {
    if (!WriteRaw(name, value)) Fail(kWriteString, prefix, name);
}

bool IsFlagOn(std::string_view text) { return text == "1"; }

std::string CheckToFlag(bool checked) { return checked ? "1" : "0"; }

std::string BoolToText(bool value) { return value ? "True" : "False"; }
