#pragma once
// Copies bytes both ways between two descriptors on a thread of its own until
// destroyed: puts a peer on a socket pair joined to a pty master, where the
// peer's own terminal calls (mode changes, input purges) cannot reach our line.

#include <atomic>
#include <cstddef>
#include <thread>

class ByteRelay {
public:
    ByteRelay(int a, int b);
    ~ByteRelay();
    ByteRelay(const ByteRelay&) = delete;
    ByteRelay& operator=(const ByteRelay&) = delete;

private:
    void Run(int a, int b);
    void WriteAll(int fd, const char* p, size_t n);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};
