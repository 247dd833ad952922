// The call-progress display's status lines: texts, scrolling, repeating lines.
#include <gtest/gtest.h>

#include "ports/tapi/tapi_status_lines.h"
#include "ports/tapi/tapi_texts.h"

namespace {

constexpr int kIdle = 1, kDialing = 3, kWaitRetry = 4, kAnswering = 7;
constexpr uint32_t kProceeding = 0x200, kWaitingForRetry = 8;

TEST(TapiStatusLines, TenReportsKeepTheLastNine) {
    TTapiStatusLines lines;
    // Call states 0x1 .. 0x200 while idle: ten different texts, none repeating.
    for (int bit = 0; bit < 10; ++bit) lines.Report(kTapiCallState, 1u << bit, kIdle, 0);
    // Count goes on counting after the display is full: ten reports leave it at 10 while nine
    // texts are held. The report of bit n then stands at index n - 1, so 0x2 is at 0, 0x100 at 7
    // and 0x200 at 8.
    EXPECT_EQ(lines.Count(), 10);
    EXPECT_EQ(lines.Lines().front(), "Offering line...");  // 0x2: the first scrolled out
    EXPECT_EQ(lines.Lines()[7], "Connected");
    EXPECT_EQ(lines.Lines().back(), "Proceeding...");

    lines.Clear();
    EXPECT_EQ(lines.Count(), 0);
    for (const std::string& line : lines.Lines()) EXPECT_EQ(line, "");
}

TEST(TapiStatusLines, ARunOfRepeatingReportsRenewsOneLineWithTheSeconds) {
    TTapiStatusLines lines;
    lines.Report(kTapiCallState, 0x10, kDialing, 0);  // dialing
    // The first pass adds the second line and passes 2 to 5 rewrite it, so Count stays at 2. The
    // report that opens a run shows no seconds, even if it is given some, as the later one with 7
    // shows.
    for (int seconds = 1; seconds <= 5; ++seconds) {
        lines.Report(kTapiCallState, kProceeding, kDialing, seconds);
        EXPECT_EQ(lines.Count(), 2);
    }
    EXPECT_EQ(lines.Lines()[0], "Dialing...");
    EXPECT_EQ(lines.Lines()[1], "Proceeding...[elapsed seconds: 5]");

    // Another report ends the run; the next proceeding report starts a new line.
    lines.Report(kTapiCallState, 0x100, kDialing, 6);
    lines.Report(kTapiCallState, kProceeding, kDialing, 7);
    EXPECT_EQ(lines.Count(), 4);
    EXPECT_EQ(lines.Lines()[2], "Connected");
    EXPECT_EQ(lines.Lines()[3], "Proceeding...");

    // A run in the ninth line renews that line, not a scrolled one.
    for (int i = 0; i < 6; ++i) lines.Report(kTapiLineDevState, 0x1, kDialing, 0);
    // The six line-state reports share one text but do not repeat, so each takes a line and Count
    // goes from 4 to 10. The first retry report makes it 11 and scrolls once more into index 8;
    // the second must rewrite index 8, though Count is by then past the nine held lines.
    lines.Report(kTapiOwnState, kWaitingForRetry, kWaitRetry, 1);
    lines.Report(kTapiOwnState, kWaitingForRetry, kWaitRetry, 2);
    EXPECT_EQ(lines.Count(), 11);
    EXPECT_EQ(lines.Lines()[7], "Other");
    EXPECT_EQ(lines.Lines()[8], "Waiting for next retry...[elapsed seconds: 2]");
}

TEST(TapiStatusLines, WhichReportsRepeat) {
    struct Case {
        uint32_t message, param1;
        int state;
        bool repeats;
    };
    // A report repeats only when message, value and state all fit. The value is compared whole,
    // not by bit: 0x201 while dialing does not repeat although the proceeding bit is set.
    const Case cases[] = {
        {kTapiCallState, kProceeding, kDialing, true},
        {kTapiCallState, kProceeding, kAnswering, true},
        {kTapiCallState, kProceeding, 2, false},  // dial requested
        {kTapiCallState, kProceeding | 1, kDialing, false},
        {kTapiLineDevState, kProceeding, kDialing, false},  // "line opened" has the same bit
        {kTapiOwnState, kWaitingForRetry, kWaitRetry, true},
        {kTapiOwnState, kWaitingForRetry, kDialing, false},
        {kTapiCallState, kWaitingForRetry, kWaitRetry, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << "/" << std::hex << c.param1 << " in " << c.state);
        EXPECT_EQ(TTapiStatusLines::IsRepeating(c.message, c.param1, c.state), c.repeats);
    }
}

TEST(TapiStatusLines, ReportsWithoutATextReadAsAStateChange) {
    EXPECT_EQ(TTapiStatusLines::ReportText(kTapiCallState, 0x10000), "Unknown state");
    EXPECT_EQ(TTapiStatusLines::ReportText(kTapiLineDevState, 0x80000000u), "Unknown line state");
    // Own-state texts count up from 13597, so bit 6 leads to 13603, which has no text, and the
    // text of 13597 is used instead. A value of 0 has no set bit and gets 13597 directly.
    EXPECT_EQ(TTapiStatusLines::ReportText(kTapiOwnState, 0x40), "TAPI state change");  // 13603
    EXPECT_EQ(TTapiStatusLines::ReportText(kTapiCallState, 0), "TAPI state change");
    EXPECT_EQ(TTapiStatusLines::ReportText(kTapiReply, 0x4), "TAPI line reply");
}

}  // namespace
