// The whole main window offscreen, in a temporary data and configuration
// directory: start-up through the deferred message, the command line's roads,
// the layout, and closing with the settings saved.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QToolButton>

#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "platform/qt/qt_message_bridge.h"
#include "ports/ui/status_light.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"

namespace {

class MainWindowTest : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        bridge = std::make_unique<platform::QtMessageBridge>();
        SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons) {
            boxes.push_back(text.toStdString());
            return answer;
        });
    }
    void TearDown() override {
        if (forms.Mainform) FreeProgramForms(forms);
        SetMessageBoxAnswerer(nullptr);
        bridge.reset();
        AppDirTest::TearDown();
    }

    // Creates the forms, shows the main window and serves the loop until the
    // deferred start-up and the window fit it posts have run.
    void Start(std::vector<std::string> parameters = {}) {
        forms = CreateProgramForms(std::move(parameters));
        forms.Mainform->show();
        for (int i = 0; i < 200 && !forms.Mainform->Started(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(forms.Mainform->Started());
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    std::string SettingsFile() const { return TSettingsStore::KeyFileName(TSettingsStore::kProgramKey); }

    // Every terminal line that holds text, trailing blanks removed.
    std::vector<std::string> TerminalLines() {
        std::vector<std::string> lines;
        TZidiTerminal& t = forms.Mainform->Terminal;
        for (int row = 1; row <= t.Rows(); ++row) {
            std::string line = t.GetBufferLine(row);
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    void AddSession(const std::string& name) {
        TZidiIniDBase db;
        SetUpPhoneBook(db, Path("home") + "/");
        PhoneRecord record;
        SetNewSessionDefaults(record);
        record["Name"] = name;
        AddPhoneRecord(db, record);
    }

    std::unique_ptr<platform::QtMessageBridge> bridge;
    TProgramForms forms;
    std::vector<std::string> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_F(MainWindowTest, StartsWithItsLayoutAndClosesSavingTheSettings) {
    Start();
    TMainform& w = *forms.Mainform;
    EXPECT_EQ(w.windowTitle(), "VEXA 6.9");
    EXPECT_EQ(QCoreApplication::applicationName(), "Vexa 6.9");
    EXPECT_EQ(forms.MacForm->windowTitle(), "Macros");
    EXPECT_EQ(forms.Lookform->windowTitle(), "Please Wait");
    EXPECT_EQ(forms.IMForm->windowTitle(), "Session Icons");
    EXPECT_EQ(forms.Telnetfrm->windowTitle(), "Telnet firewall properties");

    std::vector<std::string> captions;
    for (QToolButton* b : {w.PhoneBtn, w.DirectBtn, w.TerminalBtn, w.TransferBtn, w.Scriptsbtn, w.PrintBtn, w.HelpBtn,
                           w.ExitBtn})
        captions.push_back(b->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&Session", "&Direct", "S&etup", "T&ransfer", "S&cript", "Pr&int",
                                                  "&Help", "E&xit"}));
    // Laid from the left edge with no gap; the first two are narrower.
    EXPECT_EQ(w.PhoneBtn->x(), 0);
    EXPECT_EQ(w.ExitBtn->x(), w.HelpBtn->x() + w.HelpBtn->width());
    EXPECT_EQ(w.PhoneBtn->width(), qRound(w.width() / 9.0) - 1);

    ASSERT_EQ(w.StatusBar1->PanelCount(), 3);
    EXPECT_EQ(w.StatusBar1->PanelWidth(0), 150);
    EXPECT_EQ(w.StatusBar1->PanelWidth(2), 50);
    EXPECT_EQ(w.StatusBar1->PanelText(0), "Offline");
    EXPECT_EQ(w.StatusBar1->PanelText(1), "Not Connected");
    // Shown docked by default, the macro panel counts in the fitted height.
    EXPECT_TRUE(w.Macpanel->isVisible());
    const QSize cells = w.TermView->CellsSize(80, 25);
    EXPECT_EQ(w.height(), cells.height() + 2 * w.TermView->frameWidth() + 53 + 25 + 22 + 4);
    EXPECT_EQ(w.width(), cells.width() + 2 * w.TermView->frameWidth() + 4);
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    w.resize(700, 500);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.close());
    EXPECT_EQ(QCoreApplication::applicationName(), "Exiting..");
    const std::string saved = Contents(SettingsFile());
    EXPECT_NE(saved.find("MainformW=700"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ShowNew680=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("TFontName=Terminal"), std::string::npos) << saved;
}

TEST_F(MainWindowTest, ClosingWritesTheMacroFilesBackUnchanged) {
    Put(Path("home/MACCAPS.DAT"), "Login\r\nBye\r\n");
    Start();
    ASSERT_TRUE(forms.Mainform->close());
    EXPECT_EQ(Contents(Path("home/MACCAPS.DAT")), "Login\r\nBye\r\n");
    // No command file existed: none is made from an empty list.
    EXPECT_FALSE(std::filesystem::exists(Path("home/MacCmds.dat")));
}

TEST_F(MainWindowTest, CommandLineRoadsAndTheirPrecedence) {
    struct Case {
        std::vector<std::string> args;
        std::string autostart;
        std::vector<std::string> lines;  // terminal lines expected, in order
        std::vector<std::string> boxes;
    };
    const std::string dial = "Dialling the session \"Home BBS\" is not available yet.";
    const Case cases[] = {
        {{}, "", {}, {}},
        {{}, "Home BBS", {dial}, {}},
        {{}, "Nobody", {}, {}},
        // Any parameter at all keeps the auto-start session from running.
        {{"-SCRIPT", "none.scr"}, "Home BBS", {}, {}},
        // A session wins over -OPEN, which is then not tried.
        {{"-start", "Home BBS", "-OPEN", "1"}, "", {dial}, {}},
        {{"-TCP", "127.0.0.1", "2323"}, "", {"Connecting to 127.0.0.1 port 2323 is not available yet."}, {}},
        {{"telnet://127.0.0.1:2424/"}, "",
         {"telnet://127.0.0.1:2424/", "Internet Explorer", "127.0.0.1",
          "Connecting to 127.0.0.1 port 2424 is not available yet."},
         {}},
        {{"telnet://0.0.0.0"}, "", {"telnet://0.0.0.0", "0.0.0.0"}, {"Cannot connect"}},
    };
    AddSession("Home BBS");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " autostart " + c.autostart);
        TSettingsStore(SettingsFile()).WriteString("", "AutostartSession", c.autostart);
        boxes.clear();
        Start(c.args);
        EXPECT_EQ(TerminalLines(), c.lines);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_FALSE(forms.Mainform->Online);
        ASSERT_TRUE(forms.Mainform->close());
        FreeProgramForms(forms);
    }
}

TEST_F(MainWindowTest, PrivateMessagesCloseTheWindowAndLaterCommandsSaySo) {
    Start();
    TMainform& w = *forms.Mainform;
    bool closed = false;
    QObject::connect(&w, &TMainform::Closed, [&] { closed = true; });
    w.DirectBtn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Direct connection is not available yet.");
    platform::Post(w.Handle(), kMsgCloseProgram);
    for (int i = 0; i < 50 && !closed; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w.isVisible());
}

}  // namespace

namespace {

// A TCP port on 127.0.0.1 that nobody listens on now.
int FreeTcpPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(MainWindowTest, ClosingWhileOnlineAsksFirstAndCancelKeepsTheWindow) {
    Put(Path("home/MacCaps.dat"), "One\r\n");
    Start();
    TMainform& w = *forms.Mainform;
    // A listening server counts as an open port.
    w.Comport.SetDeviceLayer(dlWinsock);
    w.Comport.SetWsMode(wsServer);
    w.Comport.SetWsPort(std::to_string(FreeTcpPort()));
    w.Comport.SetOpen(true);
    ASSERT_TRUE(w.Comport.Open());

    answer = QMessageBox::Cancel;
    std::filesystem::remove(Path("home/MacCaps.dat"));
    EXPECT_FALSE(w.close());
    EXPECT_EQ(boxes, (std::vector<std::string>{"You are online! Are you sure you want to exit?"}));
    EXPECT_EQ(QCoreApplication::applicationName(), "Exiting..");
    EXPECT_EQ(Contents(Path("home/MacCaps.dat")), "One\r\n");  // saved before asking
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()) && Contents(SettingsFile()).find("MainformW") != std::string::npos);

    answer = QMessageBox::Ok;
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.Comport.Open());
    EXPECT_NE(Contents(SettingsFile()).find("MainformW"), std::string::npos);
}

// A port opened from the command line shows its traffic on the lights.
TEST_F(MainWindowTest, OpenedPortShowsTrafficOnTheLights) {
    PtyPair pty;
    pty.MapComNumber(5);
    Start({"-OPEN", "5"});
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.Online);
    EXPECT_TRUE(w.Slights.Monitoring());
    EXPECT_FALSE(w.RXDL->Lit());
    EXPECT_FALSE(w.TXDL->Lit());
    auto serveUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            QCoreApplication::processEvents();
            usleep(1000);
        }
        return done();
    };
    ASSERT_TRUE(pty.WriteAll("hello"));
    ASSERT_TRUE(serveUntil([&] { return w.RXDL->Lit(); }));
    // The terminal takes the bytes; the light goes out a tick later.
    ASSERT_TRUE(serveUntil([&] { return !w.RXDL->Lit(); }));

    w.Comport.PutString("AT\r");
    ASSERT_TRUE(serveUntil([&] { return w.TXDL->Lit(); }));
    EXPECT_EQ(pty.ReadCount(3), "AT\r");
    ASSERT_TRUE(serveUntil([&] { return !w.TXDL->Lit(); }));

    // Closing the port puts every light out and stops monitoring.
    w.Comport.SetOpen(false);
    EXPECT_FALSE(w.Slights.Monitoring());
    for (auto* light : {w.DCDL, w.CTSL, w.DSRL, w.RXDL, w.TXDL}) EXPECT_FALSE(light->Lit());
}

}  // namespace
