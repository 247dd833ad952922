// The Kermit engine, ours against ours over looped fake lines with a manual
// clock: the option matrix, batches, failures on either side, and windows
// through a relay that drops, duplicates and reorders packets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "ports/core/error_codes.h"
#include "transfer/kermit.h"
#include "transfer/protocol_component.h"
#include "kermit_packets.h"
#include "transfer_rig.h"

using namespace kermit;

namespace {

// The settings a test gives one side before it starts. A long length of 0 keeps short packets, and
// 0 windows means one packet in flight, so KermitWindowsInUse then reports 1.
struct Options {
    int check = 1;  // 0: what the long length leaves
    int longLen = 0;
    int windows = 0;
};

// The check type goes last because a non-zero long length changes it to 2 by itself: with {1, 500,
// 0} the explicit 1 wins, with {0, 500, 0} the 2 stands. A failing ASSERT leaves only this helper,
// and the caller carries on.
void SetUp(TransferSide& s, const Options& o) {
    ASSERT_EQ(KermitInit(*s.rec), 0);
    ASSERT_EQ(KermitSetLongLen(*s.rec, o.longLen), 0);
    ASSERT_EQ(KermitSetWindows(*s.rec, o.windows), 0);
    if (o.check != 0) {
        ASSERT_EQ(KermitSetCheckType(*s.rec, o.check), 0);
    }
}

void StartSend(TransferSide& s, const Options& o, const std::vector<std::string>& paths) {
    SetUp(s, o);
    // The queue is filled before the start because ProtocolStart already puts the first packet on
    // the line; SendInitForLongLength500 reads it without serving the side once.
    s.nextFiles.assign(paths.begin(), paths.end());
    ProtocolStart(*s.rec, ptKermit, KermitTransmit, KermitPrepareTransmit);
}

void StartReceive(TransferSide& s, const Options& o, const std::string& dir) {
    SetUp(s, o);
    s.rec->DestDir = dir;
    ProtocolStart(*s.rec, ptKermit, KermitReceive, KermitPrepareReceive);
}

// Gives 3 * 256 + 13 * 7 = 859 bytes. The runs of seven give repeat counts something to compress,
// and their characters are the awkward ones: line controls, the prefixes '#', '&' and '~', and
// bytes such as 0xA3, which is '#' with the high bit set.
std::string AllByteValues() {
    std::string s;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    }
    for (char c : {'\x18', '\x10', '\x11', '\x13', '\x7F', '\xFF', '#', '\xA3', '~', '\xFE', '&', '\x01', '\r'}) {
        s.append(7, c);
    }
    return s;
}

// Any failure of stat counts as absent, and a directory of that name counts as present.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(KermitEngine, OptionMatrixDeliversEveryFileIntact) {
    TempDir in, out;
    std::vector<std::string> names, contents;
    // The sizes sit on both sides of the packet limits, 94 for short and 1024 for long packets,
    // with an empty file as the lower edge. The size is also the random seed, so each run sends
    // the same bytes.
    for (size_t size : {0, 1, 93, 94, 95, 1023, 1024, 1025, 5000}) {
        names.push_back("f" + std::to_string(size));
        contents.push_back(RandomBytes(size, static_cast<uint32_t>(size)));
    }
    names.push_back("all256");
    contents.push_back(AllByteValues());
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i) {
        WriteFile(in.File(names[i]), contents[i]);
        paths.push_back(in.File(names[i]));
    }
    for (int check : {1, 2, 3}) {
        for (int longLen : {0, 500, 1024}) {
            for (int windows : {0, 8, 27}) {
                SCOPED_TRACE(testing::Message() << "check " << check << " long " << longLen << " windows " << windows);
                // Empties the destination so that a file left by the previous combination can
                // neither satisfy the comparison nor collide with the new one. The star stands
                // outside the quotes, or the shell would not expand it.
                std::system(("rm -f '" + out.Path() + "'/*").c_str());
                TransferLoop loop;
                Options o{check, longLen, windows};
                StartReceive(loop.b, o, out.Path());
                StartSend(loop.a, o, paths);
                loop.Run();
                ASSERT_EQ(loop.a.finish, 0);
                ASSERT_EQ(loop.b.finish, 0);
                for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFile(out.File(names[i])), contents[i]) << names[i];
                // What was negotiated, not just what was set: both sides ask for the same values,
                // so the agreed ones must equal them, with 1 window and length 80 standing for the
                // two zeros.
                EXPECT_EQ(KermitWindowsInUse(*loop.a.rec), windows == 0 ? 1 : windows);
                EXPECT_EQ(loop.b.rec->BlockLen, longLen == 0 ? 80 : longLen);
                // One success entry per file, ten in all; a file delivered but logged twice or not
                // at all fails here.
                EXPECT_EQ(std::count(loop.b.logs.begin(), loop.b.logs.end(), lfReceiveOk),
                          static_cast<long>(names.size()));
            }
        }
    }
}

TEST(KermitEngine, SeveralMegabytesWithWindowsAndLongPackets) {
    TempDir in, out;
    // 3,145,745 bytes in packets of at most 1024 take some 3000 packets even with the zero run
    // squeezed out, so the sequence numbers, which count modulo 64, wrap more than 40 times.
    std::string big = RandomBytes(3 * 1024 * 1024 + 17, 7);
    big.replace(1000, 70000, 70000, '\0');  // long runs for the repeat prefix
    WriteFile(in.File("big"), big);
    TransferLoop loop;
    Options o{3, 1024, 27};
    StartReceive(loop.b, o, out.Path());
    StartSend(loop.a, o, {in.File("big")});
    loop.Run();
    EXPECT_EQ(loop.a.finish, 0);
    EXPECT_EQ(loop.b.finish, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(ReadFile(out.File("big")) == big);
}

TEST(KermitEngine, SendInitForLongLength500) {
    TransferSide s;
    // Check 0 leaves the type to the long length. The file need not exist, as only the opening
    // packet is looked at.
    StartSend(s, Options{0, 500, 0}, {"/nonexistent"});
    // check "1" became "2"; CAPAS long packets, MAXLX 500 = 5 * 95 + 25.
    std::vector<uint8_t> expect;
    // Numbers travel as the value plus 32: 'p' is 112 - 32 = 80, the short length still announced
    // beside the long one, and the closing "%9" is 5 and 25, the two digits of 500 in base 95.
    std::string fields = "p% @-#Y2~\" %9";
    AppendPacket(expect, 'S', 0, reinterpret_cast<const uint8_t*>(fields.data()), fields.size(), Framing{});
    EXPECT_EQ(s.line->Written(), std::string(expect.begin(), expect.end()));
    s.Cancel();
}

TEST(KermitEngine, SettersCheckTypeAndRange) {
    TransferSide s;
    EXPECT_EQ(KermitSetMaxLen(*s.rec, 80), ecBadProtocolFunction);  // not set up for Kermit
    ASSERT_EQ(KermitInit(*s.rec), 0);
    // Values just past the limits are refused, not clamped; 1024 and 27 are accepted in other
    // tests.
    EXPECT_EQ(KermitSetMaxLen(*s.rec, 95), ecBadArgument);
    EXPECT_EQ(KermitSetLongLen(*s.rec, 1025), ecBadArgument);
    EXPECT_EQ(KermitSetWindows(*s.rec, 28), ecBadArgument);
    EXPECT_EQ(KermitSetMaxLen(*s.rec, 60), 0);
    EXPECT_EQ(s.rec->BlockLen, 60);
    EXPECT_EQ(KermitSetLongLen(*s.rec, 700), 0);
    EXPECT_EQ(s.rec->BlockLen, 700);
    EXPECT_EQ(s.rec->BlockCheckMethod, bcmChecksum2);
    // The short length survives while long packets are on: BlockLen went from 60 to 700, and
    // switching long packets off brings the 60 back without setting it again.
    EXPECT_EQ(KermitSetLongLen(*s.rec, 0), 0);
    EXPECT_EQ(s.rec->BlockLen, 60);
    EXPECT_EQ(s.rec->Options & kKermitOptionLong, 0u);
    EXPECT_EQ(KermitSetWindows(*s.rec, 27), 0);
    EXPECT_NE(s.rec->Options & kKermitOptionWindows, 0u);
    KermitDone(*s.rec);
    EXPECT_EQ(KermitPartOf(*s.rec), nullptr);
}

TEST(KermitEngine, ComponentAppliesKeptOptionsAcrossTypeSwitches) {
    TZidiProtocol protocol;
    // Set before Kermit is the protocol, so the component has to keep the values and apply them on
    // the switch. 500 is too long for a short packet and therefore turns long packets on.
    protocol.SetKermitMaxLen(500);
    // The component clamps 40 to 27, where KermitSetWindows itself would return ecBadArgument.
    protocol.SetKermitMaxWindows(40);
    protocol.SetProtocolType(ptXmodem);
    protocol.SetProtocolType(ptKermit);
    ProtocolRecord& rec = protocol.Record();
    ASSERT_NE(KermitPartOf(rec), nullptr);
    EXPECT_EQ(rec.BlockLen, 500);
    EXPECT_EQ(rec.BlockCheckMethod, bcmChecksum2);
    EXPECT_EQ(KermitPartOf(rec)->Own.Windo, 27);
    EXPECT_NE(rec.Options & kKermitOptionWindows, 0u);
    protocol.SetKermitMaxLen(60);  // short packets again
    EXPECT_EQ(rec.BlockLen, 60);
    EXPECT_EQ(rec.Options & kKermitOptionLong, 0u);
    protocol.SetBlockCheckMethod(bcmCrc16);  // not a Kermit check: ignored
    protocol.SetBlockCheckMethod(bcmCrcK);
    EXPECT_EQ(rec.BlockCheckMethod, bcmCrcK);
    protocol.SetProtocolType(ptXmodem);
    EXPECT_EQ(KermitPartOf(rec), nullptr);
    // target() yields a pointer only if the std::function holds exactly this plain function type,
    // so a lambda left behind as the hook gives null and fails the next line.
    auto* finish = rec.FinishWriting.target<void (*)(ProtocolRecord&)>();
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(*finish, &WriteFinish);  // the discard hook went with the engine
}

// ---- failures ----

namespace {

// A 40,000-byte transfer ready to be disturbed. The directories are declared before the loop and
// so outlive both sides, which are destroyed first.
struct Pair {
    TempDir in, out;
    TransferLoop loop;
    std::string content = RandomBytes(40000, 3);
    Pair() { WriteFile(in.File("data.bin"), content); }
    void Start(const Options& o = {}) {
        StartReceive(loop.b, o, out.Path());
        StartSend(loop.a, o, {in.File("data.bin")});
    }
    // Serves until the receiver has written part of the file.
    void RunUntilData() {
        // 4000 of 40,000 bytes leaves the transfer well short of its end. The round limit stops a
        // stalled pair from hanging the test, so a caller has to check that data did arrive.
        for (int i = 0; i < 10000 && loop.b.rec->BytesTransferred < 4000; ++i) {
            loop.a.Serve();
            loop.b.Serve();
            platform::PumpPending();
        }
    }
};

}  // namespace

TEST(KermitEngine, CancelFromEitherSideFailsBothAndDiscardsThePartialFile) {
    for (bool senderCancels : {true, false}) {
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        Pair p;
        p.Start(Options{3, 1024, 8});
        p.RunUntilData();
        ASSERT_GT(p.loop.b.rec->BytesTransferred, 0);
        (senderCancels ? p.loop.a : p.loop.b).Cancel();
        p.loop.Run(600 * 1000);
        ASSERT_TRUE(p.loop.a.finish.has_value());
        ASSERT_TRUE(p.loop.b.finish.has_value());
        EXPECT_EQ(*(senderCancels ? p.loop.a : p.loop.b).finish, ecCancelRequested);
        // The other side learns of the cancel over the line, so only some negative code is
        // required of it, not the same one.
        EXPECT_LT(*(senderCancels ? p.loop.b : p.loop.a).finish, 0);
        if (senderCancels) {  // "Z" with "D": discarded
            EXPECT_FALSE(Exists(p.out.File("data.bin")));
        }
    }
}

// A sender failing between two files (its next-file question answered too
// late, the next file gone) sends "E", never the break: the receiver must not
// report a cut batch as whole.
TEST(KermitEngine, SenderFailingBetweenFilesEndsBothSidesWithAFailure) {
    for (Options o : {Options{}, Options{3, 1024, 8}}) {
        for (bool nameUnanswered : {true, false}) {
            SCOPED_TRACE(testing::Message() << "windows " << o.windows
                                            << (nameUnanswered ? ", next name unanswered" : ", next file gone"));
            TempDir in, out;
            WriteFile(in.File("a.bin"), RandomBytes(5000, 3));
            // c.bin exists and could be sent, so its absence at the receiver shows that the sender
            // stopped at the failure instead of skipping to the next file.
            WriteFile(in.File("c.bin"), RandomBytes(100, 4));
            TransferLoop loop;
            int names = 0;
            if (nameUnanswered) {
                loop.a.rec->NextFile = [&names](ProtocolRecord& r) {
                    // The first question gets a.bin the usual way; the second ends the batch with
                    // an error set, so b.bin is never asked for in this variant.
                    if (names++ == 0) return SendNextFileMessage(r);
                    r.ProtocolError = ecTimeout;  // what the frame sets for a late answer
                    return false;
                };
            }
            StartReceive(loop.b, o, out.Path());
            StartSend(loop.a, o, {in.File("a.bin"), in.File("b.bin"), in.File("c.bin")});
            loop.Run(600 * 1000);
            ASSERT_TRUE(loop.a.finish.has_value());
            ASSERT_TRUE(loop.b.finish.has_value());
            EXPECT_EQ(*loop.a.finish, nameUnanswered ? ecTimeout : ecFileNotFound);
            EXPECT_LT(*loop.b.finish, 0);
            // The failure concerns the batch: a file completed before it stays, whole.
            EXPECT_EQ(ReadFile(out.File("a.bin")), ReadFile(in.File("a.bin")));
            EXPECT_FALSE(Exists(out.File("c.bin")));
        }
    }
}

// A received name in normal form (no lower-case letter) is stored in lower
// case, as Kermits on this system store it; any lower-case letter keeps it.
TEST(KermitLocalName, NormalFormGoesToLowerCase) {
    // Digits and punctuation have no case and do not count against normal form, nor does the byte
    // 0xC4, which is stored unchanged. Its literal is split because the hex escape would otherwise
    // swallow the following "BC" as further digits.
    const std::pair<const char*, const char*> cases[] = {
        {"DATA.BIN", "data.bin"}, {"DIR/SUB.TXT", "dir/sub.txt"}, {"A-1_B.2", "a-1_b.2"},
        {"MixedCase.Bin", "MixedCase.Bin"}, {"lower.bin", "lower.bin"}, {"DATAx.BIN", "DATAx.BIN"},
        {"123.456", "123.456"}, {"\xC4" "BC.TXT", "\xC4" "bc.txt"},
    };
    for (const auto& [sent, stored] : cases) EXPECT_EQ(KermitLocalName(sent), stored) << sent;
}

TEST(KermitEngine, SilentPeerEndsWithFailure) {
    for (bool sending : {true, false}) {
        TempDir dir;
        WriteFile(dir.File("x"), "hello");
        TransferLoop loop;  // b never starts
        if (sending) StartSend(loop.a, Options{}, {dir.File("x")});
        else StartReceive(loop.a, Options{}, dir.Path());
        loop.Run(30 * 60 * 1000);
        ASSERT_TRUE(loop.a.finish.has_value()) << (sending ? "sender" : "receiver");
        EXPECT_EQ(*loop.a.finish, ecTimeout);  // the silence bound comes before the retries run out
    }
}

TEST(KermitEngine, RefusedFileAndWriteFailKeepTheUsersFile) {
    {
        Pair p;
        p.loop.b.accept = false;
        p.Start();
        p.loop.Run();
        EXPECT_EQ(p.loop.b.finish, ecFileRejected);
        EXPECT_LT(*p.loop.a.finish, 0);
    }
    {
        Pair p;
        // Put there before the start, so that the incoming file of the same name meets it.
        WriteFile(p.out.File("data.bin"), "the user's own file");
        p.loop.b.rec->WriteFailAction = wfWriteFail;
        p.Start();
        p.loop.Run();
        EXPECT_EQ(p.loop.b.finish, ecCantWriteFile);
        EXPECT_LT(*p.loop.a.finish, 0);
        EXPECT_EQ(ReadFile(p.out.File("data.bin")), "the user's own file");
    }
}

// A scripted sender: packets written straight into a receiver's line.
namespace {

// Sends hand-made packets to one real receiver and collects its replies. The framing keeps its
// default check type, so the scripts' Send-Init packets ask for check 1 to match.
struct ScriptedSender {
    TransferSide rx;
    TempDir dir;
    Framing framing;
    size_t readPos = 0;
    explicit ScriptedSender(const Options& o = {}) { StartReceive(rx, o, dir.Path()); }
    void Send(char type, int seq, const std::string& data) {
        std::vector<uint8_t> out;
        AppendPacket(out, static_cast<uint8_t>(type), seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                     framing);
        rx.line->Receive(out);
        // A fixed number of rounds rather than waiting for a reply, since some packets rightly get
        // none.
        for (int i = 0; i < 4; ++i) {
            rx.Serve();
            platform::PumpPending();
        }
    }
    // The packets the receiver sent since the last call, as "type seq data".
    std::vector<std::string> Answers() {
        // Written() holds everything since the start; readPos marks what earlier calls have
        // returned. An ACK of 5 without data comes out as "Y5 ", with the blank kept.
        std::string w = rx.line->Written().substr(readPos);
        readPos += w.size();
        std::vector<std::string> out;
        PacketReader r;
        r.SetCheckType(framing.CheckType);
        ReadPackets(r, w, [&](PacketReader::Event e) {
            if (e == PacketReader::Event::Packet) {
                out.push_back(std::string(1, static_cast<char>(r.Type())) + std::to_string(r.Seq()) + " " +
                              PacketData(r));
            }
        });
        return out;
    }
};

}  // namespace

TEST(KermitEngine, PeerErrorOrUnexpectedPacketIsAFailureNeverSuccess) {
    {
        ScriptedSender s;
        s.Send('S', 0, "~* @-#N1~");
        s.Send('F', 1, "a.txt");
        s.Send('D', 2, "hello");
        s.Send('E', 3, "disk full over there");
        EXPECT_EQ(s.rx.finish, ecProtocolError);
        EXPECT_EQ(KermitPartOf(*s.rx.rec)->PeerError, "disk full over there");
    }
    {
        ScriptedSender s;
        s.Send('S', 0, "~* @-#N1~");
        // Discards the ACK of the Send-Init, so that what is read below is the reaction to the bad
        // packet alone.
        s.Answers();
        s.Send('Q', 1, "");
        EXPECT_EQ(s.rx.finish, ecProtocolError);
        // The sender is told, not left to wait out its retries.
        std::vector<std::string> told = s.Answers();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().substr(0, 1), "E");
    }
}

TEST(KermitEngine, ReceiverAnswersRepeatsNaksGapsAndStaysInsideTheDirectory) {
    ScriptedSender s(Options{1, 0, 8});
    // Send-Init with windows 8; text before it is skipped.
    s.rx.line->Receive(std::string("banner text\r\n"));
    // The last character asks for the windows: '(' is 40 - 32 = 8.
    std::string init = "~* @-#N1~" + std::string(1, static_cast<char>(tochar(CapaWindows))) + "(";
    s.Send('S', 0, init);
    std::vector<std::string> a = s.Answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].substr(0, 3), "Y0 ");
    s.Send('S', 0, init);  // our ACK was lost: the same answer, check type 1
    EXPECT_EQ(s.Answers(), a);
    s.Send('F', 1, "../../etc/x");  // only the bare name is kept
    EXPECT_EQ(s.Answers(), std::vector<std::string>{"Y1 "});
    s.Send('D', 2, "aa");
    s.Send('D', 5, "dd");  // 3 and 4 lost: one NAK each, then the ACK
    EXPECT_EQ(s.Answers(), (std::vector<std::string>{"Y2 ", "N3 ", "N4 ", "Y5 "}));
    s.Send('D', 4, "cc");
    s.Send('D', 2, "aa");  // a repeat from the passed window: answered again
    s.Send('D', 3, "bb");
    // With 2 to 5 all in, the receiver expects 6. Its window of 8 covers 6 to 13 and the passed
    // one 62 to 5, modulo 64, so 40 lies in neither.
    s.Send('D', 40, "zz");  // far outside: no answer
    EXPECT_EQ(s.Answers(), (std::vector<std::string>{"Y4 ", "Y2 ", "Y3 "}));
    s.Send('Z', 6, "");
    s.Send('B', 7, "");
    EXPECT_EQ(s.Answers(), (std::vector<std::string>{"Y6 ", "Y7 "}));
    EXPECT_EQ(s.rx.finish, 0);
    // The data arrived as aa, dd, cc, bb with aa repeated; it is written in sequence order, and
    // the repeat only once.
    EXPECT_EQ(ReadFile(s.dir.File("x")), "aabbccdd");
}

TEST(KermitEngine, ReceiverTimeOutNaksTheExpectedSequence) {
    // Stands before the receiver, so that its timers run on this clock from the start.
    platform::ManualClock clock;
    ScriptedSender s;
    s.Send('S', 0, "~* @-#N1~");
    s.Answers();
    // The Send-Init's '*' asks for 42 - 32 = 10 seconds; 11 passes that once, hence one NAK and
    // one error. Packet 0 was accepted, so the NAK names 1.
    clock.Advance(11 * 1000);
    for (int i = 0; i < 4; ++i) s.rx.Serve();
    EXPECT_EQ(s.Answers(), std::vector<std::string>{"N1 "});
    EXPECT_EQ(s.rx.rec->TotalErrors, 1);
}

// ---- windows through a damaging relay ----

namespace {

// Carries whole packets between two looped-by-hand sides, damaging them by
// a schedule: the n-th packet of a direction is dropped, doubled or held back
// behind the next one.
class PacketRelay {
public:
    enum Fate { Pass, Drop, Twice, Late };
    std::function<Fate(bool fromSender, int n)> schedule = [](bool, int) { return Pass; };

    // Takes only the bytes written since the last call and cuts them at each '\r', the end of a
    // packet; control characters in the data travel quoted, so none appears inside. An unfinished
    // tail waits in pending.
    void Move(TransferSide& from, TransferSide& to, bool fromSender) {
        Direction& d = fromSender ? ab_ : ba_;
        std::string w = from.line->Written();
        d.pending += w.substr(d.read);
        d.read = w.size();
        size_t eol;
        while ((eol = d.pending.find('\r')) != std::string::npos) {
            std::string packet = d.pending.substr(0, eol + 1);
            d.pending.erase(0, eol + 1);
            // Counts each packet, dropped ones and repeats included, so the schedule depends on
            // nothing but the order of sending.
            Fate fate = schedule(fromSender, d.count++);
            if (fate == Drop) continue;
            if (fate == Late) {
                d.held += packet;
                continue;
            }
            to.line->Receive(packet);
            if (fate == Twice) to.line->Receive(packet);
            // Held packets follow the next one that gets through: with 19 held, the other side
            // sees 20 and then 19. If nothing follows, they wait until a retransmission comes by.
            if (!d.held.empty()) {
                to.line->Receive(d.held);
                d.held.clear();
            }
        }
    }

private:
    struct Direction {
        size_t read = 0;
        std::string pending, held;
        int count = 0;
    };
    Direction ab_, ba_;
};

}  // namespace

TEST(KermitEngine, WindowsRecoverFromDroppedDoubledAndReorderedPackets) {
    for (int windows : {0, 8, 27}) {
        SCOPED_TRACE(testing::Message() << "windows " << windows);
        platform::ManualClock clock;
        TempDir in, out;
        std::string content = RandomBytes(120000, 11);
        WriteFile(in.File("w.bin"), content);
        TransferSide a, b;
        PacketRelay relay;
        // Packets 0 to 6 pass in both directions, so the opening exchange is undisturbed. After
        // that each round of 29 loses, doubles or delays a few; 29 shares no factor with 64, so
        // the damage moves across the sequence numbers.
        relay.schedule = [](bool fromSender, int n) {
            int k = n % 29;
            if (k == 7) return PacketRelay::Drop;
            if (k == 13) return PacketRelay::Twice;
            if (k == 19 && fromSender) return PacketRelay::Late;
            if (k == 23 && !fromSender) return PacketRelay::Drop;
            return PacketRelay::Pass;
        };
        Options o{3, 500, windows};
        StartReceive(b, o, out.Path());
        StartSend(a, o, {in.File("w.bin")});
        int64_t end = clock.Now() + 60 * 60 * 1000;
        while (clock.Now() < end && !(a.finish && b.finish)) {
            bool busy = a.Serve();
            relay.Move(a, b, true);
            // Serve() comes first in the expression, or a busy sender would keep the receiver from
            // being served in that round.
            busy = b.Serve() || busy;
            relay.Move(b, a, false);
            platform::PumpPending();
            // Time moves only when neither side had work, so time-outs fire for packets that are
            // really lost and an hour on this clock costs no real waiting.
            if (!busy) clock.Advance(kTickMs);
        }
        ASSERT_EQ(a.finish, 0);
        ASSERT_EQ(b.finish, 0);
        EXPECT_TRUE(ReadFile(out.File("w.bin")) == content);
        // Guards the test itself: without any counted error the relay would have damaged nothing
        // that mattered.
        EXPECT_GT(a.rec->TotalErrors + b.rec->TotalErrors, 0);
    }
}
