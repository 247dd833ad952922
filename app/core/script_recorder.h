#pragma once
// The script recorder: turns what the user types into script lines that wait
// for the host's prompt and send the same text again.
//
// Each typed line gives "Wait '<prompt>' 300", "If Timeout End" and
// "Send '<typed>^M'". The prompt is the five characters before the last one of
// the cursor row (trailing blanks removed) when the line's first key was typed.
// Text is written so that the script reads back the very bytes: "^" as "^^",
// control bytes in caret notation (except 0x1E, whose caret form would read
// back as "^"); a "'" cannot be held by a quoted token and is left out. A Send
// token stays within the language's 128 characters: longer text goes into
// several Send lines, never split inside an escape.

#include <functional>
#include <string>
#include <vector>

class TScriptRecorder {
public:
    // Forgets everything recorded.
    void Clear();
    // A byte typed into the terminal; `cursorRow` gives the text of the cursor's
    // row and is asked once, at the first byte of each line. CR ends the line.
    void Typed(char c, const std::function<std::string()>& cursorRow);
    // The recorded lines, with ":End" after them: the file to save.
    std::vector<std::string> ScriptLines() const;
    // 1-based numbers of the lines that lost a "'".
    const std::vector<int>& LinesWithoutQuote() const { return quoteLost_; }

private:
    void EndLine();

    std::vector<std::string> lines_;
    std::vector<int> quoteLost_;
    std::string prompt_, typed_;
    bool lineStarted_ = false;
};

// The prompt of a cursor row: the five characters that end just before its last
// non-blank one; a shorter row gives what stands before its last character.
std::string RecorderPrompt(const std::string& row);
