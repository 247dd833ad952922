#pragma once
// The whole main window offscreen in a temporary data and configuration
// directory, with message boxes answered by the test and recorded.

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "app_fixture.h"
#include "platform/qt/qt_message_bridge.h"
#include "platform/registry_key.h"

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
