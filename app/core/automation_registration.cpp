/*
 * Recognises the automation server's start switches and maintains the activation file through
 * which the session bus starts the program. FindServerSwitch picks the request and RunServerSwitch
 * carries it out through RegisterServer or UnregisterServer, which both work on the path from
 * ServiceFilePath. The Exec line written there ends in -AUTOMATION, a word IsStartedBySwitch
 * recognises in the started process.
 */
#include "app/core/automation_registration.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The switch's name without its "-" or "/", upper-cased; empty for other words.
std::string SwitchName(const std::string& word) {
    // One leading sign is dropped, no more: "-regserver" gives "REGSERVER", while "--regserver"
    // gives "-REGSERVER" and matches no switch.
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return {};
    std::string name = word.substr(1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// An empty or relative XDG_DATA_HOME fails the '/' test and falls through to HOME.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

}  // namespace

ServerSwitch FindServerSwitch(const std::vector<std::string>& params) {
    for (const std::string& word : params) {
        const std::string name = SwitchName(word);
        if (name == "REGSERVER") return ServerSwitch::Register;
        if (name == "UNREGSERVER") return ServerSwitch::Unregister;
    }
    return ServerSwitch::None;
}

bool IsStartedBySwitch(const std::string& word) {
    const std::string name = SwitchName(word);
    return name == "AUTOMATION" || name == "EMBEDDING";
}

std::string ServiceFilePath() {
    return DataHome() + "/dbus-1/services/" + kAutomationBusName + ".service";
}

std::string ServiceFileText(const std::string& programPath) {
    return std::string("[D-BUS Service]\nName=") + kAutomationBusName + "\nExec=" + programPath + " -AUTOMATION\n";
}

bool RegisterServer(const std::string& programPath, std::string& error) {
    const fs::path file = ServiceFilePath();
    std::error_code ec;
    // Directories that already exist are no error, so registering a second time works and replaces
    // the file.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Written beside and renamed over, so a bus reading it never sees half a file.
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << ServiceFileText(programPath);
        // Buffered text may fail to reach the disk only now, so the stream is tested after the
        // flush. The enclosing block closes the file before the rename.
        out.flush();
        if (!out) {
            // The message is built before the remove, which could overwrite errno.
            error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool UnregisterServer(std::string& error) {
    const fs::path file = ServiceFilePath();
    std::error_code ec;
    // For a missing file remove returns false but leaves `ec` clear. Testing the return value
    // instead would turn a repeated unregister into a failure.
    fs::remove(file, ec);
    if (ec) {
        error = "cannot remove " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

int RunServerSwitch(ServerSwitch which, const std::string& programPath, std::string& message) {
    std::string error;
    // ServerSwitch::None enters neither branch, so it returns 0 and leaves `message` as it was.
    bool done = true;
    if (which == ServerSwitch::Register) {
        done = RegisterServer(programPath, error);
        message = done ? "registered " + ServiceFilePath() : "cannot register the automation server: " + error;
    } else if (which == ServerSwitch::Unregister) {
        done = UnregisterServer(error);
        message = done ? "unregistered " + ServiceFilePath() : "cannot unregister the automation server: " + error;
    }
    return done ? 0 : 1;
}
