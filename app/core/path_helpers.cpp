/*
 * Helpers for path texts, protocol names and quoting; of these, only DirectoryExists looks at the
 * file system.
 */
#include "app/core/path_helpers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string PathDirectory(std::string_view path) {
    const size_t at = path.find_last_of("/\\");
    if (at == std::string_view::npos) return {};
    // A leading separator is the root itself: "/etc" gives "/", not an empty text.
    if (at == 0) return std::string(1, path[0]);
    return std::string(path.substr(0, at));
}

std::string WithTrailingSeparator(std::string_view path) {
    if (!path.empty() && IsSeparator(path.back())) return std::string(path);
    return std::string(path) + "/";
}

std::string FullPathName(std::string_view path, std::string_view dataDir) {
    std::string name(path);
    // Converted before the test below, so "\tmp" counts as absolute too.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name.front() == '/') return name;
    return WithTrailingSeparator(dataDir) + name;
}

bool DirectoryExists(std::string_view path, std::string_view dataDir) {
    // An empty path would join to the data directory itself and so look like a folder that exists.
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_directory(FullPathName(path, dataDir), error);
}

int ProtocolTypeFromName(std::string_view name) {
    std::string upper(name);
    // std::toupper needs a non-negative value for plain characters, hence the cast through
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "ASCII") return 9;
    if (upper == "XMODEM") return 1;
    if (upper == "YMODEM") return 5;
    if (upper == "YMODEMG") return 6;
    if (upper == "ZMODEM") return 7;
    return 0;
}

std::string QuotedArgument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        // The added backslash keeps the character literal: a"b becomes "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
