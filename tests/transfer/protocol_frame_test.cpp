#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "tests/support/window_thread.h"
#include "transfer_rig.h"

namespace {

TEST(ProtocolHelpers, OctalTextAndValue) {
    EXPECT_EQ(OctalText(493), "000000000755");
    EXPECT_EQ(OctalText(0), "000000000000");
    EXPECT_EQ(OctalText(1700000000), "014524770400");
    struct Case {
        const char* text;
        uint64_t value;
    };
    const Case cases[] = {
        {" 0000755 ", 493},        {"8", 0},      {"", 0},  {"0", 0},   {"   ", 0}, {"75x", 0},
        {"15307254114", 015307254114},  // 11 digits: a date after 2004
        {"014524770400", 1700000000},  {"\t777\r\n", 511}, {"1234567012345670123456", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(OctalValue(c.text), c.value) << '"' << c.text << '"';
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 30, uint64_t{4102444800}}) {
        EXPECT_EQ(OctalValue(OctalText(v)), v);
    }
}

// Dates on the wire are UTC seconds whatever the local zone: a file's
// modification time reaches the record unchanged.
TEST(ProtocolHelpers, DatesAreUtcSecondsAwayFromUtc) {
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    TempDir dir;
    WriteFile(dir.File("f"), "x");
    struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimes(dir.File("f").c_str(), times), 0);
    platform::ManualClock clock;
    TransferSide s;
    s.rec->PathName = dir.File("f");
    ReadPrepare(*s.rec);
    EXPECT_EQ(FileDateToUnix(s.rec->FileDate), 1700000000);
    EXPECT_EQ(OctalText(FileDateToUnix(s.rec->FileDate)), "014524770400");
    ReadFinish(*s.rec);
    EXPECT_EQ(UnixToFileDate(-5), 0);
    EXPECT_NEAR(static_cast<double>(UnixNow()), static_cast<double>(time(nullptr)), 2);
    unsetenv("TZ");
    tzset();
}

TEST(ProtocolHelpers, CpsAndEstimates) {
    ProtocolRecord rec;
    struct Case {
        int32_t cps, blockLen, overhead, turnDelay;
        int64_t bytes, seconds;
    };
    const Case cases[] = {
        {960, 128, 5, 1000, 0, 0},           // nothing to send
        {960, 128, 5, 1000, 96000, 914},     // turnaround dominates short blocks
        {960, 1024, 5, 0, 96000, 101},       // streaming
        {0, 1024, 5, 0, 96000, 0},           // no rate known
        {11520, 1024, 5, 1000, 1000000, 1000000 / (11520 * (102400 / 12549) / 100)},
    };
    for (const auto& c : cases) {
        rec.ActualCPS = c.cps;
        rec.BlockLen = c.blockLen;
        rec.Overhead = c.overhead;
        rec.TurnDelay = c.turnDelay;
        EXPECT_EQ(ProtocolEstimateSeconds(rec, c.bytes), c.seconds) << c.cps << " " << c.blockLen;
    }
    ProtocolSetCPS(rec, 9600);
    EXPECT_EQ(rec.ActualCPS, 960);
    rec.BytesTransferred = 5000;
    rec.FileSize = 8000;
    EXPECT_EQ(ProtocolActualBytes(rec), 5000);
    EXPECT_EQ(ProtocolBytesLeft(rec), 3000);
}

TEST(ProtocolHelpers, StatusTexts) {
    EXPECT_EQ(ProtocolStatusText(0), "OK");
    EXPECT_EQ(ProtocolStatusText(7), "File skipped ");
    EXPECT_EQ(ProtocolStatusText(11), "Duplicate block received and ignored ");
    EXPECT_EQ(ProtocolStatusText(23), "B+ host is resuming");
    EXPECT_EQ(ProtocolStatusText(24), "");
}

TEST(ProtocolHelpers, StatusMapsToErrorAtTheEnd) {
    const std::pair<int, int> cases[] = {{3, ecFileRejected}, {7, ecCantWriteFile}, {8, ecTimeout},
                                         {12, ecProtocolError}, {13, ecCancelRequested},
                                         {16, ecSequenceError}, {17, ecAbortNoCarrier}, {0, 0}, {14, 0}, {9, 0}};
    for (auto [status, error] : cases) EXPECT_EQ(ProtocolStatusError(status), error) << status;
}

TEST(ProtocolHelpers, MaskSearch) {
    TempDir dir;
    for (const char* name : {"b.TXT", "a.txt", "noext", "c.bin"}) WriteFile(dir.File(name), "x");
    mkdir(dir.File("sub.txt").c_str(), 0755);
    platform::ManualClock clock;
    TransferSide s;
    auto all = [&](const std::string& mask) {
        s.rec->SearchMask = mask;
        s.rec->FindFirst = true;
        s.errors.clear();
        std::vector<std::string> names;
        std::string name;
        while (ProtocolNextFileByMask(*s.rec, name)) names.push_back(name);
        return names;
    };
    std::string d = dir.Path();
    EXPECT_EQ(all(d + "/*.txt"), (std::vector<std::string>{d + "/a.txt", d + "/b.TXT"}));
    EXPECT_EQ(all(d + "/*.*").size(), 4u);  // names without a dot too, never directories
    EXPECT_EQ(all(d + "\\*.bin"), (std::vector<std::string>{d + "\\c.bin"}));
    EXPECT_TRUE(all(d + "/*.zip").empty());
    EXPECT_EQ(s.errors, (std::vector<int>{ecNoMatchingFiles}));
    EXPECT_TRUE(all(d + "/missing/*.*").empty());
    EXPECT_EQ(s.errors, (std::vector<int>{ecDirNotFound}));
    EXPECT_TRUE(all("").empty());
    EXPECT_EQ(s.errors, (std::vector<int>{ecNoSearchMask}));
    ASSERT_EQ(chdir(d.c_str()), 0);
    EXPECT_EQ(all("*.bin"), (std::vector<std::string>{"c.bin"}));
    ASSERT_EQ(chdir("/"), 0);
}

TEST(ProtocolHelpers, ReceiveNames) {
    ProtocolRecord rec;
    rec.DestDir = "/in";
    ProtocolSetReceiveName(rec, "report.txt");
    EXPECT_EQ(rec.PathName, "/in/report.txt");
    ProtocolSetReceiveName(rec, "/tmp/x/report.txt");
    EXPECT_EQ(rec.PathName, "/tmp/x/report.txt");  // the user's own path is used as given
    rec.DestDir.clear();
    ProtocolSetReceiveName(rec, "report.txt");
    EXPECT_EQ(rec.PathName, "report.txt");
}

// Names from the peer stay under the destination directory.
TEST(ProtocolHelpers, PeerNamesStayUnderTheDestination) {
    struct Case {
        const char* name;
        bool honor;
        const char* result;  // nullptr: refused
    };
    const Case cases[] = {
        {"report.txt", false, "/in/report.txt"},      {"sub/dir/r.txt", false, "/in/r.txt"},
        {"sub/dir/r.txt", true, "/in/sub/dir/r.txt"}, {"sub\\r.txt", true, "/in/sub/r.txt"},
        {"./a//b.txt", true, "/in/a/b.txt"},          {"/etc/passwd", false, nullptr},
        {"/etc/passwd", true, nullptr},               {"../up.txt", false, nullptr},
        {"a/../../up.txt", true, nullptr},            {"C:\\x.txt", false, nullptr},
        {"", false, nullptr},                         {"dir/", true, "/in/dir"},
    };
    for (const auto& c : cases) {
        std::string out;
        bool ok = ProtocolResolvePeerName("/in", c.name, c.honor, out);
        EXPECT_EQ(ok, c.result != nullptr) << c.name;
        if (c.result) {
            EXPECT_EQ(out, c.result) << c.name;
        }
    }
}

// The name a batch sender puts on the wire: "\" is a separator for every
// protocol (Kermit's peers would keep it as part of the name), and only the
// protocols that lower-case names do so.
TEST(ProtocolHelpers, WireNamesOfTheBatchProtocols) {
    struct Case {
        const char* path;
        bool includeDirectory;
        bool lowerCase;
        const char* wire;
    };
    const Case cases[] = {
        {"/out/Report.TXT", false, false, "Report.TXT"},
        {"/out/Report.TXT", false, true, "report.txt"},
        {"/out/Report.TXT", true, false, "/out/Report.TXT"},
        {"C:\\DATA\\Report.TXT", false, false, "Report.TXT"},
        {"C:\\DATA\\Report.TXT", true, false, "C:/DATA/Report.TXT"},
        {"C:\\DATA\\Report.TXT", true, true, "c:/data/report.txt"},
        {"sub\\a/b.txt", false, false, "b.txt"},
        {"bare.txt", false, false, "bare.txt"},
        {"dir/", false, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WireFileName(c.path, c.includeDirectory, c.lowerCase), c.wire)
            << c.path << " " << c.includeDirectory << c.lowerCase;
    }
}

// Reading at every position gives the true bytes of the last block, the end
// of file flag, and Ctrl-Z after the end; a resend from earlier reloads.
TEST(ProtocolFiles, ReadBlockAcrossTheBuffer) {
    platform::ManualClock clock;
    for (size_t size : {0, 1, 127, 128, 129, 8191, 8192, 8193, 20000}) {
        for (int32_t blockLen : {128, 1024}) {
            TempDir dir;
            std::string data = RandomBytes(size, static_cast<uint32_t>(size));
            WriteFile(dir.File("f"), data);
            TransferSide s;
            s.rec->PathName = dir.File("f");
            ReadPrepare(*s.rec);
            ASSERT_TRUE(s.rec->FileOpen);
            std::string got;
            std::vector<uint8_t> block(blockLen);
            for (int64_t pos = 0;; pos += blockLen) {
                s.rec->FilePos = pos;
                int32_t count = blockLen;
                bool eof = ReadBlock(*s.rec, block.data(), count);
                got.append(reinterpret_cast<char*>(block.data()), count);
                if (count > 0 && count < blockLen) {
                    EXPECT_TRUE(eof);
                    EXPECT_EQ(block[count], 0x1A);
                }
                if (eof) break;
            }
            EXPECT_EQ(got, data) << size << "/" << blockLen;
            if (size > 300) {
                s.rec->FilePos = 128;
                int32_t count = 128;
                ReadBlock(*s.rec, block.data(), count);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), 128), data.substr(128, 128));
            }
            ReadFinish(*s.rec);
            EXPECT_FALSE(s.rec->FileOpen);
        }
    }
}

// A block that grows again near the end of the file (a streaming sender
// after a resend with shorter blocks) stops at the end: the buffer's padding
// after it is never taken for file bytes.
TEST(ProtocolFiles, ReadBlockGrowingNearTheEndStopsAtIt) {
    platform::ManualClock clock;
    TempDir dir;
    const std::string data = RandomBytes(70'000, 9);
    WriteFile(dir.File("f"), data);
    TransferSide s;
    s.rec->PathName = dir.File("f");
    ReadPrepare(*s.rec);
    std::vector<uint8_t> block(8192);
    struct Step {
        int64_t pos;
        int32_t len, expected;
        bool eof;
    };
    for (Step step : {Step{65536, 8192, 4464, true}, Step{65536, 1024, 1024, false}, Step{68608, 1024, 1024, false},
                      Step{69632, 8192, 368, true}, Step{69632, 1024, 368, true}}) {
        s.rec->FilePos = step.pos;
        int32_t count = step.len;
        EXPECT_EQ(ReadBlock(*s.rec, block.data(), count), step.eof) << step.pos << "/" << step.len;
        ASSERT_EQ(count, step.expected) << step.pos << "/" << step.len;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), count), data.substr(step.pos, count));
    }
    ReadFinish(*s.rec);
}

// A side whose file "out" in a fresh directory has been prepared for writing.
struct WritingSide {
    WritingSide() {
        s.rec->PathName = dir.File("out");
        WritePrepare(*s.rec);
    }
    platform::ManualClock clock;
    TempDir dir;
    TransferSide s;
};

TEST(ProtocolFiles, WriteBlockWithStepBackAndFinish) {
    WritingSide writing;
    TransferSide& s = writing.s;
    TempDir& dir = writing.dir;
    ASSERT_TRUE(s.rec->FileOpen);
    EXPECT_TRUE(s.rec->WorkFileCreated);
    std::string expected;
    auto put = [&](int64_t pos, const std::string& bytes) {
        s.rec->FilePos = pos;
        ASSERT_FALSE(WriteBlock(*s.rec, reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int32_t>(bytes.size())));
        s.rec->FilePos = pos + static_cast<int64_t>(bytes.size());
        expected.resize(std::max(expected.size(), static_cast<size_t>(pos)));
        expected.replace(pos, bytes.size(), bytes);
        expected.resize(pos + bytes.size());
    };
    for (int i = 0; i < 20; ++i) put(i * 1024, RandomBytes(1024, i));
    put(9000, RandomBytes(1024, 77));  // a resend from an earlier position
    put(10024, RandomBytes(12000, 78));
    WriteFinish(*s.rec);
    EXPECT_FALSE(s.rec->FileOpen);
    EXPECT_EQ(ReadFile(dir.File("out")), expected);
    EXPECT_EQ(s.rec->FileSize, static_cast<int64_t>(expected.size()));
    s.rec->FilePos = 0;
    EXPECT_TRUE(WriteBlock(*s.rec, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(s.errors.back(), ecNotOpen);
}

// Received data is written in large pieces: blocks of engine sizes that run
// across several pieces, with resends that step back over a piece already
// written and into the one still held, all reach the file once finished.
TEST(ProtocolFiles, WriteBlockAcrossPiecesWithResends) {
    WritingSide writing;
    TransferSide& s = writing.s;
    TempDir& dir = writing.dir;
    ASSERT_TRUE(s.rec->FileOpen);
    const int64_t piece = kWriteBufferSize;
    std::string expected;
    auto put = [&](int64_t pos, int32_t len, uint32_t seed) {
        std::string bytes = RandomBytes(len, seed);
        s.rec->FilePos = pos;
        ASSERT_FALSE(WriteBlock(*s.rec, reinterpret_cast<const uint8_t*>(bytes.data()), len)) << pos;
        s.rec->FilePos = pos + len;
        expected.resize(pos);
        expected += bytes;
    };
    int64_t pos = 0;
    for (uint32_t i = 0; pos < 3 * piece + 500; ++i) {
        put(pos, i % 3 == 0 ? 8192 : 1024, i);
        pos += i % 3 == 0 ? 8192 : 1024;
    }
    put(piece - 3000, 1024, 90);          // back over a piece already written
    put(piece - 1976, 20000, 91);         // then on across the next boundary
    put(piece + 18024 - 100, 100, 92);    // a resend inside the piece still held
    put(piece + 18024, piece + 10, 93);   // larger than a piece: written at once
    put(2 * piece + 18034, piece, 94);    // on past everything written before
    WriteFinish(*s.rec);
    EXPECT_TRUE(s.errors.empty());
    const std::string written = ReadFile(dir.File("out"));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "first difference at "
                                     << std::mismatch(written.begin(), written.end(), expected.begin()).first -
                                            written.begin();
    EXPECT_EQ(s.rec->FileSize, static_cast<int64_t>(expected.size()));
}

// The I/O result a transfer reports for a system error: the file operations'
// table, but a read-only file system or busy program file is "access denied"
// and an unknown error the transfers' 100.
TEST(ProtocolFiles, SystemErrorNumbers) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
        {EPERM, 5},    {EROFS, 5},   {EISDIR, 5},       {EEXIST, 5}, {ETXTBSY, 5}, {ENOMEM, 8},
        {ENOSPC, 101}, {EFBIG, 101}, {EDQUOT, 101},     {EBADF, 100}, {EIO, 100},  {0, 100},
    };
    for (const auto& [err, number] : cases) EXPECT_EQ(SystemErrorNumber(err), number) << err;
}

// A device that takes no bytes: the failure is reported as a full disk, from
// the block whose write reached the device or, for bytes still held, from the
// finish, so no engine reports a file as received that was not written.
TEST(ProtocolFiles, WriteErrorsReachTheEngine) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    platform::ManualClock clock;
    struct Case {
        int32_t blocks;     // 1024-byte blocks written
        bool failsInBlock;  // the error comes from WriteBlock, else from WriteFinish
    };
    const int32_t perPiece = static_cast<int32_t>(kWriteBufferSize / 1024);
    for (const Case& c : {Case{1, false}, Case{perPiece, false}, Case{perPiece + 1, true}}) {
        TransferSide s;
        s.rec->WriteFailAction = wfWriteAnyway;
        s.rec->PathName = "/dev/full";
        WritePrepare(*s.rec);
        ASSERT_TRUE(s.rec->FileOpen);
        const std::string block = RandomBytes(1024, 5);
        bool failed = false;
        for (int32_t i = 0; i < c.blocks && !failed; ++i) {
            s.rec->FilePos = int64_t{i} * 1024;
            failed = WriteBlock(*s.rec, reinterpret_cast<const uint8_t*>(block.data()), 1024);
            if (!failed) s.rec->FilePos += 1024;
        }
        EXPECT_EQ(failed, c.failsInBlock) << c.blocks;
        EXPECT_EQ(s.rec->ProtocolError != 0, c.failsInBlock) << c.blocks;
        WriteFinish(*s.rec);
        EXPECT_FALSE(s.rec->FileOpen);
        EXPECT_EQ(s.rec->ProtocolError, -101) << c.blocks;
    }
}

TEST(ProtocolFiles, WritePrepareByWriteFailAction) {
    platform::ManualClock clock;
    struct Case {
        TWriteFailAction action;
        bool exists;
        const char* writtenAs;  // nullptr: refused
    };
    const Case cases[] = {{wfWriteRename, true, "$EPORT.TXT"}, {wfWriteRename, false, "REPORT.TXT"},
                          {wfWriteAnyway, true, "REPORT.TXT"}, {wfWriteNone, true, "REPORT.TXT"},
                          {wfWriteFail, true, nullptr},        {wfWriteFail, false, "REPORT.TXT"}};
    for (const auto& c : cases) {
        TempDir dir;
        if (c.exists) WriteFile(dir.File("REPORT.TXT"), "old");
        TransferSide s;
        s.rec->WriteFailAction = c.action;
        s.rec->PathName = dir.File("REPORT.TXT");
        WritePrepare(*s.rec);
        EXPECT_EQ(s.rec->FileOpen, c.writtenAs != nullptr);
        EXPECT_EQ(s.rec->WorkFileCreated, c.writtenAs != nullptr);
        if (c.writtenAs) {
            EXPECT_EQ(s.rec->PathName, dir.File(c.writtenAs));
            WriteFinish(*s.rec);
        } else {
            EXPECT_EQ(s.rec->ProtocolStatus, psCantWriteFile);
        }
        if (c.exists && c.action == wfWriteRename) {
            EXPECT_EQ(ReadFile(dir.File("REPORT.TXT")), "old");
        }
    }
}

// A receive into a file that cannot be created leaves the user's file alone
// and says the transfer did not create it.
TEST(ProtocolFiles, FailedCreateIsNotOursToDelete) {
    platform::ManualClock clock;
    TempDir dir;
    mkdir(dir.File("mine").c_str(), 0755);
    WriteFile(dir.File("mine/precious"), "precious");
    TransferSide s;
    s.rec->WriteFailAction = wfWriteAnyway;
    s.rec->PathName = dir.File("mine");
    WritePrepare(*s.rec);
    EXPECT_FALSE(s.rec->FileOpen);
    EXPECT_FALSE(s.rec->WorkFileCreated);
    EXPECT_EQ(s.errors.back(), -5);
    EXPECT_EQ(ReadFile(dir.File("mine/precious")), "precious");
}

TEST(ProtocolFiles, FileCrcOfWholeFileAndPrefix) {
    platform::ManualClock clock;
    TempDir dir;
    WriteFile(dir.File("f"), "123456789");
    TransferSide s;
    EXPECT_EQ(~FileCrc32(*s.rec, dir.File("f"), 0), 0xCBF43926u);
    EXPECT_EQ(s.rec->BlockCheck, ~0xCBF43926u);
    EXPECT_EQ(FileCrc32(*s.rec, dir.File("f"), 1), UpdateCrc32('1', 0xFFFFFFFFu));
    EXPECT_EQ(FileCrc32(*s.rec, dir.File("none"), 0), 0u);
    EXPECT_EQ(s.errors.back(), ecFileNotFound);
}

// A name question the component answers too late: the engine treats it as no
// name, and the late answer lands in the envelope, never in the record.
TEST(ProtocolMessages, LateAnswerNeverWritesIntoTheRecord) {
    platform::ManualClock clock;
    ProtocolRecord rec;
    rec.ShowStatus = SendStatusMessage;
    std::atomic<bool> engineGaveUp{false};
    test_support::WindowThread ui([&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam l) -> platform::LResult {
        if (m != kMsgProtocolNextFile) return 0;
        auto* envelope = reinterpret_cast<NameEnvelope*>(l);
        clock.Advance(1500);
        while (!engineGaveUp) std::this_thread::yield();
        std::snprintf(envelope->Name.data(), envelope->Name.size(), "late.bin");
        envelope->Served = true;
        return 1;
    });
    rec.NotifyWindow = ui.Window();
    rec.PathName = "";
    EXPECT_FALSE(SendNextFileMessage(rec));
    // Not "no more files": a batch cut short there must not end as a success.
    EXPECT_EQ(rec.ProtocolError, ecTimeout);
    engineGaveUp = true;
    ui.Stop();
    EXPECT_EQ(rec.PathName, "");
    ASSERT_EQ(rec.LateEnvelopes.size(), 1u);
    EXPECT_TRUE(rec.LateEnvelopes[0]->Served);
    rec.NotifyWindow = 0;
    SendNextFileMessage(rec);
    EXPECT_TRUE(rec.LateEnvelopes.empty());
}

// An accept answered too late counts as a refusal of that file, nothing more.
TEST(ProtocolMessages, LateAcceptIsARefusal) {
    platform::ManualClock clock;
    ProtocolRecord rec;
    std::atomic<bool> engineGaveUp{false};
    test_support::WindowThread ui([&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam l) -> platform::LResult {
        if (m != kMsgProtocolAccept) return 0;
        clock.Advance(1500);
        while (!engineGaveUp) std::this_thread::yield();
        reinterpret_cast<NameEnvelope*>(l)->Served = true;
        return 1;
    });
    rec.NotifyWindow = ui.Window();
    rec.PathName = "in.bin";
    EXPECT_FALSE(SendAcceptMessage(rec));
    EXPECT_EQ(rec.ProtocolError, 0);
    engineGaveUp = true;
    ui.Stop();
    EXPECT_EQ(rec.PathName, "in.bin");
}

// A line whose dispatch thread runs a pass whenever a trigger is armed from
// outside a delivery, as the serial and socket ports do.
class EagerLine : public FakeLine {
public:
    ~EagerLine() override { Join(); }
    void WakePasses() override {
        if (d != nullptr) passes.emplace_back([this] { d->OnWakeUp(); });
    }
    void Join() {
        for (auto& pass : passes) pass.join();
        passes.clear();
    }
    TZidiBaseDispatcher* d = nullptr;
    std::vector<std::thread> passes;
};

// A machine whose first step arms the output-drained trigger and lets the
// dispatch thread fire it before the step ends (an engine that sends all it
// has at once, then waits for the line to drain).
struct DrainMachine {
    static inline ProtocolRecord* rec = nullptr;
    static inline std::atomic<bool> drained{false};

    static bool Armed() {
        TriggerSaveRec save;
        rec->Dispatcher->SaveTriggers(save);
        for (const auto& t : save.StatusTriggers)
            if (t.Handle == rec->OutUsedTrigger) return t.Active;
        return false;
    }
    static int Step(uint32_t msg, uintptr_t trigger, intptr_t) {
        std::lock_guard guard(rec->Lock);
        if (msg == 0) {
            rec->Dispatcher->SetStatusTrigger(rec->OutUsedTrigger, 0, true);
            // Bounded: the pass fires at once on an empty line.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (Armed() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            return 0;
        }
        if (msg == kMsgTriggerStatus && trigger == rec->OutUsedTrigger) {
            drained = true;
            ProtocolEnd(*rec);
            return 1;
        }
        return 0;
    }
    static void Prepare(ProtocolRecord&) {}
};

// A trigger the first step arms reaches the machine even when the dispatch
// thread fires it before that step has returned: fired to no one, it would be
// lost and the engine would wait for its time-out.
TEST(ProtocolStart, TriggerFiredDuringTheFirstStepReachesTheMachine) {
    auto line = std::make_shared<EagerLine>();
    TZidiBaseDispatcher d(nullptr, line);
    ASSERT_EQ(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192), 0);
    std::unique_ptr<ProtocolRecord> rec;
    ProtocolInit(rec, nullptr, &d, 0);
    DrainMachine::rec = rec.get();
    DrainMachine::drained = false;
    line->d = &d;
    ProtocolStart(*rec, ptAscii, DrainMachine::Step, DrainMachine::Prepare);
    line->Join();  // the pass waits for the record's lock, then delivers
    line->d = nullptr;
    EXPECT_TRUE(DrainMachine::drained);
    ProtocolDone(rec);
}

// A machine call that found the record before it was unbound keeps it alive:
// the owner's ProtocolDone frees it only after that call has returned.
TEST(ProtocolRecordLife, DoneWaitsForAMachineCallThatFoundTheRecord) {
    TZidiBaseDispatcher d(nullptr, std::make_shared<FakeLine>());
    ASSERT_EQ(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192), 0);
    std::unique_ptr<ProtocolRecord> rec;
    ProtocolInit(rec, nullptr, &d, 0);
    d.SetDataPointer(rec.get(), 1);
    auto use = std::make_optional<MachineUse>(MachineParam(*rec));
    ASSERT_EQ(use->Record(), rec.get());
    d.SetDataPointer(nullptr, 1);  // unbound, as the end of a transfer does
    std::atomic<bool> freed{false};
    std::thread owner([&] {
        ProtocolDone(rec);
        freed = true;
    });
    // Bounded look for a wrong early free; with the call still running none comes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!freed && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_FALSE(freed);
    use->Record()->BlockErrors = 1;  // the call still uses its record
    use.reset();
    owner.join();
    EXPECT_TRUE(freed);
    EXPECT_EQ(rec, nullptr);
}

}  // namespace
