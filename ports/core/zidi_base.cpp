#include "ports/core/zidi_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

TZidiBaseComponent::TZidiBaseComponent(TZidiBaseComponent* owner) : owner_(owner) {}

void TZidiBaseComponent::Loaded() { loading_ = false; }

std::string TZidiBaseComponent::ZidiVersion() const { return "v2.54"; }

namespace {

bool IsDelimiter(char c) { return c == ':' || c == '\\' || c == '/'; }

// Index of the last delimiter, or npos.
size_t LastDelimiter(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsDelimiter(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

constexpr size_t kMaxNameLength = 255;

} // namespace

std::string IntToPChar(int64_t value) { return std::to_string(value); }

bool PCharToInt(std::string_view text, int& value) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {  // from_chars takes only '-'
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return false;
    }
    int parsed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    value = parsed;
    return true;
}

std::string ExtractPathZ(std::string_view path) {
    size_t last = LastDelimiter(path);
    if (last == std::string_view::npos) return {};
    if (last == 0 || path[last] == ':') return std::string(path.substr(0, last + 1));
    // A separator right after a drive colon stays: "C:\" is a directory.
    if (path[last - 1] == ':') return std::string(path.substr(0, last + 1));
    return std::string(path.substr(0, last));
}

std::string ExtractNameZ(std::string_view path) {
    size_t last = LastDelimiter(path);
    std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
    return std::string(name.substr(0, kMaxNameLength));
}

std::string CopySubstrZ(std::string_view src, size_t start, size_t count) {
    if (start >= src.size()) return {};
    return std::string(src.substr(start, count));
}

std::string AddBackSlashZ(std::string_view path) {
    std::string result(path);
    if (result.empty() || IsDelimiter(result.back())) return result;
    bool slashStyle = path.find('/') != std::string_view::npos && path.find('\\') == std::string_view::npos;
    result += slashStyle ? '/' : '\\';
    return result;
}

bool FileExistsZ(std::string_view path) {
    if (path.empty()) return false;
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
