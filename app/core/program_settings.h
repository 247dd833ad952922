#pragma once
// The settings the main window reads at start (GetTermFOnt) and writes when it
// closes (SaveTermFont), held as plain values. The main window applies them to
// its components after the read and collects them before the write; members are
// named as the stored values.

#include <cstdint>
#include <string>

class TSettingsStore;

struct ProgramSettings {
    // Read by the creation handler, written at close.
    bool AppLog = false;
    bool LogProt = false;

    std::string AutostartSession;
    std::string OnConnectWav, OnDisConnectWav, OnFileComplete, OnFileFailed;
    bool UseOnConnectWav = true, UseOnDisConnectWav = true, UseOnFileCompleteWav = true,
         UseOnFileErrorWav = true;
    bool LaunchApp = false;

    std::string TFontName = "Terminal";
    int32_t TFontChar = 255;  // the character set; always 255 for "Terminal"
    int32_t TFontSize = 9;
    int32_t TFontHeight = -12;
    int32_t TFontColor = 15;
    int32_t BColor = 0;
    bool TFontBold = false, TFontItalic = false;
    bool IgnoreBC = false;

    // Existing directories after the read (see GetTermFOnt).
    std::string Upload, Download, ScriptDir;

    int32_t SPanel = 0;
    bool Echo = false;
    bool ShowMacs = true, MacDocked = true;
    int32_t MacroPage = 0;
    bool MapF = true;
    std::string Mac0 = "Page 1", Mac1 = "Page 2", Mac2 = "Page 3", Mac3 = "Page 4", Mac4 = "Page 5";
    int32_t DefaultQType = 3;
    bool ShowHint = true;
    int32_t TermEmu = 1;
    std::string KeyEmu = "ANSI";
    int32_t Retries = 3;   // kept as a byte
    int32_t WaitTime = 5;  // kept as a byte
    bool Addlf = false, AddCR = false, Doorway = false, ConfirmH = true, Exitondis = false;

    std::string Printer;
    int32_t PFontSize = 9;
    std::string PFontName = "Terminal";
    int32_t pFontHeight = -12;
    bool LogCom = false, TraceCom = false;

    std::string FTP_DEFPORT = "21";
    int32_t FTP_RETRIES = 0;
    std::string FTP_FIREWALL, FTP_FIREWALLPORT = "21", FTP_DOWNLOADDIR, FTP_ANONLOGIN = "anonymous",
                              FTP_ANONPASS = "vexa@host.org", FTP_LASTHOST, FTP_LASTPORT;
    bool FTP_USEFIREWALL = false;
    bool TELNETUSEFIREWALL = false;
    std::string TelnetFirewallHost, TelnetFirewallPort = "23", TelnetFirewallPrompt = "Wingate>";

    int32_t WindowState = 0;  // 0 normal, 1 minimized, 2 maximized
    int32_t MainformL = 10, MainformT = 10, MainformW = 649, MainformH = 420;
    int32_t Rows = 25, Cols = 80;
    int32_t Protocol = 7;

    // Protocol options. The Kermit and ASCII values default to what the protocol
    // component holds: the caller sets them before the read.
    bool HonorDirectory = false, IncludeDirectory = false, RTSLowforWrite = false, AbortNoCarrier = false;
    int32_t WriteFailAction = 3;
    bool ZmodemOptionOverride = false, ZmodemSkipNoFile = false, ZmodemRecover = false, Zmodem8K = false;
    int32_t ZmodemFileOption = 4;
    int32_t KermitMaxLen = 0, KermitMaxWindows = 0, KermitTimeoutSecs = 0;
    int32_t AsciiCharDelay = 0, AsciiLineDelay = 0, AsciiCRTranslation = 0, AsciiLFTranslation = 0,
            AsciiEOFTimeout = 0;
    bool AutoZmodem = true;

    bool Extended = true, AllKeys = false;

    // The floating macro window (written at close; it reads them itself).
    int32_t MacsLeft = 100, MacsTop = 200, MacsHeight = 0, MacsWidth = 0;
    bool MacOnTop = false;
};

// The main window's caption set by the bulk read.
constexpr const char* kSettingsCaption = "VEXA 6.9";

// Reads every start-up value in order into `settings`, as one batch of the store:
// the values it refuses (no whole number, out of range, no usable directory) are
// named in one message. `programDir` ends in "/"; the sounds directory is
// programDir + "Sounds". An empty or unusable "Upload", "Download" or "ScriptDir"
// becomes programDir + "Upload" ("Download", "Scripts"), created when possible,
// else programDir. A refused window position (or size) takes both defaults.
void GetTermFOnt(TSettingsStore& store, const std::string& programDir, ProgramSettings& settings);
// Writes every value of the close in order; logs "Save settings" first.
void SaveTermFont(TSettingsStore& store, const ProgramSettings& settings);
// Writes the protocol options (the values a session's options set) at once.
void WriteProtocolOptions(TSettingsStore& store, const ProgramSettings& settings);
