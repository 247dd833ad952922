/*
 * Shuttles bytes between two descriptors on one thread, for as long as the object lives. The 20 ms
 * poll timeouts bring that thread back to the stop flag, which the destructor sets before joining.
 */
#include "tests/peers/byte_relay.h"

#include <poll.h>
#include <unistd.h>

// stop_ is declared before thread_, so it is initialised before the thread reads it.
ByteRelay::ByteRelay(int a, int b) : thread_([this, a, b] { Run(a, b); }) {}

ByteRelay::~ByteRelay() {
    stop_ = true;
    thread_.join();
}

void ByteRelay::Run(int a, int b) {
    char buf[65536];
    while (!stop_) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) WriteAll(fds[1 - i].fd, buf, static_cast<size_t>(n));
        }
    }
}

void ByteRelay::WriteAll(int fd, const char* p, size_t n) {
    while (n > 0 && !stop_) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 20);
        }
    }
}
