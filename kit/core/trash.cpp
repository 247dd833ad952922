/*
 * Moves a file or directory into the trash together with a record of where it lay and when it was
 * deleted. MoveToTrash makes the path absolute, claims a name by creating the info file, and then
 * moves the item to the same name under "files". That order matters, because the info file serves
 * as the lock on the name. When the move fails, the record is taken away again.
 */
#include "kit/core/trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over, as the base-directory rules ask, and the default
    // under HOME is used.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

// Percent-encodes every byte but the unreserved ones and "/", as the info file wants.
std::string EscapedPath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative value would make c >> 4 a negative index into kHex. A
    // blank (0x20) becomes "%20", and a two-byte UTF-8 letter gives two such groups.
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Creates the info file under a free name; returns that name, or empty (errno set).
std::string ReserveInfoFile(const std::string& trash, const std::string& base, const std::string& info) {
    for (int n = 1; n < 10000; ++n) {
        // The first try is the plain name, then "a.txt.2", "a.txt.3" and so on.
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::string infoPath = trash + "/info/" + name + ".trashinfo";
        // O_EXCL makes the check and the creation one step, so two processes cannot claim the same
        // name.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        bool written = ::write(fd, info.data(), info.size()) == ssize_t(info.size());
        bool closed = ::close(fd) == 0;
        // An item may lie in "files" without a record. Renaming onto it could replace it, so the
        // name is given up and the next number tried.
        if (written && closed && !fs::exists(trash + "/files/" + name)) return name;
        ::unlink(infoPath.c_str());
        if (!written || !closed) return {};
    }
    errno = EEXIST;
    return {};
}

// Moves across file systems by copying and then removing the original.
int MoveByCopy(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        // The half-made copy goes; the original has not been touched yet.
        fs::remove_all(to, error);
        return EXDEV;
    }
    fs::remove_all(from, error);
    return error ? error.value() : 0;
}

}  // namespace

std::string TrashDirectory() { return DataHome() + "/Trash"; }

int MoveToTrash(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error) return error.value();
    struct stat info {};
    // lstat looks at a link itself, so a dangling link can be trashed too.
    if (::lstat(absolute.c_str(), &info) != 0) return errno;
    std::string trash = TrashDirectory();
    fs::create_directories(trash + "/files", error);
    fs::create_directories(trash + "/info", error);
    ::chmod(trash.c_str(), 0700);
    std::string record = "[Trash Info]\nPath=" + EscapedPath(absolute.string()) +
                         "\nDeletionDate=" + LocalTimeText() + "\n";
    // A path that ends in "/" has an empty file name, hence the stand-by name below.
    std::string base = absolute.filename().string();
    std::string name = ReserveInfoFile(trash, base.empty() ? "unnamed" : base, record);
    if (name.empty()) return errno ? errno : EIO;
    std::string target = trash + "/files/" + name;
    int result = ::rename(absolute.c_str(), target.c_str()) == 0 ? 0 : errno;
    // rename cannot cross file systems, and EXDEV is its answer when asked to.
    if (result == EXDEV) result = MoveByCopy(absolute.string(), target);
    if (result != 0) ::unlink((trash + "/info/" + name + ".trashinfo").c_str());
    return result;
}
