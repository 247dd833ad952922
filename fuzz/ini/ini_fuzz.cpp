// Profile-file parser: any bytes parse; a rewrite parses back to itself; every
// listed value reads back; a written value reads back and leaves other keys alone.

#include "fuzz/fuzz_input.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::IniFile ini;
    ini.Parse(bytes);
    const std::string written = ini.Serialize();

    platform::IniFile reread;
    reread.Parse(written);
    Require(reread.Serialize() == written);

    for (const std::string& section : ini.SectionNames()) {
        for (const auto& [key, value] : ini.ReadSection(section)) {
            Require(reread.Read(section, key) == value);
            ini.ReadInt(section, key, 0);
        }
    }

    // Write the first line's text as a value under a fixed key, then check it.
    std::string value(bytes.substr(0, bytes.find_first_of("\r\n")));
    value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
    auto names = ini.SectionNames();
    std::string section = names.empty() ? "S" : names.front();
    if (!platform::IsStorableSectionName(section)) return 0;
    auto before = ini.ReadSection(section);
    Require(ini.Write(section, "FuzzKey", value));
    platform::IniFile after;
    after.Parse(ini.Serialize());
    Require(after.Read(section, "FuzzKey") == value);
    for (const auto& [key, old] : before) {
        if (!platform::EqualsIgnoreCase(key, "FuzzKey")) Require(after.Read(section, key) == old);
    }
    ini.DeleteSection(section);
    Require(!ini.HasSection(section));
    return 0;
}
