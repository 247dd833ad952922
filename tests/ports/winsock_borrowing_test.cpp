// The socket events a Winsock port lends out by token, and the chain that
// holds borrowers of any event.
#include <gtest/gtest.h>

#include <string>

#include "ports/core/borrower_chain.h"
#include "ports/telnet/winsock_port.h"

namespace {

struct EventPort : TZidiWinsockPort {
    using TZidiWinsockPort::DoWsAccept;
    using TZidiWinsockPort::DoWsConnect;
    using TZidiWinsockPort::DoWsDisconnect;
    using TZidiWinsockPort::DoWsError;
};

// A connect or accept borrower stands in for the port's own handler (and may
// refuse the caller); an error or a disconnect reaches the port's own handler
// first, then the borrowers newest first. Each leaves by its own token.
TEST(ComPortBorrowing, SocketEventsReachTheirBorrowers) {
    EventPort port;
    std::string heard;
    port.OnWsConnect = [&](TZidiCustomComPort*) { heard += "own-connect "; };
    port.OnWsAccept = [&](TZidiCustomComPort*, uint32_t, bool&) { heard += "own-accept "; };
    port.OnWsError = [&](TZidiCustomComPort*, int code) { heard += "own-error" + std::to_string(code) + " "; };
    port.OnWsDisconnect = [&](TZidiCustomComPort*) { heard += "own-disconnect "; };
    uint32_t connectA = port.BorrowWsConnect([&](TZidiCustomComPort*) { heard += "a-connect "; });
    uint32_t connectB = port.BorrowWsConnect([&](TZidiCustomComPort*) { heard += "b-connect "; });
    uint32_t accept = port.BorrowWsAccept([&](TZidiCustomComPort*, uint32_t, bool& ok) {
        heard += "a-accept ";
        ok = false;
    });
    uint32_t errorA = port.BorrowWsError([&](TZidiCustomComPort*, int) { heard += "a-error "; });
    uint32_t errorB = port.BorrowWsError([&](TZidiCustomComPort*, int) { heard += "b-error "; });
    uint32_t disconnect = port.BorrowWsDisconnect([&](TZidiCustomComPort*) { heard += "a-disconnect "; });

    port.DoWsConnect();
    EXPECT_FALSE(port.DoWsAccept(0x0100007F));
    port.DoWsError(10061);
    port.DoWsDisconnect();
    EXPECT_EQ(heard, "b-connect a-connect a-accept own-error10061 b-error a-error own-disconnect a-disconnect ");

    // The older borrowers leave first; the newer ones stay.
    port.ReturnWsConnect(connectA);
    port.ReturnWsError(errorA);
    heard.clear();
    port.DoWsConnect();
    port.DoWsError(1);
    EXPECT_EQ(heard, "b-connect own-error1 b-error ");

    port.ReturnWsConnect(connectB);
    port.ReturnWsAccept(accept);
    port.ReturnWsError(errorB);
    port.ReturnWsDisconnect(disconnect);
    heard.clear();
    port.DoWsConnect();
    EXPECT_TRUE(port.DoWsAccept(0x0100007F));
    EXPECT_EQ(heard, "own-connect own-accept ");
}

// A borrower that leaves, or lets another leave, during a run: one that has
// left is not called, one that came during the run waits for the next.
TEST(ComPortBorrowing, TheChainCopesWithBorrowersComingAndGoingDuringARun) {
    BorrowerChain<std::function<void()>> chain;
    std::string heard;
    uint32_t older = 0, added = 0;
    older = chain.Add([&] { heard += "older "; });
    chain.Add([&] {
        heard += "newer ";
        chain.Remove(older);
        if (added == 0) added = chain.Add([&] { heard += "added "; });
    });
    chain.Run();
    EXPECT_EQ(heard, "newer ");
    heard.clear();
    chain.Run();
    EXPECT_EQ(heard, "added newer ");
}

}  // namespace
