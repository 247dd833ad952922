// The vxfer command as a user meets it: what it says about bad arguments and
// lines, and a batch that goes on past a file it cannot read, against rz.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "transfer_rig.h"

namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when it did not exit
    std::string err;  // what it wrote to stderr
};

// Runs vxfer with `args` (its stdin and stdout on `line`, /dev/null when -1)
// and, when given, a peer program on `peerFd` in `peerDir`.
Outcome Vxfer(const std::vector<std::string>& args, int line = -1, const std::vector<std::string>& peer = {},
          int peerFd = -1, const std::string& peerDir = ".", const std::string& limits = "") {
    TempDir tmp;
    std::string errPath = tmp.File("err.txt");
    using test_support::Stdio;
    auto spawn = [](std::vector<std::string> argv, int stdio, const std::string& dir, const std::string& err) {
        return test_support::PeerProcess(std::move(argv), {.in = stdio >= 0 ? Stdio::Of(stdio) : Stdio::Null(),
                                                           .out = stdio >= 0 ? Stdio::Of(stdio) : Stdio(),
                                                           .err = err.empty() ? Stdio() : Stdio::ToFile(err),
                                                           .dir = dir});
    };
    // `limits`: shell commands run before vxfer (a file-size limit stands for a full disk).
    std::vector<std::string> argv = {VXFER_PATH};
    if (!limits.empty()) argv = {"sh", "-c", limits + "; exec \"$0\" \"$@\"", VXFER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::PeerProcess peerProcess;
    if (!peer.empty()) peerProcess = spawn(peer, peerFd, peerDir, "");
    test_support::PeerProcess ours = spawn(argv, line, ".", errPath);
    if (line >= 0) close(line);
    if (peerFd >= 0) close(peerFd);
    Outcome run;
    ours.Wait(std::chrono::seconds(120));
    run.status = ours.ExitCode().value_or(-1);
    ours.Stop();
    peerProcess.Wait(std::chrono::seconds(60));
    run.err = ReadFile(errPath);
    return run;
}

// A local TCP port nobody listens on.
int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

TEST(Vxfer, SaysWhatIsWrongWithItsArgumentsAndLine) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int devNull = open("/dev/null", O_RDWR);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"recv", "--zmodem", "--port-fd", "abc"}, 2, "--port-fd takes a number, not \"abc\""},
        {{"recv", "--zmodem", "--port-fd", std::to_string(pipeEnds[0])}, 1, "a pipe, not a terminal or socket"},
        {{"recv", "--zmodem", "--port-fd", std::to_string(devNull)}, 1, "(/dev/null): a device that is not a terminal"},
        {{"recv", "--zmodem", "--port-fd", "999"}, 1, "--port-fd 999: Bad file descriptor"},
        {{"recv", "--zmodem", "--tcp", "127.0.0.1:" + std::to_string(ClosedPort())}, 1, "refused"},
        {{"send", "--xmodem", "--port-fd", "0", "a", "b"}, 2, "--xmodem moves exactly one FILE"},
        {{"recv", "--port-fd", "0"}, 2, "no protocol given"},
        {{"send", "--zmodem", "--port-fd", "0"}, 2, "nothing to send"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // The descriptors are inherited: the pipe and /dev/null stay open in vxfer.
        Outcome r = Vxfer(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(devNull);
}

// A batch with a missing file and a directory among its files: each is
// reported and passed over, the rest arrive, and the exit status says not
// every file went through.
TEST(Vxfer, BatchGoesOnPastFilesItCannotRead) {
    if (std::system("command -v rz >/dev/null 2>&1") != 0) GTEST_SKIP() << "lrzsz not installed";
    TempDir src, dst;
    WriteFile(src.File("one.txt"), "first");
    WriteFile(src.File("two.txt"), "second");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Outcome r = Vxfer({"send", "--zmodem", "--port-fd", "0", src.File("one.txt"), src.File("missing.txt"), src.Path(),
                   src.File("two.txt")},
                  ends[0], {"rz", "-q"}, ends[1], dst.Path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sent " + src.File("one.txt")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped " + src.File("missing.txt") + ": No such file or directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipped " + src.Path() + ": a directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sent " + src.File("two.txt")), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dst.File("one.txt")), "first");
    EXPECT_EQ(ReadFile(dst.File("two.txt")), "second");
}

// Each failure line names the file (or says none had started) and the
// failure's own text, never "OK"; the exit status is 1.
TEST(Vxfer, FailureLinesNameTheFileAndTheReason) {
    if (std::system("command -v sb >/dev/null 2>&1") != 0) GTEST_SKIP() << "lrzsz not installed";
    TempDir src;
    WriteFile(src.File("huge.bin"), RandomBytes(20'000'000, 9));
    const std::string vx = VXFER_PATH;
    const std::string sender = vx + " send --ymodem --port-fd 0 " + src.File("huge.bin");
    // sb's first 40 blocks (the header and 39 of data, 133 bytes each) reach the
    // line, then `then` runs with the line still open: the cut falls between
    // blocks whatever the speed of the machine.
    auto afterFortyBlocks = [&](const std::string& then) {
        return "sb -q " + src.File("huge.bin") +
               " | { python3 -c 'import os\n"
               "n = 40 * 133\n"
               "while n > 0:\n"
               "    b = os.read(0, n)\n"
               "    if not b: break\n"
               "    n -= os.write(1, b)'; " +
               then + "; }";
    };
    struct Case {
        const char* what;
        std::string peer;
        std::string limits;
        std::vector<std::string> says;  // "@": the receiving directory
        const char* timeout = "4";      // the receiver's --timeout, seconds
    };
    const Case cases[] = {
        {"peer silent from the start", "sleep 6", "", {"no end after 4 s", "transfer failed before any file started: Fatal time out (-6006)"}},
        // The mid-file cases wait longer: sh, sb and the forwarder must have
        // started and sent the first block within the time-out, even on a
        // loaded machine.
        {"peer silent mid-file (the line kept)", afterFortyBlocks("sleep 14"), "",
         {"transfer failed at @huge.bin: Fatal time out (-6006)"}, "10"},
        {"peer cancels before the start", "sleep 0.5; printf '\\030\\030\\030\\030\\030'; sleep 2", "",
         {"transfer failed before any file started: Cancel requested (-6005)"}},
        {"peer cancels mid-file", afterFortyBlocks("printf '\\030\\030\\030\\030\\030\\030\\030\\030'; sleep 2"), "",
         {"transfer failed at @huge.bin: Cancel requested (-6005)"}, "10"},
        {"disk full", sender, "trap '' XFSZ; ulimit -f 200", {"failed @huge.bin: Disk is full (-101)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dst;
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        Outcome r = Vxfer({"recv", "--ymodem", "--timeout", c.timeout, "--port-fd", "0", dst.Path()}, ends[0],
                          {"sh", "-c", c.peer}, ends[1], dst.Path(), c.limits);
        EXPECT_EQ(r.status, 1) << r.err;
        // "|" parts a line's alternatives, any of which will do.
        for (const std::string& says : c.says) {
            bool found = false;
            for (size_t from = 0; from <= says.size();) {
                size_t bar = says.find('|', from);
                if (bar == std::string::npos) bar = says.size();
                std::string line = says.substr(from, bar - from);
                for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dst.Path() + "/");
                found = found || r.err.find(line) != std::string::npos;
                from = bar + 1;
            }
            EXPECT_TRUE(found) << says << " in " << r.err;
        }
        EXPECT_EQ(r.err.find(": OK"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" : "), std::string::npos) << r.err;
    }
}

TEST(Vxfer, HelpPrintsTheUsage) {
    for (const char* flag : {"--help", "-h"}) {
        FILE* out = popen((std::string(VXFER_PATH) + " " + flag + " 2>/dev/null").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
        int status = pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << flag;
        EXPECT_EQ(text.rfind("usage: vxfer send|recv", 0), 0u) << text;
    }
}

}  // namespace
