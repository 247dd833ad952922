/*
 * Checks ASCII sending and receiving on a fake line with a manual clock, so delays and quiet
 * periods pass without real time. Most send tests push one block straight through AsciiSendBlock
 * and read what reached the line. Receive tests start the protocol machine, queue bytes on the
 * line, serve ticks and then read the file that was written. One table of translations serves both
 * directions. The last test joins two records in a loop, then cancels a send part-way.
 */
#include "ports/core/error_codes.h"
#include "transfer/ascii.h"
#include "transfer/protocol_component.h"
#include "transfer_rig.h"

namespace {

constexpr char kCtrlZ = '\x1A';

// An ASCII record on a fake line, its machine run by hand on a manual clock.
struct AsciiSide {
    platform::ManualClock clock;
    TransferSide side;
    std::vector<int32_t> spotWaits;

    // The hook captures this, so the object must stay where it was built. It notes each wait and
    // moves the clock by the same milliseconds, which keeps timers in step with the waits.
    // AsciiInit has to come first, because the part it sets up is used right after.
    AsciiSide() {
        AsciiInit(*side.rec);
        AsciiPartOf(*side.rec)->SpotWait = [this](int32_t ms) {
            spotWaits.push_back(ms);
            clock.Advance(ms);
        };
    }
    ProtocolRecord& Rec() { return *side.rec; }
    AsciiPart& Part() { return *AsciiPartOf(*side.rec); }
    void StartSend(const std::string& path) {
        side.nextFiles.push_back(path);
        ProtocolStart(Rec(), ptAscii, AsciiTransmit, AsciiPrepareTransmit);
    }
    void StartReceive(const std::string& path) {
        Rec().PathName = path;
        ProtocolStart(Rec(), ptAscii, AsciiReceive, AsciiPrepareReceive);
    }
    // Serves the line for `ticks` ticks of the clock, or until the end.
    void Serve(int ticks) {
        side.ServeTicks(clock, ticks);
        // One more pass after the last tick, then the message queue is emptied, so that whatever
        // was posted has been delivered before a test looks at finish or logs.
        side.Serve();
        platform::PumpPending();
    }
    // Sends `text` as one block straight through AsciiSendBlock.
    bool SendBlock(const std::string& text) {
        // The copy has no bound of its own: the text must fit BlockBuffer. Setting BlockIndex to 0
        // starts a block, so a test that goes on with a paused block calls AsciiSendBlock itself
        // instead of coming here again.
        std::copy(text.begin(), text.end(), Rec().BlockBuffer.begin());
        Rec().BlockBytes = static_cast<int32_t>(text.size());
        Part().BlockIndex = 0;
        return AsciiSendBlock(Rec());
    }
};

TEST(AsciiSetters, RefuseAnotherProtocol) {
    TransferSide side;
    XmodemInit(*side.rec, true, false, false);
    EXPECT_EQ(AsciiSetDelays(*side.rec, 1, 2), ecBadProtocolFunction);
    EXPECT_EQ(AsciiSetEOLChar(*side.rec, '\n'), ecBadProtocolFunction);
    EXPECT_EQ(AsciiSetTranslation(*side.rec, aetStrip, aetStrip), ecBadProtocolFunction);
    EXPECT_EQ(AsciiSetEOFTimeout(*side.rec, 9), ecBadProtocolFunction);
    // The same record turns into an ASCII one, and the setters that were refused above now work on
    // it.
    AsciiInit(*side.rec);
    EXPECT_EQ(side.rec->BlockLen, 60);
    EXPECT_EQ(side.rec->ReceiveTimeout, 364);
    // Delays are given in milliseconds and kept in ticks, rounded up: 10 becomes 1 tick and 56
    // becomes 2.
    EXPECT_EQ(AsciiSetDelays(*side.rec, 10, 56), ecOK);
    EXPECT_EQ(AsciiPartOf(*side.rec)->CharDelayTicks, 1);
    EXPECT_EQ(AsciiPartOf(*side.rec)->LineDelayTicks, 2);
    EXPECT_EQ(AsciiSetEOFTimeout(*side.rec, 9), ecOK);
    EXPECT_EQ(side.rec->ReceiveTimeout, 9);
}

struct TranslationCase {
    TAsciiEOLTranslation cr, lf;
    std::string sent;      // for "a\rb\nc\r\n"
    std::string received;  // the same bytes arriving
};

// Each character is translated without a look at its neighbours. With aetAddCRBefore for LF the
// final CR LF becomes CR CR LF, although a CR is already there; with aetAddLFAfter for CR it
// becomes CR LF LF.
const TranslationCase kTranslations[] = {
    {aetNone, aetNone, "a\rb\nc\r\n", "a\rb\nc\r\n"},
    {aetStrip, aetNone, "ab\nc\n", "ab\nc\n"},
    {aetNone, aetStrip, "a\rbc\r", "a\rbc\r"},
    {aetNone, aetAddCRBefore, "a\rb\r\nc\r\r\n", "a\rb\r\nc\r\r\n"},
    {aetAddLFAfter, aetNone, "a\r\nb\nc\r\n\n", "a\r\nb\nc\r\n\n"},
    {aetAddCRBefore, aetAddLFAfter, "a\rb\nc\r\n", "a\rb\nc\r\n"},  // each only for its own character
    {aetStrip, aetStrip, "abc", "abc"},
};

TEST(AsciiSend, TranslatesAndCountsEveryCharacter) {
    for (const auto& c : kTranslations) {
        SCOPED_TRACE("CR " + std::to_string(c.cr) + ", LF " + std::to_string(c.lf));
        AsciiSide s;
        AsciiSetTranslation(s.Rec(), c.cr, c.lf);
        s.Rec().BytesRemaining = 100;
        ASSERT_TRUE(s.SendBlock("a\rb\nc\r\n"));
        EXPECT_EQ(s.side.line->Written(), c.sent);
        // The counts follow what went out, not what was in the block: the 7 characters count as 3
        // when both ends of line are stripped, leaving 97, and as 9 when two CRs are added,
        // leaving 91.
        EXPECT_EQ(s.Rec().BytesTransferred, static_cast<int64_t>(c.sent.size()));
        EXPECT_EQ(s.Rec().BytesRemaining, 100 - static_cast<int64_t>(c.sent.size()));
    }
}

// A Ctrl-Z is never sent; with AsciiSuppressCtrlZ too, only it is dropped.
TEST(AsciiSend, DropsOnlyTheCtrlZ) {
    for (bool suppress : {false, true}) {
        AsciiSide s;
        if (suppress) s.Rec().Options |= apAsciiSuppressCtrlZ;
        // Sending goes on behind a Ctrl-Z, and dropped characters are not counted: 6 in the block,
        // 4 transferred.
        ASSERT_TRUE(s.SendBlock(std::string("ab") + kCtrlZ + "cd" + kCtrlZ));
        EXPECT_EQ(s.side.line->Written(), "abcd");
        EXPECT_EQ(s.Rec().BytesTransferred, 4);
    }
}

TEST(AsciiSend, PacesOnTheSpotThenByTheTimer) {
    AsciiSide s;
    // Needed here because the delay passes to a timer once the waits on the spot are used up.
    // Tests whose waits stay short do without a trigger.
    s.Rec().TimeoutTrigger = static_cast<uint32_t>(s.side.d.AddTimerTrigger());
    AsciiSetDelays(s.Rec(), 10, 0);
    ASSERT_FALSE(s.SendBlock(std::string(60, 'x')));
    // 24 waits make 240 ms. The wait after the 25th character would bring the total to 250, so it
    // goes to the timer instead, as 1 tick, and the call returns false with the block unfinished.
    EXPECT_EQ(s.spotWaits, std::vector<int32_t>(24, 10));
    EXPECT_EQ(s.side.line->Written(), std::string(25, 'x'));
    EXPECT_EQ(s.Part().AState, taSendDelay);
    int64_t ticks = 0;
    ASSERT_EQ(s.side.d.TimerTicksRemaining(s.Rec().TimeoutTrigger, ticks), ecOK);
    EXPECT_EQ(ticks, 1);
    // The next call goes on where the block stopped, with a new allowance.
    EXPECT_FALSE(AsciiSendBlock(s.Rec()));
    EXPECT_EQ(s.side.line->Written(), std::string(50, 'x'));
    // Only 10 characters are left, 100 ms of delay, so this call reaches the end of the block and
    // returns true.
    EXPECT_TRUE(AsciiSendBlock(s.Rec()));
    EXPECT_EQ(s.side.line->Written(), std::string(60, 'x'));
}

TEST(AsciiSend, LineDelayOnlyAfterTheEndOfLineCharacter) {
    AsciiSide s;
    s.Rec().TimeoutTrigger = static_cast<uint32_t>(s.side.d.AddTimerTrigger());
    AsciiSetDelays(s.Rec(), 0, 100);
    AsciiSetTranslation(s.Rec(), aetNone, aetAddCRBefore);
    // CR is the end-of-line character unless another is set. The CRs behind b and c are waited for
    // on the spot, and the one behind d goes to the timer. The CR added before the LF causes no
    // wait; if it did, the block would stop one line earlier, behind c.
    ASSERT_FALSE(s.SendBlock("a\nb\rc\rd\re"));
    EXPECT_EQ(s.spotWaits, (std::vector<int32_t>{100, 100}));
    EXPECT_EQ(s.side.line->Written(), "a\r\nb\rc\rd\r");
    int64_t ticks = 0;
    s.side.d.TimerTicksRemaining(s.Rec().TimeoutTrigger, ticks);
    // 100 ms, rounded up to whole ticks.
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(AsciiSendBlock(s.Rec()));
    EXPECT_EQ(s.side.line->Written(), "a\r\nb\rc\rd\re");

    AsciiSide eol;
    AsciiSetDelays(eol.Rec(), 0, 20);
    AsciiSetEOLChar(eol.Rec(), '\n');
    // With LF as the end-of-line character the CR behind a brings no wait, and the two LFs bring
    // 20 ms each.
    ASSERT_TRUE(eol.SendBlock("a\rb\nc\n"));
    EXPECT_EQ(eol.spotWaits, (std::vector<int32_t>{20, 20}));
}

TEST(AsciiReceive, TranslatesWhatArrives) {
    for (const auto& c : kTranslations) {
        SCOPED_TRACE("CR " + std::to_string(c.cr) + ", LF " + std::to_string(c.lf));
        TempDir dir;
        AsciiSide s;
        AsciiSetTranslation(s.Rec(), c.cr, c.lf);
        // The text holds no Ctrl-Z, so only the quiet period ends the reception; 5 ticks fit well
        // within the 20 served below.
        AsciiSetEOFTimeout(s.Rec(), 5);
        s.StartReceive(dir.File("out.txt"));
        s.side.line->Receive(std::string("a\rb\nc\r\n"));
        s.Serve(20);
        ASSERT_EQ(s.side.finish, 0);
        EXPECT_EQ(ReadFile(dir.File("out.txt")), c.received);
        EXPECT_EQ(s.Rec().BytesTransferred, static_cast<int64_t>(c.received.size()));
    }
}

// The text ends behind the first Ctrl-Z, wherever it is in a read; with
// AsciiSuppressCtrlZ the Ctrl-Z is dropped and only the quiet period ends it.
TEST(AsciiReceive, CtrlZEndsTheText) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        bool suppress;
        std::string file;
        bool endsAtOnce;
    };
    const std::string z(1, kCtrlZ);
    // A Ctrl-Z that ends the text is itself written to the file, and what arrives behind it, even
    // in a later read, is not. The 100 characters in one row are more than one block of 60.
    const Case cases[] = {
        {"first", {z + "abc"}, false, z, true},
        {"middle", {"abc" + z + "def"}, false, "abc" + z, true},
        {"last of a read", {"abc" + z}, false, "abc" + z, true},
        {"alone in a read", {"abc", z, "prompt$ "}, false, "abc" + z, true},
        {"past the first block", {std::string(100, 't') + z + "x"}, false, std::string(100, 't') + z, true},
        {"suppressed, middle", {"abc" + z + "def"}, true, "abcdef", false},
        {"suppressed, alone", {"abc", z}, true, "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        AsciiSide s;
        if (c.suppress) s.Rec().Options |= apAsciiSuppressCtrlZ;
        AsciiSetEOFTimeout(s.Rec(), 40);
        s.StartReceive(dir.File("out.txt"));
        for (const auto& read : c.reads) {
            s.side.line->Receive(read);
            s.Serve(1);
        }
        // At most three ticks of the 40 have passed, so a finish at this point can only come from
        // the Ctrl-Z.
        EXPECT_EQ(s.side.finish.has_value(), c.endsAtOnce);
        s.Serve(60);
        ASSERT_EQ(s.side.finish, 0);
        EXPECT_EQ(ReadFile(dir.File("out.txt")), c.file);
    }
}

// Without a Ctrl-Z the reception ends, with success, after ReceiveTimeout
// ticks in which nothing arrived.
TEST(AsciiReceive, QuietPeriodEndsIt) {
    TempDir dir;
    AsciiSide s;
    AsciiSetEOFTimeout(s.Rec(), 20);
    s.StartReceive(dir.File("out.txt"));
    s.side.line->Receive(std::string("first"));
    s.Serve(15);
    s.side.line->Receive(std::string(" second"));
    s.Serve(15);
    EXPECT_FALSE(s.side.finish.has_value());  // the quiet counts from the last byte
    // 15 quiet ticks have gone by since the second text; 10 more make 25, past the limit of 20.
    s.Serve(10);
    ASSERT_EQ(s.side.finish, 0);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "first second");
    EXPECT_EQ(s.side.logs, (std::vector<int>{lfReceiveStart, lfReceiveOk}));
}

TEST(AsciiReceive, FailuresEndWithTheirCodes) {
    {
        AsciiSide s;
        s.StartReceive("");
        s.Serve(1);
        EXPECT_EQ(s.side.finish, ecNoFilename);
    }
    {
        TempDir dir;
        AsciiSide s;
        s.side.accept = false;
        s.StartReceive(dir.File("out.txt"));
        s.Serve(1);
        EXPECT_EQ(s.side.finish, ecFileRejected);
    }
    {
        TempDir dir;
        WriteFile(dir.File("out.txt"), "keep me");
        AsciiSide s;
        // With this action an existing file refuses the reception and keeps its contents.
        s.Rec().WriteFailAction = wfWriteFail;
        s.StartReceive(dir.File("out.txt"));
        s.Serve(1);
        EXPECT_EQ(s.side.finish, ecCantWriteFile);
        EXPECT_EQ(ReadFile(dir.File("out.txt")), "keep me");
    }
}

TEST(AsciiLoop, TextArrivesAndCancelEnds) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\r\n";
    WriteFile(dir.File("in.txt"), text + kCtrlZ + "tail");
    TransferLoop loop;
    AsciiInit(*loop.a.rec);
    AsciiInit(*loop.b.rec);
    // The sender drops the Ctrl-Z in the middle of the file and still sends the tail, so the
    // receiver never sees one and ends by this quiet period.
    AsciiSetEOFTimeout(*loop.b.rec, 10);
    loop.b.rec->PathName = dir.File("out.txt");
    ProtocolStart(*loop.b.rec, ptAscii, AsciiReceive, AsciiPrepareReceive);
    loop.a.nextFiles.push_back(dir.File("in.txt"));
    ProtocolStart(*loop.a.rec, ptAscii, AsciiTransmit, AsciiPrepareTransmit);
    loop.Run();
    ASSERT_EQ(loop.a.finish, 0);
    ASSERT_EQ(loop.b.finish, 0);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), text + "tail");
    EXPECT_EQ(loop.a.logs, (std::vector<int>{lfTransmitStart, lfTransmitOk}));

    AsciiSide s;
    s.Rec().TimeoutTrigger = 0;
    // 400 lines at 200 ms each take about 80 seconds, so after three ticks the send is still under
    // way for the cancel.
    AsciiSetDelays(s.Rec(), 0, 200);
    s.StartSend(dir.File("in.txt"));
    s.Serve(3);
    ASSERT_FALSE(s.side.finish.has_value());
    s.side.Cancel();
    s.Serve(1);
    EXPECT_EQ(s.side.finish, ecCancelRequested);
    EXPECT_EQ(s.side.logs.back(), lfTransmitFail);
}

}  // namespace
