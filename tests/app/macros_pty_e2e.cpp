// The main window on a real serial line (a pty pair whose far end the test
// writes and reads): a macro's bytes reach the far end, and a recorded login
// replays through -SCRIPT.

#include <future>

#include <QAction>
#include <QKeyEvent>
#include <QPushButton>

#include "app/core/macro_lists.h"
#include "app/user_prompts.h"
#include "main_window_fixture.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"

namespace {

// Puts the main window on one end of a pty and checks the bytes at the other. SetUp maps COM 1 to
// the pty, so a Start with -OPEN 1 opens it, and answers text prompts from saveAs while recording
// the value each one proposes. The macro test clicks one button and reads the result. The login
// test types at the terminal view while recording, saves the script, then frees the forms and
// starts again so that the saved script answers the same prompt.
class MacrosOverPty : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        pty.MapComNumber(1);
        SetPromptAnswerer([this](const PromptRequest& request) -> std::optional<QString> {
            prompts.push_back(request.value.toStdString());
            // An empty saveAs cancels the prompt, so a test sets it before the command that asks.
            return saveAs.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(saveAs));
        });
    }
    void TearDown() override {
        SetPromptAnswerer(nullptr);
        MainWindowTest::TearDown();
    }

    // Reads `count` bytes at the far end while the window is served.
    std::string FarEnd(size_t count) {
        // The read blocks, so it gets its own thread and leaves this one free to serve the
        // window's loop.
        auto reply = std::async(std::launch::async, [&] { return pty.ReadCount(count, 5000); });
        ServeUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return reply.get();
    }
    QAction* Command(const QString& text) {
        for (QAction* a : forms.Mainform->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }
    void Type(const std::string& text) {
        for (char c : text) {
            // Qt's key codes for letters are the capitals: 'g' is sent as key 0x47 with the text
            // "g".
            const int key = c == '\r' ? int(Qt::Key_Return) : QChar(c).toUpper().unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(forms.Mainform->TermView, &press);
        }
    }
    bool PageShows(const std::string& text) {
        TZidiCustomTerminal& t = forms.Mainform->Terminal;
        return ServeUntil([&] {
            for (int row = 1; row <= t.DisplayRows(); ++row)
                if (t.GetBufferLine(t.DisplayRowToBufferRow(row)).find(text) != std::string::npos) return true;
            return false;
        });
    }

    PtyPair pty;
    std::string saveAs;
    std::vector<std::string> prompts;
};

TEST_F(MacrosOverPty, AMacrosBytesReachTheFarEnd) {
    std::string commands = "\r\n<H>1B[0m^M\r\n";
    for (int i = 2; i < kMacroLines; ++i) commands += "\r\n";
    Put(Path("home/MacCmds.Dat"), commands);
    Start({"-OPEN", "1"});
    ASSERT_TRUE(forms.Mainform->Comport.Open());
    forms.Mainform->MacroButtons[0]->click();
    EXPECT_EQ(FarEnd(5), "\x1b[0m\r");
}

TEST_F(MacrosOverPty, ARecordedLoginReplaysThroughTheScriptSwitch) {
    Start({"-OPEN", "1"});
    TMainform& w = *forms.Mainform;
    ASSERT_TRUE(w.Comport.Open());
    ASSERT_TRUE(pty.WriteAll("Welcome\r\nlogin: "));
    ASSERT_TRUE(PageShows("login: "));
    // The prompt is on the page before recording starts, and the script still has to wait for
    // 'login'.
    Command("Record")->trigger();
    Type("guest\r");
    EXPECT_EQ(FarEnd(6), "guest\r");
    saveAs = Path("home/Scripts/Quick.Scr");
    Command("Halt Record")->trigger();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], w.Settings.ScriptDir + "/Quick.Scr");
    EXPECT_EQ(Contents(saveAs), "Wait 'login' 300\r\nIf Timeout End\r\nSend 'guest^M'\r\n:End\r\n");
    ASSERT_TRUE(w.close());
    FreeProgramForms(forms);

    Start({"-OPEN", "1", "-SCRIPT", "Quick.Scr"});
    // The prompt is written only once the script runs, so that its Wait still has the text to
    // come.
    ASSERT_TRUE(ServeUntil([&] { return forms.Mainform->Scr1.Running(); }));
    ASSERT_TRUE(pty.WriteAll("login: "));
    EXPECT_EQ(FarEnd(6), "guest\r");
    EXPECT_TRUE(ServeUntil([&] { return !forms.Mainform->Scr1.Running(); }));
}

}  // namespace
