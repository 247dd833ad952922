#pragma once
// A scripted host on the far end of a line (a pty master, a socket): each step
// waits for a text, at most 5 s, or sends one after a pause. It runs on a
// thread of its own from construction; Passed() says whether every step was
// met, Heard() what it read past the last text it waited for.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class LineScriptPeer {
public:
    struct Step {
        bool expect;
        std::string text;
        int delayMs = 0;
    };
    LineScriptPeer(int fd, std::vector<Step> steps) : fd_(fd), thread_([this, steps] { Run(steps); }) {}
    ~LineScriptPeer() { thread_.join(); }
    bool Passed() const { return passed_; }
    const std::string& Heard() const { return heard_; }

private:
    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
            if (!step.expect) {
                if (::write(fd_, step.text.data(), step.text.size()) != ssize_t(step.text.size())) return;
                continue;
            }
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (heard_.find(step.text) == std::string::npos) {
                if (std::chrono::steady_clock::now() > end) return;
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buf[256];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) heard_.append(buf, size_t(n));
            }
            heard_.erase(0, heard_.find(step.text) + step.text.size());
        }
        passed_ = true;
    }
    int fd_;
    std::string heard_;
    std::atomic<bool> passed_{false};
    std::thread thread_;
};

}  // namespace peers
