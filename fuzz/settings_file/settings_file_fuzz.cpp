// Any bytes as the program's settings file, read as at start-up: no fault, at
// most one message for all the values refused, and the values the window and
// the terminal depend on within what they accept.

#include "app/core/program_settings.h"
#include "app/core/settings_store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A directory of its own for one input: the file and the directories the read
// makes; removed again when the input is done.
struct WorkDir {
    std::string Path;
    WorkDir() {
        char pattern[] = "/tmp/vexa-fuzz-settings-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Path = std::string(pattern) + "/";
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const WorkDir dir;
    const std::string file = dir.Path + "6.9.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TSettingsStore store(file);
    size_t messages = 0;
    store.OnWarning = [&](const std::string&) { ++messages; };
    ProgramSettings settings;
    GetTermFOnt(store, dir.Path, settings);
    if (messages > 1) std::abort();
    if (settings.Cols < 1 || settings.Cols > 133 || settings.Rows < 1 || settings.Rows > 100) std::abort();
    if (settings.Upload.empty() || settings.Download.empty() || settings.ScriptDir.empty()) std::abort();
    return 0;
}
