// The port over TCP on 127.0.0.1: as a client against scripted peers and the
// system's telnet daemon, as a server against scripted callers and the
// system's telnet client. Every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/telnet/socket.h"
#include "ports/telnet/winsock_port.h"
#include "tests/peers/telnet_script_peer.h"
#include "tests/support/pump.h"

namespace {

using namespace std::string_literals;

// The casts let these bytes be joined into strings. In Telnet, IAC opens a command, so a data byte
// of 255 travels as two of them; the expected strings below are built on that.
constexpr char IAC = char(255), DO = char(253), WILL = char(251), SB = char(250), SE = char(240);

class WinsockPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.SetDeviceLayer(dlWinsock);
        // Takes exactly the announced number of characters per call, so bytes split over several
        // triggers end up in `received` in the order they came.
        port.OnTriggerAvail = [this](TZidiCustomComPort* cp, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) received.push_back(cp->GetChar());
        };
        port.OnWsConnect = [this](TZidiCustomComPort*) { events.push_back("connect"); };
        port.OnWsDisconnect = [this](TZidiCustomComPort*) { events.push_back("disconnect"); };
        port.OnWsError = [this](TZidiCustomComPort*, int code) { events.push_back("error " + std::to_string(code)); };
        // The event is recorded before the answer is given through the reference, so a refused
        // caller leaves an "accept" entry too. Tests that need a caller to be really taken also
        // wait for `carrier`.
        port.OnWsAccept = [this](TZidiCustomComPort*, uint32_t addr, bool& accept) {
            events.push_back("accept " + TZidiSocket::NetAddrToStr(addr));
            accept = acceptCallers;
        };
        // The handler arms the trigger again after noting the new DCD state, so that the following
        // change is reported as well; the server test counts three changes in a row this way.
        port.OnTriggerModemStatus = [this](TZidiCustomComPort* cp) {
            ++carrierChanges;
            carrier = cp->GetDCD();
            cp->SetStatusTrigger(dcdTrigger, kMsDCD, true);
        };
    }

    // A test that failed half-way may leave the port open. Closing it and serving the queue here
    // lets late handlers run while the fixture members they write to still exist.
    void TearDown() override {
        if (port.Open()) port.SetOpen(false);
        platform::PumpPending();
    }

    // Serves the message queue until `done` holds; false after timeoutMs.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        return test_support::PumpUntil(done, std::chrono::milliseconds(timeoutMs));
    }
    // The condition never holds, so this serves the queue for the whole time. It is for giving
    // something unwanted the chance to happen before a check that it did not.
    void PumpFor(int ms) {
        PumpUntil([] { return false; }, ms);
    }
    bool HasEvent(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    int CountEvent(const std::string& e) const { return int(std::count(events.begin(), events.end(), e)); }

    // Mode, address and port have to be set before opening, because the setters throw on an open
    // port. If SetOpen throws, the trigger is not armed, and a caller that retries goes through
    // all the steps again.
    void OpenClient(uint16_t tcpPort) {
        port.SetWsMode(wsClient);
        port.SetWsAddress("127.0.0.1");
        port.SetWsPort(std::to_string(tcpPort));
        port.SetOpen(true);
        ArmCarrierTrigger();
    }
    // Picks a free port number first and hands it back, since the test needs it to connect its
    // callers.
    uint16_t OpenServer() {
        uint16_t tcpPort = peers::FreePort();
        port.SetWsMode(wsServer);
        port.SetWsPort(std::to_string(tcpPort));
        port.SetOpen(true);
        ArmCarrierTrigger();
        return tcpPort;
    }
    void ArmCarrierTrigger() {
        dcdTrigger = port.AddStatusTrigger(kStatusModem);
        port.SetStatusTrigger(dcdTrigger, kMsDCD, true);
    }

    // Declared first and therefore destroyed last, after the strings and counters its handlers
    // use; this is why TearDown closes it beforehand.
    TZidiWinsockPort port;
    std::string received;
    std::vector<std::string> events;
    // Read anew for every caller, so a test can change the answer between two connections.
    bool acceptCallers = true;
    uint32_t dcdTrigger = 0;
    int carrierChanges = 0;
    bool carrier = false;
};

// ---- client ----

TEST_F(WinsockPortTest, ClientNegotiatesExchangesAndSeesTheServerClose) {
    uint16_t tcpPort = 0;
    int listener = peers::ListenLoopback(tcpPort);
    OpenClient(tcpPort);
    // The system completes the TCP handshake by itself, so the peer can accept before the queue is
    // served. The port's own connect event is waited for afterwards.
    int peer = peers::AcceptWithin(listener, 3000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("connect"); }));
    EXPECT_TRUE(PumpUntil([&] { return carrierChanges == 1; }));
    EXPECT_TRUE(carrier);

    // Negotiation, a doubled IAC and CR NUL in one go.
    peers::WriteAll(peer, IAC + ""s + DO + char(24) + IAC + SB + char(24) + char(1) + IAC + SE + "A" + IAC + IAC +
                              "B\r" + '\0' + "C");
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 4; }));
    // The commands vanish, the doubled IAC becomes one 0xFF and CR NUL becomes a plain CR. The
    // literal is in two parts because "\xffB" would be read as one longer hex escape.
    EXPECT_EQ(received, "A\xff" "B\rC");
    // DO 24 (terminal type) is answered by WILL 24, and the request with code 1 by code 0 and the
    // name, 3 + 11 = 14 bytes. The `""s` turns the additions into string joins; without it two
    // chars would be added as numbers.
    std::string replies = IAC + ""s + WILL + char(24) + IAC + SB + char(24) + '\0' + "vt100" + IAC + SE;
    EXPECT_EQ(peers::ReadAtLeast(peer, replies.size()), replies);

    port.PutString("x\ry\xff\r\n");
    // Six bytes go in and eight come out: the bare CR gains a NUL, 0xFF is doubled, and CR LF
    // stays as it is. The `s` suffix keeps the text beyond the embedded NUL.
    EXPECT_EQ(peers::ReadAtLeast(peer, 8), "x\r\0y\xff\xff\r\n"s);

    // Everything sent before the close arrives before the port closes.
    std::string tail(100000, 'z');
    // The distinct ending shows that the last bytes came through, not just the right number of
    // them. The peer closes straight after writing, so the close follows 100003 bytes that may
    // still be unread.
    tail += "bye";
    received.clear();
    peers::WriteAll(peer, tail);
    ::close(peer);
    // A client port closes itself when the server hangs up, unlike a server port, which stays open
    // for the next caller.
    ASSERT_TRUE(PumpUntil([&] { return !port.Open(); }));
    EXPECT_EQ(received.size(), tail.size());
    EXPECT_EQ(received.substr(received.size() - 3), "bye");
    EXPECT_EQ(CountEvent("disconnect"), 1);
    EXPECT_EQ(carrierChanges, 2);
    EXPECT_FALSE(carrier);
    ::close(listener);
}

TEST_F(WinsockPortTest, RefusedConnectionReports10061) {
    // Nothing listens on this port, so the system turns the connection down.
    uint16_t tcpPort = peers::FreePort();
    int code = 0;
    // The refusal may surface in two ways, as an exception out of SetOpen or later through
    // OnWsError. Both lead to the same `code`, which stays 0 if neither happens.
    try {
        OpenClient(tcpPort);
        PumpUntil([&] { return !events.empty(); });
        if (HasEvent("error 10061")) code = wsaECONNREFUSED;
    } catch (const EZidiSocketException& e) {
        code = e.ErrorCode();
    }
    EXPECT_EQ(code, wsaECONNREFUSED);
    EXPECT_FALSE(HasEvent("connect"));
}

TEST_F(WinsockPortTest, BinaryModeKeepsCrNulAndStillDoublesIac) {
    uint16_t tcpPort = 0;
    int listener = peers::ListenLoopback(tcpPort);
    OpenClient(tcpPort);
    int peer = peers::AcceptWithin(listener, 3000);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("connect"); }));
    // Option 0 is Telnet's binary transmission, agreed for each direction on its own: WILL is
    // answered by DO for what the peer sends, DO by WILL for what the port sends.
    peers::WriteAll(peer, IAC + ""s + WILL + '\0' + IAC + DO + '\0');
    std::string replies;
    // The port answers while its queue is served, so the peer's side is read in short slices
    // between rounds of pumping instead of in one long blocking read.
    PumpUntil([&] {
        replies += peers::ReadAtLeast(peer, 6 - replies.size(), 10);
        return replies.size() >= 6;
    });
    EXPECT_EQ(replies, IAC + ""s + DO + '\0' + IAC + WILL + '\0');
    peers::WriteAll(peer, "\r\0\xff\xff\r\n"s);
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 5; }));
    // Six bytes become five: CR NUL is kept whole in binary mode, and just the doubled IAC is
    // folded into one.
    EXPECT_EQ(received, "\r\0\xff\r\n"s);
    // Three bytes leave as four, as the CR gets no NUL here while 0xFF is still doubled.
    port.PutString("\r\xff.");
    EXPECT_EQ(peers::ReadAtLeast(peer, 4), "\r\xff\xff.");
    ::close(peer);
    ::close(listener);
}

TEST_F(WinsockPortTest, TelnetOffPassesEveryByte) {
    uint16_t tcpPort = 0;
    int listener = peers::ListenLoopback(tcpPort);
    port.SetTelnet(false);
    OpenClient(tcpPort);
    int peer = peers::AcceptWithin(listener, 3000);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("connect"); }));
    // These seven bytes would be a command, a CR NUL pair and an escaped IAC to the filter; with
    // Telnet off they must come through as seven.
    std::string raw = IAC + ""s + DO + char(24) + "\r" + '\0' + IAC + IAC;
    peers::WriteAll(peer, raw);
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= raw.size(); }));
    EXPECT_EQ(received, raw);
    port.PutString("\r\xff");
    // With the filter on, the same two bytes would go out as four, CR NUL and a doubled 0xFF.
    EXPECT_EQ(peers::ReadAtLeast(peer, 2, 500), "\r\xff");
    ::close(peer);
    ::close(listener);
}

// ---- opening errors ----

TEST_F(WinsockPortTest, AddressAndPortErrors) {
    struct Case {
        const char* address;
        const char* wsPort;
        int code;
    };
    // Names under ".invalid" are reserved and never resolve. 65559 is 65536 + 23, so a port number
    // cut to 16 bits would wrongly open port 23.
    const Case cases[] = {
        {"", "23", wsaEDESTADDRREQ},
        {"no-such-host.invalid", "23", ecCantResolveAddress},
        {"127.0.0.1", "nosuchservice", ecBadSocketPort},
        {"127.0.0.1", "0", ecBadSocketPort},
        {"127.0.0.1", "65536", ecBadSocketPort},
        {"127.0.0.1", "65559", ecBadSocketPort},  // not cut down to 23
    };
    // The same port object goes through every case, so each failed open has to leave it closed and
    // without a dispatcher. ADD_FAILURE does not end the test, so the remaining cases still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.wsPort);
        port.SetWsAddress(c.address);
        port.SetWsPort(c.wsPort);
        try {
            port.SetOpen(true);
            ADD_FAILURE() << "opened";
        } catch (const EZidiSocketException& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_FALSE(port.Open());
        EXPECT_EQ(port.Dispatcher(), nullptr);
    }
}

TEST_F(WinsockPortTest, SettingsAreTrimmedAndLockedWhileOpen) {
    port.SetWsPort(" 23 ");
    EXPECT_EQ(port.WsPort(), "23");
    port.SetWsAddress("  127.0.0.1 ");
    EXPECT_EQ(port.WsAddress(), "127.0.0.1");
    EXPECT_EQ(TZidiSocket::LookupService("telnet"), 23);

    // A listening port counts as open even without a caller, so its settings are already locked.
    uint16_t tcpPort = OpenServer();
    try {
        port.SetWsPort(std::to_string(tcpPort + 1));
        ADD_FAILURE() << "changed while open";
    } catch (const EZidiSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), ecSocketConnected);
    }
    EXPECT_THROW(port.SetWsMode(wsClient), EZidiSocketException);
    EXPECT_THROW(port.SetWsAddress("10.0.0.1"), EZidiSocketException);

    // A second listener on the same port is refused with "address in use".
    TZidiWinsockPort second;
    second.SetDeviceLayer(dlWinsock);
    second.SetWsMode(wsServer);
    second.SetWsPort(std::to_string(tcpPort));
    try {
        second.SetOpen(true);
        ADD_FAILURE() << "second listener opened";
    } catch (const EZidiSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), wsaEADDRINUSE);
    }
}

// ---- server ----

TEST_F(WinsockPortTest, ServerTakesCallersOneAfterAnother) {
    uint16_t tcpPort = OpenServer();
    int first = peers::ConnectLoopback(tcpPort);
    ASSERT_GE(first, 0);
    // The accept event comes before the decision takes effect; the carrier shows that the caller
    // is on the line.
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("accept 127.0.0.1") && carrier; }));
    // A second caller waits in the backlog while the first is on.
    int second = peers::ConnectLoopback(tcpPort);
    ASSERT_GE(second, 0);

    peers::WriteAll(first, "one");
    ASSERT_TRUE(PumpUntil([&] { return received == "one"; }));
    port.PutString("to first\r\n");
    EXPECT_EQ(peers::ReadAtLeast(first, 10), "to first\r\n");
    // Leaves time for a second accept to show up wrongly before the count is checked.
    PumpFor(100);
    EXPECT_EQ(CountEvent("accept 127.0.0.1"), 1);

    ::close(first);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("disconnect"); }));
    EXPECT_TRUE(port.Open());
    ASSERT_TRUE(PumpUntil([&] { return CountEvent("accept 127.0.0.1") == 2 && carrier; }));
    peers::WriteAll(second, "two");
    // `received` is not cleared between callers, so the text of the second follows that of the
    // first.
    ASSERT_TRUE(PumpUntil([&] { return received == "onetwo"; }));
    port.PutString("to second");
    EXPECT_EQ(peers::ReadAtLeast(second, 9), "to second");
    EXPECT_EQ(carrierChanges, 3);  // on, off, on
    ::close(second);
}

TEST_F(WinsockPortTest, RefusedCallerIsClosedAndTheServerKeepsListening) {
    uint16_t tcpPort = OpenServer();
    acceptCallers = false;
    int refused = peers::ConnectLoopback(tcpPort);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("accept 127.0.0.1"); }));
    // Checked from the caller's end: the refusal has to close its socket, not merely leave it
    // unanswered.
    EXPECT_TRUE(peers::PeerClosed(refused));
    EXPECT_FALSE(carrier);

    acceptCallers = true;
    int next = peers::ConnectLoopback(tcpPort);
    ASSERT_TRUE(PumpUntil([&] { return carrier; }));
    peers::WriteAll(next, "hi");
    EXPECT_TRUE(PumpUntil([&] { return received == "hi"; }));
    ::close(refused);
    ::close(next);
}

TEST_F(WinsockPortTest, ResetCallerFreesTheLineForTheNext) {
    uint16_t tcpPort = OpenServer();
    int first = peers::ConnectLoopback(tcpPort);
    ASSERT_TRUE(PumpUntil([&] { return carrier; }));
    peers::ResetClose(first);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("error 10054"); }));
    // One disconnect, then the error; carrier is gone; the port stays open.
    std::vector<std::string> tail(events.end() - 2, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"disconnect", "error 10054"}));
    EXPECT_EQ(CountEvent("disconnect"), 1);
    // The carrier change arrives through the status trigger, apart from the socket events, so it
    // gets its own wait.
    EXPECT_TRUE(PumpUntil([&] { return !carrier; }));
    EXPECT_TRUE(port.Open());

    int next = peers::ConnectLoopback(tcpPort);
    ASSERT_TRUE(PumpUntil([&] { return carrier; }));
    peers::WriteAll(next, "again");
    EXPECT_TRUE(PumpUntil([&] { return received == "again"; }));
    ::close(next);
}

// ---- the system's telnet daemon and client ----

TEST_F(WinsockPortTest, ClientRunsAShellOnTheTelnetDaemon) {
    uint16_t tcpPort = peers::FreePort();
    peers::ChildProcess daemon({"socat", "TCP-LISTEN:" + std::to_string(tcpPort) + ",bind=127.0.0.1,reuseaddr",
                                "EXEC:/usr/sbin/telnetd -h -E /bin/sh,nofork"});
    ASSERT_TRUE(daemon.Started());
    // Wait until it listens (a refused open is retried, a bounded number of times).
    for (int i = 0; i < 50 && !port.Open(); ++i) {
        events.clear();
        try {
            OpenClient(tcpPort);
        } catch (const EZidiSocketException&) {
            PumpFor(100);
            continue;
        }
        if (!PumpUntil([&] { return !events.empty(); }, 2000) || !HasEvent("connect")) {
            port.SetOpen(false);
            PumpFor(100);
        }
    }
    ASSERT_TRUE(HasEvent("connect"));
    // The shell does the sum, so "vexa42" appears in its output but not in the echo of the typed
    // command, which could otherwise end the wait too early.
    port.PutString("echo vexa$((6*7))\r");
    EXPECT_TRUE(PumpUntil([&] { return received.find("vexa42") != std::string::npos; }, 8000)) << received;
    // Ending the shell ends the daemon's connection, and the client port then closes by itself.
    port.PutString("exit\r");
    EXPECT_TRUE(PumpUntil([&] { return !port.Open(); }, 8000));
    EXPECT_TRUE(HasEvent("disconnect"));
}

TEST_F(WinsockPortTest, ServerTalksToTheTelnetClient) {
    uint16_t tcpPort = OpenServer();
    peers::ChildProcess client({"telnet", "127.0.0.1", std::to_string(tcpPort)});
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(PumpUntil([&] { return carrier; }, 8000));
    PumpFor(300);  // the client's negotiation is answered by the filter
    port.PutString("hello from the port\r\n");
    // The telnet program prints messages of its own as well, so the text is searched for instead
    // of compared whole.
    std::string shown = peers::ReadAtLeast(client.Stdout(), 200, 3000);
    EXPECT_NE(shown.find("hello from the port"), std::string::npos) << shown;

    peers::WriteAll(client.Stdin(), "typed line\n");
    EXPECT_TRUE(PumpUntil([&] { return received.find("typed line") != std::string::npos; }, 5000)) << received;
    // End of input makes the telnet program quit, which the server sees as a caller hanging up.
    client.CloseStdin();
    EXPECT_TRUE(PumpUntil([&] { return HasEvent("disconnect"); }, 8000));
    EXPECT_TRUE(port.Open());
}

} // namespace
