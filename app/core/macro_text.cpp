#include "app/core/macro_text.h"

#include "script/script_parser.h"

namespace {

std::string From(const std::string& text, size_t start) { return start < text.size() ? text.substr(start) : ""; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// One pass from the left: a byte that comes out of a group never starts another.
std::string ExpandHex(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 3, "<H>") == 0 && i + 5 <= text.size()) {
            out += static_cast<char>(HexDigit(text[i + 3]) * 16 + HexDigit(text[i + 4]));
            i += 5;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

MacroAction DecodeMacro(const std::string& command) {
    const std::string upper = UpperAscii(command);
    if (upper.find("{SCRIPT}") != std::string::npos) return {MacroKind::Script, From(command, 8)};
    if (upper.find("{EXE}") != std::string::npos) return {MacroKind::Exe, From(command, 5)};
    if (upper.find("{CAP}") != std::string::npos) return {MacroKind::Capture, ""};
    return {MacroKind::Send, MacroBytes(command)};
}

// Carets read as the script language reads them; a macro has no length limit,
// so the language's too-long code is of no concern here.
std::string MacroBytes(const std::string& text) {
    std::string bytes;
    ExpandCarets(ExpandHex(text), bytes);
    return bytes;
}
