/*
 * Keeps an eventfd in fd_, -1 while closed; a second Open keeps the descriptor already held.
 */
#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

bool WakeEvent::Open() {
    if (fd_ < 0) fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void WakeEvent::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Back to -1, so the destructor's Close cannot close the number again.
    fd_ = -1;
}

void WakeEvent::Signal() const {
    const uint64_t one = 1;
    if (fd_ >= 0) [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::Drain() const {
    uint64_t count;
    if (fd_ >= 0) [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
}

}  // namespace platform
