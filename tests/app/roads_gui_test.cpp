// The connection roads of the main window, offscreen in the test process:
// Winsock client and server on 127.0.0.1, a direct serial session and the
// direct-connect road on a pty, the modem road through the modem simulator,
// the dial queue, and the session's protocol options.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QTimer>

#include "app/comport_params_dialog.h"
#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/session_options.h"
#include "app/start_block.h"
#include "app/status_bar.h"
#include "roads_fixture.h"
#include "platform/clock.h"
#include "platform/qt/qt_message_bridge.h"
#include "platform/registry_key.h"
#include "platform/tapi/tapi_api.h"
#include "ports/tapi/tapi_binding.h"
#include "tests/peers/pty_pair.h"
#include "tests/peers/telnet_script_peer.h"
#include "tests/ports/hayes_sim_process.h"
#include "transfer/protocol_component.h"

namespace {

// A listening socket on 127.0.0.1 (port chosen by the system).
class Listener {
public:
    // The port is left at zero in the address, which makes bind pick a free one; getsockname then
    // reads the choice back. Callers can connect from here on, as the kernel queues them until
    // Accept runs.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        // The peer is -1 when nobody was accepted, and then there is nothing to close.
        if (peer_ >= 0) close(peer_);
        close(fd_);
    }
    std::string Port() const { return std::to_string(port_); }
    // Accepts the caller if one is there.
    bool Accept() {
        // The zero time-out keeps this from blocking, so it can be called again and again inside a
        // ServeUntil condition. One caller is taken; after that the call just returns true.
        pollfd p{fd_, POLLIN, 0};
        if (peer_ < 0 && poll(&p, 1, 0) == 1) peer_ = accept(fd_, nullptr, nullptr);
        return peer_ >= 0;
    }
    int Peer() const { return peer_; }
    // What the caller sent so far (telnet negotiation included).
    std::string Received() {
        // Text is collected over all calls, so a word split between two reads is still found. A
        // closed connection polls as readable and reads 0 bytes; without the break the loop would
        // spin on it.
        char buffer[4096];
        pollfd p{peer_, POLLIN, 0};
        while (peer_ >= 0 && poll(&p, 1, 0) == 1) {
            ssize_t n = read(peer_, buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return received_;
    }

private:
    int fd_ = -1, peer_ = -1, port_ = 0;
    std::string received_;
};

// Returns a connected socket that the test must close, or -1 when nothing listens on the port. On
// the loopback the kernel completes the connection from the listen queue, so the window need not
// have accepted yet, though it runs on this same thread.
int ConnectTo(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

using RoadsTest = RoadsFixture;

// ---------------------------------------------------------------------------
// Winsock

TEST_F(RoadsTest, WinsockClientByAddressAndByNameConnectsAndHangsUp) {
    TMainform& w = Start();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Listener far;
        Dial(w, WinsockSession("Far", host, far.Port(), false));
        EXPECT_TRUE(Shows("Attempting connect to 127.0.0.1"));
        const std::string connected = "Connected to 127.0.0.1:" + far.Port();
        // The caller is accepted within the wait, because Received() has no socket to read from
        // before that.
        ASSERT_TRUE(ServeUntil([&] { return far.Accept() && Panel(1) == connected; }));
        EXPECT_TRUE(Shows("Connected!"));
        EXPECT_TRUE(w.Connection.Online);
        EXPECT_EQ(w.Connection.Mode, cmWinsockClient);
        EXPECT_EQ(Panel(0), "Winsock");
        EXPECT_FALSE(w.CurrentSession["Last"].empty());
        w.Comport.PutString("hello");
        EXPECT_TRUE(ServeUntil([&] { return far.Received().find("hello") != std::string::npos; }));
        w.Hangup1Click();
        // No events are served after the click: the hang-up has to be complete when Hangup1Click
        // returns.
        EXPECT_FALSE(w.Comport.Open());
        EXPECT_FALSE(w.Connection.Online);
        EXPECT_TRUE(Shows("Disconnected"));
        EXPECT_EQ(Panel(0), "Offline");
        EXPECT_EQ(Panel(1), "Not Connected");
        EXPECT_EQ(w.windowTitle(), kApplicationTitle);
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(RoadsTest, WinsockClientFailuresSayWhyAndLeaveTheSessionOffline) {
    TMainform& w = Start();
    // Nothing listens on this port, so the connection is refused, which Winsock reports as error
    // 10061.
    const int freePort = peers::FreePort();
    Dial(w, WinsockSession("Refused", "127.0.0.1", std::to_string(freePort), false));
    ASSERT_TRUE(ServeUntil([&] { return Shows("Winsock Error 10061"); }));
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_FALSE(w.Comport.Open());
    // The session never got online, so the screen must not report the end of a connection.
    EXPECT_FALSE(Shows("Disconnected"));

    // An address that is no host is never connected to (it would reach this machine).
    for (const std::string wip : {"0.0.0.0", "no-such-host.invalid"}) {
        boxes.clear();
        Dial(w, WinsockSession("Nowhere", wip, "23", false));
        ASSERT_EQ(boxes.size(), 1u) << wip;
        // Compares the first 14 characters, the length of "Cannot connect", and leaves the rest of
        // the message open.
        EXPECT_EQ(boxes[0].substr(0, 14), "Cannot connect") << wip;
        EXPECT_FALSE(w.Comport.Open()) << wip;
        EXPECT_EQ(w.Connection.Mode, cmNone) << wip;
    }
    // The look-up window cancelled: nothing opens.
    boxes.clear();
    // Returning false plays the user's cancel. Unlike the failed look-ups above, it must end the
    // road without a message box.
    w.LookupWindow = [](const std::string&) { return false; };
    Dial(w, WinsockSession("Cancelled", "somehost", "23", false));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(w.Comport.Open());
}

TEST_F(RoadsTest, WinsockServerWaitsTakesACallerAndRefusesAPortInUse) {
    TMainform& w = Start();
    const int port = peers::FreePort();
    Dial(w, WinsockSession("Server", "127.0.0.1", std::to_string(port), true));
    EXPECT_TRUE(Shows("Waiting for connect on: 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(Panel(1), "Waiting on 127.0.0.1:" + std::to_string(port));
    // A server session counts as online while it is still waiting, so the arrival of a caller is
    // read from the panel text and not from this flag.
    EXPECT_TRUE(w.Connection.Online);
    EXPECT_EQ(w.Connection.Mode, cmWinsockServer);
    int caller = ConnectTo(port);
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(ServeUntil([&] { return Panel(1) == "Connected to 127.0.0.1:" + std::to_string(port); }));
    ASSERT_EQ(write(caller, "typed\r\n", 7), 7);
    EXPECT_TRUE(ServeUntil([&] { return Shows("typed"); }));
    close(caller);
    EXPECT_TRUE(ServeUntil([&] { return Shows("Disconnected") && !w.Connection.Online; }));
    EXPECT_EQ(Panel(0), "Offline");
    // The far end has already left; the port is closed explicitly so that the next session starts
    // from a closed one.
    w.Hangup1Click();
    w.Comport.SetOpen(false);

    // This listener holds its port for the rest of the test, so the server session cannot bind to
    // it.
    Listener taken;
    Dial(w, WinsockSession("Second", "127.0.0.1", taken.Port(), true));
    EXPECT_TRUE(Shows("Error connecting. Address in use"));
    EXPECT_FALSE(w.Terminal.Active());
    EXPECT_FALSE(w.Connection.Online);
}

// Debian's telnet daemon (a shell in place of the login) behind socat, one daemon per caller.
TEST_F(RoadsTest, TelnetClientTalksToTheTelnetDaemonByAddressAndByName) {
    const uint16_t port = peers::FreePort();
    // With fork, socat starts a child for each connection; nofork makes that child become telnetd
    // itself, which then has the accepted socket as its input and output.
    peers::ChildProcess daemon({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                "EXEC:/usr/sbin/telnetd -h -E /bin/sh,nofork"});
    ASSERT_TRUE(daemon.Started());
    int probe = -1;
    // The daemon needs time to start listening: up to 100 tries with 20 ms between them, about 2
    // seconds. The probe connection is closed again before the window dials.
    for (int i = 0; i < 100 && (probe = ConnectTo(port)) < 0; ++i) ServeFor(20);
    ASSERT_GE(probe, 0);
    close(probe);
    TMainform& w = Start();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        PhoneRecord r = WinsockSession("Daemon", host, std::to_string(port), false);
        // The session's script runs once connected: its line reaches the shell.
        const std::string script = Path("home") + "/daemon.scr";
        // The ^M ends the line with a carriage return, so the shell runs it instead of leaving it
        // typed.
        Put(script, "Send 'echo from-script^M'\r\n");
        r["Script"] = script;
        Dial(w, r);
        ASSERT_TRUE(ServeUntil([&] { return w.Connection.Online; }));
        EXPECT_TRUE(ServeUntil([&] { return Shows("from-script"); }));
        // The script must have ended before the test types, or the two inputs could mix in one
        // shell line.
        EXPECT_TRUE(ServeUntil([&] { return !w.Scr1.Running(); }));
        // The shell's terminal echoes the typed text, so the test looks for a result that the echo
        // lacks: vexa42 appears only once the shell has worked out 6*7.
        w.Comport.PutString("echo vexa$((6*7))\r");
        EXPECT_TRUE(ServeUntil([&] { return Shows("vexa42"); }));
        // Ending the shell closes the connection from the far side, so the window has to go
        // offline without a hang-up of its own.
        w.Comport.PutString("exit\r");
        EXPECT_TRUE(ServeUntil([&] { return !w.Connection.Online; }));
        EXPECT_EQ(Panel(0), "Offline");
        // The comparison is exact: this road ends with a small "connected", while Hangup1Click
        // leaves "Not Connected".
        EXPECT_EQ(Panel(1), "Not connected");
        // Clears the first round's text, which would otherwise satisfy the second round's Shows
        // checks at once.
        w.Terminal.ClearAll();
    }
}

// Debian's telnet client calls the server session.
TEST_F(RoadsTest, WinsockServerTalksToTheTelnetClient) {
    const uint16_t port = peers::FreePort();
    TMainform& w = Start();
    Dial(w, WinsockSession("Server", "127.0.0.1", std::to_string(port), true));
    // The session must already be listening when the client starts, or the client would be refused
    // and exit.
    ASSERT_TRUE(Shows("Waiting for connect on: "));
    peers::ChildProcess client({"telnet", "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(ServeUntil([&] { return Panel(1) == "Connected to 127.0.0.1:" + std::to_string(port); }));
    ASSERT_EQ(write(client.Stdin(), "from the client\n", 16), 16);
    EXPECT_TRUE(ServeUntil([&] { return Shows("from the client"); }));
    // At the end of its input the telnet client closes the connection, which the server session
    // sees as the caller leaving.
    client.CloseStdin();
    EXPECT_TRUE(ServeUntil([&] { return !w.Connection.Online && Shows("Disconnected"); }));
}

TEST_F(RoadsTest, TelnetFirewallGetsTheRealDestinationAfterItsPrompt) {
    Listener firewall;
    TMainform& w = Start();
    // With these settings the window connects to the firewall instead of the session's host, and
    // sends the real destination after the prompt.
    w.Settings.TELNETUSEFIREWALL = true;
    w.Settings.TelnetFirewallHost = "127.0.0.1";
    w.Settings.TelnetFirewallPort = firewall.Port();
    w.Settings.TelnetFirewallPrompt = "Wingate>";
    // The firewall answers from a timer: the window waits for the prompt in a loop of its own.
    QTimer peer;
    bool prompted = false;
    QObject::connect(&peer, &QTimer::timeout, [&] {
        // The flag lets the prompt go out once. It comes in capitals while the setting says
        // "Wingate>", so the match is expected to ignore case.
        if (!prompted && firewall.Accept()) prompted = write(firewall.Peer(), "\r\nWINGATE> ", 12) == 12;
    });
    peer.start(10);
    Dial(w, WinsockSession("Behind", "10.1.2.3", "2323", false));
    ASSERT_TRUE(ServeUntil([&] { return Shows("Connected!"); }));
    EXPECT_TRUE(ServeUntil([&] { return firewall.Received().find("10.1.2.3:2323\r") != std::string::npos; }));
    EXPECT_TRUE(Shows("Attempting connect to 10.1.2.3"));
    // The port component keeps the firewall's port, although the screen names the session's own
    // host.
    EXPECT_EQ(w.Comport.WsPort(), firewall.Port());
    w.Hangup1Click();

    // A firewall that never prompts: a hang-up inside the wait ends it at once.
    Listener silent;
    w.Settings.TelnetFirewallPort = silent.Port();
    QTimer hangup;
    hangup.setSingleShot(true);
    QObject::connect(&hangup, &QTimer::timeout, [&] { w.Hangup1Click(); });
    // This is a second handler on the same timer; the first does nothing any more, because
    // prompted is already true. The hang-up is armed 100 ms after the window has reached the
    // silent listener, and isActive keeps later ticks from pushing it back.
    QObject::connect(&peer, &QTimer::timeout, [&] {
        if (silent.Accept() && !hangup.isActive() && w.Comport.Open()) hangup.start(100);
    });
    // Dial waits for the prompt in its own loop, and both timers fire inside that loop. The
    // hang-up therefore arrives while Dial is still running.
    Dial(w, WinsockSession("Behind", "10.1.2.3", "2323", false));
    EXPECT_TRUE(ServeUntil([&] { return !w.Comport.Open(); }, 5000));
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// ---------------------------------------------------------------------------
// Serial roads

TEST_F(RoadsTest, DirectSerialSessionOpensItsComPortWithoutAModem) {
    PtyPair pty;
    // The number has to be mapped to the pseudo terminal before Dial opens COM 3.
    pty.MapComNumber(3);
    TMainform& w = Start();
    PhoneRecord r = SerialSession("Direct to COM3", 3, "", "");
    // The field holds a position in the list of rates, not a rate: 5 must open the port at 9600.
    r["baud"] = "5";
    Dial(w, r);
    ASSERT_TRUE(w.Comport.Open()) << (boxes.empty() ? "" : boxes.front());
    EXPECT_EQ(w.Comport.ComNumber(), 3);
    EXPECT_EQ(w.Comport.Baud(), 9600);
    EXPECT_FALSE(w.Connection.TapiInUse);
    EXPECT_EQ(w.Connection.Mode, cmDialOut);
    EXPECT_TRUE(w.Connection.Online);
    EXPECT_TRUE(Shows("Connected to Comport 3"));
    EXPECT_EQ(Panel(1), "Direct connected to Com 3");
    w.Comport.PutString("to the far end");
    EXPECT_EQ(pty.ReadCount(14), "to the far end");
    w.Hangup1Click();
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_TRUE(Shows("Attempting to unhook.   Please wait."));
}

TEST_F(RoadsTest, APortThatCannotOpenEndsTheRoadWithItsError) {
    // The variable gives the device path behind COM 7. This path does not exist, so opening the
    // port fails.
    setenv("VEXA_COM7", "/nonexistent/tty", 1);
    TMainform& w = Start();
    Dial(w, SerialSession("Missing", 7, "", ""));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_FALSE(w.Connection.Online);
    EXPECT_EQ(Panel(1), "Not Connected");
}

TEST_F(RoadsTest, AnUnansweredModemInitialisationEndsTheRoad) {
    PtyPair pty;  // nobody answers at the far end
    pty.MapComNumber(2);
    TMainform& w = Start();
    // The time-out is measured on this clock, so the test need not sit through it: each 50 ms of
    // real time moves it by 1000 ms, and a minute would pass in 3 seconds.
    platform::ManualClock clock;
    // The wait pumps messages; the clock moves while it does.
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] { clock.Advance(1000); });
    mover.start(50);
    Dial(w, SerialSession("Silent", 2, "ATZ", "5551234"));
    // From here on the clock stands still, so the second wait below cannot run into the time-out;
    // closing the port is what ends it.
    mover.stop();
    EXPECT_EQ(pty.ReadCount(4, 2000), "ATZ\r");
    ASSERT_EQ(boxes, std::vector<std::string>{"Command time out"});
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_EQ(Panel(0), "Offline");
    EXPECT_TRUE(w.DirectBtn->isEnabled());

    // The port closed during the wait: the road ends without a time-out message.
    boxes.clear();
    // Fires inside the wait that Dial runs. The menu action is found by its text, in which the
    // ampersand marks the shortcut letter.
    QTimer::singleShot(100, [&] {
        for (QAction* action : w.findChildren<QAction*>())
            if (action->text() == "C&lose Port") action->trigger();
    });
    Dial(w, SerialSession("Silent", 2, "ATZ", "5551234"));
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_EQ(w.Connection.Mode, cmNone);
}

TEST_F(RoadsTest, ModemRoadInitialisesDialsAndStampsTheSession) {
    HayesSimProcess sim({{"100", 4}});
    ASSERT_TRUE(sim.Ready());
    // The outcomes are used up in order: the first call to this number is busy, the second
    // connects at 28800.
    sim.Command("scenario 100 5551234 busy;connect:28800");
    PhoneRecord r = SerialSession("Modem BBS", 4, "ATZ", "5551234");
    Add(r);
    TMainform& w = Start();
    // With a second try the dialer would redial after the busy tone and reach the connect within
    // the first Dial, so the failed road would never be seen.
    w.Dialer.MaxDialTries = 1;
    w.Dialer.RetrySecs = 1;
    Dial(w, r);
    // Busy with one try: the road ends as a failed dial.
    EXPECT_TRUE(Shows("Disconnected."));
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_EQ(w.Connection.Mode, cmNone);
    EXPECT_EQ(Panel(1), "Not Connected");
    // The time of the last call is written on a connect; a busy number must leave it empty.
    EXPECT_TRUE(Stored("Modem BBS")["Last"].empty());

    Dial(w, r);
    ASSERT_TRUE(w.Connection.Online) << (boxes.empty() ? "" : boxes.front());
    EXPECT_EQ(Panel(1), "Connected at 28800 Bps");
    EXPECT_FALSE(Stored("Modem BBS")["Last"].empty());
    const std::string log = sim.Command("log 100");
    // The dial command is searched for from the position of ATZ, so finding both proves that the
    // modem was initialised first.
    const size_t init = log.find("cmd ATZ"), dial = log.find("cmd ATDT5551234", init);
    EXPECT_NE(init, std::string::npos) << log;
    EXPECT_NE(dial, std::string::npos) << log;
    EXPECT_NE(w.windowTitle().indexOf("Modem BBS"), -1);
}

TEST_F(RoadsTest, ModemAnsweringSessionAnswersOnTheSecondRing) {
    // Number 100 on COM 4 belongs to the session, number 200 on COM 6 to the caller that the test
    // drives by hand.
    HayesSimProcess sim({{"100", 4}, {"200", 6}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 200 100 ring"), "ok");
    ASSERT_EQ(sim.Command("period 100 400"), "ok");
    PhoneRecord r = SerialSession("Answer", 4, "ATZ", "");
    r["AA"] = "1";
    TMainform& w = Start();
    DialToAnswer(w, r);
    // The caller's end is a plain file. O_NOCTTY keeps it from becoming the test's controlling
    // terminal, and O_NONBLOCK keeps open from waiting for a carrier.
    int caller = open(std::getenv("VEXA_COM6"), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(caller, 0);
    ASSERT_EQ(write(caller, "ATDT100\r", 8), 8);
    // Searching backwards from position 0 tests for a prefix, so the speed that follows is left
    // open.
    EXPECT_TRUE(ServeUntil([&] { return w.Connection.Online && Panel(1).rfind("Connected at", 0) == 0; }, 20000))
        << Panel(1);
    const std::string log = sim.Command("log 100");
    // The second search starts one character after the first ring. If there is none, npos + 1
    // wraps to 0 and this search fails as well. ATA is then looked for after the second ring, so
    // an answer on the first ring alone does not pass.
    const size_t second = log.find("result RING", log.find("result RING") + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find("cmd ATA", second), std::string::npos) << log;
    close(caller);
}

TEST_F(RoadsTest, QueueDialsEachSessionPerRoundAndGivesTheRetriesBack) {
    HayesSimProcess sim({{"100", 4}});
    ASSERT_TRUE(sim.Ready());
    // Every number stays busy, so no connect can end the queue before its last round.
    for (const char* number : {"111", "222", "333"})
        sim.Command(std::string("scenario 100 ") + number + " busy");
    for (const auto& [name, number] : {std::pair{"a", "111"}, {"b", "222"}, {"c", "333"}})
        Add(SerialSession(name, 4, "", number));
    // Both values are stored before Start, because the window takes them over when it starts; the
    // check on MaxDialTries proves that it did.
    TSettingsStore(platform::RegistryKeyFileName(TSettingsStore::kProgramKey)).WriteInteger("", "Retries", 2);
    TSettingsStore(platform::RegistryKeyFileName(TSettingsStore::kProgramKey)).WriteInteger("", "WaitTime", 1);
    TMainform& w = Start();
    ASSERT_EQ(w.Dialer.MaxDialTries, 2);
    std::vector<std::string> chosen = {"a", "b", "c"};
    // The choice is captured by reference, so assigning a new list to chosen changes what the next
    // click on the phonebook queues.
    w.ShowPhoneBookWindow = [&](std::vector<std::string>& queue) {
        queue = chosen;
        return 10;
    };
    w.PhoneBook1Click();
    // The queue and the dialer must both be idle; one of them at rest does not show that all calls
    // are over.
    ASSERT_TRUE(ServeUntil([&] { return !w.Connection.Queue.Dialling() && !w.Connection.DialerRunning; }, 60000));
    auto dialled = [&] {
        std::string order;
        const std::string log = sim.Command("log 100");
        // "cmd ATDT" is 8 characters long, so the three digits after it are the number: "cmd
        // ATDT111" adds 111. The log holds the commands since it was last read, which is why the
        // later check sees a single number.
        for (size_t at = log.find("cmd ATDT"); at != std::string::npos; at = log.find("cmd ATDT", at + 1))
            order += (order.empty() ? "" : " ") + log.substr(at + 8, 3);
        return order;
    };
    // Two retries follow the first try, which makes three rounds. Each round dials every session
    // once before any number is repeated.
    EXPECT_EQ(dialled(), "111 222 333 111 222 333 111 222 333");
    // Whatever the queue did with the tries while it ran, both counts must read 2 again
    // afterwards.
    EXPECT_EQ(w.Settings.Retries, 2);
    EXPECT_EQ(w.Dialer.MaxDialTries, 2);

    // A later single dial is dialled by the dialer's own tries, not by a queue.
    w.Dialer.MaxDialTries = 1;
    chosen = {"b"};
    w.PhoneBook1Click();
    ServeUntil([&] { return !w.Connection.Queue.Dialling() && !w.Connection.DialerRunning; }, 20000);
    // Serves events for up to 20 passes of at most 20 ms, so that a queue started by mistake would
    // get its chance to dial before the log is read.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(dialled(), "222");
}

using TapiRoadsTest = TelephonyRoadsFixture;

TEST_F(TapiRoadsTest, AnsweringSessionWaitsForACallAndAnswersIt) {
    // The session's line is on the COM port named in the provider's configuration file; the caller
    // sits on COM 66.
    HayesSimProcess sim({{"100", kProviderCom}, {"200", 66}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 200 100 ring"), "ok");
    ASSERT_EQ(sim.Command("period 100 400"), "ok");
    PhoneRecord r = TapiSession("Answering", "", true);
    Add(r);
    TMainform& w = Start();
    // The telephony component exists only if the provider module was found, and without it the
    // rest of the test has no meaning.
    ASSERT_NE(w.Tapi1, nullptr);
    DialToAnswer(w, r);
    int caller = open(std::getenv("VEXA_COM66"), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(caller, 0);
    ASSERT_EQ(write(caller, "ATDT100\r", 8), 8);
    // The panel text starts with a carriage return, and the comparison is exact.
    EXPECT_TRUE(ServeUntil([&] { return Panel(1) == "\rConnected to Answering"; }, 20000));
    EXPECT_TRUE(w.Connection.Online);
    close(caller);
}

TEST_F(TapiRoadsTest, TelephonySessionDialsThroughTheProviderAndEndsOnRemoteHangUp) {
    HayesSimProcess sim({{"100", kProviderCom}});
    ASSERT_TRUE(sim.Ready());
    PhoneRecord r = TapiSession("Line BBS", "42", false);
    Add(r);
    TMainform& w = Start();
    ASSERT_NE(w.Tapi1, nullptr);
    Dial(w, r);
    // The flag is checked straight after Dial, while getting online is waited for: the provider
    // reports the connect through later events.
    EXPECT_TRUE(w.Connection.TapiInUse);
    ASSERT_TRUE(ServeUntil([&] { return w.Connection.Online; }, 20000));
    EXPECT_EQ(Panel(1), "\rConnected to Line BBS");
    // On a telephony line this option is forced on, as the protocol options test below shows for a
    // record that turns it off.
    EXPECT_TRUE(w.Protocol.AbortNoCarrier());
    EXPECT_FALSE(Stored("Line BBS")["Last"].empty());
    // Hangs up from the simulator's side, so the window has to learn of it through the provider.
    ASSERT_EQ(sim.Command("hangup-close 100"), "ok");
    EXPECT_TRUE(ServeUntil([&] { return !w.Connection.Online && Panel(1) == "Disconnected from Line BBS"; }, 20000));
    EXPECT_EQ(Panel(0), "Offline");
}

TEST_F(RoadsTest, DirectButtonOpensASerialPortOrATcpHost) {
    PtyPair pty;
    pty.MapComNumber(5);
    TMainform& w = Start();
    w.SelectComport = [](TMainform::ComportChoice& choice) {
        choice.Serial = true;
        choice.ComNumber = 5;
        return true;
    };
    // The line dialog: 2400 bit/s, no initialisation string.
    QTimer::singleShot(0, [] {
        // Nothing serves events between queuing this and the button click, so it runs first inside
        // the loop of the modal dialog, when that is the active window. A failed assertion leaves
        // only this lambda.
        auto* dialog = qobject_cast<TComportParamsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Button 3 stands for 2400, and the same position is what DBaud stores.
        dialog->BaudGroup->button(3)->setChecked(true);
        dialog->InitEdit->clear();
        dialog->accept();
    });
    w.Settings.DefaultQType = 2;
    w.DirectBtnClick();
    ASSERT_TRUE(w.Comport.Open()) << (boxes.empty() ? "" : boxes.front());
    EXPECT_EQ(w.Comport.Baud(), 2400);
    EXPECT_EQ(w.Connection.Mode, cmDirect);
    EXPECT_TRUE(w.Connection.Online);
    EXPECT_EQ(Panel(1), "Direct connected to Com 5");
    TSettingsStore stored(platform::RegistryKeyFileName(TSettingsStore::kProgramKey));
    // The second store reads the file by itself, so the window's pending values have to be written
    // out first.
    w.Store.Flush();
    // The cleared initialisation string is stored as a backquote, not as empty text. The fallback
    // "x" would show that the value is missing.
    EXPECT_EQ(stored.ReadString("", "DInit", "x"), "`");
    EXPECT_EQ(stored.ReadInteger("", "DBaud", 0), 3);
    EXPECT_EQ(stored.ReadString("", "DefCom", ""), "5");
    w.Hangup1Click();
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_TRUE(Shows("Disconnected"));

    Listener far;
    DirectToHost(w, "127.0.0.1", far.Port());
    ASSERT_TRUE(ServeUntil([&] { return far.Accept() && Shows("Connected!"); }));
    EXPECT_EQ(w.Connection.Mode, cmDirect);
    EXPECT_TRUE(w.Connection.Online);

    // A host that does not resolve is never connected to.
    w.Hangup1Click();
    boxes.clear();
    DirectToHost(w, "0.0.0.0", "23");
    EXPECT_FALSE(w.Comport.Open());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, 14), "Cannot connect");
}

// ---------------------------------------------------------------------------
// Protocol options

TEST(SessionProtocolOptions, FieldsSetTheProtocolAndTheSettings) {
    // One row gives the fields that differ from a new session, whether the line is a telephony
    // one, and the values expected after applying them.
    struct Case {
        std::map<std::string, std::string> fields;
        bool tapi;
        bool abortNoCarrier, honor, zmodem8k;
        int writeFail, kermitLen, asciiEof;
    };
    // In the first row valid texts pass through: 3, 90 and 7. In the second, unreadable texts
    // become 2, 64 and 5. In the third, 9 is cut to 4, while 80 and 364 are the new-session
    // defaults, which differ from the fallbacks.
    const Case cases[] = {
        {{{"Abortcd", "0"}, {"Hincom", "1"}, {"Z8K", "1"}, {"NameC", "3"}, {"KBlock", "90"}, {"EofTo", "7"}},
         false, false, true, true, 3, 90, 7},
        // Telephony forces AbortNoCarrier on; text that is no number takes the fallback.
        {{{"Abortcd", "0"}, {"NameC", "x"}, {"KBlock", "?"}, {"EofTo", ""}}, true, true, false, false, 2, 64, 5},
        // A choice outside its list is kept within it.
        {{{"NameC", "9"}}, false, true, false, false, 4, 80, 364},
    };
    for (const Case& c : cases) {
        PhoneRecord record;
        // The defaults come first and the row's fields overwrite them; the other way round the row
        // would be lost.
        SetNewSessionDefaults(record);
        for (const auto& [field, value] : c.fields) record[field] = value;
        TZidiProtocol protocol;
        ProgramSettings settings;
        ApplySessionProtocolOptions(record, c.tapi, protocol, settings);
        EXPECT_EQ(protocol.AbortNoCarrier(), c.abortNoCarrier);
        EXPECT_EQ(protocol.HonorDirectory(), c.honor);
        EXPECT_EQ(protocol.Zmodem8K(), c.zmodem8k);
        EXPECT_EQ(protocol.WriteFailAction(), c.writeFail);
        // The write-fail choice and the 8K option have to reach both objects. The Kermit length is
        // read from the protocol alone, and the end-of-file time-out from the settings alone.
        EXPECT_EQ(settings.WriteFailAction, c.writeFail);
        EXPECT_EQ(protocol.KermitMaxLen(), c.kermitLen);
        EXPECT_EQ(settings.AsciiEOFTimeout, c.asciiEof);
        EXPECT_EQ(settings.Zmodem8K, c.zmodem8k);
    }
}

}  // namespace
