// Sending through the port to a far end slower than the sender: the line
// fills in the middle of blocks again and again, and the rest of each block
// goes out from the caller's thread once room comes or from the output thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/peers/pty_pair.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/support/files.h"
#include "tests/support/port_on_pty.h"

namespace {

constexpr int kCom = 43;

// The far end reads in small pieces with pauses between them, so the line is
// full whenever the sender comes back.
std::string ReadSlowly(PtyPair& pty, size_t count) {
    std::string got;
    while (got.size() < count) {
        std::string piece = pty.ReadCount(std::min<size_t>(1500, count - got.size()), 5000);
        if (piece.empty()) break;
        got += piece;
        usleep(50);
    }
    return got;
}

TEST(SerialSend, EveryByteOnceInOrderThroughALineThatKeepsFilling) {
    test_support::PortOnPty line(kCom);
    ASSERT_TRUE(line.Open());
    const std::string out = test_support::RandomBytes(512 * 1024 + 77, 43);
    std::string got;
    std::thread farEnd([&] { got = ReadSlowly(line.pty, out.size()); });
    int full = 0;
    const size_t sent = PutInOddPieces(line.port, out, [&] { ++full; });
    farEnd.join();
    EXPECT_EQ(sent, out.size());
    EXPECT_GT(full, 0) << "the output buffer never filled: the slow far end was not slow";
    EXPECT_TRUE(got == out) << got.size() << " of " << out.size() << " bytes, first difference at "
                            << std::distance(got.begin(), std::mismatch(got.begin(), got.end(), out.begin(), out.end()).first);
}

}  // namespace
