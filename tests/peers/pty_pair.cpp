/*
 * Opens a pseudo-terminal in raw mode and gives the test timed reads and writes on its master end.
 * The constructor keeps its own slave descriptor open until destruction. The master is
 * non-blocking, so WriteAll and ReadCount wait in poll. Their time-out starts afresh with each
 * wait, so it limits a stall and not the whole transfer.
 */
#include "tests/peers/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

PtyPair::PtyPair() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    slavePath_ = name;
    // Kept open so the master does not see a hang-up before the program opens it.
    slaveKeep_ = slave;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    if (slaveKeep_ >= 0) close(slaveKeep_);
    if (master_ >= 0) close(master_);
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) close(master_);
    // Marks it closed, so the destructor does not close a number that may since belong to another
    // file.
    master_ = -1;
}

void PtyPair::MapComNumber(int n) const {
    setenv(("VEXA_COM" + std::to_string(n)).c_str(), slavePath_.c_str(), 1);
}

bool PtyPair::WriteAll(const std::string& bytes, int timeoutMs) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
    }
    return true;
}

std::string PtyPair::ReadCount(size_t count, int timeoutMs) {
    std::string out;
    char buf[65536];
    while (out.size() < count) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        ssize_t n = read(master_, buf, sizeof buf);
        // Takes the whole chunk, so the result can be longer than count.
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN) break;
    }
    return out;
}
