/*
 * Turns a registry key path into the name of an .ini file by string work.
 */
#include "platform/registry_key.h"

#include "platform/data_dir.h"
#include "platform/ini_file.h"

namespace platform {

std::string RegistryKeyFileName(std::string_view keyPath) {
    std::string path = ToForwardSlashes(keyPath);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The software branch is the configuration directory itself.
    constexpr std::string_view kSoftware = "SOFTWARE/";
    // The prefix includes its slash, so a bare "SOFTWARE" is kept and gives SOFTWARE.ini.
    if (path.size() >= kSoftware.size() && EqualsIgnoreCase(path.substr(0, kSoftware.size()), kSoftware))
        path.erase(0, kSoftware.size());
    return ConfigDir() + "/" + path + ".ini";
}

}  // namespace platform
