/*
 * Moves the program's settings between a ProgramSettings struct and the settings store. kBindings
 * ties each value name to a struct member, and the member's type picks the string, integer or
 * boolean call, so reading and writing work from plain lists of names. Reader supplies defaults
 * and refuses integers outside kRanges. GetTermFOnt calls it in a fixed order and repairs what a
 * plain read cannot settle, such as directories and the window placement. SaveTermFont and
 * WriteProtocolOptions write separate groups of values.
 */
#include "app/core/program_settings.h"

#include "app/core/settings_store.h"
#include "app/core/settings_table.h"
#include "kit/core/log_file.h"

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <variant>

namespace {

using S = ProgramSettings;
using Member = std::variant<std::string S::*, int32_t S::*, bool S::*>;

// Joins a value name to the struct member that holds it. A setting handled here needs an entry in
// kBindings and, to be read, one in the settings table as well.
struct Binding {
    std::string_view Name;
    Member Field;
};

// Every stored member of ProgramSettings under its value name.
constexpr Binding kBindings[] = {
    {"AppLog", &S::AppLog}, {"LogProt", &S::LogProt}, {"AutostartSession", &S::AutostartSession},
    {"OnConnectWav", &S::OnConnectWav}, {"OnDisConnectWav", &S::OnDisConnectWav},
    {"OnFileComplete", &S::OnFileComplete}, {"OnFileFailed", &S::OnFileFailed},
    {"UseOnConnectWav", &S::UseOnConnectWav}, {"UseOnDisConnectWav", &S::UseOnDisConnectWav},
    {"UseOnFileCompleteWav", &S::UseOnFileCompleteWav}, {"UseOnFileErrorWav", &S::UseOnFileErrorWav},
    {"LaunchApp", &S::LaunchApp}, {"TFontName", &S::TFontName}, {"TFontChar", &S::TFontChar},
    {"TFontSize", &S::TFontSize}, {"TFontHeight", &S::TFontHeight}, {"TFontColor", &S::TFontColor},
    {"BColor", &S::BColor}, {"TFontBold", &S::TFontBold}, {"TFontItalic", &S::TFontItalic},
    {"IgnoreBC", &S::IgnoreBC}, {"Upload", &S::Upload}, {"Download", &S::Download},
    {"ScriptDir", &S::ScriptDir}, {"SPanel", &S::SPanel}, {"Echo", &S::Echo}, {"ShowMacs", &S::ShowMacs},
    {"MacDocked", &S::MacDocked}, {"MacroPage", &S::MacroPage}, {"MapF", &S::MapF}, {"Mac0", &S::Mac0},
    {"Mac1", &S::Mac1}, {"Mac2", &S::Mac2}, {"Mac3", &S::Mac3}, {"Mac4", &S::Mac4},
    {"DefaultQType", &S::DefaultQType}, {"ShowHint", &S::ShowHint}, {"TermEmu", &S::TermEmu},
    {"KeyEmu", &S::KeyEmu}, {"Retries", &S::Retries}, {"WaitTime", &S::WaitTime}, {"Addlf", &S::Addlf},
    {"AddCR", &S::AddCR}, {"Doorway", &S::Doorway}, {"ConfirmH", &S::ConfirmH},
    {"Exitondis", &S::Exitondis}, {"Printer", &S::Printer}, {"PFontSize", &S::PFontSize},
    {"PFontName", &S::PFontName}, {"pFontHeight", &S::pFontHeight}, {"LogCom", &S::LogCom},
    {"TraceCom", &S::TraceCom}, {"FTP_DEFPORT", &S::FTP_DEFPORT}, {"FTP_RETRIES", &S::FTP_RETRIES},
    {"FTP_FIREWALL", &S::FTP_FIREWALL}, {"FTP_FIREWALLPORT", &S::FTP_FIREWALLPORT},
    {"FTP_DOWNLOADDIR", &S::FTP_DOWNLOADDIR}, {"FTP_ANONLOGIN", &S::FTP_ANONLOGIN},
    {"FTP_ANONPASS", &S::FTP_ANONPASS}, {"FTP_LASTHOST", &S::FTP_LASTHOST},
    {"FTP_LASTPORT", &S::FTP_LASTPORT}, {"FTP_USEFIREWALL", &S::FTP_USEFIREWALL},
    {"TELNETUSEFIREWALL", &S::TELNETUSEFIREWALL}, {"TelnetFirewallHost", &S::TelnetFirewallHost},
    {"TelnetFirewallPort", &S::TelnetFirewallPort}, {"TelnetFirewallPrompt", &S::TelnetFirewallPrompt},
    {"WindowState", &S::WindowState}, {"MainformL", &S::MainformL}, {"MainformT", &S::MainformT},
    {"MainformW", &S::MainformW}, {"MainformH", &S::MainformH}, {"Rows", &S::Rows}, {"Cols", &S::Cols},
    {"Protocol", &S::Protocol}, {"HonorDirectory", &S::HonorDirectory},
    {"IncludeDirectory", &S::IncludeDirectory}, {"RTSLowforWrite", &S::RTSLowforWrite},
    {"AbortNoCarrier", &S::AbortNoCarrier}, {"WriteFailAction", &S::WriteFailAction},
    {"ZmodemOptionOverride", &S::ZmodemOptionOverride}, {"ZmodemSkipNoFile", &S::ZmodemSkipNoFile},
    {"ZmodemRecover", &S::ZmodemRecover}, {"Zmodem8K", &S::Zmodem8K},
    {"ZmodemFileOption", &S::ZmodemFileOption}, {"KermitMaxLen", &S::KermitMaxLen},
    {"KermitMaxWindows", &S::KermitMaxWindows}, {"KermitTimeoutSecs", &S::KermitTimeoutSecs},
    {"AsciiCharDelay", &S::AsciiCharDelay}, {"AsciiLineDelay", &S::AsciiLineDelay},
    {"AsciiCRTranslation", &S::AsciiCRTranslation}, {"AsciiLFTranslation", &S::AsciiLFTranslation},
    {"AsciiEOFTimeout", &S::AsciiEOFTimeout}, {"AutoZmodem", &S::AutoZmodem}, {"Extended", &S::Extended},
    {"AllKeys", &S::AllKeys}, {"MacsLeft", &S::MacsLeft}, {"MacsTop", &S::MacsTop},
    {"MacsHeight", &S::MacsHeight}, {"MacsWidth", &S::MacsWidth}, {"MacOnTop", &S::MacOnTop},
};

// The values a stored integer may take: what the window, the terminal and the
// components accept (the terminal buffer holds at most 133 columns). A value
// outside its range takes the default, as a missing one does.
struct Range {
    std::string_view Name;
    int32_t Min, Max;
};

// Consulted for integer members alone; a name that is missing here, such as "MainformL", is not
// limited. "Rows" starts at 0 because GetTermFOnt turns a stored 0 into 25.
constexpr Range kRanges[] = {
    {"TFontChar", 0, 255},     {"TFontSize", 1, 400},      {"TFontHeight", -400, 400},
    {"TFontColor", 0, 15},     {"BColor", 0, 15},          {"SPanel", 0, 10000},
    {"MacroPage", 0, 4},       {"TermEmu", 0, 5},          {"PFontSize", 1, 400},
    {"WindowState", 0, 2},     {"Rows", 0, 100},           {"Cols", 1, 133},
    {"Protocol", 0, 10},       {"WriteFailAction", 0, 4},  {"ZmodemFileOption", 0, 7},
    {"AsciiCRTranslation", 0, 3}, {"AsciiLFTranslation", 0, 3},
    {"MainformW", 1, 100000},  {"MainformH", 1, 100000},   {"MacsHeight", 0, 100000},
    {"MacsWidth", 0, 100000},
};

// The range of a value, or null when any value is taken.
const Range* RangeOf(std::string_view name) {
    for (const Range& r : kRanges)
        if (r.Name == name) return &r;
    return nullptr;
}

// A line in the program log; a log that cannot be written does not stop the settings.
void LogLine(TSettingsStore& store, const std::string& text) {
    if (!store.Log) return;
    try {
        store.Log->WriteLine(text);
    } catch (const std::exception&) {
    }
}

// Searches by exact name. A miss is a mistake in the code's own name lists, not in the user's
// file, so it throws instead of falling back.
const Binding& BindingOf(std::string_view name) {
    for (const Binding& b : kBindings)
        if (b.Name == name) return b;
    throw std::logic_error("no setting member named " + std::string(name));
}

// Reads one value into its member; the default is the table's, or the member's
// current value where the table defers to the component or window.
class Reader {
public:
    // programDir must end in a separator, as "Sounds" is appended to it directly. The reader keeps
    // references to the store and the settings, so both must outlive it.
    Reader(TSettingsStore& store, const std::string& programDir, S& settings)
        : store_(store), soundsDir_(programDir + "Sounds"), settings_(settings) {}

    // True when any of `names` was refused.
    bool operator()(std::initializer_list<std::string_view> names) {
        // Comparing the count before and after the reads leaves out refusals from earlier calls;
        // the remaining names are still read after one is refused.
        const size_t before = store_.Refusals();
        for (std::string_view name : names) Read(name);
        return store_.Refusals() != before;
    }

    void Read(std::string_view name) {
        const SettingInfo& info = *FindSetting(name);
        std::visit([&](auto member) { ReadInto(info, settings_.*member); }, BindingOf(name).Field);
    }

private:
    // A sound file's default is completed with the Sounds folder; for other sources the table's
    // text is used as it stands.
    std::string FixedDefault(const SettingInfo& info) const {
        if (info.Source == SettingDefault::SoundsFile) return soundsDir_ + "/" + std::string(info.Default);
        return std::string(info.Default);
    }
    void ReadInto(const SettingInfo& info, std::string& value) {
        value = store_.ReadString("", info.Name, FixedDefault(info));
    }
    void ReadInto(const SettingInfo& info, int32_t& value) {
        // The value already in the member is the default unless the table fixes one, so the
        // caller's struct must hold sensible values before the read.
        int32_t fallback = value;
        if (info.Source == SettingDefault::Fixed) TSettingsStore::ParseInteger(info.Default, fallback);
        value = store_.ReadInteger("", info.Name, fallback);
        // With "Cols" limited to 1-133, a stored 200 is refused and replaced by the fallback. The
        // fallback itself is not tested, so a default has to lie within its range.
        if (const Range* range = RangeOf(info.Name); range && (value < range->Min || value > range->Max)) {
            store_.Refuse(info.Name, std::to_string(value),
                          "not between " + std::to_string(range->Min) + " and " + std::to_string(range->Max),
                          std::to_string(fallback));
            value = fallback;
        }
    }
    void ReadInto(const SettingInfo& info, bool& value) {
        // A fixed default counts as true only when its text is exactly "1".
        bool fallback = info.Source == SettingDefault::Fixed ? info.Default == "1" : value;
        value = store_.ReadBoolean("", info.Name, fallback);
    }

    TSettingsStore& store_;
    std::string soundsDir_;
    S& settings_;
};

// Writes the named members in list order. An unknown name throws from BindingOf after the names
// before it have been handed to the store.
void Write(TSettingsStore& store, const S& settings, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        std::visit(
            [&](auto member) {
                const auto& value = settings.*member;
                using T = std::decay_t<decltype(value)>;
                // Chosen at compile time for each member type, so a boolean cannot slip into the
                // integer call.
                if constexpr (std::is_same_v<T, std::string>)
                    store.WriteString("", name, value);
                else if constexpr (std::is_same_v<T, bool>)
                    store.WriteBoolean("", name, value);
                else
                    store.WriteInteger("", name, value);
            },
            BindingOf(name).Field);
    }
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// An empty directory value gets its own directory under the program directory,
// made when missing; so does a stored one that is no directory this program
// can use (`access`: what it needs of it), which is named as refused. Without
// its own directory, the program directory itself.
std::string UsableDirectory(TSettingsStore& store, const char* name, const std::string& stored,
                            const std::string& programDir, const char* ownName, int access) {
    // `access` is a mask for ::access: a folder that exists but lacks one of the asked rights is
    // refused as well.
    if (!stored.empty() && IsDirectory(stored) && ::access(stored.c_str(), access) == 0) return stored;
    // No separator is added, so programDir has to end in one: "/opt/term/" and "Upload" give
    // "/opt/term/Upload".
    std::string dir = programDir + ownName;
    std::error_code ignored;
    std::filesystem::create_directory(dir, ignored);
    // A failed creation shows up here, since its error code is ignored; a folder that existed
    // already passes.
    if (!IsDirectory(dir)) dir = programDir;
    // An empty value only means that none was chosen, so it is replaced without a refusal.
    if (!stored.empty()) store.Refuse(name, stored, "not a directory the program can use", dir);
    return dir;
}

std::string KeyMapName(const std::string& keyEmu) {
    if (keyEmu == "VT220") return "VT220N";
    if (keyEmu == "VT100") return "VT100N";
    return keyEmu;
}

}  // namespace

// Fills the struct on top of what it holds: where the table fixes no default, incoming integers
// and booleans serve as fallbacks, so the caller has to set them first. The order of the reads
// matters where a later step depends on an earlier value, as with the font name and the window
// state.
void GetTermFOnt(TSettingsStore& store, const std::string& programDir, ProgramSettings& s) {
    // One read of the file, and one message for all the values it refuses.
    TSettingsStore::Batch batch(store);
    Reader read(store, programDir, s);
    read({"AutostartSession", "OnConnectWav", "OnDisConnectWav", "OnFileComplete", "OnFileFailed",
          "UseOnConnectWav", "UseOnDisConnectWav", "UseOnFileCompleteWav", "UseOnFileErrorWav", "LaunchApp"});
    // Read by itself because it decides the next step: "Terminal" sets TFontChar to 255, and a
    // stored TFontChar is then not looked at.
    read({"TFontName"});
    if (s.TFontName == "Terminal")
        s.TFontChar = 255;
    else
        read({"TFontChar"});
    read({"TFontSize", "TFontHeight", "TFontColor", "BColor", "TFontBold", "TFontItalic", "IgnoreBC"});
    read({"Upload", "Download", "ScriptDir"});
    // Received files are written into the download directory; the others are read.
    s.Upload = UsableDirectory(store, "Upload", s.Upload, programDir, "Upload", R_OK | X_OK);
    // Creating a file in a folder takes both the write and the search right.
    s.Download = UsableDirectory(store, "Download", s.Download, programDir, "Download", W_OK | X_OK);
    s.ScriptDir = UsableDirectory(store, "ScriptDir", s.ScriptDir, programDir, "Scripts", R_OK | X_OK);
    read({"SPanel", "Echo", "ShowMacs", "MacDocked", "MacroPage", "MapF", "Mac0", "Mac1", "Mac2", "Mac3",
          "Mac4", "DefaultQType", "ShowHint", "TermEmu", "KeyEmu"});
    // Mapped after the read, so a later SaveTermFont writes the new name, "VT220N" for a stored
    // "VT220".
    s.KeyEmu = KeyMapName(s.KeyEmu);
    read({"Retries", "WaitTime"});
    // Keeps the low eight bits, so the result is 0-255: a stored 300 becomes 44 and -1 becomes
    // 255.
    s.Retries &= 0xFF;
    s.WaitTime &= 0xFF;
    read({"Addlf", "AddCR", "Doorway", "ConfirmH", "Exitondis", "Printer", "PFontSize", "PFontName",
          "pFontHeight", "LogCom", "TraceCom"});
    read({"FTP_DEFPORT", "FTP_RETRIES", "FTP_FIREWALL", "FTP_FIREWALLPORT", "FTP_DOWNLOADDIR",
          "FTP_ANONLOGIN", "FTP_ANONPASS", "FTP_LASTHOST", "FTP_LASTPORT", "FTP_USEFIREWALL",
          "TELNETUSEFIREWALL", "TelnetFirewallHost", "TelnetFirewallPort", "TelnetFirewallPrompt"});
    // Read first, since state 2 skips the stored position and size; the members then keep what the
    // caller put in them.
    read({"WindowState"});
    if (s.WindowState != 2) {
        // A position or size half refused is dropped whole: the window goes where a first start puts it.
        const ProgramSettings first;
        if (read({"MainformL", "MainformT"})) s.MainformL = first.MainformL, s.MainformT = first.MainformT;
        // With a width of 800 and a height of 0, the height is refused, and both return to the
        // struct's own defaults.
        if (read({"MainformW", "MainformH"})) s.MainformW = first.MainformW, s.MainformH = first.MainformH;
    }
    read({"Rows"});
    if (s.Rows == 0) s.Rows = 25;
    read({"Cols", "Protocol"});
    read({"HonorDirectory", "IncludeDirectory", "RTSLowforWrite", "AbortNoCarrier", "WriteFailAction",
          "ZmodemOptionOverride", "ZmodemSkipNoFile", "ZmodemRecover", "Zmodem8K", "ZmodemFileOption",
          "KermitMaxLen", "KermitMaxWindows", "KermitTimeoutSecs", "AsciiCharDelay", "AsciiLineDelay",
          "AsciiCRTranslation", "AsciiLFTranslation", "AsciiEOFTimeout", "AutoZmodem"});
    read({"Extended", "AllKeys"});
}

// Writes the members as they stand, also those GetTermFOnt does not read, such as "AppLog" and
// "MacsLeft", so they must hold real values by then.
void SaveTermFont(TSettingsStore& store, const ProgramSettings& s) {
    LogLine(store, "Save settings");
    Write(store, s,
          {"TFontName", "TFontSize", "TFontHeight", "TFontColor", "TFontBold", "TFontItalic", "TFontChar",
           "WindowState", "TermEmu", "KeyEmu", "Retries", "WaitTime", "Echo", "Upload", "Download", "BColor",
           "AllKeys", "Extended", "Addlf", "Doorway", "MainformL", "MainformT", "ShowMacs", "MacsLeft",
           "MacsTop", "MacsHeight", "MacsWidth", "Mac0", "Mac1", "Mac2", "Mac3", "Mac4", "MainformW",
           "MainformH", "MacOnTop", "MacDocked", "Exitondis", "MacroPage", "AutoZmodem", "IgnoreBC",
           "Protocol", "MapF", "AddCR", "ScriptDir", "DefaultQType", "ShowHint", "Rows", "Cols", "SPanel",
           "Printer", "LogCom", "TraceCom", "AppLog", "LogProt", "FTP_DEFPORT", "FTP_RETRIES", "FTP_FIREWALL",
           "FTP_FIREWALLPORT", "FTP_DOWNLOADDIR", "FTP_ANONLOGIN", "FTP_ANONPASS", "FTP_LASTHOST",
           "FTP_LASTPORT", "FTP_USEFIREWALL", "TELNETUSEFIREWALL", "TelnetFirewallHost", "TelnetFirewallPort",
           "TelnetFirewallPrompt", "PFontSize", "LaunchApp", "ConfirmH", "PFontName", "pFontHeight",
           "OnConnectWav", "OnDisConnectWav", "OnFileComplete", "OnFileFailed", "AutostartSession",
           "UseOnConnectWav", "UseOnDisConnectWav", "UseOnFileCompleteWav", "UseOnFileErrorWav"});
}

// SaveTermFont leaves these names out, so a changed protocol option needs this call to be stored.
// "AutoZmodem", which GetTermFOnt reads along with them, is written by SaveTermFont instead.
void WriteProtocolOptions(TSettingsStore& store, const ProgramSettings& s) {
    Write(store, s,
          {"HonorDirectory", "IncludeDirectory", "RTSLowforWrite", "AbortNoCarrier", "WriteFailAction",
           "ZmodemOptionOverride", "ZmodemSkipNoFile", "ZmodemRecover", "Zmodem8K", "ZmodemFileOption",
           "KermitMaxLen", "KermitMaxWindows", "KermitTimeoutSecs", "AsciiCharDelay", "AsciiLineDelay",
           "AsciiCRTranslation", "AsciiLFTranslation", "AsciiEOFTimeout"});
}
