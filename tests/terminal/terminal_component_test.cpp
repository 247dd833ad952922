// The terminal, emulator and keyboard-emulator components on a headless window:
// size rules, emulator sharing, doorway codes, capture files, key layouts, and
// activation as a port over a fake line opens and closes.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ports/serial/com_port.h"
#include "ports/core/dispatcher.h"
#include "ports/core/exceptions.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_window.h"
#include "ports/serial/fake_line.h"
#include "terminal/terminal_component.h"
#include "tests/support/window_thread.h"
#include "tests/support/files.h"

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

// A port over a fake line whose dispatcher runs no threads: the test runs the passes.
struct LinePort {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    LinePort() {
        port.SetComNumber(1);
        port.SetAutoOpen(false);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiBaseDispatcher>(&p, line);
        };
    }
    void Feed(const std::string& bytes) {
        line->Receive(bytes);
        if (uint32_t events = line->TakeEvents()) port.Dispatcher()->HandleComEvent(events);
    }
};

// Puts `terminal` (with `emulator`, where given) on its window over the port, and opens the port.
void OpenOnPort(TZidiTerminal& terminal, LinePort& p, TZidiEmulator* emulator = nullptr) {
    if (emulator) terminal.SetEmulator(emulator);
    terminal.CreateWnd();
    terminal.SetComPort(&p.port);
    p.port.SetOpen(true);
}

// An inactive terminal over an open port, with `bytes` waiting in the input ring undelivered.
struct HeldBytes {
    explicit HeldBytes(const std::string& bytes) {
        OpenOnPort(terminal, p, &emulator);
        terminal.SetActive(false);
        p.Feed(bytes);
    }
    LinePort p;
    TZidiEmulator emulator;
    TZidiTerminal terminal;
};

struct TerminalTest : ::testing::Test {
    TerminalTest() {
        CharsetSwitches() = TCharsetSwitches{};
        terminal.SetEmulator(&emulator);
        terminal.CreateWnd();
    }
    std::string Line(int bufferRow) { return terminal.GetBufferLine(bufferRow).substr(0, 20); }

    TZidiEmulator emulator;
    TZidiTerminal terminal;
};

TEST_F(TerminalTest, SizeSettersKeepTheBufferWithinItsLimits) {
    terminal.SetRows(1000);
    EXPECT_EQ(terminal.Rows(), 1000);
    EXPECT_EQ(terminal.Columns(), 65);
    EXPECT_EQ(terminal.Window()->Buffer().Columns(), 65);

    terminal.SetRows(200);
    terminal.SetPageHeight(500);
    EXPECT_EQ(terminal.PageHeight(), 200);
    terminal.SetPageHeight(25);
    EXPECT_THROW(terminal.SetColumns(134), EBadArgument);  // wider than a line may be
    EXPECT_THROW(terminal.GetBufferLine(0), EBadArgument);
    EXPECT_THROW(terminal.DisplayRowToBufferRow(terminal.DisplayRows() + 1), EBadArgument);
}

TEST_F(TerminalTest, TwoTerminalsDoNotShareAnEmulator) {
    TZidiTerminal second;
    second.SetEmulator(&emulator);
    EXPECT_EQ(second.Emulator(), nullptr);
    EXPECT_EQ(terminal.Emulator(), &emulator);
    terminal.Notification(&emulator);  // the emulator leaves the form
    EXPECT_EQ(terminal.Emulator(), nullptr);
    second.SetEmulator(&emulator);
    EXPECT_EQ(second.Emulator(), &emulator);
}

TEST_F(TerminalTest, WriteStringRunsThroughTheEmulatorAndHandlerSeesEachByte) {
    std::string seen;
    emulator.OnProcessChar = [&](TZidiCustomEmulator&, uint8_t c, TEmuCommand& command) {
        seen += static_cast<char>(c);
        EmulatorProcessChar(*emulator.EmulatorRecord(), c, command);
    };
    terminal.SetEmulator(nullptr);
    terminal.SetEmulator(&emulator);
    terminal.WriteString("\x1b[2CHi");
    EXPECT_EQ(seen, "\x1b[2CHi");
    EXPECT_EQ(Line(1), "  Hi                ");
    EXPECT_EQ(terminal.DisplayRowToBufferRow(0), 1);
}

TEST_F(TerminalTest, EmulatorTypeChangeDropsTheSequenceInProgress) {
    terminal.WriteString("\x1b[");
    emulator.SetEmulatorType(etVT100);
    terminal.WriteString("5Cx");
    EXPECT_EQ(Line(1).substr(0, 3), "5Cx");
}

TEST_F(TerminalTest, CaptureFileChangeWhileCapturingContinuesInTheNewFile) {
    const fs::path dir = fs::temp_directory_path() / ("vexa_term_capture-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    terminal.SetCaptureFile((dir / "one.cap").string());
    terminal.SetCapture(cmOn);
    terminal.WriteString("abc");
    terminal.SetCaptureFile((dir / "two.cap").string());
    EXPECT_EQ(terminal.Capture(), cmOn);
    terminal.WriteString("de");
    terminal.SetCapture(cmOff);
    EXPECT_EQ(ReadFile(dir / "one.cap"), "abc");
    EXPECT_EQ(ReadFile(dir / "two.cap"), "de");
    terminal.SetCaptureFile((dir / "missing" / "x.cap").string());
    EXPECT_THROW(terminal.SetCapture(cmAppend), Exception);
    EXPECT_EQ(terminal.Capture(), cmOff);
    fs::remove_all(dir);
}

TEST(TerminalComponent, ActivationWithoutAPortRaises) {
    TZidiTerminal terminal;
    terminal.CreateWnd();
    EXPECT_THROW(terminal.SetActive(true), EPortNotAssigned);
}

// Inactive, pending and active as the port opens, closes and opens again.
TEST(TerminalComponent, FollowsThePortAcrossOpenAndClose) {
    LinePort p;
    TZidiEmulator emulator;
    TZidiTerminal terminal;
    terminal.SetEmulator(&emulator);
    terminal.CreateWnd();
    terminal.SetComPort(&p.port);
    terminal.SetActive(true);  // the port is closed: activation waits
    EXPECT_FALSE(terminal.Window()->Attached());

    p.port.SetOpen(true);
    EXPECT_TRUE(terminal.Window()->Attached());
    std::string status;
    terminal.OnTerminalStatus = [&](TZidiCustomTerminal&, uint8_t row, uint8_t col, uint16_t, uint16_t) {
        status = std::to_string(row) + "," + std::to_string(col);
    };
    p.Feed("hello\x1b[6n");
    platform::PumpPending();
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 5), "hello");
    EXPECT_EQ(p.line->Written(), "\x1b[1;6R");  // the position report went back
    EXPECT_EQ(status, "1,6");

    p.port.SetOpen(false);
    platform::PumpPending();
    EXPECT_FALSE(terminal.Active());
    EXPECT_EQ(terminal.Window()->Dispatcher(), nullptr);
    p.port.SetOpen(true);
    platform::PumpPending();
    EXPECT_TRUE(terminal.Active());
    EXPECT_TRUE(terminal.Window()->Attached());
    p.Feed("!");
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 6), "hello!");
    terminal.DestroyWnd();
}

// A data-available message reads at most the bytes it offers, and only those ready.
TEST(TerminalWindow, ReadsTheOfferedBytesThatAreReady) {
    HeldBytes held("hello");
    LinePort& p = held.p;
    TZidiTerminal& terminal = held.terminal;
    platform::Send(terminal.Handle(), kMsgTriggerAvail, 2);
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 6), "he    ");
    platform::Send(terminal.Handle(), kMsgTriggerAvail, 8192);
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 6), "hello ");
    platform::Send(terminal.Handle(), kMsgTriggerAvail, 8192);  // nothing left: nothing read
    EXPECT_EQ(p.port.Dispatcher()->InBuffUsed(), 0u);
    terminal.DestroyWnd();
}

// Offered by another thread, as a port's dispatch thread offers them, the bytes
// are taken at once and run before anything that comes after them: text written
// to the window next lands behind them. The window's thread serves both sends
// while it waits on a send of its own (which serves sent messages only), so the
// write comes while the bytes still wait to run.
TEST(TerminalWindow, BytesFromAnotherThreadRunBeforeWhatFollows) {
    HeldBytes held("abc");
    LinePort& p = held.p;
    TZidiTerminal& terminal = held.terminal;

    constexpr uint32_t kHold = platform::WM_USER + 1;
    platform::Event sendsDone(platform::Event::Reset::Manual);
    test_support::WindowThread holder(
        [&](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) -> platform::LResult {
            if (msg == kHold) sendsDone.Wait(10000);
            return 0;
        });
    const platform::Hwnd window = terminal.Handle();
    std::thread dispatch([&] {
        platform::Send(window, kMsgTriggerAvail, 8192);
        static const char kWritten[] = "XYZ";
        platform::Send(window, kMsgTermWrite, 3, reinterpret_cast<platform::LParam>(kWritten));
        sendsDone.Set();
    });
    platform::Send(holder.Window(), kHold);  // serves the two sends above while it waits
    dispatch.join();
    holder.Stop();
    EXPECT_EQ(p.port.Dispatcher()->InBuffUsed(), 0u);
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 7), "abcXYZ ");
    platform::PumpPending();
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 7), "abcXYZ ");  // the posted run finds nothing left
    terminal.DestroyWnd();
}

// Under a flood the status report comes once a frame, with the position the
// cursor has when it goes out; the last batch is always reported.
TEST(TerminalWindow, StatusReportsComeOnceAFrameWithTheLatestPosition) {
    platform::ManualClock clock;
    LinePort p;
    TZidiEmulator emulator;
    TZidiTerminal terminal;
    OpenOnPort(terminal, p, &emulator);
    terminal.SetActive(true);
    platform::PumpPending();
    std::vector<std::string> reports;
    terminal.OnTerminalStatus = [&](TZidiCustomTerminal&, uint8_t row, uint8_t col, uint16_t, uint16_t) {
        reports.push_back(std::to_string(row) + "," + std::to_string(col));
    };
    clock.Advance(1000);
    p.Feed("a");
    platform::PumpPending();
    ASSERT_EQ(reports, std::vector<std::string>{"1,2"});
    p.Feed("b");
    p.Feed("c\r\n");
    platform::PumpPending();
    EXPECT_EQ(reports.size(), 1u);  // within the frame: held back
    clock.Advance(16);
    platform::PumpPending();
    EXPECT_EQ(reports, (std::vector<std::string>{"1,2", "2,1"}));
    clock.Advance(1000);
    platform::PumpPending();
    EXPECT_EQ(reports.size(), 2u);  // nothing new, nothing reported
    terminal.DestroyWnd();
}

TEST(TerminalComponent, DoorwaySendsScanCodes) {
    LinePort p;
    TZidiTerminal terminal;
    OpenOnPort(terminal, p);
    struct Case {
        int vk;
        bool alt;
        std::string bytes;
    };
    const Case cases[] = {
        {'0', true, std::string("\0\x81", 2)}, {'1', true, std::string("\0\x78", 2)},
        {'9', true, std::string("\0\x80", 2)}, {'A', true, std::string("\0\x1E", 2)},
        {'Z', true, std::string("\0\x2C", 2)}, {33, false, std::string("\0\x49", 2)},
        {46, false, std::string("\0\x53", 2)}, {112, false, std::string("\0\x3B", 2)},
        {121, false, std::string("\0\x44", 2)}, {122, false, std::string("\0\x55", 2)},
        {123, true, std::string("\0\x56", 2)},
    };
    EXPECT_FALSE(terminal.KeyDown('0', false, false, true, 0));  // doorway off
    terminal.SetDoorway(true);
    for (const Case& c : cases) {
        const size_t before = p.line->Written().size();
        EXPECT_TRUE(terminal.KeyDown(c.vk, false, false, c.alt, 0)) << c.vk;
        EXPECT_EQ(p.line->Written().substr(before), c.bytes) << c.vk;
    }
    const size_t before = p.line->Written().size();
    EXPECT_FALSE(terminal.KeyDown('A', false, true, true, 0));  // Ctrl+Alt is not exactly Alt
    EXPECT_FALSE(terminal.KeyDown(38, false, false, false, 0));  // arrows go on key up
    terminal.KeyUp(38);
    terminal.KeyUp(37);
    EXPECT_EQ(p.line->Written().substr(before), std::string("\0\x48\0\x4B", 4));
    terminal.DestroyWnd();
}

TEST(KeyboardEmulatorComponent, EnablingPicksTheFirstLayoutOnlyWhenThereAreSeveral) {
    const fs::path file = fs::temp_directory_path() / ("vexa_term_keys-" + std::to_string(::getpid()) + ".ini");
    fs::remove(file);
    ASSERT_EQ(AddDefaultKeyLayouts(file.string()), 0);
    TZidiKeyboardEmulator keys;
    keys.SetMapFileName(file.string());
    keys.SetEnabled(true);
    EXPECT_EQ(keys.EmulatorType(), DefaultKeyLayouts().front().Name);
    EXPECT_EQ(keys.Layouts().size(), DefaultKeyLayouts().size());
    keys.SetEmulatorType("VT52");
    EXPECT_EQ(keys.KeyMap()->LayoutName, "VT52");
    EXPECT_THROW(keys.SetEmulatorType("NO SUCH"), Exception);
    keys.SetEnabled(false);
    EXPECT_EQ(keys.EmulatorType(), "");

    const fs::path single = fs::temp_directory_path() / ("vexa_term_single-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(single) << "[1]\nEMULATOR=ONLY\nKey1=38,14,<H>1B[A\n";
    keys.SetMapFileName(single.string());
    keys.SetEnabled(true);
    EXPECT_EQ(keys.EmulatorType(), "");
    EXPECT_TRUE(keys.Layouts().empty());
    keys.SetEnabled(false);
    fs::remove(file);
    fs::remove(single);
}

}  // namespace
