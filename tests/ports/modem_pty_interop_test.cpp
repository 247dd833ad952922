// The modem component on real serial lines (ptys) against the simulator
// program: two modems back to back, and the rate following the connect.
#include <random>

#include <gtest/gtest.h>

#include "ports/modem/modem.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/ports/hayes_sim_process.h"
#include "tests/support/files.h"

namespace {

// Each test starts the simulator process with phone numbers tied to COM numbers, checks that it is
// ready, and only then opens a ModemLine on the same COM number. Dialing therefore runs from the
// modem component through the port to the simulator, while sim.Command sets up or queries the far
// end by text. The port and modem handlers fill the ModemLine's fields as the test thread pumps
// messages, so waits here pump instead of just sleeping. Collect is called after the connect, when
// the bytes are data rather than command replies.
constexpr int kComA = 43;
constexpr int kComB = 44;

// Serves the thread's messages for about `ms` milliseconds.
void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        platform::PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

using test_support::RandomBytes;

// The port is declared before the modem, so the modem, which holds a pointer to it, is destroyed
// first. The handlers capture `this`, so an object must stay where it was built.
struct ModemLine {
    TZidiCustomComPort port;
    TZidiModem modem;
    std::string received;
    bool connected = false;
    std::vector<TModemStatus> processed;
    explicit ModemLine(int com) {
        port.SetComNumber(com);
        port.SetBaud(115200);
        port.SetOpen(true);
        modem.SetComPort(&port);
        modem.OnModemIsConnected = [this](TZidiCustomModem*) { connected = true; };
        modem.OnCommandProcessed = [this](TZidiCustomModem*, TModemStatus s, int32_t) { processed.push_back(s); };
    }
    // Once online, the terminal's side: everything received.
    void Collect() {
        port.OnTriggerAvail = [this](TZidiCustomComPort* cp, uint32_t count) {
            std::string chunk(count, '\0');
            cp->GetBlock(chunk.data(), count);
            received += chunk;
        };
    }
    // Puts what fits of `data` from `sent` on.
    void Feed(const std::string& data, size_t& sent) {
        while (sent < data.size()) {
            // A piece is limited by what is left, by 512 bytes and by the free output space: with
            // 700 bytes left and 300 free, 300 go out. A full buffer ends the call instead of
            // blocking, and the caller's `sent` keeps the place for the next call.
            size_t n = std::min<size_t>({data.size() - sent, 512, port.OutBuffFree()});
            if (n == 0) return;
            port.PutBlock(data.data() + sent, static_cast<uint32_t>(n));
            sent += n;
        }
    }
};

} // namespace

TEST(ModemPty, BackToBackAnswerOnRingTwoDataBothWaysAndHangUp) {
    HayesSimProcess sim({{"100", kComA}, {"200", kComB}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("period 200 300"), "ok");
    ModemLine a(kComA), b(kComB);
    ASSERT_TRUE(a.port.Open() && b.port.Open());
    int rings = 0;
    b.modem.OnModemRing = [&](TZidiCustomModem*) { ++rings; };
    // Set before the dial so that no ring is missed; the count of exactly 2 below shows that the
    // answer came neither early nor late.
    b.modem.AutoAnswer(2);
    a.modem.Dial("200");
    ASSERT_TRUE(PumpUntil([&] { return a.connected && b.connected; }));
    EXPECT_EQ(rings, 2);
    EXPECT_EQ(a.modem.ConnectSpeed(), 28800);
    EXPECT_EQ(sim.Command("state 100"), "online");

    a.Collect();
    b.Collect();
    // Different seeds and lengths make crossed directions visible, and the odd 17 bytes keep the
    // second stream from being a whole number of 512-byte pieces.
    const std::string toB = RandomBytes(300 * 1024, 1), toA = RandomBytes(200 * 1024 + 17, 2);
    size_t sentA = 0, sentB = 0;
    // The connect lines may still be arriving: the data follows them.
    PumpFor(300);
    // From here offset 0 is the first data byte, which the whole-string comparisons below need.
    a.received.clear();
    b.received.clear();
    // Both directions are fed in turn on this one thread, with pumping between, so neither stream
    // waits for the other to finish. The round limit turns a stall into a failed size check
    // instead of a hang.
    for (int i = 0; i < 60000 && (a.received.size() < toA.size() || b.received.size() < toB.size()); ++i) {
        a.Feed(toB, sentA);
        b.Feed(toA, sentB);
        platform::PumpPending();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(b.received.size(), toB.size());
    ASSERT_EQ(a.received.size(), toA.size());
    EXPECT_TRUE(b.received == toB) << "A to B not byte-exact";
    EXPECT_TRUE(a.received == toA) << "B to A not byte-exact";

    // The escape needs a second of silence first.
    b.received.clear();
    PumpFor(1200);
    // Only this side stops collecting; the other still gathers its bytes, because NO CARRIER is
    // looked for there as plain received text.
    a.port.OnTriggerAvail = nullptr;
    a.modem.HangUp();  // "+++~~~ATH0^M"
    // This relies on `processed` being empty until now: an entry left by the dial would end the
    // wait at once.
    ASSERT_TRUE(PumpUntil([&] { return !a.processed.empty(); }));
    EXPECT_EQ(a.processed.back(), TModemStatus::Ok);
    ASSERT_TRUE(PumpUntil([&] { return b.received.find("NO CARRIER") != std::string::npos; })) << b.received;
    EXPECT_EQ(sim.Command("state 200"), "command");
}

TEST(ModemPty, WithoutLockDTEThePtyRateFollowsTheConnectSpeed) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 9 connect:9600/LAPM"), "ok");
    ModemLine a(kComA);
    EXPECT_EQ(sim.Command("baud 100"), "115200") << "the port's own rate first";
    // Set before the dial, since the rate is to change at the connect: 115200 before it, 9600
    // after.
    a.modem.SetLockDTE(false);
    TTagSet ec;
    ec.SetString1("LAPM");
    a.modem.SetErrorCorrectionTags(ec);
    a.modem.Dial("9");
    ASSERT_TRUE(PumpUntil([&] { return a.connected; }));
    EXPECT_EQ(a.modem.ConnectSpeed(), 9600);
    EXPECT_EQ(sim.Command("baud 100"), "9600");
    EXPECT_NE(sim.Command("log 100").find("cmd ATDT9"), std::string::npos);
}

TEST(ModemPty, ARemoteHangUpByCloseGivesTheLinkANewPty) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    ModemLine a(kComA);
    a.modem.Dial("1");
    ASSERT_TRUE(PumpUntil([&] { return a.connected; }));
    ASSERT_EQ(sim.Command("hangup-close 100"), "ok");
    EXPECT_EQ(sim.Command("state 100"), "command");
    // The old line is dead; the port opens the new one behind the same link.
    a.port.SetOpen(false);
    EXPECT_FALSE(a.modem.Started());
    a.port.SetOpen(true);
    ASSERT_TRUE(a.port.Open());
    a.modem.SendCommand("AT^M");
    ASSERT_TRUE(PumpUntil([&] { return !a.processed.empty(); }));
    EXPECT_EQ(a.processed.back(), TModemStatus::Ok);
}

TEST(ModemPty, AProgramAtTheFarEndAndItsExitHangsUp) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 7 program:head -c 6"), "ok");
    ModemLine a(kComA);
    a.modem.Dial("7");
    ASSERT_TRUE(PumpUntil([&] { return a.connected; }));
    a.Collect();
    PumpFor(200);
    // Drops what is left of the connect text, so that the first six characters checked below are
    // the program's echo.
    a.received.clear();
    a.port.PutString("echo me");  // the program takes six bytes, then ends
    ASSERT_TRUE(PumpUntil([&] { return a.received.find("NO CARRIER") != std::string::npos; })) << a.received;
    EXPECT_EQ(a.received.substr(0, 6), "echo m");
    EXPECT_EQ(sim.Command("state 100"), "command");
}
