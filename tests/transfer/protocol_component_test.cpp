// The protocol component over two ports on looped fake lines, with the
// dispatchers' threads running; the test thread owns the components' windows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ports/serial/com_port.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_engines.h"
#include "transfer/ascii.h"
#include "transfer/zmodem.h"
#include "transfer_rig.h"
#include "tests/support/pump.h"

namespace {

bool PumpUntil(const std::function<bool()>& done) { return test_support::PumpUntil(done, std::chrono::seconds(30)); }

struct Station : FakeLineStation {
    std::vector<int> logs;
    std::vector<int> statuses;

    explicit Station(int com) : FakeLineStation(com) {
        protocol.OnProtocolLog = [this](TZidiCustomProtocol*, uint16_t code) { logs.push_back(code); };
        protocol.OnProtocolStatus = [this](TZidiCustomProtocol*, uint16_t o) { statuses.push_back(o); };
    }
};

using Pair = StationPair<Station>;

// Sends what `mask` matches from a into b's `dir`, the receiver started first,
// and pumps until both have ended.
bool SendMaskInto(Pair& p, const std::string& mask, const std::string& dir) {
    p.a.protocol.SetFileMask(mask);
    p.b.protocol.SetDestinationDirectory(dir);
    p.b.protocol.StartReceive();
    p.a.protocol.StartTransmit();
    return PumpUntil([&] { return p.a.finish && p.b.finish; });
}

TEST(ProtocolComponent, SendsTheFirstMaskMatchAndReceivesByName) {
    TempDir dir;
    std::string data = RandomBytes(4000, 8);
    WriteFile(dir.File("one.dat"), data);
    WriteFile(dir.File("two.txt"), "other");
    Pair p;
    p.a.protocol.SetProtocolType(ptXmodem1K);
    p.b.protocol.SetProtocolType(ptXmodem1K);
    p.a.protocol.SetFileMask(dir.File("*.dat"));
    p.b.protocol.SetDestinationDirectory(dir.Path());
    p.b.protocol.SetFileName("got.dat");
    EXPECT_EQ(p.b.protocol.FileName(), dir.File("got.dat"));
    p.a.protocol.StartTransmit();
    p.b.protocol.StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish && p.b.finish; }));
    EXPECT_EQ(p.a.finish, 0);
    EXPECT_EQ(p.b.finish, 0);
    EXPECT_EQ(ReadFile(dir.File("got.dat")), Padded(data, 1024));
    EXPECT_EQ(p.a.logs, (std::vector<int>{lfTransmitStart, lfTransmitOk}));
    EXPECT_EQ(p.b.logs, (std::vector<int>{lfReceiveStart, lfReceiveOk}));
    EXPECT_EQ(p.a.statuses.front(), 1);
    EXPECT_EQ(p.a.statuses.back(), 2);
    EXPECT_FALSE(p.a.protocol.InProgress());
}

TEST(ProtocolComponent, NoMatchAndRefusedFileEndWithTheirErrors) {
    TempDir dir;
    Pair p;
    p.a.protocol.SetProtocolType(ptXmodem);
    p.a.protocol.SetFileMask(dir.File("*.none"));
    p.a.protocol.StartTransmit();
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish.has_value(); }));
    EXPECT_EQ(p.a.finish, ecNoMatchingFiles);

    std::string offered;
    p.b.protocol.SetProtocolType(ptXmodemCRC);
    p.b.protocol.SetFileName(dir.File("x.bin"));
    p.b.protocol.OnProtocolAccept = [&](TZidiCustomProtocol*, bool& accept, std::string& name) {
        offered = name;
        accept = false;
        name = "changed";
    };
    p.b.protocol.StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return p.b.finish.has_value(); }));
    EXPECT_EQ(p.b.finish, ecFileRejected);
    EXPECT_EQ(offered, dir.File("x.bin"));
    EXPECT_EQ(p.b.protocol.FileName(), dir.File("x.bin"));
}

// The receiver cancels mid-way: it ends with the cancel, and the sender,
// hearing the cancel, ends promptly with a failure (not at a time-out).
TEST(ProtocolComponent, CancelEndsARunningTransfer) {
    for (TProtocolType type : {ptXmodemCRC, ptZmodem}) {
        SCOPED_TRACE(type);
        TempDir dir;
        WriteFile(dir.File("big"), RandomBytes(400000, 4));
        Pair p;
        p.SetUpFile(type, dir.File("big"), dir.File("out"));
        p.b.protocol.SetDestinationDirectory(dir.Path() + "/in");
        mkdir((dir.Path() + "/in").c_str(), 0700);
        p.b.protocol.StartReceive();
        p.a.protocol.StartTransmit();
        // Under way: status reports come (the counts are read under the
        // record's lock, which a step waiting for this thread holds).
        ASSERT_TRUE(PumpUntil([&] { return p.b.statuses.size() > 3; }));
        p.b.protocol.CancelProtocol();
        ASSERT_TRUE(PumpUntil([&] { return p.a.finish && p.b.finish; }));
        EXPECT_EQ(p.b.finish, ecCancelRequested);
        EXPECT_NE(p.a.finish, 0);
    }
}

// A handler that cancels on every status: inside a status report the status
// is due, so the cancel's own report calls the handler again; that nested
// cancel is the same one and returns at once (unguarded, a cancel from the
// handler could recurse until the stack ran out).
TEST(ProtocolComponent, CancelFromTheStatusHandlerIsTakenOnce) {
    TempDir src, dst;
    WriteFile(src.File("big.bin"), RandomBytes(400000, 5));
    Pair p;
    p.SetUpFile(ptXmodemCRC, src.File("big.bin"), dst.File("big.bin"));
    int depth = 0, deepest = 0, calls = 0, before = 0;
    bool cancelNow = false;
    p.b.protocol.OnProtocolStatus = [&](TZidiCustomProtocol* sender, uint16_t) {
        if (!cancelNow) {
            ++before;
            return;
        }
        ++calls;
        deepest = std::max(deepest, ++depth);
        if (depth < 50) sender->CancelProtocol();  // the bound only keeps a regression from overflowing
        --depth;
    };
    p.a.protocol.StartTransmit();
    p.b.protocol.StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return before > 0; }));
    cancelNow = true;  // the next status report cancels
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish && p.b.finish; }));
    EXPECT_GE(calls, 1);
    EXPECT_EQ(deepest, 2);  // the handler, and the cancel's own report once
    EXPECT_EQ(p.b.finish, ecCancelRequested);
    EXPECT_NE(p.a.finish, 0);
}

// ZMODEM is in the component's table: choosing it applies the kept options
// to the engine, and a file moves through the component (8K subpackets to a
// receiver that takes 1K: the sender shortens its blocks and grows them again).
TEST(ProtocolComponent, ZmodemTakesTheKeptOptionsAndMovesFiles) {
    TempDir src, dst;
    const std::string data = RandomBytes(70'000, 4);
    WriteFile(src.File("z.bin"), data);
    Pair p(32768);  // room for 8K subpackets escaped
    p.a.protocol.SetZmodem8K(true);
    p.a.protocol.SetZmodemRecover(true);
    p.b.protocol.SetZmodemSkipNoFile(true);
    p.b.protocol.SetZmodemFileOption(zfoWriteClobber);
    p.b.protocol.SetZmodemOptionOverride(true);
    p.a.protocol.SetProtocolType(ptZmodem);
    p.b.protocol.SetProtocolType(ptZmodem);
    const ZmodemPart* za = ZmodemPartOf(p.a.protocol.Record());
    const ZmodemPart* zb = ZmodemPartOf(p.b.protocol.Record());
    ASSERT_NE(za, nullptr);
    ASSERT_NE(zb, nullptr);
    EXPECT_TRUE(za->Use8K);
    EXPECT_TRUE(za->Recover);
    EXPECT_EQ(zb->FileMgmtOption, kZmodemSkipNoFile | zfoWriteClobber);
    EXPECT_TRUE(zb->OptionOverride);

    p.b.protocol.SetZmodemSkipNoFile(false);  // a new file may arrive
    ASSERT_TRUE(SendMaskInto(p, src.File("*.bin"), dst.Path()));
    EXPECT_EQ(p.a.finish, 0);
    EXPECT_EQ(p.b.finish, 0);
    EXPECT_TRUE(ReadFile(dst.File("z.bin")) == data);
}

// A G sender that a "C" took out of streaming starts the next batch as G again.
TEST(ProtocolComponent, YmodemBatchThroughTheComponentAndGAgainAtTheNextStart) {
    TempDir src, dst;
    const std::string data = RandomBytes(9000, 6);
    WriteFile(src.File("y.bin"), data);
    Pair p;
    p.a.protocol.SetProtocolType(ptYmodemG);
    p.b.protocol.SetProtocolType(ptYmodem);
    ASSERT_TRUE(SendMaskInto(p, src.File("*.bin"), dst.Path()));
    EXPECT_EQ(p.a.finish, 0);
    EXPECT_EQ(p.b.finish, 0);
    EXPECT_EQ(ReadFile(dst.File("y.bin")), data);
    EXPECT_EQ(p.a.protocol.Record().ProtocolType, ptYmodem);

    p.a.finish.reset();
    p.a.protocol.StartTransmit();
    EXPECT_EQ(p.a.protocol.Record().ProtocolType, ptYmodemG);
    EXPECT_TRUE(p.a.protocol.Record().Xm.GMode);
    p.a.protocol.CancelProtocol();
    ASSERT_TRUE(PumpUntil([&] { return p.a.finish.has_value(); }));
    EXPECT_EQ(p.a.finish, ecCancelRequested);
}

TEST(ProtocolComponent, AsciiTakesTheKeptOptions) {
    TZidiProtocol protocol;
    protocol.SetAsciiCharDelay(10);
    protocol.SetAsciiLineDelay(120);
    protocol.SetAsciiEOLChar('\n');
    protocol.SetAsciiCRTranslation(aetStrip);
    protocol.SetAsciiLFTranslation(aetAddCRBefore);
    protocol.SetAsciiEOFTimeout(18);
    protocol.SetProtocolType(ptAscii);
    const AsciiPart* a = AsciiPartOf(protocol.Record());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->CharDelayMs, 10);
    EXPECT_EQ(a->LineDelayTicks, 3);
    EXPECT_EQ(a->EOLChar, '\n');
    EXPECT_EQ(a->CRTranslation, aetStrip);
    EXPECT_EQ(a->LFTranslation, aetAddCRBefore);
    EXPECT_EQ(protocol.Record().ReceiveTimeout, 18);
    protocol.SetAsciiCharDelay(0);  // applied at once while the type holds
    EXPECT_EQ(a->CharDelayMs, 0);
    protocol.SetProtocolType(ptXmodem);
    EXPECT_EQ(AsciiPartOf(protocol.Record()), nullptr);
}

// The end of a transfer is reported before its last step is over: a change of
// type made at once (the next transfer starting) must not free the engine's
// part under that step.
TEST(ProtocolComponent, ATypeChangeWaitsForTheLastStepOfTheTransfer) {
    TZidiCustomProtocol protocol;
    protocol.SetProtocolType(ptZmodem);
    ProtocolRecord& rec = protocol.Record();
    ASSERT_NE(ZmodemPartOf(rec), nullptr);
    bool partKept = true;
    std::thread step([&] {
        std::unique_lock stepRuns(rec.Lock);
        std::thread change([&] { protocol.SetProtocolType(ptXmodem); });
        // The step's tail: the part must stay while it runs.
        for (int i = 0; i < 200 && partKept; ++i) {
            partKept = ZmodemPartOf(rec) != nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stepRuns.unlock();
        change.join();
    });
    step.join();
    EXPECT_TRUE(partKept);
    EXPECT_EQ(protocol.ProtocolType(), ptXmodem);
}

TEST(ProtocolComponent, StartWithoutPortAndUnbuiltEngineRaise) {
    TZidiProtocol protocol;
    protocol.StartTransmit();  // no type: nothing happens
    protocol.SetProtocolType(ptXmodem);
    EXPECT_THROW(protocol.StartTransmit(), EPortNotAssigned);
    const ProtocolEngine* bplus = FindProtocolEngine(ptBPlus);
    if (bplus == nullptr) {
        EXPECT_THROW(protocol.SetProtocolType(ptBPlus), EZIDIException);
        EXPECT_EQ(protocol.ProtocolType(), ptXmodem);
    }
}

TEST(ProtocolComponent, KeptOptionsAndSetterRules) {
    TZidiProtocol protocol;
    protocol.SetKermitMaxWindows(40);
    EXPECT_EQ(protocol.KermitMaxWindows(), 27);
    protocol.SetKermitMaxWindows(1);
    EXPECT_EQ(protocol.KermitMaxWindows(), 0);
    protocol.SetKermitMaxLen(2000);
    EXPECT_EQ(protocol.KermitMaxLen(), 1024);
    protocol.SetZmodemFileOption(zfoWriteClobber);
    protocol.SetZmodemFileOption(zfoWriteCrc);
    EXPECT_EQ(protocol.ZmodemFileOption(), zfoWriteClobber);
    EXPECT_EQ(protocol.StatusMessage(24), "");
    EXPECT_EQ(protocol.StatusMessage(13), "Cancel requested");

    protocol.SetXYmodemBlockWait(40);
    protocol.SetProtocolType(ptXmodem);
    EXPECT_EQ(protocol.Record().Xm.XYmodemBlockWait, 40);
    protocol.SetBlockCheckMethod(bcmCrc16);
    EXPECT_EQ(protocol.ProtocolType(), ptXmodemCRC);
    protocol.SetBlockCheckMethod(bcmChecksum);
    EXPECT_EQ(protocol.ProtocolType(), ptXmodem);
    EXPECT_EQ(protocol.Record().Xm.XYmodemBlockWait, 40);

    protocol.SetAbortNoCarrier(true);
    protocol.SetHonorDirectory(true);
    EXPECT_EQ(protocol.Record().Options, apAbortNoCarrier | apHonorDirectory);
    protocol.SetAbortNoCarrier(false);
    EXPECT_EQ(protocol.Record().Options, apHonorDirectory);
    protocol.SetFileMask(std::string(300, 'm'));
    EXPECT_EQ(protocol.FileMask().size(), 255u);
    protocol.SetActualBPS(9600);
    EXPECT_EQ(protocol.ActualBPS(), 9600);
    EXPECT_EQ(protocol.FinishWait(), 0);  // the block engine's own default
}

}  // namespace
