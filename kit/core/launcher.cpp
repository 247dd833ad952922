/*
 * Finds the desktop's default browser and starts it on a URL. TpvlUrl::Open drives the chain: the
 * MIME association files name desktop entries, an entry's Exec line becomes the command, its
 * placeholder is cut off and the URL appended. WinExec then splits that text into arguments and
 * spawns the process. Results follow the WinExec convention, where values below 32 mean failure,
 * so errno values are translated first.
 */
#include "kit/core/launcher.h"

#include "platform/ini_file.h"
#include "ports/core/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        // Empty pieces are skipped: "a;;b;" gives "a" and "b".
        if (end > start) items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string EnvOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty also yields the fallback.
    return value && *value ? value : fallback;
}

std::string Home() { return EnvOr("HOME", ""); }

// The value of `key` in section `section` of a desktop-style file, or empty.
std::string DesktopValue(const std::string& path, std::string_view section, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Every header re-evaluates the flag, so a key of the same name in another section is
            // ignored.
            inSection = line == "[" + std::string(section) + "]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        size_t value = line.find_first_not_of(' ', eq + 1);
        // The first match ends the search, even when its value is empty.
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs{EnvOr("XDG_DATA_HOME", Home() + "/.local/share")};
    for (auto& d : SplitList(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) dirs.push_back(d);
    return dirs;
}

std::vector<std::string> MimeAppsFiles() {
    // Order is precedence: the user's configuration comes first, then the system's, then the data
    // directories.
    std::vector<std::string> files{EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/mimeapps.list"};
    for (auto& d : SplitList(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) files.push_back(d + "/mimeapps.list");
    for (auto& d : DataDirs()) files.push_back(d + "/applications/mimeapps.list");
    return files;
}

// The Exec line of a desktop entry, looked up by its id in the data directories.
std::string ExecOfDesktopEntry(const std::string& id) {
    for (const std::string& dir : DataDirs()) {
        std::string path = dir + "/applications/" + id;
        if (::access(path.c_str(), R_OK) != 0) continue;
        std::string exec = DesktopValue(path, "Desktop Entry", "Exec");
        // An entry without an Exec value does not stop the search; the next directory is tried.
        if (!exec.empty()) return exec;
    }
    return {};
}

// Finds `code` quoted or alone; the cut position, or npos.
size_t PlaceholderCut(std::string_view command, std::string_view code) {
    // The quoted form is tried first so that its opening quote is cut too: viewer "%1" leaves no
    // stray quote behind.
    std::string quoted = "\"" + std::string(code) + "\"";
    size_t at = command.find(quoted);
    if (at != std::string_view::npos) return at;
    return command.find(code);
}

}  // namespace

int StartErrorCode(int error, int otherwise) {
    switch (error) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM: return 5;
        case ENOEXEC: return 11;
        default: return otherwise;
    }
}

bool OnPath(const std::string& program) {
    for (const std::string& dir : SplitList(EnvOr("PATH", "/usr/bin:/bin"), ':'))
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        char c = commandLine[i];
        // A backslash escapes only a quote or another backslash; before anything else it is an
        // ordinary character.
        if (c == '\\' && i + 1 < commandLine.size() && (commandLine[i + 1] == '"' || commandLine[i + 1] == '\\')) {
            word += commandLine[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            // Tracked apart from the word's text so that "" yields an empty argument instead of
            // vanishing.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

int WinExec(std::string_view commandLine, int /*showCode: windows are the program's own*/) {
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty()) return 0;
    std::vector<char*> argv;
    // The pointers refer into `words`, which must stay alive and unchanged until the spawn call
    // returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // Errors without a translation become 0, which is still below 32.
    if (error != 0) return StartErrorCode(error, 0);
    // Reap the child when it ends so that no zombie stays behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return 33;
}

int ShowWindowCode(TUrlShowCmd command) {
    // Indexed by the enum's value, so the table must keep the order of TUrlShowCmd.
    constexpr int kCodes[] = {0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
    return kCodes[int(command)];
}

std::string CutBrowserCommand(std::string_view command) {
    // The order of this list, not the position in the command, decides which placeholder is cut.
    // Everything after the cut is dropped as well.
    for (std::string_view code : {"%1", "%u", "%U", "%f", "%F"}) {
        size_t cut = PlaceholderCut(command, code);
        if (cut != std::string_view::npos) return std::string(command.substr(0, cut));
    }
    return std::string(command);
}

std::string DefaultBrowserCommand() {
    // A handler for the http scheme in any file is preferred to one for HTML documents.
    for (const char* type : {"x-scheme-handler/http", "text/html"}) {
        for (const std::string& file : MimeAppsFiles()) {
            for (const std::string& id : SplitList(DesktopValue(file, "Default Applications", type), ';')) {
                std::string exec = ExecOfDesktopEntry(id);
                if (!exec.empty()) return exec;
            }
        }
    }
    return OnPath("xdg-open") ? "xdg-open \"%1\"" : std::string();
}

void TpvlUrl::Open() {
    int showCode = ShowWindowCode(showCommand_);
    std::string command = DefaultBrowserCommand();
    if (command.empty()) return;
    // Cutting "viewer %u" leaves a trailing space, so two spaces precede the URL; SplitCommandLine
    // makes no empty argument of them.
    command = CutBrowserCommand(command) + " " + url_;
    if (WinExec(command, showCode) < 32) throw Exception("Could not launch default browser");
}
