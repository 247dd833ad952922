// The B+ terminal on a real line: our port on the slave of a pty pair, the test
// B+ host program on the master. Text shows in terminal mode, ENQ is answered,
// the host's request starts the transfer once with detection off, and the file
// arrives whole both ways.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "terminal/bp_terminal.h"
#include "tests/terminal/bp_terminal_wiring.h"
#include "tests/support/peer_process.h"
#include "tests/support/port_on_pty.h"
#include "transfer/protocol_component.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::RandomBytes;
using test_support::ReadFile;

namespace fs = std::filesystem;
constexpr int kCom = 41;

// The host program with the pty master as its standard input and output.
class HostProgram {
public:
    HostProgram(int master, std::vector<std::string> args) {
        args.insert(args.begin(), BPLUS_HOST_PROGRAM);
        process_ = test_support::PeerProcess(
            std::move(args), {.in = test_support::Stdio::Of(master), .out = test_support::Stdio::Of(master)});
    }
    // The exit status once ended (-1 when a signal ended it).
    std::optional<int> Poll() {
        if (!process_.Poll()) return std::nullopt;
        return process_.ExitCode().value_or(-1);
    }

private:
    test_support::PeerProcess process_;
};

class BPTerminalInterop : public ::testing::Test {
protected:
    BPTerminalInterop() {
        line.port.SetBaud(115200);
        WireBPTerminal(terminal, emulator, protocol, line.port, dir.string(), finish);
        terminal.OnBPlusStart = [this](TZidiCustomBPTerminal& t) {
            ++starts;
            t.SetActive(false);
        };
        line.port.SetOpen(true);
        terminal.SetActive(true);
        terminal.SetBPlusDetect(true);
    }
    ~BPTerminalInterop() override {
        terminal.SetBPlusDetect(false);
        line.port.SetOpen(false);
        terminal.DestroyWnd();
    }
    int Run(HostProgram& host, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!(finish && host.Poll()) && std::chrono::steady_clock::now() < deadline) {
            if (platform::PumpPending() == 0) platform::WaitForMessage(2);
        }
        return host.Poll().value_or(-1);
    }

    test_support::TempDir temp{"vexa-bpi"};
    fs::path dir = temp.Path();
    test_support::PortOnPty line{kCom};
    TZidiProtocol protocol;
    TZidiEmulator emulator;
    TZidiBPTerminal terminal;
    int starts = 0;
    std::optional<int> finish;
};

TEST_F(BPTerminalInterop, TheHostDownloadsAFileAfterText) {
    const std::string data = RandomBytes(300000, 1);
    std::ofstream(dir / "host.bin", std::ios::binary) << data;
    HostProgram host(line.pty.Master(), {"--text", "Welcome to the host\r\n", "--download", (dir / "host.bin").string(),
                                    "--name", "got.bin", "--timeout", "50"});
    EXPECT_EQ(Run(host), 0);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(terminal.BPlusDetect());
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    EXPECT_TRUE(ReadFile(dir / "GOT.BIN") == data);
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 19), "Welcome to the host");
}

TEST_F(BPTerminalInterop, TheHostUploadsAFile) {
    const std::string data = RandomBytes(200000, 2);
    std::ofstream(dir / "MINE.BIN", std::ios::binary) << data;
    HostProgram host(line.pty.Master(), {"--window", "1", "--units", "8", "--checksum", "--upload", "mine.bin", "--out",
                                    (dir / "arrived.bin").string(), "--timeout", "50"});
    EXPECT_EQ(Run(host), 0);
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    EXPECT_TRUE(ReadFile(dir / "arrived.bin") == data);
}

}  // namespace
