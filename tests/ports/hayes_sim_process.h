#pragma once
// The modem simulator program (tests/peers/hayes_sim) as a child process:
// its modems' ptys are linked in the temp directory and mapped to COM numbers,
// and its control channel is a pair of pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class HayesSimProcess {
public:
    // `modems`: {phone number, COM number}.
    explicit HayesSimProcess(const std::vector<std::pair<std::string, int>>& modems) {
        std::vector<std::string> args = {VEXA_BINARY_DIR "/tests/peers/hayes_sim"};
        for (const auto& [number, com] : modems) {
            std::string link = "/tmp/vexa-modem-" + std::to_string(getpid()) + "-" + number;
            setenv(("VEXA_COM" + std::to_string(com)).c_str(), link.c_str(), 1);
            args.push_back("--modem");
            args.push_back(number + "=" + link);
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        ready_ = ReadLine() == "ready";
    }
    ~HayesSimProcess() {
        if (toSim_ >= 0) close(toSim_);  // the program ends when its input closes
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (fromSim_ >= 0) close(fromSim_);
    }
    bool Ready() const { return ready_; }

    // Sends a control line; returns the answer (for "log", every line up to "ok").
    std::string Command(const std::string& line) {
        std::string text = line + "\n";
        if (write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "error write";
        if (line.rfind("log ", 0) != 0) return ReadLine();
        std::string all;
        for (std::string l; (l = ReadLine()) != "ok" && !l.empty();) all += l + "\n";
        return all;
    }

private:
    // One line, waiting at most 10 s.
    std::string ReadLine() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > deadline) return "";
            pollfd p{fromSim_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fromSim_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    bool ready_ = false;
    std::string buffer_;
};

// The simulator's modem state once it settles in `want` (the last seen
// otherwise): the modem runs a hang-up after the provider wrote it.
inline std::string SimStateBecomes(HayesSimProcess& sim, const std::string& modem, const std::string& want) {
    std::string state;
    for (int i = 0; i < 100 && (state = sim.Command("state " + modem)) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return state;
}

// Whether the simulator's modem got the command line within a few seconds.
inline bool SimSawCommand(HayesSimProcess& sim, const std::string& modem, const std::string& command) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
        log += sim.Command("log " + modem);
        if (log.find(" cmd " + command + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
