// The connection roads of the offscreen main window against real peers: the
// system's telnet daemon reached by the Direct button, a telnet firewall that
// hangs up during its prompt wait, the server session with the system's telnet
// client, and a telephony call over the modem simulator hung up from our side.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QElapsedTimer>

#include "roads_fixture.h"
#include "tests/peers/telnet_script_peer.h"
#include "tests/ports/hayes_sim_process.h"

namespace {

// The telnet daemon with a plain shell (or `login`, a program) behind it, one
// per connection, on a loopback port; ready once a probe connection is taken.
class TelnetDaemon {
public:
    explicit TelnetDaemon(const std::string& login = "/bin/sh")
        : port_(peers::FreePort()),
          socat_({"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                  "EXEC:/usr/sbin/telnetd -h -E " + login + ",nofork"}) {
        for (int i = 0; i < 100 && !ready_; ++i) {
            int probe = peers::ConnectLoopback(port_);
            ready_ = probe >= 0;
            if (probe >= 0) ::close(probe);
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool Ready() const { return socat_.Started() && ready_; }
    std::string Port() const { return std::to_string(port_); }

private:
    uint16_t port_;
    peers::ChildProcess socat_;
    bool ready_ = false;
};

using RoadsPeersTest = RoadsFixture;

// ---------------------------------------------------------------------------
// Telnet client

TEST_F(RoadsPeersTest, DirectButtonReachesTheTelnetDaemon) {
    TelnetDaemon daemon;
    ASSERT_TRUE(daemon.Ready());
    TMainform& w = Start();
    DirectToHost(w, "127.0.0.1", daemon.Port());
    ASSERT_TRUE(ServeUntil([&] { return Shows("Connected!"); })) << Screen() << FirstBox();
    EXPECT_EQ(w.Connection.Mode, cmDirect);
    w.Comport.PutString("echo direct$((6*7))\r");
    EXPECT_TRUE(ServeUntil([&] { return Shows("direct42"); })) << Screen();
    w.Hangup1Click();
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(Panel(1), "Not Connected");
}

// ---------------------------------------------------------------------------
// The telnet firewall: the client connects to the firewall, waits for its
// prompt and names the real destination.

class FirewallTest : public RoadsPeersTest {
protected:
    // Dials "Inside" (127.0.0.1:2323) through a firewall listening on a loopback
    // port; returns the firewall's end of the connection (-1 when none came).
    int DialThroughFirewall(TMainform& w, const std::string& prompt) {
        uint16_t port = 0;
        listener = peers::ListenLoopback(port);
        w.Settings.TELNETUSEFIREWALL = true;
        w.Settings.TelnetFirewallHost = "127.0.0.1";
        w.Settings.TelnetFirewallPort = std::to_string(port);
        w.Settings.TelnetFirewallPrompt = prompt;
        PhoneRecord r = WinsockSession("Inside", "127.0.0.1", "2323", false);
        r["Script"] = "inside.scr";
        Dial(w, r);
        return peers::AcceptWithin(listener, 5000);
    }
    void TearDown() override {
        if (listener >= 0) ::close(listener);
        RoadsPeersTest::TearDown();
    }
    int listener = -1;
};

TEST_F(FirewallTest, AFirewallThatHangsUpDuringTheWaitEndsItAtOnce) {
    TMainform& w = Start();
    int far = DialThroughFirewall(w, "gate>");
    ASSERT_GE(far, 0);
    // The firewall says something else and goes; the 360-tick wait must not run out.
    ASSERT_TRUE(peers::WriteAll(far, "no entry\r\n"));
    QElapsedTimer clock;
    clock.start();
    ::close(far);
    EXPECT_TRUE(ServeUntil([&] { return !w.Comport.Open() || Shows("Disconnected"); }, 15000)) << Screen();
    EXPECT_LT(clock.elapsed(), 10000) << "the firewall wait outlived the connection";
    EXPECT_FALSE(Shows("Connected!")) << Screen();
    EXPECT_FALSE(Shows("Script inside.scr")) << Screen();
    EXPECT_FALSE(w.Connection.Online) << "a connection the firewall closed still counts as online";
}

// ---------------------------------------------------------------------------
// Telnet server

TEST_F(RoadsPeersTest, TelnetServerTalksWithTheTelnetClientAndRefusesAPortInUse) {
    TMainform& w = Start();
    const std::string port = std::to_string(peers::FreePort());
    Dial(w, WinsockSession("Server", "127.0.0.1", port, true));
    EXPECT_TRUE(Shows("Waiting for connect on: 127.0.0.1:" + port)) << Screen();
    {
        peers::ChildProcess client({"telnet", "127.0.0.1", port});
        ASSERT_TRUE(client.Started());
        ASSERT_TRUE(ServeUntil([&] { return Panel(1) == "Connected to 127.0.0.1:" + port; })) << Panel(1);
        EXPECT_TRUE(w.Connection.Online);
        // Let the client's negotiation be answered before talking.
        ServeFor(300);
        w.Comport.PutString("hello from the server\r\n");
        std::string shown;
        ServeUntil([&] {
            shown += peers::ReadAtLeast(client.Stdout(), 1, 50);
            return shown.find("hello from the server") != std::string::npos;
        });
        EXPECT_NE(shown.find("hello from the server"), std::string::npos) << shown;
        ASSERT_TRUE(peers::WriteAll(client.Stdin(), "typed at the client\n"));
        EXPECT_TRUE(ServeUntil([&] { return Shows("typed at the client"); })) << Screen();
        // The client quits.
        client.CloseStdin();
        EXPECT_TRUE(ServeUntil([&] { return Shows("Disconnected") && !w.Connection.Online; })) << Screen();
        EXPECT_EQ(Panel(0), "Offline");
    }
    w.Hangup1Click();
    w.Comport.SetOpen(false);

    // Another program holds the port (listening on after each caller): a second server cannot have it.
    peers::ChildProcess other({"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"});
    ASSERT_TRUE(other.Started());
    ASSERT_TRUE(ServeUntil([&] {
        int probe = peers::ConnectLoopback(static_cast<uint16_t>(std::stoi(port)));
        if (probe >= 0) ::close(probe);
        return probe >= 0;
    }));
    w.Terminal.ClearAll();
    Dial(w, WinsockSession("Second", "127.0.0.1", port, true));
    EXPECT_TRUE(Shows("Error connecting. Address in use")) << Screen();
    EXPECT_FALSE(w.Terminal.Active());
    EXPECT_FALSE(w.Connection.Online);
}

// ---------------------------------------------------------------------------
// Telephony through the provider module over the modem simulator

using TelephonyRoadTest = TelephonyRoadsFixture;

TEST_F(TelephonyRoadTest, ACallCarriesDataBothWaysAndOurHangUpReleasesTheLine) {
    ASSERT_TRUE(std::filesystem::exists(VEXA_BINARY_DIR "/app/libvexatapi.so"));
    HayesSimProcess sim({{"100", kProviderCom}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 77 program:cat"), "ok");  // the far end echoes
    PhoneRecord r = TapiSession("Echo BBS", "77", false);
    Add(r);
    TMainform& w = Start();
    ASSERT_NE(w.Tapi1, nullptr);
    Dial(w, r);
    ASSERT_TRUE(ServeUntil([&] { return w.Connection.Online; }, 20000)) << Screen() << FirstBox();
    EXPECT_NE(w.windowTitle().indexOf("Echo BBS"), -1);
    w.Comport.PutString("through the call");
    EXPECT_TRUE(ServeUntil([&] { return Shows("through the call"); })) << Screen();

    w.Hangup1Click();
    EXPECT_TRUE(Shows("Attempting to unhook.   Please wait.")) << Screen();
    EXPECT_TRUE(Shows("Sim modem shut down")) << Screen();
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_TRUE(ServeUntil([&] { return !w.Comport.Open(); })) << "the call's port stayed open after the hang-up";
    EXPECT_EQ(SimStateBecomes(sim, "100", "command"), "command") << "the modem was not hung up";
    // The line is free again: the next call goes through.
    w.Terminal.ClearAll();
    Dial(w, r);
    EXPECT_TRUE(ServeUntil([&] { return w.Connection.Online; }, 20000)) << Screen() << FirstBox();
    w.Hangup1Click();
    EXPECT_TRUE(boxes.empty()) << FirstBox();
}

// ---------------------------------------------------------------------------
// ZMODEM over the telnet road: the daemon's login program is sz, whose "rz"
// CR starts the download; the telnet layer carries 0xFF, CR, XON and ZDLE.

TEST_F(RoadsPeersTest, SzBehindTheTelnetDaemonStartsADownloadThatLandsByteIdentical) {
    if (!std::filesystem::exists("/usr/bin/sz")) GTEST_SKIP() << "sz is not installed";
    // The daemon asks only DO BINARY and goes on sending sz's bare CR as CR NUL.
    const char awkward[] = "\xff\xff\r\n\r\x11\x13\x18\x10\x8d\x91\xff\r\0\r";
    std::string bytes;
    for (int i = 0; bytes.size() < 150000; ++i) {
        bytes.append(awkward, sizeof awkward - 1);
        bytes += static_cast<char>(i * 131);
    }
    Put(Path("far/telnet.bin"), bytes);
    const std::string login = Path("far/send");
    Put(login, "#!/bin/sh\ncd '" + Path("far") + "' && exec sz -q telnet.bin\n");
    std::filesystem::permissions(login, std::filesystem::perms::owner_all);
    TelnetDaemon daemon(login);
    ASSERT_TRUE(daemon.Ready());
    TMainform& w = Start();
    ASSERT_TRUE(w.Settings.AutoZmodem);
    const std::string received = w.Settings.Download + "/telnet.bin";
    // Each call runs a new sz: the second finds the trigger armed again.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        std::filesystem::remove(received);
        Dial(w, WinsockSession("Files", "127.0.0.1", daemon.Port(), false));
        ASSERT_TRUE(ServeUntil([&] { return w.Protocol.InProgress(); })) << Screen() << FirstBox();
        ASSERT_TRUE(ServeUntil([&] { return !w.Protocol.InProgress(); }, 60000))
            << Screen() << w.Protocol.BytesTransferred() << " bytes, status " << w.Protocol.ProtocolStatusCode();
        EXPECT_TRUE(Contents(received) == bytes) << Contents(received).size() << " of " << bytes.size();
        EXPECT_EQ(w.LastReceivedFile, received);
        // sz is gone: the daemon closes the connection.
        EXPECT_TRUE(ServeUntil([&] { return !w.Connection.Online; })) << Screen();
        w.Terminal.ClearAll();
    }
    EXPECT_TRUE(boxes.empty()) << FirstBox();
}

}  // namespace
