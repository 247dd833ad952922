#pragma once
// The telephony provider's lines: AT modems named in the `TapiLines` section of
// the settings file, one key per line:
//
//   [TapiLines]
//   Office modem=3|ATZ|ATDT|AT+VCID=1|DTR
//
// The key is the line's name; the value holds, separated by "|", the COM number
// (mapped to a device as the serial layer maps it: VEXA_COM<n>, the `Ports`
// section, /dev/ttyS<n-1>), the init string, the dial prefix, the caller-ID
// command and the hang-up method ("DTR", or "+++ATH0" for a device without
// modem lines). Missing fields take the defaults below. "|" rarely appears in
// AT commands, while "," (a dial pause) and ";" do.

#include <optional>
#include <string>
#include <vector>

namespace platform {

class IniFile;

enum class HangUpMethod { Dtr, EscapeAth0 };

struct TapiLineConfig {
    std::string Name;
    int ComNumber = 1;
    std::string InitString = "ATZ";
    std::string DialPrefix = "ATDT";
    std::string CallerIdCommand = "AT+VCID=1";
    HangUpMethod HangUp = HangUpMethod::Dtr;
};

inline constexpr const char* kTapiLinesSection = "TapiLines";

// The settings file the lines are read from: $VEXA_TAPI_CONFIG when set (tests),
// else the program's settings file.
std::string TapiSettingsFile();

// One entry from its key and value. A line never has an empty name: a nameless
// one is called "Modem on COM<n>". Nothing when the COM number is not a number
// from 1 up.
std::optional<TapiLineConfig> ParseTapiLine(const std::string& key, const std::string& value);
std::string FormatTapiLine(const TapiLineConfig& line);

// Every valid entry of the section in file order; entries with a name already
// taken (names compare without case, as keys do) are left out.
std::vector<TapiLineConfig> ReadTapiLines(const IniFile& settings);
// Replaces the entry named `oldName` by `line` (renaming it when the name
// changed). False when the file holds no such entry or the values cannot be stored.
bool WriteTapiLine(IniFile& settings, const std::string& oldName, const TapiLineConfig& line);

// The device path of a COM number, by the serial layer's rule.
std::string TapiDevicePath(int comNumber, const IniFile& settings);

std::string HangUpMethodText(HangUpMethod method);
std::optional<HangUpMethod> HangUpMethodFromText(const std::string& text);

}  // namespace platform
