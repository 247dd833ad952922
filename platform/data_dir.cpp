/*
 * Chooses the program's data and configuration directories, finds files in them regardless of
 * letter case, and fills the data directory from shipped files. DataDir prefers the environment
 * override, then a portable install beside the executable, then the XDG location, and creates what
 * it picks. FindFileIgnoreCase does the case matching for both the portable check and
 * ResolveDataFile, while SeedDataDir adds only files the user does not have yet.
 */
#include "platform/data_dir.h"

#include "platform/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Files whose presence marks the executable's directory as a portable install.
constexpr const char* kProgramFiles[] = {"Phone.Dat", "awKeybrd.ini"};

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeDir() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    // Without HOME the user database is asked, and /tmp is the last resort.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/tmp";
}

// An XDG base directory: the variable when it holds an absolute path, else the default.
std::string XdgDir(const char* variable, const char* defaultUnderHome) {
    std::string dir = EnvOrEmpty(variable);
    if (!dir.empty() && dir.front() == '/') return dir;
    return HomeDir() + "/" + defaultUnderHome;
}

std::string ExecutableDir() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    // readlink does not terminate the string, so the length it returns sets the end.
    std::string exe(path, size_t(length));
    return exe.substr(0, exe.rfind('/'));
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool IsPortableInstall(const std::string& dir) {
    // The directory must also be writable, since DataDir would hand it out as the data directory.
    if (dir.empty() || access(dir.c_str(), W_OK) != 0) return false;
    for (const char* name : kProgramFiles) {
        // FindFileIgnoreCase returns the given path when nothing matches, so the result still has
        // to be tested for existence.
        if (Exists(FindFileIgnoreCase(dir + "/" + name))) return true;
    }
    return false;
}

// The entry of `dir` named `name` ignoring case; empty when there is none.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
    DIR* listing = opendir(dir.empty() ? "/" : dir.c_str());
    if (listing == nullptr) return "";
    std::string match;
    while (const dirent* entry = readdir(listing)) {
        if (EqualsIgnoreCase(entry->d_name, name)) {
            match = entry->d_name;
            break;
        }
    }
    closedir(listing);
    return match;
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // "/a/b" gives "", "a", "b"; the empty first part lets callers rebuild the leading slash. A
    // trailing slash likewise gives an empty last part.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

std::string DataDir() {
    std::string dir = EnvOrEmpty("VEXA_HOME");
    if (dir.empty()) {
        std::string exeDir = ExecutableDir();
        dir = IsPortableInstall(exeDir) ? exeDir : XdgDir("XDG_DATA_HOME", ".local/share") + "/vexa";
    }
    MakeDirectories(dir);
    return dir;
}

std::string ConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    for (const std::string& part : SplitPath(path)) {
        partial += part;
        // The empty part before a leading slash is skipped. EEXIST is accepted because another
        // process may create the directory between the check and mkdir.
        if (!partial.empty() && !Exists(partial) && mkdir(partial.c_str(), 0755) != 0 &&
            errno != EEXIST)
            return false;
        partial += "/";
    }
    struct stat info {};
    // The loop also passes over existing plain files, so only this last test proves that the path
    // is a directory.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ToForwardSlashes(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

bool IsBareFileName(std::string_view name) {
    // The backslash and colon count as separators too, so a name such as "C:x" is not looked up in
    // the data directory.
    return name.find_first_of("/\\:") == std::string_view::npos;
}

std::string FindFileIgnoreCase(std::string_view path) {
    std::string given = ToForwardSlashes(path);
    if (given.empty() || Exists(given)) return given;
    std::vector<std::string> parts = SplitPath(given);
    std::string found;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Saved before the slash is added, as this is the directory to list for the current part.
        std::string dir = found;
        if (i > 0) found += "/";
        // An exact match wins over one that differs in case, and only a part without one costs a
        // directory listing.
        if (part.empty() || part == "." || part == ".." || Exists(found + part)) {
            found += part;
            continue;
        }
        // The first part of a relative path is sought in the current directory. An empty dir at a
        // later part means the path began with a slash, so the root is listed.
        std::string match = MatchInDirectory(i == 0 ? "." : (dir.empty() ? "/" : dir), part);
        // One part without a match gives back the whole path as given, so a caller can still use
        // it to create the file.
        if (match.empty()) return given;
        found += match;
    }
    return found;
}

std::string ResolveDataFile(std::string_view name) {
    if (IsBareFileName(name)) return FindFileIgnoreCase(DataDir() + "/" + std::string(name));
    return FindFileIgnoreCase(name);
}

std::string ShippedDataDir() {
    std::string exeDir = ExecutableDir();
    if (exeDir.empty()) return "";
    // Tried in order, and the first that is a directory wins.
    for (const char* relative : {"/data", "/../data", "/../share/vexa"}) {
        struct stat info {};
        std::string dir = exeDir + relative;
        if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return dir;
    }
    return "";
}

int SeedDataDir(const std::string& shippedDir, const std::string& dataDir) {
    namespace fs = std::filesystem;
    std::error_code error;
    // When both paths are the same directory there is nothing to copy.
    if (shippedDir.empty() || fs::equivalent(shippedDir, dataDir, error)) return 0;
    int copied = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(shippedDir, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::string name = entry.path().filename().string();
        // The comparison ignores case, so a user's "phone.dat" keeps a shipped "Phone.Dat" from
        // being added beside it.
        if (!MatchInDirectory(dataDir, name).empty()) continue;
        // Copied under a temporary name first, so a copy cut short is never
        // taken for the user's own file at the next start.
        std::string target = dataDir + "/" + name;
        std::string partial = target + ".seeding";
        std::error_code copyError;
        // Overwriting lets a partial file left by an interrupted run be replaced.
        fs::copy_file(entry.path(), partial, fs::copy_options::overwrite_existing, copyError);
        // The rename stays within one directory, so the final name appears only with the complete
        // contents.
        if (!copyError) fs::rename(partial, target, copyError);
        if (copyError) {
            // A failed file is cleaned up and left uncounted, and the remaining files are still
            // tried.
            fs::remove(partial, copyError);
            continue;
        }
        ++copied;
    }
    return copied;
}

}  // namespace platform
