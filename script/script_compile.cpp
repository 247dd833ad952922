// The script component's side of compiling: loading and saving the lines,
// one node per line, the checks of each command and the label check.

#include <fstream>
#include <sstream>

#include "platform/data_dir.h"
#include "script/script_component.h"
#include "script/script_parser.h"

namespace {

// Splits the file into lines without their endings, so LF and CR LF files give the same result. A
// final line end adds no empty line. Throws EFOpenError when the file cannot be opened.
std::vector<std::string> ReadLines(const std::string& name) {
    std::ifstream in(platform::FindFileIgnoreCase(name), std::ios::binary);
    if (!in) throw EFOpenError(name);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Gives the 1-based position in the list, so ZMODEM at index 6 becomes 7, and 0 for an unknown
// name. Reordering the names changes the numbers stored in nodes. The match is exact, so callers
// pass upper case.
int ProtocolNumber(const std::string& name) {
    static const char* const kNames[] = {"XMODEM", "XMODEMCRC", "XMODEM1K", "XMODEM1KG", "YMODEM",
                                         "YMODEMG", "ZMODEM",   "KERMIT",   "ASCII"};
    for (int i = 0; i < 9; ++i)
        if (name == kNames[i]) return i + 1;
    return 0;
}

int ConditionCode(const std::string& word) {
    static const std::pair<const char*, int> kWords[] = {
        {"SUCCESS", kScriptSuccess},       {"TIMEOUT", kScriptTimeout},     {"FAIL", kScriptFail},
        {"CONNECTED", kScriptConnected},   {"DISCONNECTED", kScriptDisconnected},
        {"ERROR", kScriptError},           {"ACCEPTED", kScriptAccepted}};
    for (const auto& [text, code] : kWords)
        if (word == text) return code;
    // A word outside the table may be a number and is taken as the code itself. Zero means not
    // understood, so a literal "0" is refused by IF as well.
    int number = 0;
    return ParseScriptInt(word, number) ? number : 0;
}

// "T" or "F" for the Boolean words, empty otherwise.
std::string BooleanLetter(const std::string& word) {
    if (word == "TRUE" || word == "ON") return "T";
    if (word == "FALSE" || word == "OFF") return "F";
    return {};
}

}  // namespace

void TZidiCustomScript::SetScriptFile(const std::string& name) {
    // The same name in another letter case counts as unchanged, and the lines are not reloaded.
    if (UpperAscii(name) == UpperAscii(scriptFile_)) return;
    // Edited lines must be saved before the name changes, because SaveCommands writes to the file
    // scriptFile_ names at that moment.
    if (edited_ && !scriptFile_.empty() && !commands_.empty()) SaveCommands();
    scriptFile_ = name;
    std::string found = platform::FindFileIgnoreCase(name);
    std::ifstream probe(found, std::ios::binary);
    // The probe keeps a missing file from throwing here; the name is still taken and the old lines
    // stay.
    if (!name.empty() && probe) commands_ = ReadLines(name);
    edited_ = false;
}

void TZidiCustomScript::SetScriptCommands(const std::vector<std::string>& lines) {
    commands_ = lines;
    // Marks the lines as newer than the file, so that naming another file saves them first.
    edited_ = true;
}

void TZidiCustomScript::SaveCommands() const {
    std::ofstream out(platform::FindFileIgnoreCase(scriptFile_), std::ios::binary | std::ios::trunc);
    for (const std::string& line : commands_) out << line << "\r\n";
}

void TZidiCustomScript::CompileScript() {
    if (scriptFile_.empty()) return;
    // Tested here as well as in CompileLines, so that commands_ is not replaced while a script
    // runs.
    if (running_) throw std::runtime_error("Wait until current script finishes executing");
    commands_ = ReadLines(scriptFile_);
    CompileLines(commands_);
}

// Replaces all nodes. Every line is counted, comments too, so an error gives the line's place in
// the source. Labels are checked last because a jump may name a label further down. When a line
// throws, the nodes built before it remain.
void TZidiCustomScript::CompileLines(const std::vector<std::string>& lines) {
    if (running_) throw std::runtime_error("Wait until current script finishes executing");
    nodes_.clear();
    lineNumber_ = 0;
    for (const std::string& line : lines) {
        ++lineNumber_;
        AddScriptLine(line);
    }
    CheckLabels();
}

void TZidiCustomScript::Loaded() {
    TZidiBaseComponent::Loaded();
    // Lines that are already present are left alone. Otherwise a failed compile does not stop
    // loading; a script error can still be read from ErrDesc and ErrLineNum.
    if (!commands_.empty()) return;
    try {
        CompileScript();
    } catch (...) {
    }
}

// Records the text and line before throwing, so they outlast the exception. It never returns,
// which lets callers go on without a check.
void TZidiCustomScript::ScriptError(int code, int line) {
    errDesc_ = ScriptErrorText(code);
    errLineNum_ = static_cast<uint16_t>(line);
    throw Eerror(line);
}

void TZidiCustomScript::AddScriptLine(const std::string& line) {
    ScriptLineTokens tokens;
    if (int code = TokeniseScriptLine(line, tokens)) ScriptError(code, lineNumber_);
    if (tokens.comment) return;
    // A word that starts with a colon is a label and skips the keyword table: ":LOOP" becomes a
    // label node named "LOOP".
    int command = tokens.word.starts_with(':') ? scLabel : ScriptKeyword(tokens.word);
    if (command == 0) ScriptError(kScriptBadCommand, lineNumber_);
    if (command == scLabel) {
        AddScriptNode(scLabel, tokens.word.substr(1), {}, {});
        return;
    }
    AddScriptNode(command, tokens.params[0], tokens.params[1], tokens.params[2]);
}

// Checks the parameters of one command and turns them into a node. Each failed check throws
// through ScriptError, and the node is appended only at the end, so no half-filled node enters the
// list.
void TZidiCustomScript::AddScriptNode(int code, const std::string& p1, const std::string& p2, const std::string& p3) {
    TZidiScriptNode node;
    node.command = static_cast<uint8_t>(code);
    node.Written = p1;
    int number = 0;
    auto fail = [&](int error) { ScriptError(error, lineNumber_); };
    auto numberOf = [&](const std::string& text, int error) {
        if (!ParseScriptInt(text, number)) fail(error);
        // The node keeps the low 16 bits, while the local number holds the full value for cases
        // that need it: 115200 is stored here as 49664.
        node.number = static_cast<uint16_t>(number);
    };
    auto expand = [&](const std::string& text) {
        if (int error = ExpandCarets(text, node.Data)) fail(error);
    };
    switch (code) {
    case scLabel:
    case scGoto:
    case scChDir:
    case scDelete:
    case scSendFile:
    // LabelIndex compares exactly, so labels and the jumps to them are both upper-cased to match
    // in any letter case.
    case scPlaySound: node.Data = UpperAscii(p1); break;
    case scInitPort: {
        int com = 0;
        std::string upper = UpperAscii(p1);
        // "COM3" passes with 3. The low byte must not be zero, so COM0 and COM256 are both
        // refused.
        if (!upper.starts_with("COM") || !ParseScriptInt(upper.substr(3), com) || (com & 0xFF) == 0)
            fail(kScriptBadParam1);
        node.Data = p1;
        numberOf(p2, kScriptBadParam2);
        node.baud = static_cast<uint32_t>(number);  // the whole rate; number keeps 16 bits
        break;
    }
    case scSend:
    case scDisplay: expand(p1); break;
    case scWait:
        expand(p1);
        numberOf(p2, kScriptBadParam2);
        break;
    case scWaitMulti:
        node.Data = UpperAscii(p1);
        numberOf(p2, kScriptBadParam2);
        // Bars separate the strings, so n bars mean n + 1 strings. With as many bars as the limit
        // there would be one string too many for the array of wait triggers.
        if (std::count(p1.begin(), p1.end(), '|') >= kScriptMaxWaitStrings) fail(kScriptTooManyStrings);
        break;
    case scIf:
        node.condition = ConditionCode(UpperAscii(p1));
        if (node.condition == 0) fail(kScriptBadParam1);
        node.Data = UpperAscii(p2);
        break;
    case scSendBreak:
    case scDelay: numberOf(p1, kScriptBadParam2); break;
    case scSet: {
        static const char* const kOptions[] = {"RETRY",       "DIRECTORY",    "FILEMASK",      "FILENAME",
                                               "WRITEFAIL",   "WRITERENAME",  "WRITEANYWAY",   "ZWRITECLOBBER",
                                               "ZWRITEPROTECT", "ZWRITENEWER", "ZSKIPNOFILE",  "ABORTNOCARRIER",
                                               "RESULT1",     "RESULT2"};
        std::string option = UpperAscii(p1);
        // The option is the list position plus one, so the order here must follow the so...
        // constants. The loop ends at the first match, and 0 is left for an unknown option.
        for (uint16_t i = 0; i < 14 && node.option == 0; ++i)
            if (option == kOptions[i]) node.option = i + 1;
        // For SET the first parameter is the option's name, so the written text is taken from the
        // value instead.
        node.Written = p2;
        switch (node.option) {
        case 0: fail(kScriptBadSetOption); break;
        case soRetry: numberOf(p2, kScriptBadParam2); break;
        case soDirectory:
        case soFileMask:
        case soFileName: node.Data = UpperAscii(p2); break;
        case soZSkipNoFile:
        case soAbortNoCarrier:
            node.Data = BooleanLetter(UpperAscii(p2));
            if (node.Data.empty()) fail(kScriptBadParam2);
            break;
        case soResult1:
        case soResult2: node.Data = p2; break;
        // The remaining options are complete with their number alone; a value after them is not
        // checked.
        default: break;
        }
        break;
    }
    case scUpload:
    case scDownload:
        node.Data = UpperAscii(p1);
        if (ProtocolNumber(node.Data) == 0) fail(kScriptBadParam2);
        node.number = static_cast<uint16_t>(ProtocolNumber(node.Data));
        break;
    case scWaitForTime:
        if (!ParseTimeOfDay(p1, node.time)) fail(kScriptBadParam2);
        break;
    case scExecFile:
    case scCapture:
    case scCaptureFile:
        if (p1.empty()) fail(kScriptBadParam1);
        node.Data = UpperAscii(p1);
        break;
    case scOpenClient:
        node.Data = p1;
        node.Data3 = p2;
        break;
    case scParity:
        node.Data = UpperAscii(p1);
        if (node.Data != "EVEN" && node.Data != "ODD" && node.Data != "MARK" && node.Data != "NONE")
            fail(kScriptBadParity);
        break;
    case scDataBits:
        node.Data = p1;
        if (!ParseScriptInt(p1, number) || number < 5 || number > 8) fail(kScriptBadDataBits);
        break;
    case scStopBits:
        node.Data = p1;
        if (!ParseScriptInt(p1, number) || (number != 1 && number != 2)) fail(kScriptBadStopBits);
        break;
    case scFileCopy:
        node.Data = p1;
        node.Data2 = p2;
        // The mode word is upper-cased to suit FileCopyModeOf, while both paths keep the case they
        // were written in.
        node.Data3 = UpperAscii(p3);
        break;
    case scVar: node.Data = p1; break;
    default: break;  // DONEPORT, SHUTDOWN
    }
    nodes_.push_back(std::move(node));
}

void TZidiCustomScript::CheckLabels() {
    for (const TZidiScriptNode& node : nodes_) {
        if ((node.command == scIf || node.command == scGoto) && LabelIndex(node.Data) < 0)
            ScriptError(kScriptUndefinedLabel, 0);
    }
}

// Searches from the start, so the first of two labels with the same name wins. Gives -1 when there
// is none.
int TZidiCustomScript::LabelIndex(const std::string& name) const {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].command == scLabel && nodes_[i].Data == name) return static_cast<int>(i);
    return -1;
}
