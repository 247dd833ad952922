/*
 * Builds a replayable script from keystrokes. Typed samples the cursor row at a line's first byte
 * and gathers bytes until CR, when EndLine turns prompt and text into Wait and Send lines and
 * resets the per-line state. ScriptLines works on a copy, so recording can go on afterwards.
 */
#include "app/core/script_recorder.h"

#include <algorithm>

#include "script/script_node.h"

namespace {

constexpr size_t kPromptLength = 5;

// The text of one byte inside a quoted token; empty for a "'".
std::string Escaped(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '^') return "^^";
    if (c == '\'') return "";
    // Adding 64 gives the caret letter: byte 13 becomes "^M", byte 27 "^[".
    if (b < 32 && b != 0x1E) return std::string{'^', static_cast<char>(b + 64)};
    return std::string(1, c);
}

// Escapes `text`; true in `quoteLost` when it held a "'".
std::vector<std::string> EscapedUnits(const std::string& text, bool& quoteLost) {
    std::vector<std::string> units;
    for (char c : text) {
        if (c == '\'') quoteLost = true;
        if (std::string unit = Escaped(c); !unit.empty()) units.push_back(std::move(unit));
    }
    return units;
}

}  // namespace

std::string RecorderPrompt(const std::string& row) {
    // The explicit length keeps the NUL in the set, so trailing NULs are trimmed like blanks.
    // "Password: " has its end at 8 and start at 3, giving "sword".
    const size_t end = row.find_last_not_of(std::string(" \0", 2));
    if (end == std::string::npos || end == 0) return "";
    const size_t start = end > kPromptLength ? end - kPromptLength : 0;
    return row.substr(start, end - start);
}

void TScriptRecorder::Clear() { *this = TScriptRecorder{}; }

void TScriptRecorder::Typed(char c, const std::function<std::string()>& cursorRow) {
    if (!lineStarted_) {
        prompt_ = RecorderPrompt(cursorRow());
        lineStarted_ = true;
    }
    if (c == '\r')
        EndLine();
    else
        typed_ += c;
}

void TScriptRecorder::EndLine() {
    bool quoteLost = false;
    const auto noteQuote = [&] {
        // Runs after push_back, so size() is already the 1-based number of the line just added.
        if (quoteLost) quoteLost_.push_back(static_cast<int>(lines_.size()));
        quoteLost = false;
    };
    if (!prompt_.empty()) {
        std::string prompt;
        for (const std::string& unit : EscapedUnits(prompt_, quoteLost)) prompt += unit;
        lines_.push_back("Wait '" + prompt + "' 300");
        noteQuote();
        lines_.push_back("If Timeout End");
    }
    std::vector<std::string> units = EscapedUnits(typed_, quoteLost);
    // Added even when nothing was typed, so an empty line still sends its CR.
    units.push_back("^M");
    std::string token;
    for (size_t i = 0; i < units.size(); ++i) {
        token += units[i];
        // Looking ahead at the next unit's size closes the token before it would pass the limit.
        if (i + 1 == units.size() || token.size() + units[i + 1].size() > kScriptMaxToken) {
            lines_.push_back("Send '" + token + "'");
            token.clear();
        }
    }
    noteQuote();
    typed_.clear();
    prompt_.clear();
    lineStarted_ = false;
}

std::vector<std::string> TScriptRecorder::ScriptLines() const {
    std::vector<std::string> lines = lines_;
    lines.push_back(":End");
    return lines;
}
