#pragma once
// Every value of the program's settings key: its name, type and default.

#include <span>
#include <string>
#include <string_view>

enum class SettingType { String, Integer, Boolean };

// Where a default comes from when it is not a fixed text.
enum class SettingDefault {
    Fixed,              // Default as written (booleans "1"/"0", integers decimal)
    SoundsFile,         // the sounds directory, "/" and Default
    ProtocolComponent,  // the protocol component's current value
    OwnWindow,          // the window's own current value
};

struct SettingInfo {
    std::string_view Name;
    SettingType Type;
    std::string_view Default;
    SettingDefault Source = SettingDefault::Fixed;
};

std::span<const SettingInfo> SettingsTable();
// The entry of a name, matched without regard to case; null when unknown.
const SettingInfo* FindSetting(std::string_view name);
