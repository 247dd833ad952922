/*
 * Maps COM numbers and COM-style names to device paths and tests whether a path looks usable.
 * DevicePathFromName parses the name with ComNumberFromName and passes a positive number to
 * ComDevicePath, which takes the first non-empty answer. The lookup hook is process-wide state
 * behind one lock.
 */
#include "ports/serial/com_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <mutex>

#include "ports/core/zidi_base.h"

namespace {

std::mutex& LookupLock() {
    static std::mutex lock;
    return lock;
}

ComPathLookup& Lookup() {
    static ComPathLookup lookup;
    return lookup;
}

// The prefix must be given in upper case, because the letters of s alone are converted.
bool HasPrefixIgnoreCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

void SetComPathLookup(ComPathLookup lookup) {
    std::lock_guard guard(LookupLock());
    Lookup() = std::move(lookup);
}

std::string ComDevicePath(int comNumber) {
    if (comNumber <= 0) return {};
    std::string env = "VEXA_COM" + std::to_string(comNumber);
    if (const char* path = std::getenv(env.c_str()); path && *path) return path;
    {
        // The lock stays held while the hook runs, so the hook must not call SetComPathLookup or
        // ComDevicePath: the mutex is not recursive.
        std::lock_guard guard(LookupLock());
        if (Lookup()) {
            if (std::string path = Lookup()(comNumber); !path.empty()) return path;
        }
    }
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

int ComNumberFromName(const std::string& deviceName) {
    std::string name = deviceName;
    // For "\\.\com3" the four leading characters go, then "com", and "3" gives 3.
    if (HasPrefixIgnoreCase(name, "\\\\.\\")) name = name.substr(4);
    if (!HasPrefixIgnoreCase(name, "COM")) return 0;
    int n = 0;
    return PCharToInt(name.substr(3), n) && n > 0 ? n : 0;
}

std::string DevicePathFromName(const std::string& deviceName) {
    int n = ComNumberFromName(deviceName);
    return n > 0 ? ComDevicePath(n) : deviceName;
}

std::string DeviceProblem(const std::string& path) {
    struct stat info {};
    if (path.empty()) return "no device is named";
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISCHR(info.st_mode)) return "not a terminal device";
    if (::access(path.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
    return {};
}
