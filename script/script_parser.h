#pragma once
// The pieces of a script line: tokens, caret notation, keywords, time of day.
// Each returns 0 or the parse error code; the component reports it.

#include <array>
#include <string>
#include <string_view>

struct ScriptLineTokens {
    bool comment = true;  // an empty line, a line of separators, or ";..."
    std::string word;     // the command word, upper-cased
    std::array<std::string, 3> params;
};

// Cuts one line. Separators are bytes up to 32, bytes from 128, and ",";
// a token in quotes keeps blanks and commas; others end at a blank or ",".
int TokeniseScriptLine(std::string_view line, ScriptLineTokens& out);

// "^^" gives "^", "^x" gives upper(x) - 64, a final "^" stays.
int ExpandCarets(std::string_view text, std::string& out);

// The command code of an upper-cased word, 0 when it is none.
int ScriptKeyword(std::string_view word);

// "H:MM" or "H:MM:SS", then optionally "AM" or "PM" (blanks allowed before it);
// the result is the fraction of a day. False when unreadable.
bool ParseTimeOfDay(std::string_view text, double& dayFraction);

// A decimal integer with an optional sign that fits in 32 bits.
bool ParseScriptInt(std::string_view text, int& value);

std::string UpperAscii(std::string_view text);
