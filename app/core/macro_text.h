#pragma once
// What a macro button does with its command text: run a script, run a program,
// capture the screen, or send bytes. The main window's macro bar and the
// floating macro window both read macros through this one codec.

#include <string>

enum class MacroKind { Send, Script, Exe, Capture };

struct MacroAction {
    MacroKind kind;
    std::string text;  // bytes to send, or the name after the tag
};

// "{SCRIPT}", "{EXE}" and "{CAP}" are found in any letter case anywhere in the
// text; the name is taken from the ninth (script) or sixth (program) character
// on, so the tag is expected at the start. Anything else is text to send.
MacroAction DecodeMacro(const std::string& command);

// The bytes a text macro sends: first each "<H>" with two characters after it
// becomes the byte they spell in hexadecimal ("0"-"9" and "A"-"F"; any other
// character, lower-case letters too, counts 0), then caret notation: "^^" is
// "^", "^X" is UpCase(X) - 64, and a "^" at the very end stays.
std::string MacroBytes(const std::string& text);
