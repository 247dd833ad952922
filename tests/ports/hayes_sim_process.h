#pragma once
// The modem simulator program (tests/peers/hayes_sim) as a child process:
// its modems' ptys are linked in the temp directory and mapped to COM numbers,
// and its control channel is a pair of pipes.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"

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
        process_ = test_support::PeerProcess(
            args, {.in = test_support::Stdio::Piped(), .out = test_support::Stdio::Piped()});
        ready_ = ReadLine() == "ready";
    }
    ~HayesSimProcess() {
        process_.CloseIn();  // the program ends when its input closes
        process_.Stop(std::chrono::seconds(10));
    }
    bool Ready() const { return ready_; }

    // Sends a control line; returns the answer (for "log", every line up to "ok").
    std::string Command(const std::string& line) {
        std::string text = line + "\n";
        if (write(process_.In(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "error write";
        if (line.rfind("log ", 0) != 0) return ReadLine();
        std::string all;
        for (std::string l; (l = ReadLine()) != "ok" && !l.empty();) all += l + "\n";
        return all;
    }

private:
    std::string ReadLine() { return process_.ReadLine(std::chrono::seconds(10)); }

    test_support::PeerProcess process_;
    bool ready_ = false;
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
