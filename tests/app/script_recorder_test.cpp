/*
 * Feeds typed characters to the script recorder one by one and checks the script it makes: a Wait
 * for the prompt with a timeout exit, where there is a prompt, a Send for the typed line and a
 * closing :End. Enter completes a line; the prompt is cut from the cursor's row, which the
 * recorder fetches through a callback. Two tests run the Send lines back through the script
 * language's own tokeniser and caret expansion, so recorder and parser must agree on the escapes.
 */
#include "app/core/script_recorder.h"

#include <gtest/gtest.h>

#include "script/script_parser.h"

namespace {

using Lines = std::vector<std::string>;

// Types `text` with the cursor on a row reading `row`.
Lines Record(const std::string& row, const std::string& text, std::vector<int>* quoteLines = nullptr) {
    TScriptRecorder recorder;
    for (char c : text) recorder.Typed(c, [&] { return row; });
    if (quoteLines) *quoteLines = recorder.LinesWithoutQuote();
    return recorder.ScriptLines();
}

TEST(ScriptRecorder, PromptIsTheFiveCharactersBeforeTheLastOfTheRow) {
    struct Case {
        std::string row, prompt;
    };
    // Blanks and NULs at the end of the row go first, then its last character, and at most five of
    // what is left are kept: "Password:   " becomes "Password:", "Password", "sword".
    const Case cases[] = {
        {"login: ", "login"},        {"Password:   ", "sword"}, {"C:\\>", "C:\\"},
        {"ab>", "ab"},               {">", ""},                {"", ""},
        {"      ", ""},              {"12345>", "12345"},      {std::string("ok>\0\0", 5), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecorderPrompt(c.row), c.prompt) << '"' << c.row << '"';
}

TEST(ScriptRecorder, WritesWaitIfAndSendPerTypedLine) {
    EXPECT_EQ(Record("login: ", "guest\r"),
              (Lines{"Wait 'login' 300", "If Timeout End", "Send 'guest^M'", ":End"}));
    // No prompt to wait for: the Send line alone.
    EXPECT_EQ(Record(">", "dir\r"), (Lines{"Send 'dir^M'", ":End"}));
    // Text typed after the last Enter is not a line yet.
    EXPECT_EQ(Record("$ ", "ls\rpwd"), (Lines{"Send 'ls^M'", ":End"}));
    EXPECT_EQ(Record("$ ", ""), (Lines{":End"}));
}

// What the script reads back from a recorded Send is what was typed.
TEST(ScriptRecorder, EscapesSoTheScriptSendsTheTypedBytes) {
    struct Case {
        std::string typed, token;
    };
    const Case cases[] = {
        {"a^b", "a^^b^M"},
        {"ab\bc", "ab^Hc^M"},
        {"\x1b[A", "^[[A^M"},
        {"\x1e", "\x1e^M"},  // "^^" would read back as "^"
        {"\x7f", "\x7f^M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        const Lines lines = Record("x", c.typed + "\r");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Send '" + c.token + "'");
        ScriptLineTokens tokens;
        ASSERT_EQ(TokeniseScriptLine(lines[0], tokens), 0);
        std::string sent;
        ASSERT_EQ(ExpandCarets(tokens.params[0], sent), 0);
        EXPECT_EQ(sent, c.typed + "\r");
    }
}

TEST(ScriptRecorder, LeavesOutAQuoteAndNamesItsLine) {
    std::vector<int> quoteLines;
    const Lines lines = Record("it's> ", "don't\rok\r", &quoteLines);
    EXPECT_EQ(lines, (Lines{"Wait 'its' 300", "If Timeout End", "Send 'dont^M'", "Wait 'its' 300",
                            "If Timeout End", "Send 'ok^M'", ":End"}));
    EXPECT_EQ(quoteLines, (std::vector<int>{1, 3, 4}));
}

TEST(ScriptRecorder, SplitsLongTextIntoSendTokensTheLanguageAccepts) {
    std::string typed;
    // The carets at 49, 99, 149 and 199 double when escaped: 200 + 4 + 2 for ^M makes 206
    // characters, too long for one token of 128 but not for two.
    for (int i = 0; i < 200; ++i) typed += i % 50 == 49 ? '^' : static_cast<char>('a' + i % 26);
    const Lines lines = Record("> ", typed + "\r");
    std::string sent;
    int sends = 0;
    for (const std::string& line : lines) {
        if (line == ":End") continue;
        ScriptLineTokens tokens;
        ASSERT_EQ(TokeniseScriptLine(line, tokens), 0) << line;
        ASSERT_EQ(tokens.word, "SEND");
        EXPECT_LE(tokens.params[0].size(), 128u);
        std::string part;
        ASSERT_EQ(ExpandCarets(tokens.params[0], part), 0) << "an escape was split: " << line;
        sent += part;
        ++sends;
    }
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(sent, typed + "\r");
}

}  // namespace
