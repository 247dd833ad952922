/*
 * Decides whether a received file may be opened and builds the command that opens it, without
 * running anything itself. LaunchRefusal goes from the file's kind and mode to its first bytes,
 * its name and its MIME types, and returns the first reason found. OpenerCommandLine does not
 * repeat those checks, so a caller has to ask LaunchRefusal first.
 */
#include "app/core/launch_safety.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

constexpr size_t kLauncherLimit = 255;

// Only the characters of `text` are lower-cased, so `tail` must be given in lower case.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

std::string FirstBytes(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cut to what was really read: a file shorter than `count` gives a shorter string, without
    // padding zeros.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

}  // namespace

bool IsRunnableMimeType(const std::string& mimeType) {
    static const char* const kRunnable[] = {
        "application/x-executable",     "application/x-pie-executable", "application/x-sharedlib",
        "application/x-shellscript",    "text/x-shellscript",           "application/x-desktop",
        "application/x-msdownload",     "application/x-ms-dos-executable", "application/x-msi",
        "application/vnd.microsoft.portable-executable", "application/x-perl", "text/x-perl",
        "text/x-python",                "text/x-python3",               "application/x-python-code",
        "application/x-ruby",           "text/x-csh",                   "application/x-csh",
        "application/x-java-archive",   "application/java-archive",     "application/x-appimage",
        "application/x-executable-script", "application/x-php",         "text/x-tcl",
        "application/x-sh",
    };
    // The whole name must match, letter case included; a parameter after the type would prevent a
    // match.
    return std::any_of(std::begin(kRunnable), std::end(kRunnable),
                       [&](const char* runnable) { return mimeType == runnable; });
}

std::string LaunchRefusal(const std::string& path, const std::vector<std::string>& mimeTypes) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by its target. Testing for a regular file
    // first also keeps FirstBytes from opening a pipe, where it could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
    // One execute bit for owner, group or others is enough: mode 0744 is refused, 0644 goes on to
    // the next check.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return "marked executable";
    const std::string start = FirstBytes(path, 4);
    // The literal is split because 'E' is a hex digit and would otherwise be read as part of the
    // \x escape.
    if (start == "\x7f" "ELF") return "a program";
    if (start.compare(0, 2, "#!") == 0) return "a script";
    if (EndsWithNoCase(path, ".desktop")) return "a desktop entry";
    for (const std::string& type : mimeTypes)
        if (IsRunnableMimeType(type)) return "of the runnable type " + type;
    return {};
}

std::string OpenerCommandLine(const std::string& path) {
    std::string line = "xdg-open \"";
    for (char c : path) {
        // Inside the quotes these two characters would end the word or start an escape, so each
        // gets a backslash in front.
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    line += '"';
    // The limit applies to the finished line. The opener, space and two quotes take 11 characters,
    // leaving 244 for the path with its added backslashes. A longer line is given up whole, since
    // a cut one would name another file.
    return line.size() <= kLauncherLimit ? line : std::string();
}
