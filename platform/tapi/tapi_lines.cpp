/*
 * Translates the modem-line entries of the settings file into TapiLineConfig values and back.
 * Reading runs each entry through ParseTapiLine, which splits and trims the value and lays its
 * fields over the struct's defaults; writing formats one line and puts the whole section back in
 * its old order. That order matters because the provider uses a line's index in the ReadTapiLines
 * result as its device id. WriteTapiLine changes only the IniFile it is given, so the caller has
 * to save it.
 */
#include "platform/tapi/tapi_lines.h"

#include <cstdlib>

#include "platform/data_dir.h"
#include "platform/ini_file.h"
#include "platform/registry_key.h"
#include "platform/trim.h"

namespace platform {

namespace {

// The program's registry key, whose file holds the settings.
constexpr const char* kProgramKey = "\\SOFTWARE\\Orv Micro\\Vexa\\6.9";

// Gives at least one field even for an empty value, which is why ParseTapiLine may read fields[0]
// unchecked. Empty fields are kept in place: "3||ATDT" gives "3", "" and "ATDT".
std::vector<std::string> SplitFields(const std::string& value) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = value.find('|', start);
        fields.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

std::optional<int> PositiveNumber(const std::string& text) {
    // Six digits at most keep n at 999999 or below, so the sum cannot overflow an int.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // "007" gives 7, while "0" and "000" give nothing.
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

std::string TapiSettingsFile() {
    if (const char* path = std::getenv("VEXA_TAPI_CONFIG"); path && *path) return path;
    return RegistryKeyFileName(kProgramKey);
}

std::string HangUpMethodText(HangUpMethod method) {
    return method == HangUpMethod::Dtr ? "DTR" : "+++ATH0";
}

std::optional<HangUpMethod> HangUpMethodFromText(const std::string& text) {
    // An empty field means DTR, so an entry ending in "|" stays valid; an unknown word gives
    // nothing, and ParseTapiLine then refuses the whole entry.
    if (text.empty() || EqualsIgnoreCase(text, "DTR")) return HangUpMethod::Dtr;
    if (EqualsIgnoreCase(text, "+++ATH0") || EqualsIgnoreCase(text, "ATH0")) return HangUpMethod::EscapeAth0;
    return std::nullopt;
}

std::optional<TapiLineConfig> ParseTapiLine(const std::string& key, const std::string& value) {
    std::vector<std::string> fields = SplitFields(value);
    for (auto& f : fields) f = TrimBlanksAndControls(f);
    std::optional<int> com = PositiveNumber(fields[0]);
    if (!com) return std::nullopt;
    TapiLineConfig line;
    line.ComNumber = *com;
    line.Name = TrimBlanksAndControls(key);
    if (line.Name.empty()) line.Name = "Modem on COM" + std::to_string(*com);
    if (fields.size() > 1 && !fields[1].empty()) line.InitString = fields[1];
    if (fields.size() > 2 && !fields[2].empty()) line.DialPrefix = fields[2];
    // An empty caller-ID field is kept: a modem that has no such command.
    if (fields.size() > 3) line.CallerIdCommand = fields[3];
    if (fields.size() > 4) {
        std::optional<HangUpMethod> method = HangUpMethodFromText(fields[4]);
        if (!method) return std::nullopt;
        line.HangUp = *method;
    }
    return line;
}

// ParseTapiLine undoes this only for texts without "|" or outer blanks, and an empty init string
// or dial prefix reads back as the default.
std::string FormatTapiLine(const TapiLineConfig& line) {
    return std::to_string(line.ComNumber) + "|" + line.InitString + "|" + line.DialPrefix + "|" +
           line.CallerIdCommand + "|" + HangUpMethodText(line.HangUp);
}

std::vector<TapiLineConfig> ReadTapiLines(const IniFile& settings) {
    std::vector<TapiLineConfig> lines;
    for (const auto& [key, value] : settings.ReadSection(kTapiLinesSection)) {
        std::optional<TapiLineConfig> line = ParseTapiLine(key, value);
        // A skipped entry takes no index: if the second of three is invalid, the third becomes
        // device 1.
        if (!line) continue;
        bool taken = false;
        for (const auto& other : lines) taken = taken || EqualsIgnoreCase(other.Name, line->Name);
        if (!taken) lines.push_back(std::move(*line));
    }
    return lines;
}

bool WriteTapiLine(IniFile& settings, const std::string& oldName, const TapiLineConfig& line) {
    // The checks come before DeleteSection, so a refused edit leaves the section as it was.
    if (!settings.Read(kTapiLinesSection, oldName)) return false;
    std::string value = FormatTapiLine(line);
    if (!IsStorableKeyName(line.Name) || !IsStorableValue(value)) return false;
    if (!EqualsIgnoreCase(oldName, line.Name) && settings.Read(kTapiLinesSection, line.Name))
        return false;  // the new name is taken
    // The section is written again in its order, so a renamed line keeps its place (its device id).
    std::vector<IniEntry> entries = settings.ReadSection(kTapiLinesSection);
    settings.DeleteSection(kTapiLinesSection);
    bool ok = true;
    for (const auto& [key, old] : entries) {
        bool edited = EqualsIgnoreCase(key, oldName);
        // Write stands before "&& ok" so that one failure does not keep the remaining entries from
        // being put back.
        ok = settings.Write(kTapiLinesSection, edited ? line.Name : key, edited ? value : old) && ok;
    }
    return ok;
}

std::string TapiDevicePath(int comNumber, const IniFile& settings) {
    std::string env = "VEXA_COM" + std::to_string(comNumber);
    if (const char* path = std::getenv(env.c_str()); path && *path) return path;
    if (auto path = settings.Read("Ports", "COM" + std::to_string(comNumber)); path && !path->empty()) return *path;
    // COM numbers count from 1 and ttyS devices from 0, so COM3 falls back to /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

}  // namespace platform
