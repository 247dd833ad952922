#pragma once
// One compiled script line, the command codes, the result codes a command can
// leave behind, and the script's exception.

#include <cstdint>
#include <stdexcept>
#include <string>

// Command codes of compiled nodes.
enum TScriptCommand : uint8_t {
    scComment = 1,
    scLabel,
    scInitPort,
    scDonePort,
    scSend,
    scWait,
    scWaitMulti,
    scIf,
    scDisplay,
    scGoto,
    scSendBreak,
    scDelay,
    scSet,
    scUpload,
    scDownload,
    scChDir,
    scDelete,
    scSendFile,
    scPlaySound,
    scWaitForTime,
    scExecFile,
    scOpenClient,
    scParity,
    scDataBits,
    scStopBits,
    scCapture,
    scCaptureFile,
    scShutdown,
    scFileCopy,
    scVar
};

// SET options.
enum TScriptSetOption : uint16_t {
    soRetry = 1,
    soDirectory,
    soFileMask,
    soFileName,
    soWriteFail,
    soWriteRename,
    soWriteAnyway,
    soZWriteClobber,
    soZWriteProtect,
    soZWriteNewer,
    soZSkipNoFile,
    soAbortNoCarrier,
    soResult1,
    soResult2
};

// Results a command leaves for IF to test (a WAITMULTI match leaves its 1-based index).
constexpr int kScriptSuccess = 1;
constexpr int kScriptTimeout = 1001;
constexpr int kScriptFail = 1002;
constexpr int kScriptConnected = 1003;
constexpr int kScriptDisconnected = 1004;
constexpr int kScriptError = 1005;
constexpr int kScriptAccepted = 1006;

// Parse errors (ScriptError codes).
constexpr int kScriptBadCommand = 9901;
constexpr int kScriptBadParam1 = 9902;
constexpr int kScriptBadParam2 = 9903;
constexpr int kScriptUndefinedLabel = 9904;
constexpr int kScriptBadSetOption = 9905;
constexpr int kScriptTooManyStrings = 9906;
constexpr int kScriptTooLong = 9908;
constexpr int kScriptBadParity = 9910;
constexpr int kScriptBadDataBits = 9911;
constexpr int kScriptBadStopBits = 9912;

// The longest token and the longest expanded text.
constexpr size_t kScriptMaxToken = 128;
// WAITMULTI waits for at most this many strings.
constexpr int kScriptMaxWaitStrings = 40;

struct TZidiScriptNode {
    uint8_t command = scComment;
    std::string Data;   // the main text (upper-cased where the command names a thing)
    std::string Data2;  // FILECOPY destination
    std::string Data3;  // OPENCLIENT port, FILECOPY mode
    // The first parameter as written: file names, directories and command lines
    // reach the file system in their own case while Data keeps the upper-cased form.
    std::string Written;
    uint16_t option = 0;
    uint16_t number = 0;  // ticks, RETRY limit; INITPORT's baud cut to 16 bits
    uint32_t baud = 0;    // INITPORT's baud, whole
    int32_t condition = 0;
    double time = 0;  // WAITFORTIME: fraction of a day
};

// A script error; ErrDesc and ErrLineNum of the component tell what and where.
class Eerror : public std::runtime_error {
public:
    explicit Eerror(int line) : std::runtime_error("Bad statement at line: " + std::to_string(line)) {}
};

// A script file that cannot be read.
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string& name) : std::runtime_error("Cannot open file \"" + name + "\"") {}
};

// The text of a parse error code (empty for an unknown code).
std::string ScriptErrorText(int code);
