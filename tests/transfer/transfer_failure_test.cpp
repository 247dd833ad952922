// Transfers that meet a failure: a line that goes (end of file, hang-up, I/O
// error) or a peer that falls silent mid-file, in each engine. Every end is
// timed on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "ports/core/error_codes.h"
#include "tests/support/file_size_limit.h"
#include "transfer/protocol_engines.h"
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
// own time-outs or the two-minute bound on silence, whichever comes first.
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
        {"zmodem receiver", true, true, 2 * 60'000, ecTimeout},
        {"zmodem sender (8 KiB window)", true, false, 2 * 60'000, ecTimeout},
        {"zmodem sender (streaming)", true, false, 2 * 60'000, ecTimeout, 0},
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
        TransferLoop loop;
        test_support::UnderFileSizeLimit(100'000, [&] {
            loop.b.StartReceive(ptXmodem1K, dir.File("out.bin"));
            loop.a.StartTransmit(ptXmodem1K, dir.File("in.bin"));
            loop.Run(10 * 60'000);
        });
        EXPECT_NE(loop.b.line->Written().find(kXmodemCancel), std::string::npos);
        EXPECT_LT(loop.b.finish.value_or(0), 0);
        EXPECT_EQ(loop.a.finish, ecCancelRequested);
    }
}

// Nobody answers at all: each engine's handshake gives up by its retries,
// or by the two-minute bound on silence.
TEST(SilentPeer, AtTheStartEndsByTheHandshakeRetries) {
    struct Case {
        const char* name;
        bool zmodem;
        bool sending;
        int64_t atMostMs;
    };
    const Case cases[] = {
        {"zmodem sender", true, true, 2 * 60'000},
        {"zmodem receiver", true, false, 2 * 60'000},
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

// Every engine, as sender and as receiver, against a peer of its own kind
// that never starts, stops mid-file or stops between the files of a batch,
// the line staying up: a failure within two minutes of the silence.
constexpr int64_t kBoundMs = 120'000;

enum class Silence { NeverStarts, MidFile, BeforeBatchEnd };

struct Engine {
    const char* name;
    TProtocolType type;
    bool batch;
};

const Engine kEngines[] = {
    {"XMODEM-CRC", ptXmodemCRC, false}, {"XMODEM-1K-G", ptXmodem1KG, false}, {"YMODEM", ptYmodem, true},
    {"YMODEM-G", ptYmodemG, true},      {"ZMODEM", ptZmodem, true},          {"Kermit", ptKermit, true},
};

void Start(TransferSide& s, const Engine& e, bool send, const TempDir& dir, const std::vector<std::string>& names) {
    const ProtocolEngine* engine = FindProtocolEngine(e.type);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Setup(*s.rec, e.type), 0);
    if (send) {
        for (const auto& n : names) s.nextFiles.push_back(dir.File(n));
        ProtocolStart(*s.rec, e.type, engine->Transmit, engine->PrepareTransmit);
    } else {
        if (e.batch) s.rec->DestDir = dir.Path();
        else s.rec->PathName = dir.File(names.front());
        ProtocolStart(*s.rec, e.type, engine->Receive, engine->PrepareReceive);
    }
}

bool FirstFileDone(const TransferSide& s) {
    return std::count(s.logs.begin(), s.logs.end(), lfReceiveOk) + std::count(s.logs.begin(), s.logs.end(), lfTransmitOk) > 0;
}

// Runs `ours` against a peer that stops at `when`; the clock time from the
// peer's stop to our end, or -1 when we never ended.
int64_t SilenceToEnd(const Engine& e, bool weSend, Silence when, int& finish) {
    TempDir src, dst;
    std::vector<std::string> names = {"first.bin", "second.bin"};
    WriteFile(src.File(names[0]), RandomBytes(when == Silence::MidFile ? 400'000 : 3000, 1));
    WriteFile(src.File(names[1]), RandomBytes(3000, 2));
    if (!e.batch) names.resize(1);
    TransferLoop loop;
    TransferSide& ours = loop.a;
    TransferSide& peer = loop.b;
    Start(ours, e, weSend, weSend ? src : dst, names);
    if (when != Silence::NeverStarts) Start(peer, e, !weSend, weSend ? dst : src, names);
    bool peerAlive = when != Silence::NeverStarts;
    // The peer's line is slow: what it had not sent when it stopped never comes.
    peer.line->HoldOutput(true);
    int64_t stoppedAt = loop.clock.Now();
    const int64_t end = loop.clock.Now() + 30 * 60 * 1000;
    while (loop.clock.Now() < end && !ours.finish.has_value()) {
        bool busy = ours.Serve();
        if (peerAlive) {
            peer.line->SendHeldOutput(2048);
            busy = peer.Serve() || busy;
        }
        platform::PumpPending();
        const int64_t moved = std::max(ours.rec->BytesTransferred, peer.rec->BytesTransferred);
        if (peerAlive && ((when == Silence::MidFile && moved > 20'000) ||
                          (when == Silence::BeforeBatchEnd && FirstFileDone(ours)))) {
            // Its process is gone; the line stays up and takes what we send.
            peerAlive = false;
            stoppedAt = loop.clock.Now();
        }
        if (!busy) loop.clock.Advance(kTickMs);
    }
    platform::PumpPending();
    finish = ours.finish.value_or(0);
    return ours.finish.has_value() ? loop.clock.Now() - stoppedAt : -1;
}

const char* PositionName(Silence s) {
    return s == Silence::NeverStarts ? "never starts" : s == Silence::MidFile ? "stops mid-file" : "stops before the batch's end";
}

TEST(SilentPeer, EveryEngineAndPositionEndsWithinTwoMinutes) {
    for (const Engine& e : kEngines) {
        for (bool weSend : {true, false}) {
            for (Silence when : {Silence::NeverStarts, Silence::MidFile, Silence::BeforeBatchEnd}) {
                if (when == Silence::BeforeBatchEnd && !e.batch) continue;
                SCOPED_TRACE(std::string(e.name) + (weSend ? " sender, peer " : " receiver, peer ") + PositionName(when));
                int finish = 0;
                int64_t took = SilenceToEnd(e, weSend, when, finish);
                std::printf("silence: %-11s %-8s %-28s ended after %6.1f s, code %d\n", e.name,
                            weSend ? "sender" : "receiver", PositionName(when), took / 1000.0, finish);
                ASSERT_GE(took, 0);
                EXPECT_LE(took, kBoundMs);
                EXPECT_LT(finish, 0);
            }
        }
    }
}

}  // namespace
