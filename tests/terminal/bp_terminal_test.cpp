// The B+ terminal on a headless window over a fake line, with the real protocol
// component and the test B+ host: ENQ and ESC "I" answered, text shown in
// terminal mode, a host's request starting the transfer once with detection
// off, a failing start-up back to detection, detection off.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/core/tick_timer.h"
#include "ports/serial/com_port.h"
#include "ports/serial/fake_line.h"
#include "tests/peers/bplus_host.h"
#include "tests/terminal/bp_terminal_wiring.h"
#include "terminal/bp_terminal.h"
#include "transfer/bplus.h"
#include "transfer/protocol_component.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

// Plays a scripted host against the terminal on one thread, with time that moves only when the
// test moves it. A test queues the host's script, calls Exchange() to carry bytes, line events and
// posted messages between the two until both are finished, then checks the line, the screen and
// the files in `dir`. The counters and results that the callbacks and Exchange() fill are plain
// members, read directly by the tests.
class BPTerminalTest : public ::testing::Test {
protected:
    BPTerminalTest() {
        port.SetComNumber(1);
        port.SetAutoOpen(false);
        // Set before the port opens, so that its dispatcher works on the very FakeLine the tests
        // feed and inspect.
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiBaseDispatcher>(&p, line);
        };
        WireBPTerminal(terminal, emulator, protocol, port, dir.string(), finish);
        terminal.SetActive(true);
        terminal.OnBPlusStart = [this](TZidiCustomBPTerminal& t) {
            ++starts;
            // Read before SetActive(false), so it shows the state the terminal itself left at the
            // start.
            detectAtStart = t.BPlusDetect();
            t.SetActive(false);  // as the program does: the transfer has the line
        };
        port.SetOpen(true);
        terminal.SetBPlusDetect(true);
    }
    ~BPTerminalTest() override {
        // Runs before any member goes: the terminal lets go of the line while port, protocol and
        // emulator still exist.
        terminal.SetBPlusDetect(false);
        port.SetOpen(false);
        terminal.DestroyWnd();
    }

    // Runs the host against the line until it is done and the transfer ended, or time is up.
    void Exchange(int64_t maxMs = 5 * 60 * 1000) {
        // The limit counts the manual clock, so five minutes of waiting pass in far less real
        // time.
        const int64_t end = clock.Now() + maxMs;
        while (clock.Now() < end) {
            const std::string written = line->Written();
            std::string out;
            // Written() holds all output since the start, so only the part past `seen` is new:
            // with 5 bytes seen and 30 written, the host gets the last 25.
            host.Feed(written.substr(seen), clock.Now(), out);
            bool busy = written.size() > seen;
            seen = written.size();
            host.Poll(clock.Now(), out);
            if (!out.empty()) {
                line->Receive(out);
                busy = true;
            }
            // Zero means nothing happened on the line, and the dispatcher is then not called.
            if (uint32_t events = line->TakeEvents()) {
                port.Dispatcher()->HandleComEvent(events);
                busy = true;
            }
            port.Dispatcher()->OnWakeUp();
            platform::PumpPending();
            // With no transfer started there is no finish to wait for. The quiet round required
            // here lets the last bytes and messages be served before the checks.
            if (host.Done() && (finish.has_value() || starts == 0) && !busy) break;
            // A round that moved data costs no time, so timeouts can run out only while the line
            // is quiet.
            if (!busy) clock.Advance(kTickMs);
        }
    }
    std::string Screen(int row) { return terminal.GetBufferLine(row).substr(0, 20); }

    // Declared first, so it exists before the parts that may ask for the time and outlives them.
    platform::ManualClock clock;
    test_support::TempDir temp{"vexa-bpt"};
    fs::path dir = temp.Path();
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    TZidiProtocol protocol;
    TZidiEmulator emulator;
    TZidiBPTerminal terminal;
    BPlusHost host;
    // Kept between calls, so a second Exchange() in one test does not feed old output again.
    size_t seen = 0;
    int starts = 0;
    // Starts as true so that a start callback that never ran cannot pass for detection being off.
    bool detectAtStart = true;
    std::optional<int> finish;
};

TEST_F(BPTerminalTest, EnqAndIdentificationAreAnsweredAndTextIsShown) {
    EXPECT_EQ(terminal.ZidiVersion(), "v2.54");
    host.SendRaw("Hello\r\n");
    host.SendEnq();
    host.SendRaw("\x1bI");
    Exchange(2000);
    // The literal is split because "\x100" would be read as one hex escape; the answer is five
    // bytes, 10 2B 2B 10 30.
    EXPECT_EQ(line->Written().substr(0, 5), std::string("\x10++\x10" "0", 5));
    EXPECT_EQ(line->Written().substr(5), bplus::IdentificationText(80, 25));
    EXPECT_FALSE(terminal.InBPlus()) << "ENQ with no DLE waiting only answers";
    EXPECT_TRUE(terminal.BPlusDetect());
    EXPECT_EQ(Screen(1).substr(0, 5), "Hello");
}

TEST_F(BPTerminalTest, AHostsDownloadStartsTheTransferOnce) {
    const std::string data(50000, 'q');
    host.SendRaw("Sending...\r\n");
    host.SendEnq();
    host.Negotiate({2, 16, true, true});
    host.Download("got.txt", data, 2048, 'A');
    Exchange();
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(detectAtStart) << "detection is off when the transfer starts";
    EXPECT_FALSE(terminal.BPlusDetect());
    EXPECT_FALSE(terminal.InBPlus());
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    // The host named the file in lower case; it is stored under the upper-case name.
    EXPECT_EQ(ReadFile(dir / "GOT.TXT"), data);
    EXPECT_EQ(Screen(1).substr(0, 10), "Sending...");
}

TEST_F(BPTerminalTest, AHostsUploadRequestSendsTheFile) {
    const std::string data(7000, 'u');
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // host asks for it.
    std::ofstream(dir / "SEND.TXT", std::ios::binary) << data;
    host.SendEnq();
    host.Negotiate({1, 8, false, true});
    host.Upload("send.txt");
    Exchange();
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    EXPECT_EQ(host.Received(), data);
}

TEST_F(BPTerminalTest, AFailedStartUpGoesBackToDetection) {
    protocol.SetComPort(nullptr);  // every B+ entry now raises
    // An ENQ with a DLE right behind it, which makes the terminal try to enter B+ instead of only
    // answering.
    host.SendRaw(std::string("\x05\x10" "B1+xyz", 8));
    Exchange(2000);
    EXPECT_FALSE(terminal.InBPlus());
    EXPECT_TRUE(terminal.BPlusDetect());
    EXPECT_EQ(line->Written(), "");
    EXPECT_EQ(starts, 0);
    // Detection still works once the protocol can answer.
    protocol.SetComPort(&port);
    host.SendEnq();
    Exchange(2000);
    EXPECT_TRUE(host.Done());
    // The whole output is compared, so this also proves that the failed attempt wrote nothing.
    EXPECT_EQ(line->Written(), std::string("\x10++\x10" "0", 5));
}

TEST_F(BPTerminalTest, DetectionOffLeavesEverythingToTheScreen) {
    terminal.SetBPlusDetect(false);
    host.SendRaw("plain\x05text");
    Exchange(1000);
    EXPECT_EQ(line->Written(), "");
    EXPECT_EQ(Screen(1).substr(0, 5), "plain");
    terminal.SetBPlusDetect(true);
    EXPECT_TRUE(terminal.BPlusDetect());
}

}  // namespace
