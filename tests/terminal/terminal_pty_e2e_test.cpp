// A terminal on a real serial line: a pty pair whose far end the test writes
// and reads, a port with its dispatcher threads, and a headless window.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"
#include "terminal/terminal_component.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/port_on_pty.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"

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

// A terminal window on a port that is open on the slave of a pty pair, as
// the terminal component binds them; the far end is `line.pty`'s master.
struct TerminalOnPty {
    test_support::PortOnPty line{kCom};
    TZidiEmulator emulator;
    TZidiTerminal terminal;
    TerminalOnPty() {
        terminal.SetEmulator(&emulator);
        terminal.CreateWnd();
        terminal.SetComPort(&line.port);
        line.port.SetOpen(true);
        terminal.SetActive(true);
    }
};

TEST(TerminalOverPty, FarEndBytesReachThePageAndTypedKeysReachTheFarEnd) {
    TerminalOnPty rig;
    auto& [line, emulator, terminal] = rig;
    auto& [pty, port] = line;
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

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Numbered lines with a colour change every few characters: more work for the
// engine than for the line, so the line is read beside the window.
std::string ColourfulLines(int lines) {
    std::string out;
    char number[16];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(number, sizeof number, "%05d", i);
        out += number;
        for (int j = 0; j < 12; ++j) out += "\x1b[" + std::to_string(31 + (i + j) % 7) + ";4" + std::to_string(j % 8) + "mabc";
        out += "\x1b[0m\r\n";
    }
    return out + "\x1b[1;1H\x1b[2Kstream-end";
}

// What the buffer alone captures of `bytes`, run in one block.
std::string CapturedAlone(const std::string& bytes, const std::string& path) {
    auto emulator = CreateEmulator();
    emulator->EmuType = etANSI;
    TBuffer buffer(200, 80, 25);
    buffer.SetEmulator(emulator.get());
    buffer.SetCapture(true, false, path);
    buffer.ProcessBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    buffer.SetCapture(false, false, {});
    return FileText(path);
}

// A stream the engine takes longer over than the line takes to bring it: the
// window runs its bytes after each delivery while the line is read beside it,
// and every character is captured once, in order, as the buffer alone
// captures the same bytes.
TEST(TerminalOverPty, AStreamFasterThanTheEngineIsCapturedWholeInOrder) {
    test_support::TempDir dir;
    const std::string stream = ColourfulLines(4000);
    const std::string expected = CapturedAlone(stream, dir.File("alone.cap"));
    ASSERT_GT(expected.size(), 4000u * 40);

    TerminalOnPty rig;
    auto& [line, emulator, terminal] = rig;
    auto& [pty, port] = line;
    ASSERT_TRUE(terminal.Window()->Attached());
    terminal.SetCaptureFile(dir.File("window.cap"));
    terminal.SetCapture(cmOn);

    std::thread writer([&] { pty.WriteAll(stream, 30000); });
    const auto ended = [&] {
        return terminal.GetBufferLine(terminal.DisplayRowToBufferRow(1)).substr(0, 10) == "stream-end";
    };
    EXPECT_TRUE(test_support::PumpUntil(ended, std::chrono::seconds(60)));
    writer.join();
    terminal.SetCapture(cmOff);
    const std::string captured = FileText(dir.File("window.cap"));
    EXPECT_TRUE(captured == expected) << captured.size() << " bytes captured of " << expected.size();

    port.SetOpen(false);
    platform::PumpPending();
    terminal.DestroyWnd();
}

}  // namespace
