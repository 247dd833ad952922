// The connection's rings over a local socket pair: the send encoding is all or
// nothing (a block whose expansion does not fit is refused whole, never cut),
// and received bytes come out filtered.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ports/telnet/socket.h"
#include "ports/telnet/telnet_connection.h"
#include "tests/peers/telnet_script_peer.h"

namespace {

class TelnetConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket.OnError = [](TZidiSocket&, int, int) { return 0; };
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    void TearDown() override { ::close(pair[1]); }  // pair[0] goes with the connection

    TZidiSocket socket;
    int pair[2] = {-1, -1};
};

TEST_F(TelnetConnectionTest, ExpandedBlockIsTakenWholeOrNotAtAll) {
    TWsConnection connection(socket, 4096, 4096);
    std::vector<uint8_t> iacs(4096, 0xFF);
    // Nothing can be sent yet: the doubled block waits in the send ring.
    ASSERT_EQ(connection.Send(iacs.data(), 4096), 4096);
    EXPECT_EQ(connection.OutCount(), 8192u);
    EXPECT_EQ(connection.BytesAccepted(), 4096u);
    // Twice that does not fit beside it: refused, nothing of it queued.
    std::vector<uint8_t> more(4096, 0xFF);
    EXPECT_EQ(connection.Send(more.data(), 4096), 0);
    EXPECT_EQ(connection.OutCount(), 8192u);
    EXPECT_EQ(connection.BytesAccepted(), 4096u);

    connection.SetDataSocket(pair[0]);
    EXPECT_EQ(connection.OutCount(), 0u);
    EXPECT_EQ(peers::ReadAtLeast(pair[1], 8192), std::string(8192, '\xff'));
    EXPECT_EQ(connection.Send(more.data(), 4096), 4096);
    EXPECT_EQ(peers::ReadAtLeast(pair[1], 8192), std::string(8192, '\xff'));
}

TEST_F(TelnetConnectionTest, ReceivedBytesAreFilteredAndRepliesSent) {
    TWsConnection connection(socket, 64, 64);
    connection.SetDataSocket(pair[0]);
    connection.SetConnected(true);
    std::string wire = "ab\xff\xff\r";
    wire += '\0';
    wire += "\xff\xfd\x01z";  // DO ECHO: answered WONT ECHO
    peers::WriteAll(pair[1], wire);
    ASSERT_TRUE(peers::WaitReadable(pair[0], 1000));
    EXPECT_EQ(connection.InCount(), wire.size());
    uint8_t out[64];
    int n = connection.Receive(out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), "ab\xff\rz");
    EXPECT_EQ(peers::ReadAtLeast(pair[1], 3), "\xff\xfc\x01");
}

} // namespace
