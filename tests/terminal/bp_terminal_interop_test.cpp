// The B+ terminal on a real line: our port on the slave of a pty pair, the test
// B+ host program on the master. Text shows in terminal mode, ENQ is answered,
// the host's request starts the transfer once with detection off, and the file
// arrives whole both ways.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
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
#include "tests/peers/pty_pair.h"
#include "transfer/protocol_component.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kCom = 41;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string RandomData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// The host program with the pty master as its standard input and output.
class HostProgram {
public:
    HostProgram(int master, std::vector<std::string> args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, master, 0);
        posix_spawn_file_actions_adddup2(&actions, master, 1);
        args.insert(args.begin(), BPLUS_HOST_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, BPLUS_HOST_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProgram() {
        if (pid_ > 0 && !Poll()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::optional<int> Poll() {
        if (exit_ || pid_ <= 0) return exit_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

class BPTerminalInterop : public ::testing::Test {
protected:
    BPTerminalInterop() {
        dir = fs::temp_directory_path() / ("vexa-bpi-" + std::to_string(getpid()));
        fs::create_directories(dir);
        pty.MapComNumber(kCom);
        port.SetComNumber(kCom);
        port.SetBaud(115200);
        protocol.SetComPort(&port);
        protocol.SetDestinationDirectory(dir.string() + "/");
        protocol.OnProtocolFinish = [this](TZidiCustomProtocol*, int code) { finish = code; };
        terminal.SetEmulator(&emulator);
        terminal.CreateWnd();
        terminal.SetComPort(&port);
        terminal.SetProtocol(&protocol);
        terminal.OnBPlusStart = [this](TZidiCustomBPTerminal& t) {
            ++starts;
            t.SetActive(false);
        };
        port.SetOpen(true);
        terminal.SetActive(true);
        terminal.SetBPlusDetect(true);
    }
    ~BPTerminalInterop() override {
        terminal.SetBPlusDetect(false);
        port.SetOpen(false);
        terminal.DestroyWnd();
        fs::remove_all(dir);
    }
    int Run(HostProgram& host, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!(finish && host.Poll()) && std::chrono::steady_clock::now() < deadline) {
            if (platform::PumpPending() == 0) platform::WaitForMessage(2);
        }
        return host.Poll().value_or(-1);
    }

    fs::path dir;
    PtyPair pty;
    TZidiCustomComPort port;
    TZidiProtocol protocol;
    TZidiEmulator emulator;
    TZidiBPTerminal terminal;
    int starts = 0;
    std::optional<int> finish;
};

TEST_F(BPTerminalInterop, TheHostDownloadsAFileAfterText) {
    const std::string data = RandomData(300000, 1);
    std::ofstream(dir / "host.bin", std::ios::binary) << data;
    HostProgram host(pty.Master(), {"--text", "Welcome to the host\r\n", "--download", (dir / "host.bin").string(),
                                    "--name", "got.bin", "--timeout", "50"});
    EXPECT_EQ(Run(host), 0);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(terminal.BPlusDetect());
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    EXPECT_TRUE(Slurp(dir / "GOT.BIN") == data);
    EXPECT_EQ(terminal.GetBufferLine(1).substr(0, 19), "Welcome to the host");
}

TEST_F(BPTerminalInterop, TheHostUploadsAFile) {
    const std::string data = RandomData(200000, 2);
    std::ofstream(dir / "MINE.BIN", std::ios::binary) << data;
    HostProgram host(pty.Master(), {"--window", "1", "--units", "8", "--checksum", "--upload", "mine.bin", "--out",
                                    (dir / "arrived.bin").string(), "--timeout", "50"});
    EXPECT_EQ(Run(host), 0);
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(*finish, 0);
    EXPECT_TRUE(Slurp(dir / "arrived.bin") == data);
}

}  // namespace
