#pragma once
// The main window offscreen in the test process, for the connection roads:
// message boxes answered and recorded, sessions written to the phonebook and
// dialled as the phonebook road does, the terminal and status panels read back.

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/core/phone_record.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "platform/qt/qt_message_bridge.h"

// Serves the loop until `done` holds or `ms` pass.
template <typename F>
bool ServeUntil(F done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class RoadsFixture : public AppDirTest {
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
        for (int n = 1; n <= 99; ++n) unsetenv(("VEXA_COM" + std::to_string(n)).c_str());
        AppDirTest::TearDown();
    }

    TMainform& Start() {
        forms = CreateProgramForms({});
        forms.Mainform->show();
        EXPECT_TRUE(ServeUntil([&] { return forms.Mainform->Started(); }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        return *forms.Mainform;
    }

    static PhoneRecord Session(const std::string& name) {
        PhoneRecord record;
        SetNewSessionDefaults(record);
        record["Name"] = name;
        return record;
    }
    static PhoneRecord WinsockSession(const std::string& name, const std::string& wip, const std::string& port,
                                      bool server) {
        PhoneRecord r = Session(name);
        r["Contype"] = "1";
        r["Wmode"] = server ? "1" : "0";
        r["Wip"] = wip;
        r["WPort"] = port;
        return r;
    }
    void Add(const PhoneRecord& record) {
        TZidiIniDBase db;
        SetUpPhoneBook(db, Path("home") + "/");
        AddPhoneRecord(db, record);
    }
    PhoneRecord Stored(const std::string& name) {
        TZidiIniDBase db;
        SetUpPhoneBook(db, Path("home") + "/");
        return GetPhoneRecord(db, name);
    }
    // Opens `record` as the phonebook road does with a single session.
    static void Dial(TMainform& w, const PhoneRecord& record) {
        w.CurrentSession = record;
        w.CurrentSessionName = record["Name"];
        w.DoDialer();
    }

    std::string Screen() {
        std::string all;
        TZidiCustomTerminal& t = forms.Mainform->Terminal;
        for (int row = 1; row <= t.Rows(); ++row) {
            std::string line = t.GetBufferLine(row);
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) all += line + "\n";
        }
        return all;
    }
    bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }
    std::string Panel(int n) { return forms.Mainform->StatusBar1->PanelText(n).toStdString(); }
    std::string FirstBox() const { return boxes.empty() ? std::string() : boxes.front(); }

    std::unique_ptr<platform::QtMessageBridge> bridge;
    TProgramForms forms;
    std::vector<std::string> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};
