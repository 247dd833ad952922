/*
 * Breaks script text into an upper-cased command word and up to three parameters, and converts
 * single pieces into command codes, control characters, times and integers. Nothing is kept
 * between calls, so the functions can be used in any order. The keyword lookup compares exactly,
 * which is why the tokeniser upper-cases the command word while leaving the parameters as written.
 * Failures come back as return values, and ScriptErrorText turns the numeric ones into messages.
 */
#include "script/script_parser.h"

#include <charconv>

#include "script/script_node.h"

namespace {

bool IsSeparator(unsigned char c) { return c <= 32 || c >= 128 || c == ','; }

// Reads the token at `pos` (after separators); false at the end of the line.
int NextToken(std::string_view line, size_t& pos, std::string& token, bool& found) {
    while (pos < line.size() && IsSeparator(static_cast<unsigned char>(line[pos]))) ++pos;
    found = pos < line.size();
    // The end of the line is not an error: `token` keeps its old value, so a missing parameter
    // stays an empty string.
    if (!found) return 0;
    size_t start = pos, end;
    if (line[pos] == '\'') {
        start = pos + 1;
        end = line.find('\'', start);
        // An unclosed quote takes the rest of the line as its token.
        if (end == std::string_view::npos) end = line.size();
        pos = end < line.size() ? end + 1 : end;
    } else {
        end = line.find_first_of(" ,", pos);
        if (end == std::string_view::npos) end = line.size();
        pos = end;
    }
    // The quotes are not counted, so 128 characters between them pass and 129 fail.
    if (end - start > kScriptMaxToken) return kScriptTooLong;
    token.assign(line.substr(start, end - start));
    return 0;
}

constexpr std::string_view kKeywords[] = {
    "INITPORT", "DONEPORT",  "SEND",     "WAIT",        "IF",       "DISPLAY",  "GOTO",
    "SENDBREAK", "DELAY",    "SET",      "UPLOAD",      "DOWNLOAD", "CHDIR",    "DELETE",
    "SENDFILE", "PLAYSOUND", "EXECFILE", "WAITFORTIME", "WAITMULTI", "VAR",     "PARITY",
    "DATABITS", "STOPBITS",  "CAPTURE",  "CAPTUREFILE", "SHUTDOWN", "FILECOPY", "OPENCLIENT"};
// Paired with kKeywords by index, so a new word and its code must go in at the same position. The
// static_assert below catches a difference in length but not in order.
constexpr int kKeywordCodes[] = {scInitPort, scDonePort, scSend,      scWait,      scIf,        scDisplay,
                                 scGoto,     scSendBreak, scDelay,    scSet,       scUpload,    scDownload,
                                 scChDir,    scDelete,   scSendFile,  scPlaySound, scExecFile,  scWaitForTime,
                                 scWaitMulti, scVar,     scParity,    scDataBits,  scStopBits,  scCapture,
                                 scCaptureFile, scShutdown, scFileCopy, scOpenClient};
static_assert(std::size(kKeywords) == std::size(kKeywordCodes));

// Reads 1 or 2 digits at `pos` into `value`.
bool ReadDigits(std::string_view text, size_t& pos, int maxDigits, int& value) {
    size_t start = pos;
    value = 0;
    // With maxDigits 2, "123" gives 12 and leaves `pos` on the "3", so the caller can reject what
    // follows.
    while (pos < text.size() && pos - start < static_cast<size_t>(maxDigits) && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

}  // namespace

int TokeniseScriptLine(std::string_view line, ScriptLineTokens& out) {
    // Clears what an earlier line left, since the loop below stops at the first missing parameter.
    out = ScriptLineTokens{};
    size_t pos = 0;
    bool found = false;
    std::string first;
    if (int code = NextToken(line, pos, first, found)) return code;
    if (!found || first.starts_with(';')) return 0;
    out.comment = false;
    out.word = UpperAscii(first);
    // Reading stops after three parameters; further text on the line is neither kept nor checked.
    for (std::string& param : out.params) {
        if (int code = NextToken(line, pos, param, found)) return code;
        if (!found) break;
    }
    return 0;
}

int ExpandCarets(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        // "^M" becomes 77 - 64 = 13, a carriage return, and "^m" gives the same. `text` must not
        // be a view of `out`, which was cleared above.
        if (text[i] == '^' && i + 1 < text.size()) {
            char next = text[++i];
            if (next == '^')
                out += '^';
            else
                out += static_cast<char>(static_cast<unsigned char>(UpperAscii(std::string_view(&next, 1))[0]) - 64);
        } else {
            out += text[i];
        }
    }
    // The limit applies after expansion, so "^M" counts as one character. `out` holds the whole
    // text even when the code says it is too long.
    return out.size() > kScriptMaxToken ? kScriptTooLong : 0;
}

int ScriptKeyword(std::string_view word) {
    for (size_t i = 0; i < std::size(kKeywords); ++i)
        if (kKeywords[i] == word) return kKeywordCodes[i];
    return 0;
}

bool ParseTimeOfDay(std::string_view text, double& dayFraction) {
    size_t pos = 0;
    int hours = 0, minutes = 0, seconds = 0;
    if (!ReadDigits(text, pos, 2, hours)) return false;
    if (pos >= text.size() || text[pos++] != ':') return false;
    size_t minuteStart = pos;
    // Minutes need exactly two digits: "9:05" passes, "9:5" does not.
    if (!ReadDigits(text, pos, 2, minutes) || pos - minuteStart != 2) return false;
    if (pos < text.size() && text[pos] == ':') {
        size_t secondStart = ++pos;
        if (!ReadDigits(text, pos, 2, seconds) || pos - secondStart != 2) return false;
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::string suffix = UpperAscii(text.substr(pos));
    if (suffix == "AM" || suffix == "PM") {
        if (hours < 1 || hours > 12) return false;
        // The remainder turns 12 into 0 first, so 12 AM is hour 0, 12 PM is 12 and 1 PM is 13.
        hours = hours % 12 + (suffix == "PM" ? 12 : 0);
    } else if (!suffix.empty()) {
        return false;
    }
    if (hours > 23 || minutes > 59 || seconds > 59) return false;
    // "1:30 PM" gives 48600 / 86400 = 0.5625. `dayFraction` is written on success alone.
    dayFraction = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
    return true;
}

bool ParseScriptInt(std::string_view text, int& value) {
    // from_chars accepts a minus but no plus, so the plus is cut off here and "+-5" is refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up. For "12x" the result is false although `value` already holds
    // 12, so callers must test the result first.
    return error == std::errc() && end == text.data() + text.size();
}

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string ScriptErrorText(int code) {
    switch (code) {
    case kScriptBadCommand: return "Not a valid script command";
    case kScriptBadParam1: return "Bad format for first parameter\ror first parameter missing";
    case kScriptBadParam2: return "Bad format for second parameter\ror second parameter missing";
    case kScriptUndefinedLabel: return "Label is referenced but never defined";
    case kScriptBadSetOption: return "Bad option in SET command";
    case kScriptTooManyStrings: return "Too many strings in WaitMulti command";
    case kScriptTooLong: return "Command string too long";
    case kScriptBadParity: return "Bad parity value";
    case kScriptBadDataBits: return "Bad Data bits value";
    case kScriptBadStopBits: return "Bad stop bits value";
    default: return {};
    }
}
