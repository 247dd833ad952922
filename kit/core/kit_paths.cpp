/*
 * Tests and trims text, and finds the folders that GetPrefixDir selects by number. The slash
 * helpers give each folder a uniform ending whatever its source returned.
 */
#include "kit/core/kit_paths.h"

#include <cstdlib>

#include "platform/data_dir.h"
#include "platform/trim.h"

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string TrimText(const std::string& text) { return platform::TrimBlanksAndControls(text); }

std::string AddBackslash(const std::string& text) {
    // The blank test comes first because back() needs a non-empty string. Blank text still gains a
    // slash: "" becomes "/".
    if (!IsBlank(text) && text.back() == '/') return text;
    return text + "/";
}

std::string RemoveBackslash(const std::string& text) {
    if (!IsBlank(text) && text.back() == '/') return text.substr(0, text.size() - 1);
    return text;
}

std::string GetProgramDir() { return AddBackslash(platform::DataDir()); }

std::string ReadWindowsFolder() { return platform::ConfigDir(); }

std::string ReadSystemFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset, and a missing HOME leaves the path starting at
    // "/.local/share".
    std::string base = data && *data ? data : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/share";
    return base + "/fonts";
}

std::string GetPrefixDir(int prefix, bool withBackslash) {
    std::string folder;
    switch (prefix) {
    case 0: folder = ReadWindowsFolder(); break;
    case 1: folder = ReadSystemFolder(); break;
    case 2: folder = GetProgramDir(); break;
    default: return "";
    }
    return withBackslash ? AddBackslash(folder) : RemoveBackslash(folder);
}
