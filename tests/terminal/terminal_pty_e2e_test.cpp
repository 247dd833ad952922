// A terminal on a real serial line: a pty pair whose far end the test writes
// and reads, a port with its dispatcher threads, and a headless window.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "terminal/terminal_component.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/pump.h"

namespace {

constexpr int kCom = 41;

// Serves the window's queue (the dispatcher thread sends to it) until `done` or ~5 s.
bool PumpUntil(const std::function<bool()>& done) { return test_support::PumpUntil(done, std::chrono::seconds(5)); }

// Reads `count` bytes at the far end while this thread keeps serving the window.
std::string ReadWhilePumping(PtyPair& pty, size_t count) {
    auto reply = std::async(std::launch::async, [&] { return pty.ReadCount(count, 5000); });
    PumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reply.get();
}

TEST(TerminalOverPty, FarEndBytesReachThePageAndTypedKeysReachTheFarEnd) {
    PtyPair pty;
    pty.MapComNumber(kCom);
    TZidiCustomComPort port;
    port.SetComNumber(kCom);
    TZidiEmulator emulator;
    TZidiTerminal terminal;
    terminal.SetEmulator(&emulator);
    terminal.CreateWnd();
    terminal.SetComPort(&port);
    port.SetOpen(true);
    terminal.SetActive(true);
    ASSERT_TRUE(terminal.Window()->Attached());

    ASSERT_TRUE(pty.WriteAll("\x1b[2J\x1b[3;5H\x1b[1;33mover the line\x1b[0m\r\n\xC9\xCD\xBB"));
    // Page rows: the clear moved the page down past what was on it.
    const auto pageLine = [&](int row) { return terminal.GetBufferLine(terminal.DisplayRowToBufferRow(row)); };
    EXPECT_TRUE(PumpUntil([&] { return pageLine(4).substr(0, 3) == "\xC9\xCD\xBB"; }));
    EXPECT_EQ(pageLine(3).substr(4, 13), "over the line");
    const TBuffer& buffer = terminal.Window()->Buffer();
    EXPECT_EQ(buffer.RowColours(buffer.PageTop() + 2)[4], 0x0B);  // bold yellow on black

    // The host asks where the cursor is; the reply goes back on the line.
    ASSERT_TRUE(pty.WriteAll("\x1b[6n"));
    EXPECT_EQ(ReadWhilePumping(pty, 6), "\x1b[4;4R");

    TTerminal& window = *terminal.Window();
    for (char c : std::string("ls -l\r")) {
        window.KeyDown(0, {}, true);
        window.Char(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(ReadWhilePumping(pty, 6), "ls -l\r");

    port.SetOpen(false);
    platform::PumpPending();
    EXPECT_FALSE(terminal.Active());
    terminal.DestroyWnd();
}

}  // namespace
