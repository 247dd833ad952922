// The B+ engine: its checks, quoting and packets against the test host's own
// framing, the start-up answers, and whole transfers against the host on a
// fake line with a manual clock (parameters, downloads and uploads, existing
// files, faults on the line, failures both ways).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ports/core/error_codes.h"
#include "tests/peers/bplus_host.h"
#include "transfer/bplus.h"
#include "transfer_rig.h"

namespace {

using namespace bplus;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(BPlusWire, ChecksAgreeWithTheHostsOwn) {
    // The first sample needs its explicit length because it holds a zero byte. The run of 0xFF
    // makes the checksum carry again and again, and the last sample is the closing ETX alone.
    const std::vector<std::string> packets = {std::string("1+\x01\x00\x10\x01\x03", 7), "2TDBFILE.TXT\x03",
                                              std::string(300, '\xFF') + "\x03", std::string(1, '\x03')};
    for (const std::string& covered : packets) {
        uint16_t sum = 0, crc = 0xFFFF;
        for (unsigned char c : covered) {
            sum = ChecksumStep(sum, c);
            crc = CrcStep(crc, c);
        }
        // The sum lives in 16 bits, but each step must fold its carry back, so it never leaves the
        // range of one byte.
        EXPECT_LT(sum, 256);
        EXPECT_EQ(sum, BPlusHost::HostChecksum(covered));
        EXPECT_EQ(crc, BPlusHost::HostCrc(covered, 0xFFFF));
    }
    // By hand: 0x31 then 0x03: (0*2+0x31)=0x31; 0x31*2=0x62, +3 = 0x65.
    EXPECT_EQ(ChecksumStep(ChecksumStep(0, 0x31), 0x03), 0x65);
    // A doubling past 255 wraps with a carry: 0x90*2 = 0x120 -> 0x21, +0xF0 = 0x111 -> 0x12.
    EXPECT_EQ(ChecksumStep(0x90, 0xF0), 0x12);
    // A single 1 bit fed into an empty register leaves the polynomial itself.
    EXPECT_EQ(CrcStep(0, 0x01), 0x1021);
}

TEST(BPlusWire, QuoteTablesFromTheSets) {
    QuoteTable table{};
    AddQuoteSet(table, kDefaultQuoteSet);
    std::vector<int> quoted;
    // A zero entry means that the byte travels as it is. Any other entry is the character sent in
    // its place behind a DLE, so 0x03 goes out as DLE 0x43.
    for (int c = 0; c < 256; ++c)
        if (table[size_t(c)]) quoted.push_back(c);
    EXPECT_EQ(quoted, (std::vector<int>{0x03, 0x05, 0x10, 0x11, 0x13, 0x15}));
    EXPECT_EQ(table[0x03], 0x43);
    QuoteTable all{};
    AddQuoteSet(all, kAllQuoteSet);
    for (int c = 0; c < 256; ++c) {
        // The full set covers both control ranges, 0x00 to 0x1F and 0x80 to 0x9F. Each entry has
        // to lead back to its own byte through UnquoteByte, or the receiver would rebuild other
        // data.
        const bool control = c < 0x20 || (c >= 0x80 && c < 0xA0);
        EXPECT_EQ(all[size_t(c)] != 0, control) << c;
        if (control) {
            EXPECT_EQ(UnquoteByte(all[size_t(c)]), c) << c;
        }
    }
    EXPECT_EQ(all[0x85], 0x65);
    // Decoding: below 0x60 the low five bits, from 0x60 on plus 0x80.
    EXPECT_EQ(UnquoteByte(0x43), 0x03);
    EXPECT_EQ(UnquoteByte(0x5F), 0x1F);
    EXPECT_EQ(UnquoteByte(0x60), 0x80);
    EXPECT_EQ(UnquoteByte(0x7F), 0x9F);
}

TEST(BPlusWire, BlockUnitsAndIdentification) {
    // The speeds stand on both sides of each step, 30 and 31, 120 and 121. A speed of 0 gets 8
    // units, not the smallest size.
    const std::pair<int, int> cases[] = {{0, 8}, {20, 1}, {30, 1}, {31, 4}, {120, 4}, {121, 16}, {960, 16}};
    for (auto [cps, units] : cases) EXPECT_EQ(BlockUnitsForCps(cps), units) << cps;
    std::string text = "#IB1,SS8o,GF,PB,DT,+";
    // The text ends with the sum of its own characters modulo 256, in decimal, and a CR. Here the
    // sum is 1258, so 234 is appended.
    unsigned sum = 0;
    for (char c : text) sum += uint8_t(c);
    EXPECT_EQ(IdentificationText(80, 25), text + std::to_string(sum % 256) + "\r");
}

TEST(BPlusWire, PacketsMatchTheHostsFramingAndReadBackSplitAnywhere) {
    QuoteTable quotes{};
    AddQuoteSet(quotes, kDefaultQuoteSet);
    // The length of 22 takes in the literal's closing zero, so a zero byte travels in the packet
    // along with the six quoted ones.
    const std::string data = std::string("plain \x03\x10\x05 and \x11\x13\x15 end", 22);
    BPlusHost host;  // before parameters: checksum, the default quoting
    const std::string framed = host.Frame(3, 'N', data);
    EXPECT_EQ(Str(EncodePacket(3, 'N', reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), quotes,
                               false, 0)),
              framed);
    // Text before the packet, then the packet; the reader keeps its place byte by byte.
    const std::string stream = "login: " + framed;
    Reader reader;
    int packets = 0;
    for (char c : stream) {
        // Feed reports a packet only on the byte that completes it. The text in front must yield
        // nothing, and the fields are read at that moment, while they belong to this packet.
        if (reader.Feed(uint8_t(c)) != EventKind::Packet) continue;
        ++packets;
        EXPECT_TRUE(reader.checkOk);
        EXPECT_EQ(std::string(reader.data.begin(), reader.data.end()), data);
        EXPECT_EQ(reader.sequence, 3);
        EXPECT_EQ(reader.type, 'N');
    }
    EXPECT_EQ(packets, 1);
    // A bad check, an over-long packet, and the acknowledgement forms.
    Reader r;
    // The last argument makes the host spoil the check. The packet is still read to its end, and
    // only checkOk tells that it is bad.
    for (char c : host.Frame(4, 'N', "x", true)) r.Feed(uint8_t(c));
    EXPECT_FALSE(r.checkOk);
    Reader big;
    EventKind last = EventKind::None;
    // A packet that is too long is still followed to its end, so the reader stays in step with the
    // line. It keeps the first kMaxData bytes and clears checkOk.
    for (char c : host.Frame(5, 'N', std::string(kMaxData + 10, 'a'))) last = big.Feed(uint8_t(c));
    EXPECT_EQ(last, EventKind::Packet);
    EXPECT_FALSE(big.checkOk);
    EXPECT_EQ(big.data.size(), size_t(kMaxData));
    Reader acks;
    // The DLE alone decides nothing; the character behind it tells an acknowledgement with its
    // digit from a busy sign. NAK and ETX count without a DLE.
    EXPECT_EQ(acks.Feed(bplus::cDLE), EventKind::None);
    EXPECT_EQ(acks.Feed('7'), EventKind::Ack);
    EXPECT_EQ(acks.digit, 7);
    acks.Feed(bplus::cDLE);
    EXPECT_EQ(acks.Feed(';'), EventKind::Busy);
    EXPECT_EQ(acks.Feed(bplus::cNAK), EventKind::Nak);
    EXPECT_EQ(acks.Feed(bplus::cETX), EventKind::LoneEtx);
}

// ---- transfers against the host ----

// The terminal's side: an engine on a fake line, started the way the B+
// terminal starts it (ENQ answered, DLE arms the start-up, characters go to it).
class BPlusRig {
public:
    // The window stands in for the terminal's own: it answers the resume question and hands the
    // other messages to the side. Its handler captures this, so the rig must not move, and the
    // destructor removes the window while the members are still there.
    explicit BPlusRig(const std::string& dir) {
        BPlusInit(*side.rec);
        side.rec->DestDir = dir + "/";
        window = platform::CreateMessageWindow("bplusTest", [this](platform::Hwnd, uint32_t m, platform::WParam w,
                                                                    platform::LParam l) -> platform::LResult {
            if (m == kMsgProtocolResume) {
                ++resumeQuestions;
                // A negative resumeAnswer returns the action that came with the question, so a
                // test that sets no answer gets the record's own choice.
                return resumeAnswer >= 0 ? resumeAnswer : static_cast<platform::LResult>(w);
            }
            return side.OnMessage(m, w, l);
        });
        ProtocolSetWindow(*side.rec, window);
    }
    ~BPlusRig() { platform::DestroyMessageWindow(window); }

    // Passes bytes between the terminal and the host until both are done, maxMs of fake time is
    // over, or `until` says so. `until` is asked before each pass, so a test can also use it to
    // watch values by returning false.
    void Run(int64_t maxMs = 10 * 60 * 1000, const std::function<bool()>& until = {}) {
        const int64_t end = clock.Now() + maxMs;
        while (clock.Now() < end && !(host.Done() && Finished()) && !(until && until())) {
            bool busy = side.Serve();
            platform::PumpPending();
            const std::string written = side.line->Written();
            std::string out;
            // Written() gives everything sent since the start, so `seen` marks how much the host
            // has already had. Without it the host would get old packets again on each pass.
            host.Feed(written.substr(seen), clock.Now(), out);
            busy = busy || written.size() > seen;
            seen = written.size();
            host.Poll(clock.Now(), out);
            if (!out.empty()) {
                side.line->Receive(out);
                busy = true;
            }
            // TerminalStep stands on the left of the || because it has to run even when the line
            // was already busy.
            if (!started && !startFailed) busy = TerminalStep() || busy;
            // Time moves only when neither side had anything to do. A timeout therefore means real
            // silence, and a long transfer costs no more clock than its waits.
            if (!busy) clock.Advance(kTickMs);
        }
        platform::PumpPending();
    }
    // The last case is for a host that only asks who we are or agrees parameters: no transfer
    // starts, so the run may end once the host is done and no start-up is open.
    bool Finished() const { return side.finish.has_value() || startFailed || (!started && !inStart && host.Done()); }
    // The host's opening: ENQ, then the parameters it offers.
    void Open(const BPlusHost::Params& params) {
        host.SendEnq();
        host.Negotiate(params);
    }
    ProtocolRecord& Rec() { return *side.rec; }

    platform::ManualClock clock;
    TransferSide side;
    BPlusHost host;
    platform::Hwnd window = 0;
    int resumeAnswer = -1;
    int resumeQuestions = 0;
    bool started = false;
    bool startFailed = false;
    int startError = 0;
    bool upload = false;
    std::string shownText;

private:
    // One pass of the terminal in detection or in the start-up; true when it did something.
    bool TerminalStep() {
        TZidiBaseDispatcher& d = side.d;
        if (inStart) {
            // `left` begins at 1 so that a timer that is not set, or a query that fails, is not
            // taken for one that has run out.
            int64_t left = 1;
            const bool expired = startTimer != 0 && d.TimerTicksRemaining(startTimer, left) == 0 && left == 0;
            // Returning false lets Run move the clock, and that is what makes the start-up timer
            // run out when the host stays silent.
            if (!d.CharReady() && !expired) return false;
            bool collecting = false, up = false, go = false;
            // The second argument says whether a character is there; on an expired timer it is
            // false. An error ends the start-up for good, `go` starts the transfer in the
            // direction given by `up`, and a cleared `collecting` ends this round of the start-up.
            startError = BPlusProcessChar(*side.rec, !expired, collecting, up, go);
            if (startError != 0) {
                startFailed = true;
                return true;
            }
            if (go) {
                started = true;
                upload = up;
                if (up)
                    ProtocolStart(*side.rec, ptBPlus, BPlusTransmit, BPlusPrepareTransmit);
                else
                    ProtocolStart(*side.rec, ptBPlus, BPlusReceive, BPlusPrepareReceive);
                return true;
            }
            // Nothing more to collect and no transfer to start, as after a round that only agreed
            // parameters: detection resumes and waits for the next DLE.
            if (!collecting) inStart = false;
            return true;
        }
        bool did = false;
        while (d.CharReady()) {
            // The character is only looked at first. ENQ and plain text are taken off the line
            // here, while a DLE is left there when the start-up begins.
            const int c = d.PeekChar(1);
            if (c == bplus::cENQ) {
                d.GetChar();
                EXPECT_EQ(BPlusProcessENQ(*side.rec), 0);
            } else if (c == bplus::cDLE) {
                EXPECT_EQ(BPlusProcessDLE(*side.rec, startTimer), 0);
                inStart = true;
                return true;
            } else {
                shownText += char(d.GetChar());
            }
            did = true;
        }
        return did;
    }

    size_t seen = 0;
    bool inStart = false;
    uint32_t startTimer = 0;
};

// The host asks for `name`: as an upload, of the file we hold at `ourPath` (written
// with `data` first); as a download, of `data` in packets of up to `packet` bytes.
void HostAsksFor(BPlusRig& rig, bool upload, const std::string& ourPath, const std::string& name,
                 const std::string& data, int packet) {
    if (upload) {
        // The file has to exist before the request goes out, since the terminal answers a missing
        // one with a failure packet.
        WriteFile(ourPath, data);
        rig.host.Upload(name);
    } else {
        rig.host.Download(name, data, packet);
    }
}

class BPlusTransferTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(BPlusTransferTest, EnqIsAnsweredExactly) {
    BPlusRig rig(dir.Path());
    rig.host.SendRaw("Welcome\r\n");
    rig.host.SendEnq();
    rig.Run(5000);
    EXPECT_TRUE(rig.host.Done());
    // The answer is DLE, two plus signs, DLE and the digit 0. The literal is split because the 0
    // would otherwise be read as part of the hex escape. The greeting goes to the screen text and
    // draws no answer.
    EXPECT_EQ(rig.side.line->Written(), std::string("\x10++\x10" "0", 5));
    EXPECT_EQ(rig.shownText, "Welcome\r\n");
}

TEST_F(BPlusTransferTest, ParametersAreAgreed) {
    // A host offering window 0 gets a limit of 1; offers of 1 and 2 both give 2. The block is the
    // host's units times 128, so 16 units make 2048 bytes, while 0 units count as 4 and make 512.
    struct {
        BPlusHost::Params host;
        int windowLimit;
        int blockLen;
        bool crc;
        bool hostQuotes;
    } cases[] = {
        {{0, 1, false, false}, 1, 128, false, false},
        {{1, 4, true, true}, 2, 512, true, true},
        {{2, 16, true, true}, 2, 2048, true, true},
        {{2, 0, false, true}, 2, 512, false, true},
    };
    for (const auto& c : cases) {
        BPlusRig rig(dir.Path());
        rig.Open(c.host);
        rig.Run(20000);
        ASSERT_TRUE(rig.host.Done()) << c.host.units;
        BPlusPart& p = *BPlusPartOf(rig.Rec());
        EXPECT_EQ(p.WindowLimit, c.windowLimit);
        EXPECT_EQ(rig.Rec().BlockLen, c.blockLen);
        EXPECT_EQ(p.CrcInUse, c.crc);
        EXPECT_TRUE(p.ParamsInForce);
        // Our parameters: 1, 2, units, 1, 1, 0, the default set, 1, 0, 1.
        const std::vector<uint8_t> ours = rig.host.TerminalParams();
        // Six single values, eight bytes of quote set and three more values make 17. The units
        // offered are 16 in every case, whatever the host names.
        ASSERT_EQ(ours.size(), 17u);
        EXPECT_EQ(ours[2], 16);
        EXPECT_EQ(std::vector<uint8_t>(ours.begin() + 6, ours.begin() + 14),
                  std::vector<uint8_t>(kDefaultQuoteSet.begin(), kDefaultQuoteSet.end()));
        EXPECT_EQ(p.HostQuoteSet[2] != 0, c.hostQuotes);
    }
}

// `units` counts 128 bytes each. `block` is the size of the host's packets in a download; uploads
// leave it 0, since there the terminal chooses the size.
struct FileCase {
    size_t size;
    int window;
    int units;
    bool crc;
    int block;
};

TEST_F(BPlusTransferTest, DownloadsArriveByteIdentical) {
    // The sizes lie just below, on and just above 128 and 2048, where the last packet is short,
    // full or a single byte. An empty file is there too, and a megabyte, which takes 512 packets,
    // so the one-digit sequence number comes round many times.
    const FileCase cases[] = {{0, 0, 4, false, 512},    {1, 1, 16, true, 2048},   {127, 2, 1, false, 128},
                              {128, 2, 1, true, 128},   {129, 2, 1, true, 128},   {2047, 2, 16, true, 2048},
                              {2048, 1, 16, true, 2048}, {2049, 2, 16, false, 2048}, {1 << 20, 2, 16, true, 2048}};
    for (const FileCase& c : cases) {
        BPlusRig rig(dir.Path());
        const std::string data = RandomBytes(c.size, uint32_t(c.size + 7));
        rig.Open({c.window, c.units, c.crc, true});
        rig.host.Download("in.bin", data, c.block);
        rig.Run();
        ASSERT_TRUE(rig.side.finish.has_value()) << c.size;
        EXPECT_EQ(*rig.side.finish, 0) << c.size;
        EXPECT_FALSE(rig.upload);
        // The host names the file in lower case and it is stored in upper case.
        EXPECT_TRUE(SameBytes(ReadFile(dir.File("IN.BIN")), data)) << c.size;
        EXPECT_EQ(rig.side.logs.front(), lfReceiveStart);
        EXPECT_EQ(rig.side.logs.back(), lfReceiveOk);
        // The directory is shared by all cases; a file left behind would bring up the question
        // about existing files in the next one.
        std::filesystem::remove(dir.File("IN.BIN"));
    }
}

TEST_F(BPlusTransferTest, UploadsArriveByteIdentical) {
    const FileCase cases[] = {{0, 0, 4, false, 0},  {1, 2, 16, true, 0},   {1023, 2, 16, true, 0},
                              {1024, 1, 8, false, 0}, {1025, 2, 16, true, 0}, {2049, 2, 1, false, 0},
                              {1 << 20, 2, 16, true, 0}};
    for (bool twoK : {false, true}) {
        for (const FileCase& c : cases) {
            BPlusRig rig(dir.Path());
            // With the option, a host that agreed 1 unit must get packets of at most 128 bytes,
            // and one with 16 units up to 2048. Without it the limit is 1024, whatever was agreed.
            if (twoK) rig.Rec().Options |= apBP2KTransmit;
            const std::string data = RandomBytes(c.size, uint32_t(c.size + 11));
            WriteFile(dir.File("OUT.BIN"), data);
            rig.Open({c.window, c.units, c.crc, true});
            rig.host.Upload("out.bin");
            rig.Run();
            ASSERT_TRUE(rig.side.finish.has_value()) << c.size;
            EXPECT_EQ(*rig.side.finish, 0) << c.size;
            EXPECT_TRUE(rig.upload);
            EXPECT_TRUE(SameBytes(rig.host.Received(), data)) << c.size << " 2K " << twoK;
            EXPECT_EQ(rig.side.logs.back(), lfTransmitOk);
            // Packets carry 1024 bytes, or the agreed block with the 2K option.
            const int expected = twoK ? std::max(1, c.units == 0 ? 4 : std::min(c.units, 16)) * 128 : 1024;
            for (const auto& packet : rig.host.PacketsFromTerminal())
                if (packet.type == 'N') {
                    EXPECT_LE(int(packet.data.size()), expected);
                }
        }
    }
}

TEST_F(BPlusTransferTest, FaultsOnTheLineRecover) {
    // Each row switches on one kind of fault, so a failing case names its cause. The data has to
    // arrive whole in both directions, with nothing lost and nothing written twice.
    struct {
        const char* name;
        BPlusHost::Faults faults;
    } cases[] = {
        {"corrupt check", {3, 0, 0, 0, 0, false}},
        {"dropped ack", {0, 4, 0, 0, 0, false}},
        {"repeated packet", {0, 0, 2, 0, 0, false}},
        {"busy", {0, 0, 0, 0, 3, false}},
    };
    for (bool upload : {false, true}) {
        for (const auto& c : cases) {
            BPlusRig rig(dir.Path());
            const std::string data = RandomBytes(20000, 99);
            rig.host.faults = c.faults;
            rig.Open({2, 8, true, true});
            // Our file is prepared under the upper-case name, because that is the name the
            // terminal looks for when the host asks for up.bin.
            HostAsksFor(rig, upload, dir.File("UP.BIN"), upload ? "up.bin" : "down.bin", data, 1024);
            rig.Run();
            ASSERT_TRUE(rig.side.finish.has_value()) << c.name << " upload " << upload;
            EXPECT_EQ(*rig.side.finish, 0) << c.name << " upload " << upload;
            const std::string got = upload ? rig.host.Received() : ReadFile(dir.File("DOWN.BIN"));
            EXPECT_TRUE(SameBytes(got, data)) << c.name;
        }
    }
}

TEST_F(BPlusTransferTest, ALoneEtxAndAPacketAheadAreSurvived) {
    // Upload: a lone ETX from the host counts an error and gets a NAK.
    {
        BPlusRig rig(dir.Path());
        const std::string data = RandomBytes(12000, 21);
        WriteFile(dir.File("ETX.BIN"), data);
        rig.host.faults.etxAfterData = 2;
        rig.Open({2, 8, true, true});
        rig.host.Upload("etx.bin");
        rig.Run();
        ASSERT_TRUE(rig.side.finish.has_value());
        EXPECT_EQ(*rig.side.finish, 0);
        EXPECT_TRUE(SameBytes(rig.host.Received(), data));
        // Shows that the stray ETX really reached the engine; a correct file alone would also come
        // from a line without the fault.
        EXPECT_GE(rig.Rec().TotalErrors, 1);
    }
    // Download: a packet carrying the sequence after the expected one is ignored.
    {
        BPlusRig rig(dir.Path());
        const std::string data = RandomBytes(9000, 22);
        rig.host.faults.aheadCopyOf = 2;
        rig.Open({1, 8, true, true});
        rig.host.Download("ahead.bin", data, 1024);
        rig.Run();
        ASSERT_TRUE(rig.side.finish.has_value());
        EXPECT_EQ(*rig.side.finish, 0);
        // Had the packet ahead been taken, its data would stand in the file too early or twice.
        EXPECT_TRUE(SameBytes(ReadFile(dir.File("AHEAD.BIN")), data));
    }
}

TEST_F(BPlusTransferTest, RepeatedRecoveriesTakeTheWindowToOne) {
    BPlusRig rig(dir.Path());
    const std::string data = RandomBytes(60000, 23);
    WriteFile(dir.File("PEN.BIN"), data);
    rig.host.faults.dropAckEvery = 2;  // half the acknowledgements are lost: recovery after recovery
    rig.Open({2, 8, true, true});
    rig.host.Upload("pen.bin");
    int smallest = 2;
    // Returns false each time, so it only watches. The smallest limit seen is kept, and the test
    // does not depend on the limit in force at the end. The run gets an hour of fake time, because
    // lost acknowledgements cost waits.
    rig.Run(60 * 60 * 1000, [&] {
        if (BPlusPart* p = BPlusPartOf(rig.Rec())) smallest = std::min(smallest, p->WindowLimit);
        return false;
    });
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, 0);
    EXPECT_TRUE(SameBytes(rig.host.Received(), data));
    EXPECT_EQ(smallest, 1) << "a penalty above 11 limits the window to one packet";
}

TEST_F(BPlusTransferTest, ASkippedSequenceFailsWithTheSequenceError) {
    BPlusRig rig(dir.Path());
    // Here the expected packet never comes, unlike the copy sent ahead in an earlier test, so the
    // download cannot go on and has to fail.
    rig.host.faults.skipSequence = 3;
    rig.Open({1, 8, true, true});
    rig.host.Download("seq.bin", RandomBytes(10000, 5), 1024);
    rig.Run();
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, ecSequenceError);
    EXPECT_EQ(rig.side.logs.back(), lfReceiveFail);
}

TEST_F(BPlusTransferTest, ExistingFilesFollowTheWriteFailAction) {
    const std::string old = "the old contents";
    // The new data begins with the old contents, so a resume finds its existing part matching and
    // the finished file equals the data from the first byte.
    const std::string data = old + RandomBytes(5000, 3);
    struct {
        TWriteFailAction action;
        int finish;
        const char* written;  // the file the download ends in
        std::string expected;
        std::string oldFile;  // what IN.BIN holds afterwards
    } cases[] = {
        {wfWriteFail, ecCantWriteFile, "IN.BIN", old, old},
        {wfWriteAnyway, 0, "IN.BIN", data, data},
        {wfWriteRename, 0, "$N.BIN", data, old},
        {wfWriteResume, 0, "IN.BIN", data, data},
    };
    for (const auto& c : cases) {
        // The rename puts a $ in place of the first letter. A file of that name from an earlier
        // case would be in the way.
        std::filesystem::remove(dir.File("$N.BIN"));
        WriteFile(dir.File("IN.BIN"), old);
        BPlusRig rig(dir.Path());
        rig.resumeAnswer = c.action;
        rig.Open({2, 16, true, true});
        rig.host.Download("in.bin", data, 2048);
        rig.Run();
        EXPECT_EQ(rig.resumeQuestions, 1) << int(c.action);
        // A refusal comes while the start-up still runs, so no protocol machine has started: the
        // error is in startError and finish stays empty. The host is told with a failure packet.
        if (c.action == wfWriteFail) {
            EXPECT_TRUE(rig.startFailed);
            EXPECT_EQ(rig.startError, ecCantWriteFile);
            EXPECT_EQ(rig.host.FailureText(), "AAborted by user");
        } else {
            ASSERT_TRUE(rig.side.finish.has_value()) << int(c.action);
            EXPECT_EQ(*rig.side.finish, c.finish) << int(c.action);
        }
        EXPECT_TRUE(SameBytes(ReadFile(dir.File(c.written)), c.expected)) << int(c.action);
        EXPECT_TRUE(SameBytes(ReadFile(dir.File("IN.BIN")), c.oldFile)) << int(c.action);
    }
}

TEST_F(BPlusTransferTest, ARefusedResumeWritesTheFileAnew) {
    const std::string data = RandomBytes(7000, 8);
    // 29 bytes, the length that shows up in the resume request checked below.
    WriteFile(dir.File("IN.BIN"), "stale bytes that do not match");
    BPlusRig rig(dir.Path());
    rig.Rec().WriteFailAction = wfWriteResume;  // with rename the new file would be "$N.BIN"
    rig.resumeAnswer = wfWriteResume;
    rig.host.faults.refuseResume = true;
    rig.Open({2, 16, true, true});
    rig.host.Download("in.bin", data, 2048);
    rig.Run();
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, 0);
    EXPECT_TRUE(SameBytes(ReadFile(dir.File("IN.BIN")), data));
    ASSERT_GE(rig.host.PacketsFromTerminal().size(), 1u);
    EXPECT_EQ(rig.host.PacketsFromTerminal()[0].type, 'T');
    // The first answer to the download request is the resume request, an r followed by the length
    // of the file held here. After the host's refusal the whole file is written over the old one.
    EXPECT_EQ(rig.host.PacketsFromTerminal()[0].data.substr(0, 3), "r29");
}

TEST_F(BPlusTransferTest, BadRequestsGetTheirFailurePackets) {
    // The first letter asks for a function and the second for a file type, with the name behind
    // them. X and Z are unknown and get an N failure; names that cannot be opened or accepted get
    // an A failure. The row with -2 is held only to a negative error.
    struct {
        std::string request;
        const char* text;
        int error;
    } cases[] = {
        {"XBname", "NUnimplemented Transfer Function", ecProtocolError},
        {"DZname", "NUnimplemented File Type", ecProtocolError},
        {"UBmissing.bin", "AFile Error", -2},
        {"UB../etc/passwd", "AFile Error", ecFileNotFound},
        {"DB/tmp/abs.bin", "AFile rejected", ecFileRejected},
        {"DB..\\up.bin", "AFile rejected", ecFileRejected},
    };
    for (const auto& c : cases) {
        BPlusRig rig(dir.Path());
        // Directories in the host's names are honoured, and still a name that climbs out with dots
        // or starts at the root is refused.
        rig.Rec().Options |= apHonorDirectory;
        rig.Open({1, 4, false, true});
        rig.host.SendPacket('T', c.request);
        rig.Run(60000);
        EXPECT_TRUE(rig.startFailed) << c.request;
        EXPECT_EQ(rig.host.FailureText(), c.text) << c.request;
        if (c.error != -2) {
            EXPECT_EQ(rig.startError, c.error) << c.request;
        }
        EXPECT_LT(rig.startError, 0);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.bin"));
}

TEST_F(BPlusTransferTest, BadPacketsInADownloadEndItWithTheirFailure) {
    // A failure packet from the host ends the download as a cancel and gets no failure packet in
    // return. A wrong T packet or an unknown type is our own finding, so the host is told.
    struct {
        char type;
        const char* data;
        int finish;
        const char* text;  // our failure packet, or none when the host gave up
    } cases[] = {
        {'F', "AHost gave up", ecCancelRequested, ""},
        {'T', "Zzz", ecProtocolError, "NInvalid T Packet"},
        {'Q', "", ecProtocolError, "NUnknown packet type"},
    };
    for (const auto& c : cases) {
        BPlusRig rig(dir.Path());
        rig.Open({1, 4, true, true});
        rig.host.SendPacket('T', "DBpart.bin");
        rig.host.Drain();
        rig.host.SendPacket('N', "first bytes");
        rig.host.SendPacket(c.type, c.data);
        rig.host.Drain();
        rig.Run(60000);
        ASSERT_TRUE(rig.side.finish.has_value()) << c.type;
        EXPECT_EQ(*rig.side.finish, c.finish) << c.type;
        EXPECT_EQ(rig.host.FailureText(), c.text) << c.type;
        // The data that came before the bad packet stays in the file.
        EXPECT_EQ(ReadFile(dir.File("PART.BIN")), "first bytes") << "nothing written twice, nothing lost";
        EXPECT_EQ(rig.side.logs.back(), lfReceiveFail);
        std::filesystem::remove(dir.File("PART.BIN"));
    }
}

TEST_F(BPlusTransferTest, FileInformationGivesTheLength) {
    BPlusRig rig(dir.Path());
    rig.Open({2, 16, true, true});
    rig.host.SendPacket('T', "DBinfo.bin");
    rig.host.Drain();
    // The length is the number behind the I, with blanks skipped before it and the rest ignored.
    // It is only an announcement: five bytes follow, and the download still succeeds.
    rig.host.SendPacket('T', "I  12345 and more");
    rig.host.SendPacket('N', "12345");
    rig.host.SendPacket('T', "C");
    rig.host.Drain();
    bool sawLength = false;  // closing the file sets the size it really has
    rig.Run(60000, [&] {
        // Looked at on each pass, since the value is gone again once the file is closed.
        sawLength = sawLength || rig.Rec().FileSize == 12345;
        return false;
    });
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, 0);
    EXPECT_TRUE(sawLength);
    EXPECT_EQ(ReadFile(dir.File("INFO.BIN")), "12345");
}

TEST_F(BPlusTransferTest, CancelSendsAbortedAndFails) {
    // The download goes first and leaves a part of BIG.BIN, which the upload then replaces with
    // its own data. The other way round, the download would meet an existing file.
    for (bool upload : {false, true}) {
        BPlusRig rig(dir.Path());
        const std::string data = RandomBytes(200000, 4);
        rig.Open({2, 16, true, true});
        HostAsksFor(rig, upload, dir.File("BIG.BIN"), "big.bin", data, 2048);
        // Run until some data moved, then cancel as the component does.
        rig.Run(60000, [&] { return rig.started && rig.Rec().BytesTransferred >= 10000; });
        ASSERT_TRUE(rig.started);
        rig.Rec().StateMachine(kMsgProtocolCancel, 0, MachineParam(rig.Rec()));
        // The cancel needs further passes: the failure packet has to reach the host before both
        // sides are done.
        rig.Run(60000);
        ASSERT_TRUE(rig.side.finish.has_value());
        EXPECT_EQ(*rig.side.finish, ecCancelRequested) << upload;
        EXPECT_EQ(rig.host.FailureText(), "AAborted by user");
    }
}

// An upload whose file fails to read part-way ends toward the host with a
// failure packet, never the "TC" that would make the cut file a success.
TEST_F(BPlusTransferTest, AReadFailureMidUploadTellsTheHost) {
    BPlusRig rig(dir.Path());
    WriteFile(dir.File("CUT.BIN"), RandomBytes(20000, 6));
    int reads = 0;
    rig.Rec().ReadProtocolBlock = [&reads](ProtocolRecord& r, uint8_t* dest, int32_t& count) {
        // The first three reads are real ones. Each later read gives no bytes and sets the error,
        // so the transfer breaks off with part of the file already on its way.
        if (++reads <= 3) return ReadBlock(r, dest, count);
        r.ProtocolError = ecDiskRead;
        count = 0;
        return false;
    };
    rig.Open({2, 8, true, true});
    rig.host.Upload("cut.bin");
    rig.Run(60000);
    ASSERT_TRUE(rig.upload);
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, ecDiskRead);
    EXPECT_EQ(rig.host.FailureText(), "EFile read failure");
    // TC is how a sender says that the file is complete, so not one packet from the terminal may
    // carry it here.
    for (const auto& packet : rig.host.PacketsFromTerminal())
        EXPECT_FALSE(packet.type == 'T' && !packet.data.empty() && packet.data[0] == 'C');
}

TEST_F(BPlusTransferTest, ASilentHostEndsTheDownloadWithATimeout) {
    BPlusRig rig(dir.Path());
    rig.Open({1, 4, false, true});
    rig.host.SendPacket('T', "DBquiet.bin");
    // 2 to the power of 40 milliseconds is far beyond the 30 minutes of the run, so the host does
    // not resend and the terminal has to give up by its own timeouts. It tells the host before it
    // ends.
    rig.host.resendAfterMs = 1LL << 40;
    rig.Run(30 * 60 * 1000);
    ASSERT_TRUE(rig.side.finish.has_value());
    EXPECT_EQ(*rig.side.finish, ecTimeout);
    EXPECT_EQ(rig.host.FailureText(), "ATimeout");
}

}  // namespace
