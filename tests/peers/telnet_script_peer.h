#pragma once
// Scripted TCP peers on 127.0.0.1 for the socket tests, driven step by step
// from the test's own thread (blocking calls with short time-outs), and a
// child process runner for the system's telnet daemon and client.
//
// Every wait here is bounded; nothing talks to any address but 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"

namespace peers {

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
inline int ListenLoopback(uint16_t& port, int backlog = 4) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A port number nobody listens on at the moment.
inline uint16_t FreePort() {
    uint16_t port = 0;
    int fd = ListenLoopback(port);
    ::close(fd);
    return port;
}

inline bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Accepts one caller, waiting at most timeoutMs; -1 when none came.
inline int AcceptWithin(int listener, int timeoutMs) {
    if (!WaitReadable(listener, timeoutMs)) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline int ConnectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads until `want` bytes came, the peer closed, or timeoutMs passed.
inline std::string ReadAtLeast(int fd, size_t want, int timeoutMs = 3000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(fd, int(left.count()))) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// True when the peer has closed (end of file) within timeoutMs.
inline bool PeerClosed(int fd, int timeoutMs = 3000) {
    std::string rest = ReadAtLeast(fd, SIZE_MAX, timeoutMs);
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Closes with a reset instead of an orderly close.
inline void ResetClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// A child process with its standard input and output (and error) on pipes;
// asked to end with SIGTERM, then killed, when the test is done with it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv)
        : process_(argv, {.in = test_support::Stdio::Piped(),
                          .out = test_support::Stdio::Piped(),
                          .err = test_support::Stdio::AsOutput()}) {}
    ~ChildProcess() {
        process_.CloseIn();
        process_.Signal(SIGTERM);
        process_.Stop(std::chrono::seconds(1));
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process_.Started(); }
    int Stdin() const { return process_.In(); }
    void CloseStdin() { process_.CloseIn(); }
    int Stdout() const { return process_.Out(); }

private:
    test_support::PeerProcess process_;
};

} // namespace peers
