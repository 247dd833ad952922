// Transfers that meet a failure: a line that goes (end of file, hang-up, I/O
// error) or a peer that falls silent mid-file, in each engine. Every end is
// timed on the manual clock.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "ports/core/error_codes.h"
#include "zmodem_rig.h"

namespace {

constexpr time_t kSenderDate = 1'500'000'000;

// Between 0 and `ms`: a time that was measured and kept within the bound.
testing::AssertionResult Within(int64_t took, int64_t ms) {
    if (took >= 0 && took <= ms) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "took " << took << " ms (-1: no end), wanted at most " << ms;
}

// Serves one side alone (nothing reaches it any more) until it finishes;
// the clock time that took, or -1 when it did not finish within maxMs.
template <typename Side>
int64_t ServeAlone(Side& side, platform::ManualClock& clock, int64_t maxMs) {
    int64_t start = clock.Now();
    while (!side.finish.has_value() && clock.Now() - start < maxMs) {
        bool busy = side.Serve();
        platform::PumpPending();
        if (!busy) clock.Advance(kTickMs);
    }
    return side.finish.has_value() ? clock.Now() - start : -1;
}

// Serves both sides of a loop until `stop` holds.
template <typename Loop, typename Stop>
void ServeBoth(Loop& loop, Stop stop) {
    for (int round = 0; round < 1'000'000 && !stop(); ++round) {
        bool busy = loop.a.Serve();
        busy = loop.b.Serve() || busy;
        platform::PumpPending();
        if (!busy) loop.clock.Advance(kTickMs);
    }
}

struct Mid {
    const char* name;
    bool senderLoses;
};
constexpr Mid kSides[] = {{"sender", true}, {"receiver", false}};

// The line of one side goes mid-file: that side ends within a second with
// carrier loss, whatever AbortNoCarrier says; a receiver keeps what came,
// with a date of its own (never the sender's, which marks a whole file).
TEST(LineGone, ZmodemEndsWithinASecond) {
    for (const Mid& m : kSides) {
        SCOPED_TRACE(m.name);
        TempDir src, dst;
        std::string bytes = RandomBytes(2'000'000, 3);
        WriteFile(src.File("g.bin"), bytes);
        SetMtime(src.File("g.bin"), kSenderDate);
        ZmodemLoop loop;
        loop.b.StartReceive(dst.Path());
        loop.a.StartSend({src.File("g.bin")});
        loop.RunUntil([&] { return loop.b.rec->FilePos >= 300'000; });
        ZmodemSide& loser = m.senderLoses ? loop.a : loop.b;
        loser.line->HangUp();
        EXPECT_TRUE(Within(ServeAlone(loser, loop.clock, 60'000), 1000));
        EXPECT_EQ(loser.finish, ecAbortNoCarrier);
        EXPECT_EQ(loser.Count(m.senderLoses ? lfTransmitFail : lfReceiveFail), 1);
        if (!m.senderLoses) {
            std::string kept = ReadFile(dst.File("g.bin"));
            EXPECT_GE(kept.size(), 300'000u);
            EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
            EXPECT_NE(Mtime(dst.File("g.bin")), kSenderDate);
        }
    }
}

// Gone while only the sender's "OO" was missing: every file is complete, so
// the receive ends as the missing answer's time-outs would, with success.
TEST(LineGone, ZmodemReceiverMissingOnlyTheLastWordSucceeds) {
    TempDir src, dst;
    WriteFile(src.File("w.bin"), "whole");
    ZmodemLoop loop;
    loop.b.StartReceive(dst.Path());
    loop.a.StartSend({src.File("w.bin")});
    loop.RunUntil([&] { return loop.b.Z().ZState == rzCollFin; });
    ASSERT_EQ(loop.b.Z().ZState, rzCollFin);
    loop.b.line->HangUp();
    EXPECT_TRUE(Within(ServeAlone(loop.b, loop.clock, 60'000), 1000));
    EXPECT_EQ(loop.b.finish, 0);
    EXPECT_EQ(ReadFile(dst.File("w.bin")), "whole");
}

TEST(LineGone, XmodemEndsWithinASecond) {
    for (TProtocolType type : {ptXmodemCRC, ptXmodem1KG}) {
        for (const Mid& m : kSides) {
            SCOPED_TRACE(testing::Message() << m.name << " type " << int(type));
            TempDir dir;
            WriteFile(dir.File("in.bin"), RandomBytes(400'000, 4));
            TransferLoop loop;
            loop.b.StartReceive(type, dir.File("out.bin"));
            loop.a.StartTransmit(type, dir.File("in.bin"));
            ServeBoth(loop, [&] { return loop.b.rec->FilePos >= 50'000; });
            TransferSide& loser = m.senderLoses ? loop.a : loop.b;
            loser.line->HangUp();
            EXPECT_TRUE(Within(ServeAlone(loser, loop.clock, 60'000), 1000));
            EXPECT_EQ(loser.finish, ecAbortNoCarrier);
            EXPECT_EQ(loser.logs.back(), m.senderLoses ? lfTransmitFail : lfReceiveFail);
        }
    }
}

// The line stays up but the peer stops mid-file: each engine ends by its
// own time-outs. The bounds are the worst cases given in the closing note.
TEST(SilentPeer, MidFileEndsByTheTimeOuts) {
    struct Case {
        const char* name;
        bool zmodem;
        bool senderSilent;  // the peer that falls silent
        int64_t atMostMs;
        int expected;
        uint32_t window = 8192;  // the receiver's buffer the ZMODEM sender honours (0: it streams)
    };
    const Case cases[] = {
        {"zmodem receiver", true, true, 21 * 60'000, ecTimeout},
        {"zmodem sender (8 KiB window)", true, false, 21 * 60'000, ecTimeout},
        {"zmodem sender (streaming)", true, false, 8 * 60'000, ecTooManyErrors, 0},
        {"xmodem receiver", false, true, 2 * 60'000, ecTooManyErrors},
        {"xmodem sender", false, false, 2 * 60'000, ecTooManyErrors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir src, dst;
        WriteFile(src.File("s.bin"), RandomBytes(400'000, 5));
        int64_t took = -1;
        std::optional<int> finish;
        if (c.zmodem) {
            ZmodemLoop loop;
            loop.b.StartReceive(dst.Path());
            loop.a.StartSend({src.File("s.bin")});
            // A window makes the sender wait for acknowledgements.
            loop.RunUntil([&] { return loop.a.Z().ZState == tzCheckFile; });
            loop.a.Z().PeerBufSize = c.window;
            loop.RunUntil([&] { return loop.b.rec->FilePos >= 100'000; });
            ZmodemSide& waiting = c.senderSilent ? loop.b : loop.a;
            waiting.line->HoldOutput(false);  // the line takes what is sent; no answer comes back
            took = ServeAlone(waiting, loop.clock, 60 * 60'000);
            finish = waiting.finish;
        } else {
            TransferLoop loop;
            loop.b.StartReceive(ptXmodem1K, dst.File("s.bin"));
            loop.a.StartTransmit(ptXmodem1K, src.File("s.bin"));
            ServeBoth(loop, [&] { return loop.b.rec->FilePos >= 100'000; });
            TransferSide& waiting = c.senderSilent ? loop.b : loop.a;
            took = ServeAlone(waiting, loop.clock, 60 * 60'000);
            finish = waiting.finish;
        }
        std::printf("%s: silent peer ends the transfer after %lld s\n", c.name, static_cast<long long>(took / 1000));
        EXPECT_GT(took, 0);
        EXPECT_TRUE(Within(took, c.atMostMs));
        EXPECT_EQ(finish, c.expected);
    }
}

constexpr char kXmodemCancel[] = "\x18\x18\x18\b\b\b";

// A local failure in the XMODEM family tells the peer with the cancel
// sequence: a file the sender cannot open, a destination the receiver
// cannot create, a disk that fills mid-file (a file-size limit here).
TEST(LocalFailure, XmodemSendsTheCancelSequence) {
    {
        SCOPED_TRACE("sender cannot open");
        TempDir dir;
        TransferSide side;
        side.StartTransmit(ptXmodemCRC, dir.File("missing.bin"));
        EXPECT_NE(side.line->Written().find(kXmodemCancel), std::string::npos);
        platform::PumpPending();
        EXPECT_EQ(side.finish, ecFileNotFound);
    }
    {
        SCOPED_TRACE("receiver cannot create");
        TempDir dir;
        TransferSide side;
        side.StartReceive(ptXmodemCRC, dir.File("no-such-dir/out.bin"));
        platform::PumpPending();
        EXPECT_NE(side.line->Written().find(kXmodemCancel), std::string::npos);
        EXPECT_EQ(side.finish, ecFileNotFound);
    }
    {
        SCOPED_TRACE("receiver's disk fills");
        TempDir dir;
        WriteFile(dir.File("in.bin"), RandomBytes(300'000, 6));
        signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit full{100'000, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &full);
        TransferLoop loop;
        loop.b.StartReceive(ptXmodem1K, dir.File("out.bin"));
        loop.a.StartTransmit(ptXmodem1K, dir.File("in.bin"));
        loop.Run(10 * 60'000);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(loop.b.line->Written().find(kXmodemCancel), std::string::npos);
        EXPECT_LT(loop.b.finish.value_or(0), 0);
        EXPECT_EQ(loop.a.finish, ecCancelRequested);
    }
}

// Nobody answers at all: each engine's handshake gives up by its retries.
TEST(SilentPeer, AtTheStartEndsByTheHandshakeRetries) {
    struct Case {
        const char* name;
        bool zmodem;
        bool sending;
        int64_t atMostMs;
    };
    const Case cases[] = {
        {"zmodem sender", true, true, 12 * 60'000},
        {"zmodem receiver", true, false, 12 * 60'000},
        {"xmodem sender", false, true, 2 * 60'000},
        {"xmodem receiver", false, false, 2 * 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir.File("s.bin"), "quiet");
        int64_t took = -1;
        std::optional<int> finish;
        if (c.zmodem) {
            ZmodemLoop loop;
            if (c.sending) loop.a.StartSend({dir.File("s.bin")});
            else loop.a.StartReceive(dir.Path());
            took = ServeAlone(loop.a, loop.clock, 60 * 60'000);
            finish = loop.a.finish;
        } else {
            TransferLoop loop;
            if (c.sending) loop.a.StartTransmit(ptXmodemCRC, dir.File("s.bin"));
            else loop.a.StartReceive(ptXmodemCRC, dir.File("r.bin"));
            took = ServeAlone(loop.a, loop.clock, 60 * 60'000);
            finish = loop.a.finish;
        }
        std::printf("%s: nobody answers, the transfer ends after %lld s\n", c.name, static_cast<long long>(took / 1000));
        EXPECT_TRUE(Within(took, c.atMostMs));
        EXPECT_LT(finish.value_or(0), 0);
    }
}

}  // namespace
