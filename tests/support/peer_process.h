#pragma once
// A program that a test runs beside it: started with its standard descriptors
// where the test wants them, in its own process group so that stopping it
// reaches whatever it started, waited for with a bound, and never left running.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Where one of the child's standard descriptors comes from.
struct Stdio {
    enum class Kind { Inherit, Null, Fd, File, Pipe, AsOutput };
    Kind kind = Kind::Inherit;
    int fd = -1;
    std::string path{};

    static Stdio Null() { return Make(Kind::Null); }
    static Stdio Of(int fd) { return Make(Kind::Fd, fd); }
    // Created or truncated for the child to write.
    static Stdio ToFile(std::string path) { return Make(Kind::File, -1, std::move(path)); }
    // A pipe whose other end the test keeps (`In()` or `Out()`).
    static Stdio Piped() { return Make(Kind::Pipe); }
    // The standard error goes where the standard output goes.
    static Stdio AsOutput() { return Make(Kind::AsOutput); }

private:
    static Stdio Make(Kind kind, int fd = -1, std::string path = {}) {
        Stdio io;
        io.kind = kind;
        io.fd = fd;
        io.path = std::move(path);
        return io;
    }
};

struct SpawnOptions {
    Stdio in{}, out{}, err{};
    std::string dir{};                                         // working directory; empty: ours
    std::vector<std::pair<std::string, std::string>> env{};    // set in the child only
    bool defaultSignals = false;  // signals the test ignores or handles are default again
};

class PeerProcess {
public:
    using Millis = std::chrono::milliseconds;

    PeerProcess() = default;
    // Looks `argv[0]` up on PATH when it has no "/".
    explicit PeerProcess(std::vector<std::string> argv, SpawnOptions options = {});
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0 || exit_.has_value(); }
    pid_t Pid() const { return pid_; }

    // The exit status once the program ended (128 + the signal when one ended it).
    std::optional<int> Poll();
    // The signal that ended the program, 0 when it exited or still runs.
    int EndSignal() const { return endSignal_; }
    // The exit code of a program that ended by itself; nullopt while it runs
    // or when a signal ended it (as Poll() and Stop() last saw it).
    std::optional<int> ExitCode() const { return endSignal_ != 0 ? std::nullopt : exit_; }
    // Waits at most `bound` for the end; nullopt while it still runs.
    std::optional<int> Wait(Millis bound);
    // Signals the whole process group (nothing once the program is reaped).
    void Signal(int sig);
    // Waits at most `grace`, then kills the group; the exit status.
    int Stop(Millis grace = Millis(0));

    // The test's ends of piped descriptors, -1 when not piped.
    int In() const { return in_; }
    int Out() const { return out_; }
    void CloseIn();
    // Reads the piped output until the program closes it or `bound` passed.
    std::string ReadOutput(Millis bound);
    // The next line of the piped output without its newline; "" when none
    // came whole within `bound`.
    std::string ReadLine(Millis bound);

private:
    bool ReadMore(std::chrono::steady_clock::time_point end);
    void Ended(int waitStatus);
    void Release();

    pid_t pid_ = -1;
    std::optional<int> exit_;
    int endSignal_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;  // output read and not yet taken
};

// Whether `program` is found on PATH.
bool OnPath(const std::string& program);

}  // namespace test_support
