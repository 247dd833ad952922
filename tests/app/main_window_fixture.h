#pragma once
// The program's windows offscreen in a temporary data and configuration
// directory: message boxes answered by the test and recorded, one way to serve
// the Qt loop until something holds, and the whole main window with what a
// test reads back from it (terminal page, status panels, phonebook, sounds).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "kit/about_dialog.h"
#include "platform/qt/qt_message_bridge.h"
#include "platform/registry_key.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "terminal/ui/key_map_editor.h"

// How long ServeUntil serves the loop unless told otherwise, and the bound for
// a whole transfer with a real peer on a loaded machine.
constexpr int kServeMs = 20000;
constexpr int kPeerTransferMs = 60000;

// Serves the Qt loop until `done` holds or `ms` pass; a failure says how long it waited.
template <typename F>
::testing::AssertionResult ServeUntil(F&& done, int ms = kServeMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms)
            return ::testing::AssertionFailure() << "the condition did not hold within " << ms << " ms of serving the loop";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Other threads (pty readers, peers, dispatchers) get the processor between turns.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

// Serves the loop for `ms`, for a far end that answers in its own time.
inline void ServeFor(int ms) {
    (void)ServeUntil([] { return false; }, ms);
}

// A window or dialog of the program under test: every message box is
// recorded in `boxes` and answered with `answer`.
class WindowTest : public AppDirTest {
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
        SetMessageBoxAnswerer(nullptr);
        bridge.reset();
        AppDirTest::TearDown();
    }

    std::string FirstBox() const { return boxes.empty() ? std::string() : boxes.front(); }

    std::unique_ptr<platform::QtMessageBridge> bridge;
    std::vector<std::string> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

// The whole main window, created by Start as the program creates it.
class MainWindowTest : public WindowTest {
protected:
    void TearDown() override {
        if (forms.Mainform) FreeProgramForms(forms);
        // The COM port mappings a test made (pty pairs, missing devices) end with it.
        for (int n = 1; n <= 99; ++n) unsetenv(("VEXA_COM" + std::to_string(n)).c_str());
        WindowTest::TearDown();
    }

    // Creates the forms with the command line `parameters`, shows the main
    // window and serves the loop until the deferred start-up and the window
    // fit it posts have run.
    TMainform& Start(std::vector<std::string> parameters = {}) {
        forms = CreateProgramForms(std::move(parameters));
        forms.Mainform->show();
        EXPECT_TRUE(ServeUntil([&] { return forms.Mainform->Started(); })) << "the main window did not start";
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        return *forms.Mainform;
    }

    // Opens COM 1 of `w` on `line`, an in-memory line the test drives.
    static void OpenOnFakeLine(TMainform& w, const std::shared_ptr<FakeLine>& line) {
        w.Comport.DispatcherFactory = [line](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
        w.Comport.SetComNumber(1);
        w.Comport.SetOpen(true);
    }

    std::string SettingsFile() const { return platform::RegistryKeyFileName(TSettingsStore::kProgramKey); }

    // Every terminal line that holds text, trailing blanks removed.
    std::vector<std::string> TerminalLines() {
        std::vector<std::string> lines;
        TZidiCustomTerminal& t = forms.Mainform->Terminal;
        for (int row = 1; row <= t.Rows(); ++row) {
            std::string line = t.GetBufferLine(row);
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }
    // The terminal lines that hold text, each ended by "\n".
    std::string Screen() {
        std::string all;
        for (const std::string& line : TerminalLines()) all += line + "\n";
        return all;
    }
    bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }
    std::string Panel(int n) { return forms.Mainform->StatusBar1->PanelText(n).toStdString(); }

    // The action `text` of the main window's menu titled `menu`; null when there is none.
    QAction* MenuAction(const QString& menu, const QString& text) {
        for (QMenu* m : forms.Mainform->findChildren<QMenu*>())
            if (m->title() == menu)
                for (QAction* a : m->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }

    // Runs Setup > Keyboard > Setup; `answer` gets the keymap editor once it
    // runs modally, and closes it.
    void KeyboardSetup(const std::function<void(TKMEditor&)>& answer) {
        QAction* setup = MenuAction("&Keyboard", "&Setup");
        ASSERT_NE(setup, nullptr);
        auto* timer = new QTimer(forms.Mainform);
        QObject::connect(timer, &QTimer::timeout, [timer, answer] {
            auto* editor = qobject_cast<TKMEditor*>(QApplication::activeModalWidget());
            if (!editor) return;
            timer->stop();
            answer(*editor);
        });
        timer->start(5);
        setup->trigger();
    }
    // In the keymap editor: F1 sends `sequence` (in the editor's notation), and OK.
    static void MapF1AndAccept(TKMEditor& editor, const char* sequence) {
        constexpr int kF1 = 112;  // its virtual-key code
        editor.ChooseKey(kF1, "F1");
        editor.NormalEditBox->setText(sequence);
        editor.NormalEditBox->setModified(true);
        editor.OkButton->click();
    }

    // A new session as the phonebook makes one, with `fields` set over the defaults.
    static PhoneRecord Session(const std::string& name, const std::map<std::string, std::string>& fields = {}) {
        PhoneRecord record;
        SetNewSessionDefaults(record);
        record["Name"] = name;
        for (const auto& [field, value] : fields) record[field] = value;
        return record;
    }
    // A serial session on COM `com` that names the port directly (no telephony).
    static PhoneRecord SerialSession(const std::string& name, int com, const std::string& init,
                                     const std::string& phone) {
        return Session(name, {{"Contype", "0"},
                              {"Port", std::to_string(com)},
                              {"Device", "Direct to COM" + std::to_string(com)},
                              {"Init", init},
                              {"Phone", phone}});
    }
    void OpenPhoneBook(TZidiIniDBase& db) { SetUpPhoneBook(db, Path("home") + "/"); }
    void Add(const PhoneRecord& record) {
        TZidiIniDBase db;
        OpenPhoneBook(db);
        AddPhoneRecord(db, record);
    }
    void AddSession(const std::string& name) { Add(Session(name)); }
    PhoneRecord Stored(const std::string& name) {
        TZidiIniDBase db;
        OpenPhoneBook(db);
        return GetPhoneRecord(db, name);
    }

    // A wave file of a short tone, and the sound the window played last.
    static std::string Tone(int hertz) {
        const std::vector<uint8_t> bytes = KitToneWave(hertz, 40);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string PlayedSound() {
        const std::vector<uint8_t>& bytes = forms.Mainform->Wave1.Wave().Bytes();
        return std::string(bytes.begin(), bytes.end());
    }

    TProgramForms forms;
};
