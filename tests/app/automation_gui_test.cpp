// The automation object over the offscreen main window, called by a client
// on a private session bus (a dbus-daemon of the test's own).

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include "app/automation.h"
#include "main_window_fixture.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/peer_process.h"
#include "tests/support/scoped_env.h"
#include "tests/transfer/peer_process.h"

namespace {

// A dbus-daemon for this test alone; its address for connectToBus.
class PrivateBus {
public:
    PrivateBus()
        : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                  {.out = test_support::Stdio::Piped()}),
          address_(daemon_.ReadLine(std::chrono::seconds(20))) {}
    ~PrivateBus() {
        daemon_.Signal(SIGTERM);
        daemon_.Stop(std::chrono::seconds(5));
    }
    const std::string& Address() const { return address_; }

private:
    test_support::PeerProcess daemon_;
    std::string address_;
};

class AutomationTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    }
    void TearDown() override {
        app.reset();
        QDBusConnection::disconnectFromBus("vexa-server");
        for (int i = 0; i < clientCount; ++i) QDBusConnection::disconnectFromBus(ClientName(i));
        MainWindowTest::TearDown();
    }

    // The main window, its automation object published on the test's bus.
    void Start(std::vector<std::string> parameters = {}) {
        MainWindowTest::Start(std::move(parameters));
        app = std::make_unique<TVexaApp>(forms.Mainform);
        ASSERT_TRUE(app->Publish(QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "vexa-server")));
    }

    // Starts with the pty as port 1, opened at 9600 from the command line;
    // tells whether the port is open.
    bool StartOnOpenPort(PtyPair& pty) {
        pty.MapComNumber(1);
        Start({"-OPEN", "1", "9600"});
        return !HasFatalFailure() && forms.Mainform->Comport.Open();
    }

    static QString ClientName(int i) { return QString("vexa-client-%1").arg(i); }

    // A client on a connection of its own (its own unique name on the bus);
    // calls are messages, since an interface object would introspect the
    // object synchronously, and the object is served by this very thread.
    struct Client {
        QDBusConnection connection;
        QString interface;
    };
    Client NewClient(const QString& interface = "com.orvmicro.Vexa.IVexaApp") {
        return {QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), ClientName(clientCount++)),
                interface};
    }

    // One call, served by this thread's loop while it waits.
    static QDBusMessage Call(const Client& client, const QString& method, const QList<QVariant>& args = {},
                             int limitMs = 60000) {
        QDBusMessage call = QDBusMessage::createMethodCall("com.orvmicro.Vexa", "/VexaApp", client.interface, method);
        call.setArguments(args);
        QDBusPendingCall pending = client.connection.asyncCall(call, limitMs);
        (void)ServeUntil([&] { return pending.isFinished(); }, limitMs);
        pending.waitForFinished();
        return pending.reply();
    }
    static QVariant Value(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first()
                                                                                          : QVariant();
    }
    static bool Ok(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

    PrivateBus bus;
    std::unique_ptr<TVexaApp> app;
    int clientCount = 0;
};

TEST_F(AutomationTest, LineSettingsThroughPropertiesAndMethods) {
    Start();
    const Client c = NewClient();
    TMainform& w = *forms.Mainform;

    ASSERT_TRUE(Ok(Call(c, "SetParity", {"space"})));
    EXPECT_EQ(w.Comport.Parity(), pSpace);
    EXPECT_EQ(Value(Call(c, "GetParity")).toString(), "SPACE");
    ASSERT_TRUE(Ok(Call(c, "SetParity", {"space "})));
    EXPECT_EQ(w.Comport.Parity(), pNone);

    for (const char* word : {"BOTH", "SOFTWARE", "HARDWARE", "NONE"}) {
        ASSERT_TRUE(Ok(Call(c, "SetFlowControl", {QString(word).toLower()})));
        EXPECT_EQ(Value(Call(c, "GetFlowControl")).toString(), word);
    }
    ASSERT_TRUE(Ok(Call(c, "SetFlowControl", {"BOTH"})));
    ASSERT_TRUE(Ok(Call(c, "SetFlowControl", {"sideways"})));  // changes nothing
    EXPECT_EQ(Value(Call(c, "GetFlowControl")).toString(), "BOTH");

    ASSERT_TRUE(Ok(Call(c, "SetDataBits", {7})));
    EXPECT_EQ(Value(Call(c, "GetDataBits")).toInt(), 7);
    ASSERT_TRUE(Ok(Call(c, "SetStopBits", {2})));
    EXPECT_EQ(Value(Call(c, "GetStopBits")).toInt(), 2);
    ASSERT_TRUE(Ok(Call(c, "SetComport", {4})));
    EXPECT_EQ(w.Comport.ComNumber(), 4);
    EXPECT_EQ(Value(Call(c, "GetComport")).toInt(), 4);

    // The properties read the same values.
    const Client properties{c.connection, "org.freedesktop.DBus.Properties"};
    auto property = [&](const char* name) {
        return Value(Call(properties, "Get", {"com.orvmicro.Vexa.IVexaApp", name})).value<QDBusVariant>().variant();
    };
    EXPECT_EQ(property("Parity").toString(), "NONE");
    EXPECT_EQ(property("DataBits").toInt(), 7);
    EXPECT_EQ(property("FlowControl").toString(), "BOTH");

    ASSERT_TRUE(Ok(Call(c, "SetDownloadDir", {"/tmp/somewhere"})));
    EXPECT_EQ(w.Settings.Download, "/tmp/somewhere");
    EXPECT_EQ(Value(Call(c, "GetDownloadDir")).toString(), "/tmp/somewhere");
    EXPECT_TRUE(Value(Call(c, "GetYield")).toBool());
    ASSERT_TRUE(Ok(Call(c, "SetYield", {false})));
    EXPECT_FALSE(w.Yield);
    EXPECT_FALSE(Value(Call(c, "GetConnected")).toBool());
}

TEST_F(AutomationTest, EachClientKeepsItsOwnFileProtocol) {
    Start();
    const Client first = NewClient();
    const Client second = NewClient();
    ASSERT_TRUE(Ok(Call(first, "SetFileProtocol", {"ZMODEM"})));
    ASSERT_TRUE(Ok(Call(second, "SetFileProtocol", {"xmodem"})));
    EXPECT_EQ(Value(Call(first, "GetFileProtocol")).toString(), "ZMODEM");
    EXPECT_EQ(Value(Call(second, "GetFileProtocol")).toString(), "xmodem");
    EXPECT_EQ(Value(Call(NewClient(), "GetFileProtocol")).toString(), "");
    // The bus names no caller for a property: the property users share one
    // name, which leaves each client's own alone.
    const Client properties{second.connection, "org.freedesktop.DBus.Properties"};
    ASSERT_TRUE(Ok(Call(properties, "Set",
                        {"com.orvmicro.Vexa.IVexaApp", "FileProtocol", QVariant::fromValue(QDBusVariant("ymodem"))})));
    EXPECT_EQ(Value(Call(properties, "Get", {"com.orvmicro.Vexa.IVexaApp", "FileProtocol"}))
                  .value<QDBusVariant>()
                  .variant()
                  .toString(),
              "ymodem");
    EXPECT_EQ(Value(Call(second, "GetFileProtocol")).toString(), "xmodem");
}

TEST_F(AutomationTest, FailuresComeBackAsNamedErrors) {
    PtyPair pty;
    ASSERT_TRUE(StartOnOpenPort(pty));
    const Client c = NewClient();

    // A port setting the open line cannot take: the port's own exception.
    const QDBusMessage badPort = [&] {
        test_support::ScopedEnv missingDevice("VEXA_COM7", "/nonexistent/vexa-tty");
        return Call(c, "SetComport", {7});
    }();
    EXPECT_EQ(badPort.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(badPort.errorName(), "com.orvmicro.Vexa.Error.EBadId") << badPort.errorMessage().toStdString();

    // Text with a character the screen's character set lacks is refused whole.
    const QDBusMessage euro = Call(c, "Send", {QString::fromUtf8("price \xe2\x82\xac 5")});
    EXPECT_EQ(euro.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(euro.errorName().startsWith("com.orvmicro.Vexa.Error.")) << euro.errorName().toStdString();

    // A phonebook name that is not there dials nothing.
    const QDBusMessage missing = Call(c, "Connect", {"nosuch"});
    EXPECT_EQ(missing.errorName(), "com.orvmicro.Vexa.Error.ERecordNotFound");
    EXPECT_EQ(missing.errorMessage(), "Record not found in database");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(AutomationTest, SendAndWaitForStringOnTheLine) {
    PtyPair pty;
    ASSERT_TRUE(StartOnOpenPort(pty));
    const Client c = NewClient();

    // CP437: "é" is 0x82, the box corner 0xDA.
    ASSERT_TRUE(Ok(Call(c, "Send", {QString::fromUtf8("guest \xc3\xa9\xe2\x94\x8c\r")})));
    EXPECT_EQ(pty.ReadCount(9), std::string("guest \x82\xda\r"));

    // The text arrives while the call waits: the wait serves the loop.
    std::thread farEnd([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.WriteAll("welcome\r\nlogin: ");
    });
    EXPECT_TRUE(Value(Call(c, "WaitForString", {"login:", 182})).toBool());
    farEnd.join();
    // An absent text: false once its ticks have passed.
    EXPECT_FALSE(Value(Call(c, "WaitForString", {"never", 3})).toBool());
}

TEST_F(AutomationTest, HideShowAndTheIntrospectionIsTheInterfaceFile) {
    Start();
    const Client c = NewClient();
    ASSERT_TRUE(Ok(Call(c, "Hide")));
    EXPECT_FALSE(forms.Mainform->isVisible());
    ASSERT_TRUE(Ok(Call(c, "Show")));
    EXPECT_TRUE(forms.Mainform->isVisible());

    const Client introspect{c.connection, "org.freedesktop.DBus.Introspectable"};
    const QString exported = Value(Call(introspect, "Introspect")).toString();
    QFile file(VEXA_SOURCE_DIR "/resources/IVexaApp.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString expected = QString::fromUtf8(file.readAll());
    // The interface element of both, blanks between tags aside.
    auto interfaceOf = [](QString xml) {
        xml.remove(QRegularExpression("<!--.*?-->", QRegularExpression::DotMatchesEverythingOption));
        const qsizetype from = xml.indexOf("<interface name=\"com.orvmicro.Vexa.IVexaApp\"");
        const qsizetype to = xml.indexOf("</interface>", from);
        QString part = xml.mid(from, to - from);
        part.replace(QRegularExpression(">\\s+<"), "><");
        return part.trimmed();
    };
    ASSERT_FALSE(interfaceOf(exported).isEmpty()) << exported.toStdString();
    EXPECT_EQ(interfaceOf(exported).toStdString(), interfaceOf(expected).toStdString());
}

TEST_F(AutomationTest, ASecondProgramRunsWithoutTheName) {
    Start();
    TVexaApp second(forms.Mainform);
    EXPECT_FALSE(second.Publish(QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "vexa-second")));
    QDBusConnection::disconnectFromBus("vexa-second");
    EXPECT_FALSE(second.Publish(QDBusConnection("no-such-connection")));
}

std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

// Files sent and received through the client's calls, with real peers at the
// far end of the line; with Yield False the call answers at the transfer's end.
TEST_F(AutomationTest, FilesGoAndComeThroughTheCalls) {
    for (const char* program : {"rz", "rb", "rx", "sx"})
        if (!peer_process::OnPath(program)) GTEST_SKIP() << program << " is not installed";
    PtyPair pty;
    pty.MapComNumber(1);
    Start({"-OPEN", "1"});
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.Comport.Open());
    std::filesystem::create_directories(Path("far"));
    std::filesystem::create_directories(Path("down"));
    const Client c = NewClient();
    ASSERT_TRUE(Ok(Call(c, "SetYield", {false})));
    ASSERT_TRUE(Ok(Call(c, "SetDownloadDir", {QString::fromStdString(Path("down"))})));

    struct Send {
        const char* protocol;
        std::vector<std::string> peer;
    };
    const Send sends[] = {{"ZMODEM", {"rz", "-q"}}, {"YMODEM", {"rb", "-q"}}, {"xmodem", {"rx", "-q", "out.bin"}}};
    int seed = 0;
    for (const Send& send : sends) {
        SCOPED_TRACE(send.protocol);
        ++seed;
        const std::string bytes = Bytes(50000 + seed * 1000, seed);
        Put(Path("out.bin"), bytes);
        std::filesystem::remove(Path("far/out.bin"));
        peer_process::Peer peer(pty, peer_process::PeerLink::Relay, send.peer, Path("far"));
        ASSERT_TRUE(Ok(Call(c, "SetFileProtocol", {send.protocol})));
        const QDBusMessage reply = Call(c, "SendFile", {QString::fromStdString(Path("out.bin"))});
        ASSERT_TRUE(Ok(reply)) << reply.errorMessage().toStdString();
        // Answered at the end: nothing is in progress any more.
        EXPECT_FALSE(w.Protocol.InProgress());
        ASSERT_TRUE(ServeUntil([&] { return peer.Poll().has_value(); }, kPeerTransferMs)) << peer.Log();
        // XMODEM pads its last block: the bytes sent come first.
        const std::string got = Contents(Path("far/out.bin"));
        EXPECT_EQ(got.substr(0, bytes.size()), bytes);
    }

    // Yield True: the call returns at once, FileInProgress tells the rest.
    ASSERT_TRUE(Ok(Call(c, "SetYield", {true})));
    {
        Put(Path("out.bin"), Bytes(200000, 9));
        std::filesystem::remove(Path("far/out.bin"));
        peer_process::Peer peer(pty, peer_process::PeerLink::Relay, {"rz", "-q"}, Path("far"));
        ASSERT_TRUE(Ok(Call(c, "SetFileProtocol", {"zmodem"})));
        ASSERT_TRUE(Ok(Call(c, "SendFile", {QString::fromStdString(Path("out.bin"))})));
        EXPECT_TRUE(Value(Call(c, "GetFileInProgress")).toBool());
        ASSERT_TRUE(ServeUntil([&] { return !Value(Call(c, "GetFileInProgress")).toBool(); }, kPeerTransferMs));
        ASSERT_TRUE(ServeUntil([&] { return peer.Poll().has_value(); }, kPeerTransferMs)) << peer.Log();
        EXPECT_TRUE(Contents(Path("far/out.bin")) == Contents(Path("out.bin")));
    }

    // A bare name received by XMODEM lands in the download directory.
    ASSERT_TRUE(Ok(Call(c, "SetYield", {false})));
    {
        const std::string bytes = Bytes(4096, 3);
        Put(Path("far/a.bin"), bytes);
        peer_process::Peer peer(pty, peer_process::PeerLink::Relay, {"sx", "-q", "a.bin"}, Path("far"));
        ASSERT_TRUE(Ok(Call(c, "SetFileProtocol", {"XMODEM"})));
        const QDBusMessage reply = Call(c, "Receive", {"a.bin"});
        ASSERT_TRUE(Ok(reply)) << reply.errorMessage().toStdString();
        ASSERT_TRUE(ServeUntil([&] { return peer.Poll().has_value(); }, kPeerTransferMs)) << peer.Log();
        EXPECT_EQ(Contents(Path("down/a.bin")).substr(0, bytes.size()), bytes);
    }

    // A protocol the interface does not know changes nothing and says so.
    ASSERT_TRUE(Ok(Call(c, "SetFileProtocol", {"kermit"})));
    const QDBusMessage kermit = Call(c, "SendFile", {QString::fromStdString(Path("out.bin"))});
    EXPECT_EQ(kermit.errorName(), "com.orvmicro.Vexa.Error.UnknownProtocol");
    EXPECT_TRUE(w.Terminal.Active());
    EXPECT_FALSE(w.Protocol.InProgress());

    // A binary send of a missing file does nothing and succeeds.
    EXPECT_TRUE(Ok(Call(c, "SendBinary", {QString::fromStdString(Path("missing.bin"))})));
    EXPECT_FALSE(Value(Call(c, "GetFileInProgress")).toBool());
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A client's hang-up leaves "Exitondis" as the user set it and the program running;
// a binary send of a file arrives whole.
TEST_F(AutomationTest, DisconnectKeepsTheProgramAndItsSettingAndBinarySendArrivesWhole) {
    PtyPair pty;
    pty.MapComNumber(1);
    Start({"-OPEN", "1"});
    TMainform& w = *forms.Mainform;
    const Client c = NewClient();
    ASSERT_TRUE(Value(Call(c, "GetConnected")).toBool());

    const std::string bytes = Bytes(1 << 20, 5);
    Put(Path("raw.bin"), bytes);
    std::filesystem::create_directories(Path("far"));
    {
        peer_process::Peer peer(pty, peer_process::PeerLink::Relay,
                                {"sh", "-c", "head -c " + std::to_string(bytes.size()) + " > raw.bin"}, Path("far"));
        ASSERT_TRUE(Ok(Call(c, "SendBinary", {QString::fromStdString(Path("raw.bin"))})));
        ASSERT_TRUE(ServeUntil([&] { return peer.Poll().has_value(); }, kPeerTransferMs)) << peer.Log();
        EXPECT_TRUE(Contents(Path("far/raw.bin")) == bytes);
        ASSERT_TRUE(ServeUntil([&] { return !Value(Call(c, "GetFileInProgress")).toBool(); }, kPeerTransferMs));
    }

    // Line settings put through the interface reach the device.
    ASSERT_TRUE(Ok(Call(c, "SetStopBits", {2})));
    termios line{};
    ASSERT_EQ(tcgetattr(pty.Master(), &line), 0);
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    ASSERT_TRUE(Ok(Call(c, "SetStopBits", {1})));
    ASSERT_EQ(tcgetattr(pty.Master(), &line), 0);
    EXPECT_FALSE(line.c_cflag & CSTOPB);

    w.Settings.Exitondis = true;
    ASSERT_TRUE(Ok(Call(c, "Disconnect")));
    EXPECT_FALSE(Value(Call(c, "GetConnected")).toBool());
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.Settings.Exitondis);
}

// A client dials a phonebook session ("Direct to COM3", no initialisation),
// waits for the host's prompt and answers it.
TEST_F(AutomationTest, ConnectDialsThePhonebookSessionAndTalksWithTheHost) {
    PtyPair pty;
    pty.MapComNumber(3);
    Add(SerialSession("Com3", 3, "", ""));
    Start();
    const Client c = NewClient();
    ASSERT_TRUE(Ok(Call(c, "Connect", {"Com3"})));
    EXPECT_TRUE(Value(Call(c, "GetConnected")).toBool());
    EXPECT_EQ(forms.Mainform->Comport.ComNumber(), 3);

    std::thread host([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.WriteAll("Welcome\r\nlogin: ");
    });
    EXPECT_TRUE(Value(Call(c, "WaitForString", {"login:", 182})).toBool());
    host.join();
    ASSERT_TRUE(Ok(Call(c, "Send", {"guest\r"})));
    EXPECT_EQ(pty.ReadCount(6), "guest\r");
}

}  // namespace
