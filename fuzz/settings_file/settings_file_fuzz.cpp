// Any bytes as the program's settings file, read as at start-up: no fault, at
// most one message for all the values refused, and the values the window and
// the terminal depend on within what they accept.

#include "app/core/program_settings.h"
#include "app/core/settings_store.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file and the directories the read makes; removed when the input is done.
    const test_support::TempDir dir("vexa-fuzz-settings");
    const std::string file = dir.File("6.9.ini");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TSettingsStore store(file);
    size_t messages = 0;
    store.OnWarning = [&](const std::string&) { ++messages; };
    ProgramSettings settings;
    GetTermFOnt(store, dir.Path() + "/", settings);
    if (messages > 1) std::abort();
    if (settings.Cols < 1 || settings.Cols > 133 || settings.Rows < 1 || settings.Rows > 100) std::abort();
    if (settings.Upload.empty() || settings.Download.empty() || settings.ScriptDir.empty()) std::abort();
    return 0;
}
