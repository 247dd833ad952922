// A far end that writes its last bytes and hangs up at once: every byte it wrote
// reaches the reader, also when the ring is full at the hang-up, and the hang-up
// is reported after them.
//
// Our port holds the pty master (adopted, as for a line handed over by the
// telephony provider) and the far end the slave: closing the slave leaves its
// bytes readable on the master, which then reports the hang-up. (Closing the
// master instead hangs the slave up and the kernel discards what it had not
// read yet, so that direction cannot be tested for delivery.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "ports/core/exceptions.h"
#include "tests/ports/com_port_fixture.h"

namespace {

struct Case {
    const char* name;
    size_t bytes;
    bool holdUntilRingFull;  // the reader takes nothing until the ring is full
};

// A pty pair for the port (the master) and the far end (the slave, raw and
// non-blocking).
void OpenRawPty(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    struct termios t {};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
}

// Writes everything on a non-blocking descriptor, polling with a deadline.
bool WriteAll(int fd, const std::string& s, int timeoutMs) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

class SerialHangUp : public ::testing::TestWithParam<Case> {};

TEST_P(SerialHangUp, EveryByteBeforeTheHangUpIsDelivered) {
    const Case& c = GetParam();
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(OpenRawPty(master, slave));

    TZidiCustomComPort port;
    port.SetComNumber(9);
    port.SetInSize(4096);
    port.DispatcherFactory = [master](TZidiCustomComPort& p) {
        return std::make_unique<TZidiTAPI32Dispatcher>(&p, master);
    };
    // One reader only: the avail trigger, or (holding back) the test itself.
    std::string received;
    if (!c.holdUntilRingFull) CollectInput(port, received);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());

    std::mt19937 gen(static_cast<unsigned>(c.bytes));
    std::string sent(c.bytes, '\0');
    for (auto& ch : sent) ch = static_cast<char>(gen());
    bool wrote = false;
    std::thread farEnd([&] {
        wrote = WriteAll(slave, sent, 10000);
        ::close(slave);  // at once, whatever is still on its way
    });
    if (c.holdUntilRingFull) {
        EXPECT_TRUE(PumpUntil([&] { return port.InBuffUsed() + 1 >= 4096; })) << port.InBuffUsed();
    }
    EXPECT_TRUE(PumpUntil([&] {
        while (c.holdUntilRingFull && port.CharReady()) received += port.GetChar();
        return received.size() >= sent.size();
    })) << received.size() << " of " << sent.size();
    farEnd.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);

    // Then the hang-up: output is refused instead of vanishing.
    EXPECT_TRUE(PumpUntil([&] {
        try {
            port.PutChar('x');
        } catch (const Exception&) {
            return true;
        }
        return false;
    }));
    port.SetOpen(false);
}

INSTANTIATE_TEST_SUITE_P(Pty, SerialHangUp,
                         ::testing::Values(Case{"TenBytes", 10, false}, Case{"RingFillsFirst", 100 * 1024, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock stands still, so no timer or periodic status round can report the
// hang-up: the avail user learns of it from the dispatch thread at once, after
// the bytes written before it were taken.
TEST(SerialHangUpNews, AvailUserSeesTheLineGoneWithoutATimer) {
    platform::ManualClock clock;
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(OpenRawPty(master, slave));

    TZidiCustomComPort port;
    port.SetComNumber(9);
    port.DispatcherFactory = [master](TZidiCustomComPort& p) {
        return std::make_unique<TZidiTAPI32Dispatcher>(&p, master);
    };
    std::string received;
    std::atomic<int> goneSeen{0};
    std::atomic<size_t> receivedWhenGone{0};
    port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) received += cp->GetChar();
        if (cp->Dispatcher()->LineGone() && !cp->CharReady() && goneSeen++ == 0) receivedWhenGone = received.size();
    };
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    // The last bytes are taken while the line is still up; the hang-up that
    // follows brings no bytes, so only its own news can reach the user.
    ASSERT_TRUE(WriteAll(slave, "OO", 1000));
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(goneSeen, 0);
    ::close(slave);
    EXPECT_TRUE(PumpUntil([&] { return goneSeen > 0; }));
    EXPECT_EQ(received, "OO");
    EXPECT_EQ(receivedWhenGone, 2u);
    port.SetOpen(false);
}

} // namespace
