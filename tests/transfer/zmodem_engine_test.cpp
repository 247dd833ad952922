// The ZMODEM engine over two looped fake lines: batches, block sizes,
// escaping, recovery, file management, names, cancel and silence.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "tests/support/file_size_limit.h"
#include "transfer/block_check.h"
#include "zmodem_rig.h"

namespace {

using test_support::FileSizeLimit;

// File contents compared without printing them.
testing::AssertionResult Holds(const std::string& path, const std::string& bytes) {
    return SameBytes(ReadFile(path), bytes) << " in " << path;
}

constexpr time_t kDate = 1'500'000'000;  // 2017-07-14, UTC

// Runs a batch from `names` in `src` to `dst` and returns both results.
struct Batch {
    TempDir src, dst;
    std::vector<std::string> names;
    std::vector<std::string> contents;

    void Add(const std::string& name, const std::string& bytes) {
        names.push_back(name);
        contents.push_back(bytes);
        WriteFile(src.File(name), bytes);
        SetMtime(src.File(name), kDate + static_cast<time_t>(names.size()));
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(src.File(n));
        return paths;
    }
};

// Times and dates must not depend on the local zone: run away from UTC.
class ZmodemEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "America/St_Johns", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

TEST_F(ZmodemEngine, BatchOfEdgeSizesArrivesWithDates) {
    Batch batch;
    for (size_t size : {0, 1, 1023, 1024, 1025, 8192, 300'000}) {
        batch.Add("f" + std::to_string(size) + ".bin", RandomBytes(size, static_cast<uint32_t>(size)));
    }
    ZmodemLoop loop;
    loop.b.StartReceive(batch.dst.Path());
    loop.a.StartSend(batch.Paths());
    loop.Run();
    EXPECT_EQ(loop.a.finish, 0);
    EXPECT_EQ(loop.b.finish, 0);
    for (size_t i = 0; i < batch.names.size(); ++i) {
        EXPECT_TRUE(Holds(batch.dst.File(batch.names[i]), batch.contents[i]));
        EXPECT_EQ(Mtime(batch.dst.File(batch.names[i])), kDate + static_cast<time_t>(i + 1)) << batch.names[i];
    }
    EXPECT_EQ(loop.a.Count(lfTransmitOk), 7);
    EXPECT_EQ(loop.b.Count(lfReceiveOk), 7);
}

// Instrumented builds run several times slower: they move a smaller file.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr size_t kLargeFileSize = 4u << 20;
#else
constexpr size_t kLargeFileSize = 24u << 20;
#endif

// A file of tens of MiB with 1K and with 8K subpackets, with runs of the
// bytes that are escaped so that escapes and subpacket ends fall across every
// read boundary. A receiver that takes 1K subpackets only makes an 8K sender
// come down to its size: the file still arrives (each ZRPOS used to find the
// block grown back, and a ZEOF from before the ZRPOS made the receiver throw
// away the answer to it, so neither came to an end).
TEST_F(ZmodemEngine, LargeFileArrivesWhole) {
    struct Case {
        bool sender8K, receiver8K;
        size_t size;
    };
    const Case cases[] = {
        {false, false, kLargeFileSize},
        {true, true, kLargeFileSize},
        {true, false, kLargeFileSize / 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sender 8K " << c.sender8K << ", receiver 8K " << c.receiver8K);
        std::string bytes = RandomBytes(c.size, 77);
        for (size_t i = 0; i < bytes.size(); i += 65'537) bytes.replace(i, 7, "\x18\x18\x11\x13\x91@\r");
        Batch batch;
        batch.Add("large.bin", bytes);
        ZmodemLoop loop;
        ASSERT_EQ(ZmodemSet8K(*loop.a.rec, c.sender8K), 0);
        ASSERT_EQ(ZmodemSet8K(*loop.b.rec, c.receiver8K), 0);
        loop.b.StartReceive(batch.dst.Path());
        loop.a.StartSend(batch.Paths());
        loop.Run();
        EXPECT_EQ(loop.a.finish, 0);
        EXPECT_EQ(loop.b.finish, 0);
        EXPECT_TRUE(Holds(batch.dst.File("large.bin"), bytes));
        EXPECT_EQ(Mtime(batch.dst.File("large.bin")), kDate + 1);
        if (c.sender8K == c.receiver8K) {
            EXPECT_EQ(loop.b.rec->TotalErrors, 0);
        }
    }
}

// 8K subpackets and escape-all asked by the receiver, with data full of the
// bytes escaping is about.
TEST_F(ZmodemEngine, EightKEscapeAllAndCrc16) {
    std::string nasty;
    for (int i = 0; i < 50'000; ++i) nasty += "\x18\x11\x13\xFF\x10\x90@\r\x8d\x7f"[i % 10];
    nasty += RandomBytes(70'000, 3);
    struct Case {
        bool use8K, escapeAll;
    };
    for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        Batch batch;
        batch.Add("nasty.bin", nasty);
        ZmodemLoop loop;
        if (c.use8K) {
            ASSERT_EQ(ZmodemSet8K(*loop.a.rec, true), 0);
            ASSERT_EQ(ZmodemSet8K(*loop.b.rec, true), 0);
        }
        loop.b.Z().EscapeAll = c.escapeAll;
        loop.b.StartReceive(batch.dst.Path());
        loop.a.StartSend(batch.Paths());
        loop.Run();
        EXPECT_EQ(loop.a.finish, 0) << c.use8K << c.escapeAll;
        EXPECT_EQ(loop.b.finish, 0);
        EXPECT_TRUE(Holds(batch.dst.File("nasty.bin"), nasty));
        std::string sent = loop.a.line->Written();
        if (c.escapeAll) {
            EXPECT_EQ(sent.find('\x01'), std::string::npos);
        }
    }
}

TEST_F(ZmodemEngine, ResumesFromAPartialFile) {
    Batch batch;
    std::string bytes = RandomBytes(9000, 7);
    batch.Add("big.bin", bytes);
    WriteFile(batch.dst.File("big.bin"), bytes.substr(0, 5000));
    ZmodemLoop loop;
    loop.a.Z().Recover = true;
    loop.b.StartReceive(batch.dst.Path());
    loop.a.StartSend(batch.Paths());
    loop.Run();
    EXPECT_EQ(loop.b.finish, 0);
    EXPECT_TRUE(Holds(batch.dst.File("big.bin"), bytes));
    EXPECT_EQ(loop.a.rec->InitFilePos, 5000) << "the sender was asked for the rest only";
}

// Each management option against an existing local file that is older and
// shorter, or newer and the same size; the second file of the batch always
// arrives, whatever happened to the first.
TEST_F(ZmodemEngine, FileManagementOptions) {
    const std::string incoming = RandomBytes(3000, 11);
    const std::string localShort = "old";
    const std::string localSame = RandomBytes(3000, 12);
    struct Case {
        uint32_t option;
        bool localNewerSameSize;  // else older and shorter
        bool received;
        std::string result;  // when received
    };
    const Case cases[] = {
        {zfoWriteProtect, false, false, ""},
        {0, false, false, ""},  // 0 reads as protect
        {zfoWriteClobber, true, true, incoming},
        {zfoWriteNewer, false, true, incoming},
        {zfoWriteNewer, true, false, ""},
        {zfoWriteNewerLonger, false, true, incoming},
        {zfoWriteNewerLonger, true, false, ""},
        {zfoWriteDifferent, false, true, incoming},
        {zfoWriteAppend, false, true, localShort + incoming},
    };
    for (const Case& c : cases) {
        Batch batch;
        batch.Add("a.bin", incoming);
        batch.Add("b.bin", "second");
        const std::string local = c.localNewerSameSize ? localSame : localShort;
        WriteFile(batch.dst.File("a.bin"), local);
        SetMtime(batch.dst.File("a.bin"), c.localNewerSameSize ? kDate + 1000 : kDate - 1000);
        ZmodemLoop loop;
        loop.a.Z().FileMgmtOption = c.option;
        loop.b.StartReceive(batch.dst.Path());
        loop.a.StartSend(batch.Paths());
        loop.Run();
        SCOPED_TRACE(testing::Message() << "option " << c.option << " newer " << c.localNewerSameSize);
        EXPECT_EQ(loop.a.finish, 0);
        EXPECT_EQ(loop.b.finish, 0);
        EXPECT_TRUE(Holds(batch.dst.File("a.bin"), c.received ? c.result : local));
        EXPECT_TRUE(Holds(batch.dst.File("b.bin"), "second"));
        EXPECT_EQ(loop.b.Count(lfReceiveSkip), c.received ? 0 : 1);
        EXPECT_EQ(loop.a.Count(lfTransmitSkip), c.received ? 0 : 1);
    }
    // Skip when absent: the absent file is not created, the present one is written.
    Batch batch;
    batch.Add("new.bin", incoming);
    batch.Add("old.bin", incoming);
    WriteFile(batch.dst.File("old.bin"), "x");
    ZmodemLoop loop;
    loop.a.Z().FileMgmtOption = zfoWriteClobber | kZmodemSkipNoFile;
    loop.b.StartReceive(batch.dst.Path());
    loop.a.StartSend(batch.Paths());
    loop.Run();
    EXPECT_EQ(loop.b.finish, 0);
    EXPECT_EQ(Mtime(batch.dst.File("new.bin")), -1);
    EXPECT_TRUE(Holds(batch.dst.File("old.bin"), incoming));
    EXPECT_EQ(loop.b.Count(lfReceiveSkip), 1);
}

// A sender that includes directories sends an absolute name: a receiver that
// honours directories refuses it; one that does not keeps the bare name.
TEST_F(ZmodemEngine, ReceivedNamesStayUnderTheDestination) {
    for (bool honor : {true, false}) {
        Batch batch;
        batch.Add("x.bin", "payload");
        batch.Add("y.bin", "second");
        ZmodemLoop loop;
        loop.a.rec->Options |= apIncludeDirectory;
        if (honor) loop.b.rec->Options |= apHonorDirectory;
        loop.b.StartReceive(batch.dst.Path());
        loop.a.StartSend(batch.Paths());
        loop.Run();
        EXPECT_EQ(loop.b.finish, 0);
        EXPECT_TRUE(Holds(batch.src.File("x.bin"), "payload"));
        EXPECT_TRUE(Holds(batch.dst.File("x.bin"), honor ? "" : "payload"));
        EXPECT_EQ(loop.b.Count(lfReceiveSkip), honor ? 2 : 0);
    }
}

TEST_F(ZmodemEngine, CancelFromEitherSideInEveryPhase) {
    // Phases: before the first file, while data streams, at the end.
    for (bool senderCancels : {true, false}) {
        for (int64_t after : {0, 100'000, 1'990'000}) {
            Batch batch;
            batch.Add("c.bin", RandomBytes(2'000'000, 5));
            ZmodemLoop loop;
            loop.b.StartReceive(batch.dst.Path());
            loop.a.StartSend(batch.Paths());
            loop.RunUntil([&] { return loop.b.rec->FilePos >= after && loop.b.Z().ZState >= rzCollData; });
            (senderCancels ? loop.a : loop.b).Cancel();
            loop.Run();
            SCOPED_TRACE(testing::Message() << "sender " << senderCancels << " after " << after);
            ASSERT_TRUE(loop.a.finish.has_value());
            ASSERT_TRUE(loop.b.finish.has_value());
            EXPECT_EQ(senderCancels ? *loop.a.finish : *loop.b.finish, ecCancelRequested);
            EXPECT_NE(senderCancels ? *loop.b.finish : *loop.a.finish, 0);
        }
    }
}

// A next-file question the component answered too late fails the sender
// (-6006); the receiver must see a failure too, not a normal end of a batch
// that lost its second file.
TEST_F(ZmodemEngine, SenderFailingBetweenFilesEndsBothSidesWithAFailure) {
    Batch batch;
    batch.Add("a.bin", RandomBytes(30'000, 3));
    batch.Add("b.bin", RandomBytes(100, 4));
    ZmodemLoop loop;
    int names = 0;
    loop.a.rec->NextFile = [&names](ProtocolRecord& r) {
        if (names++ == 0) return SendNextFileMessage(r);
        r.ProtocolError = ecTimeout;  // what the frame sets for a late answer
        return false;
    };
    loop.b.StartReceive(batch.dst.Path());
    loop.a.StartSend(batch.Paths());
    loop.Run();
    ASSERT_TRUE(loop.a.finish.has_value());
    ASSERT_TRUE(loop.b.finish.has_value());
    EXPECT_EQ(*loop.a.finish, ecTimeout);
    EXPECT_LT(*loop.b.finish, 0);
    EXPECT_TRUE(Holds(batch.dst.File("a.bin"), batch.contents[0]));
    EXPECT_EQ(Mtime(batch.dst.File("b.bin")), -1);
}

TEST_F(ZmodemEngine, SilentPeerEndsWithATimeout) {
    Batch batch;
    batch.Add("s.bin", "quiet");
    for (bool sending : {true, false}) {
        ZmodemLoop loop;
        ZmodemSide& side = sending ? loop.a : loop.b;
        if (sending) side.StartSend(batch.Paths());
        else side.StartReceive(batch.dst.Path());
        loop.RunUntil([&] { return side.finish.has_value(); }, 60 * 60 * 1000);
        EXPECT_EQ(side.finish, ecTimeout);  // the silence bound, before the retries run out
    }
}

// Carrier lost on either side while data flows: that side ends with -6014
// through its error path; a receiver keeps what arrived, for a later resume.
TEST_F(ZmodemEngine, CarrierLossEndsTheTransfer) {
    for (bool senderLoses : {true, false}) {
        SCOPED_TRACE(senderLoses ? "sender" : "receiver");
        Batch batch;
        std::string bytes = RandomBytes(2'000'000, 8);
        batch.Add("c.bin", bytes);
        ZmodemLoop loop;
        loop.a.rec->Options |= apAbortNoCarrier;
        loop.b.rec->Options |= apAbortNoCarrier;
        loop.b.StartReceive(batch.dst.Path());
        loop.a.StartSend(batch.Paths());
        loop.RunUntil([&] { return loop.b.rec->FilePos >= 200'000; });
        ZmodemSide& loser = senderLoses ? loop.a : loop.b;
        loser.line->SetDCD(false);
        loop.RunUntil([&] { return loser.finish.has_value(); });
        EXPECT_EQ(loser.finish, ecAbortNoCarrier);
        EXPECT_EQ(loser.Count(senderLoses ? lfTransmitFail : lfReceiveFail), 1);
        if (!senderLoses) {
            std::string kept = ReadFile(batch.dst.File("c.bin"));
            EXPECT_GE(kept.size(), 200'000u);
            EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
        }
    }
}

// ---- one side against a scripted peer ----

struct Frame {
    uint8_t type = 0;
    uint8_t format = 0;
    uint32_t pos = 0;
    std::vector<uint8_t> frameEnds;  // of the subpackets behind it
    std::vector<size_t> sizes;       // their data lengths
};

// The frames in what a side wrote.
std::vector<Frame> FramesIn(const std::string& written) {
    zmodem::Reader r;
    std::vector<Frame> frames;
    for (char ch : written) {
        zmodem::ReadEvent e = r.Feed(static_cast<uint8_t>(ch));
        if (e == zmodem::ReadEvent::Header) {
            frames.push_back({r.LastHeader().Type, r.LastHeaderFormat(), zmodem::HeaderPosition(r.LastHeader()), {}, {}});
            if (frames.back().type == zmodem::ZDATA || frames.back().type == zmodem::ZFILE) r.ExpectData(8192);
        } else if (e == zmodem::ReadEvent::Data) {
            frames.back().frameEnds.push_back(r.FrameEnd());
            frames.back().sizes.push_back(r.DataLen());
            if (r.FrameEnd() == zmodem::ZCRCE || r.FrameEnd() == zmodem::ZCRCW) r.ExpectHeader();
        } else if (e != zmodem::ReadEvent::None) {
            ADD_FAILURE() << "damaged frame on the line";
        }
    }
    return frames;
}

struct Scripted {
    platform::ManualClock clock;
    ZmodemSide side;
    size_t seen = 0;

    void Pump() {
        for (int i = 0; i < 20; ++i) {
            side.Serve();
            platform::PumpPending();
        }
    }
    // Starts sending the one file at `path` and lets the sender write its first frames.
    void StartSending(const std::string& path) {
        side.StartSend({path});
        Pump();
    }
    void Hex(const zmodem::Header& h) {
        std::vector<uint8_t> out;
        zmodem::AppendHexHeader(out, h);
        side.line->Receive(out);
        Pump();
    }
    // The frames written since the last call.
    std::vector<Frame> NewFrames() {
        std::string all = side.line->Written();
        std::string fresh = all.substr(seen);
        seen = all.size();
        return FramesIn(fresh);
    }
};

zmodem::Header Zrinit(uint8_t flags, uint16_t bufferSize) {
    zmodem::Header h = zmodem::FlagsHeader(zmodem::ZRINIT, flags);
    h.Data[zmodem::ZP0] = static_cast<uint8_t>(bufferSize);
    h.Data[zmodem::ZP1] = static_cast<uint8_t>(bufferSize >> 8);
    return h;
}

// A receiver without CRC-32 and with a 4096-byte buffer: "A" headers and
// CRC-16 subpackets, and a ZCRCW once 4096 bytes went unacknowledged.
TEST(ZmodemScripted, SenderHonoursCrc16AndTheReceiversBuffer) {
    TempDir dir;
    WriteFile(dir.File("f.bin"), RandomBytes(10'000, 9));
    Scripted s;
    s.StartSending(dir.File("f.bin"));
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO, 4096));
    auto frames = s.NewFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, zmodem::ZFILE);
    EXPECT_EQ(frames.back().format, zmodem::kFormatBin16);

    s.Hex(zmodem::PositionHeader(zmodem::ZRPOS, 0));
    frames = s.NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, zmodem::ZDATA);
    EXPECT_EQ(frames[0].format, zmodem::kFormatBin16);
    EXPECT_EQ(frames[0].frameEnds, (std::vector<uint8_t>{zmodem::ZCRCG, zmodem::ZCRCG, zmodem::ZCRCG, zmodem::ZCRCW}));

    s.Hex(zmodem::PositionHeader(zmodem::ZACK, 4096));
    frames = s.NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pos, 4096u);
    EXPECT_EQ(frames[0].frameEnds.size(), 4u);
}

// The receiver's ZRINIT came before the sender's machine listened (rz, started
// first, announces itself at once): the sender reads it when it starts and
// offers the file without waiting for a time-out.
TEST(ZmodemScripted, SenderReadsAZrinitThatCameBeforeItStarted) {
    TempDir dir;
    WriteFile(dir.File("f.bin"), "data");
    Scripted s;
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    ASSERT_GT(s.side.d.InBuffUsed(), 0u);
    s.StartSending(dir.File("f.bin"));
    auto frames = s.NewFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().type, zmodem::ZRQINIT);
    EXPECT_EQ(frames.back().type, zmodem::ZFILE);
}

// While the sender waits for ZRINIT: a challenge is answered with ZACK
// echoing its value, ZRQINIT (another sender) is let pass, any other header
// gets ZNAK; the handshake then goes on.
TEST(ZmodemScripted, SenderAnswersChallengesBeforeZrinit) {
    TempDir dir;
    WriteFile(dir.File("f.bin"), "data");
    Scripted s;
    s.StartSending(dir.File("f.bin"));
    s.NewFrames();
    struct Case {
        zmodem::Header in;
        std::optional<uint8_t> answer;
        uint32_t pos;
    };
    const Case cases[] = {
        {zmodem::PositionHeader(zmodem::ZCHALLENGE, 0x12345678), zmodem::ZACK, 0x12345678},
        {zmodem::PositionHeader(zmodem::ZRQINIT, 0), std::nullopt, 0},
        {zmodem::PositionHeader(zmodem::ZCOMMAND, 0), zmodem::ZNAK, 0},
    };
    for (const Case& c : cases) {
        s.Hex(c.in);
        auto frames = s.NewFrames();
        SCOPED_TRACE(testing::Message() << "header " << int(c.in.Type));
        if (!c.answer) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, *c.answer);
        EXPECT_EQ(frames[0].pos, c.pos);
    }
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    auto frames = s.NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, zmodem::ZFILE);
}

// While the receiver waits for a file: ZFREECNT is answered with ZACK and the
// free bytes where files go; a command (ZCOMMAND and its subpacket) is
// refused with ZNAK and never run; the session then goes on to its end.
TEST(ZmodemScripted, ReceiverAnswersFreeCountAndRefusesCommands) {
    TempDir dir;
    Scripted s;
    s.side.StartReceive(dir.Path());
    s.Pump();
    s.NewFrames();

    s.Hex(zmodem::PositionHeader(zmodem::ZFREECNT, 0));
    auto frames = s.NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, zmodem::ZACK);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.Path().c_str(), &fs), 0);
    uint64_t free = std::min<uint64_t>(uint64_t(fs.f_bavail) * fs.f_frsize, 0xFFFFFFFFu);
    EXPECT_NEAR(double(frames[0].pos), double(free), 64.0 * (1 << 20)) << "others write to the disk meanwhile";

    std::vector<uint8_t> line;
    zmodem::Escaper esc;
    zmodem::AppendBinaryHeader(line, zmodem::PositionHeader(zmodem::ZCOMMAND, 0), true, esc);
    std::string command = "touch ran\0";
    zmodem::AppendSubpacket(line, reinterpret_cast<const uint8_t*>(command.data()), command.size(), zmodem::ZCRCW,
                            true, esc);
    s.side.line->Receive(line);
    s.Pump();
    frames = s.NewFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, zmodem::ZNAK);
    EXPECT_EQ(Mtime(dir.File("ran")), -1);

    s.Hex(zmodem::PositionHeader(zmodem::ZFIN, 0));
    frames = s.NewFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, zmodem::ZFIN);
    s.side.line->Receive(std::string("OO"));
    s.Pump();
    EXPECT_EQ(s.side.finish, 0);
}

// A ZRPOS halves the block; the fifth subpacket after it is full again. A
// ZRPOS from the same position once more halves what the last one left, as
// the subpackets since were not taken; one from further on starts over from
// the full block.
TEST(ZmodemScripted, SenderHalvesTheBlockOnZrpos) {
    TempDir dir;
    WriteFile(dir.File("f.bin"), RandomBytes(300'000, 5));
    Scripted s;
    ASSERT_EQ(ZmodemSet8K(*s.side.rec, true), 0);
    s.StartSending(dir.File("f.bin"));
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    s.Hex(zmodem::PositionHeader(zmodem::ZRPOS, 0));
    s.NewFrames();
    struct Step {
        uint32_t pos;
        size_t reduced;
    };
    for (Step step : {Step{16384, 4096}, Step{16384, 2048}, Step{16384, 1024}, Step{100'000, 4096}}) {
        s.Hex(zmodem::PositionHeader(zmodem::ZRPOS, step.pos));
        auto frames = s.NewFrames();
        SCOPED_TRACE(testing::Message() << "ZRPOS " << step.pos);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].type, zmodem::ZDATA);
        EXPECT_EQ(frames[0].pos, step.pos);
        ASSERT_GE(frames[0].sizes.size(), 5u);
        EXPECT_EQ(frames[0].sizes[0], step.reduced);
        EXPECT_EQ(frames[0].sizes[3], step.reduced);
        EXPECT_EQ(frames[0].sizes[4], 8192u);
    }
}

// A file-CRC request is answered with the complemented CRC-32 over the count
// asked for (0: the whole file).
TEST(ZmodemScripted, SenderAnswersCrcRequests) {
    TempDir dir;
    std::string bytes = RandomBytes(5000, 4);
    WriteFile(dir.File("f.bin"), bytes);
    Scripted s;
    s.StartSending(dir.File("f.bin"));
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    s.NewFrames();
    for (uint32_t count : {100u, 0u}) {
        s.Hex(zmodem::PositionHeader(zmodem::ZCRC, count));
        auto frames = s.NewFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, zmodem::ZCRC);
        size_t n = count == 0 ? bytes.size() : count;
        uint32_t crc = ~zmodem::Crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), n);
        EXPECT_EQ(frames[0].pos, crc) << count;
    }
}

// Where a receiver that pairs a ZDLE with the byte after it while it hunts
// for a header (as rz does) finds the next one.
size_t HuntHeader(const std::string& line) {
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '\x18') {
            ++i;
        } else if (line[i] == '*' && line[i + 1] == '\x18') {
            return i;
        }
    }
    return std::string::npos;
}

// The purge on a ZRPOS can cut our stream just after a ZDLE: the ZDATA that
// answers the ZRPOS must still be found behind it, at the asked position.
TEST(ZmodemScripted, SenderAnswersZrposPastAHangingZdle) {
    TempDir dir;
    WriteFile(dir.File("f.bin"), RandomBytes(50'000, 6));
    Scripted s;
    s.StartSending(dir.File("f.bin"));
    s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    s.Hex(zmodem::PositionHeader(zmodem::ZRPOS, 0));
    s.NewFrames();
    s.Hex(zmodem::PositionHeader(zmodem::ZRPOS, 4096));
    std::string line = "\x18" + s.side.line->Written().substr(s.seen);
    size_t at = HuntHeader(line);
    ASSERT_NE(at, std::string::npos);
    auto frames = FramesIn(line.substr(at));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, zmodem::ZDATA);
    EXPECT_EQ(frames[0].pos, 4096u);
}

// A skipped file is answered with one ZSKIP; a time-out after it asks with
// ZRINIT, so a lost or garbled next ZFILE never skips that file too.
TEST(ZmodemScripted, ReceiverSendsZskipOnceThenZrinit) {
    TempDir dir;
    WriteFile(dir.File("have.bin"), "mine");
    Scripted s;
    s.side.StartReceive(dir.Path());
    s.side.rec->SilenceLimit = 0;  // two silent waits: longer than the default bound
    s.Pump();
    EXPECT_EQ(s.NewFrames().back().type, zmodem::ZRINIT);
    std::vector<uint8_t> line;
    zmodem::Escaper esc;
    zmodem::AppendBinaryHeader(line, zmodem::FlagsHeader(zmodem::ZFILE, 0, zfoWriteProtect), true, esc);
    std::string info("have.bin\0" "4 0\0", 14);
    zmodem::AppendSubpacket(line, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zmodem::ZCRCW, true, esc);
    s.side.line->Receive(line);
    s.Pump();
    auto frames = s.NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, zmodem::ZSKIP);
    for (int i = 0; i < 2; ++i) {
        s.clock.Advance(s.side.rec->HandshakeWait * kTickMs + 100);
        s.Pump();
        frames = s.NewFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, zmodem::ZRINIT);
    }
    EXPECT_TRUE(Holds(dir.File("have.bin"), "mine"));
}

}  // namespace

namespace {

// Carries what each side writes to the other (the fake line hands out all it
// wrote so far, so keep the files small), flipping a bit in about one
// byte in `flipEvery` and dropping a short run in about one in `dropEvery`.
struct NoisyLink {
    platform::ManualClock clock;
    ZmodemSide a, b;
    size_t sentA = 0, sentB = 0;
    std::mt19937 rng;
    uint32_t flipEvery, dropEvery;

    NoisyLink(uint32_t seed, uint32_t flip, uint32_t drop) : rng(seed), flipEvery(flip), dropEvery(drop) {}

    bool Carry(ZmodemSide& from, size_t& sent, ZmodemSide& to) {
        std::string all = from.line->Written();
        if (all.size() == sent) return false;
        std::string piece = all.substr(sent);
        sent = all.size();
        std::string out;
        for (size_t i = 0; i < piece.size(); ++i) {
            if (dropEvery != 0 && rng() % dropEvery == 0) {
                i += rng() % 64;
                continue;
            }
            char c = piece[i];
            if (flipEvery != 0 && rng() % flipEvery == 0) c = static_cast<char>(c ^ (1 << (rng() % 8)));
            out.push_back(c);
        }
        to.line->Receive(out);
        return true;
    }
    void Run() {
        int64_t end = clock.Now() + 60 * 60 * 1000;
        for (int rounds = 0; rounds < 200'000 && clock.Now() < end && !(a.finish && b.finish); ++rounds) {
            bool busy = a.Serve();
            busy = b.Serve() || busy;
            busy = Carry(a, sentA, b) || busy;
            busy = Carry(b, sentB, a) || busy;
            platform::PumpPending();
            if (!busy) clock.Advance(kTickMs);
        }
    }
};

// Bit errors and drops at rates where recovery should win: the file arrives
// whole after resends from the right offsets; at any rate, a reported success
// always means identical bytes.
TEST_F(ZmodemEngine, RecoversOnANoisyLinkAndNeverReportsBadBytes) {
    struct Rate {
        uint32_t flip, drop;
        bool mustSucceed;
    };
    for (Rate r : {Rate{10'000, 0, true}, Rate{0, 20'000, true}, Rate{10'000, 20'000, true}, Rate{2'000, 5'000, false}}) {
        for (uint32_t seed : {1u, 2u}) {
            Batch batch;
            std::string bytes = RandomBytes(60'000, seed);
            batch.Add("n.bin", bytes);
            NoisyLink link(seed, r.flip, r.drop);
            link.b.StartReceive(batch.dst.Path());
            link.a.StartSend(batch.Paths());
            link.Run();
            SCOPED_TRACE(testing::Message() << "flip " << r.flip << " drop " << r.drop << " seed " << seed);
            ASSERT_TRUE(link.a.finish.has_value());
            ASSERT_TRUE(link.b.finish.has_value());
            if (r.mustSucceed) {
                EXPECT_EQ(*link.b.finish, 0);
                EXPECT_GT(link.b.rec->TotalErrors + link.a.rec->TotalErrors, 0) << "the noise was felt";
            }
            if (*link.b.finish == 0 && link.b.Count(lfReceiveOk) == 1) {
                EXPECT_TRUE(Holds(batch.dst.File("n.bin"), bytes));
            }
        }
    }
}

}  // namespace

namespace {

// A sender played by the test: the frames of one file, put on the
// receiver's line piece by piece.
struct ScriptedSender {
    Scripted s;
    zmodem::Escaper esc;

    void File(const std::string& name, const std::string& bytes, time_t date, uint8_t option = zfoWriteNewerLonger) {
        std::vector<uint8_t> line;
        zmodem::AppendBinaryHeader(line, zmodem::FlagsHeader(zmodem::ZFILE, 0, option), true, esc);
        std::string info = name + '\0' + std::to_string(bytes.size()) + " " + OctalText(date) + '\0';
        zmodem::AppendSubpacket(line, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zmodem::ZCRCW,
                                true, esc);
        Put(line);
    }
    // ZDATA at `pos`, then the bytes in subpackets of `size` (ZCRCE on the last when `last`).
    void Data(const std::string& bytes, size_t pos, size_t size, bool last) {
        std::vector<uint8_t> line;
        zmodem::AppendBinaryHeader(line, zmodem::PositionHeader(zmodem::ZDATA, static_cast<uint32_t>(pos)), true, esc);
        for (size_t at = 0; at < bytes.size(); at += size) {
            size_t n = std::min(size, bytes.size() - at);
            bool end = last && at + n == bytes.size();
            zmodem::AppendSubpacket(line, reinterpret_cast<const uint8_t*>(bytes.data() + at), n,
                                    end ? zmodem::ZCRCE : zmodem::ZCRCG, true, esc);
        }
        Put(line);
    }
    void Eof(size_t pos) {
        std::vector<uint8_t> line;
        zmodem::AppendBinaryHeader(line, zmodem::PositionHeader(zmodem::ZEOF, static_cast<uint32_t>(pos)), true, esc);
        Put(line);
    }
    void Put(const std::vector<uint8_t>& line) {
        for (size_t at = 0; at < line.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, line.size() - at);
            s.side.line->Receive(std::vector<uint8_t>(line.begin() + at, line.begin() + at + n));
            s.Pump();
        }
    }
    std::vector<uint8_t> Types() {
        std::vector<uint8_t> types;
        for (const Frame& f : s.NewFrames()) types.push_back(f.type);
        return types;
    }
    // True when the side's line, from what the test last looked at, holds
    // the cancel sequence.
    bool CancelledSince(size_t from) const {
        return s.side.line->Written().find(std::string(8, '\x18') + std::string(8, '\b'), from) != std::string::npos;
    }
};

}  // namespace

// A sender may use 8192-byte subpackets whatever the receiver's own block
// size: a receiver without 8K takes them at once, with no ZRPOS to ask again.
TEST(ZmodemScripted, ReceiverWithout8KTakes8KSubpackets) {
    TempDir dir;
    std::string bytes = RandomBytes(100'000, 16);
    ScriptedSender p;
    ASSERT_FALSE(p.s.side.Z().Use8K);
    p.s.side.StartReceive(dir.Path());
    p.s.Pump();
    EXPECT_EQ(p.Types(), std::vector<uint8_t>{zmodem::ZRINIT});
    p.File("big.bin", bytes, 1'600'000'000);
    EXPECT_EQ(p.Types(), std::vector<uint8_t>{zmodem::ZRPOS});
    p.Data(bytes, 0, 8192, true);
    p.Eof(bytes.size());
    EXPECT_EQ(p.Types(), std::vector<uint8_t>{zmodem::ZRINIT});
    EXPECT_EQ(p.s.side.rec->TotalErrors, 0);
    EXPECT_TRUE(Holds(dir.File("big.bin"), bytes));
    EXPECT_EQ(Mtime(dir.File("big.bin")), 1'600'000'000);
}

// A file the receiver cannot create is skipped (ZSKIP, its error reported)
// and the batch goes on; a write that fails mid-file (a full disk) ends the
// receive and sends the cancel sequence, so the sender stops at once.
TEST(ZmodemScripted, ReceiverSkipsWhatItCannotCreateAndCancelsOnAFullDisk) {
    TempDir dir;
    mkdir(dir.File("taken.bin").c_str(), 0755);  // a directory: no file of that name can be made
    std::string bytes = RandomBytes(300'000, 17);
    ScriptedSender p;
    p.s.side.StartReceive(dir.Path());
    p.s.Pump();
    p.Types();
    p.File("taken.bin", "xyz", 1'600'000'000, zfoWriteClobber);
    EXPECT_EQ(p.Types(), std::vector<uint8_t>{zmodem::ZSKIP});
    EXPECT_EQ(p.s.side.Count(lfReceiveSkip), 1);
    EXPECT_FALSE(p.s.side.finish.has_value());

    p.File("next.bin", bytes, 1'600'000'000);
    EXPECT_EQ(p.Types(), std::vector<uint8_t>{zmodem::ZRPOS});
    size_t before = p.s.side.line->Written().size();
    {
        FileSizeLimit full(100'000);
        p.Data(bytes, 0, 1024, true);
    }
    EXPECT_TRUE(p.CancelledSince(before));
    ASSERT_TRUE(p.s.side.finish.has_value());
    EXPECT_LT(*p.s.side.finish, 0);
    EXPECT_EQ(p.s.side.Count(lfReceiveFail), 1);
    EXPECT_LE(ReadFile(dir.File("next.bin")).size(), 100'000u);
}

// A file the sender cannot open ends the send with its error, and the
// receiver is told by the cancel sequence instead of waiting for a ZFILE.
TEST(ZmodemScripted, SenderCancelsWhenItCannotOpenTheFile) {
    TempDir dir;
    ScriptedSender p;
    p.s.side.StartSend({dir.File("missing.bin")});
    p.s.Pump();
    size_t before = p.s.side.line->Written().size();
    p.s.Hex(Zrinit(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32, 0));
    EXPECT_TRUE(p.CancelledSince(before));
    EXPECT_EQ(p.s.side.finish, ecFileNotFound);
    EXPECT_EQ(p.s.side.Count(lfTransmitFail), 1);
}
