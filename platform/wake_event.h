#pragma once
// A wake-up for a thread that waits in poll() or epoll: an eventfd that another
// thread signals and the waiter drains. Non-blocking and closed on exec; signals
// before a drain add up to one wake-up.

namespace platform {

class WakeEvent {
public:
    WakeEvent() = default;
    ~WakeEvent() { Close(); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Makes the descriptor (once); false when the system has none to give.
    bool Open();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor to wait on for reading; -1 while closed (poll() skips it).
    int Fd() const { return fd_; }

    // Wakes the waiter; nothing while closed.
    void Signal() const;
    // Takes every pending signal, so the next wait blocks again.
    void Drain() const;

private:
    int fd_ = -1;
};

}  // namespace platform
