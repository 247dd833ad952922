#pragma once
// "Execute Script": picks a script file, checks it (compiles it and reports the
// first error with its line) or opens it in the script editor, and on OK
// compiles it and ends with kScriptStartResult so the main window runs it.
// The default extension typed into `Ext` is kept as "DefExt".

#include <functional>
#include <string>

#include "app/app_dialog.h"

class QLineEdit;
class QToolButton;
class TFilePanes;
class TSettingsStore;
class TZidiCustomScript;

// The picker's result when the chosen script compiled and is to run.
constexpr int kScriptStartResult = 10;

// Sets `script`'s file to `file` and compiles it. False with the error's line
// (0 when it belongs to no line) and description; false with `line` -1 when
// the script could not be compiled at all (running, unreadable).
bool CompileForUser(TZidiCustomScript& script, const std::string& file, int& line, std::string& description);
// "Error in line number N - description".
QString ScriptErrorMessage(int line, const std::string& description);

class TScrDialog : public TAppDialog {
    Q_OBJECT
public:
    TScrDialog(QWidget* parent, TZidiCustomScript& script, TSettingsStore& store, const std::string& scriptDir);
    ~TScrDialog() override;

    QLineEdit *Edit1, *Ext;
    TFilePanes* Panes;  // Drive1, Dir1, File1
    QToolButton *EditScript, *Check;  // the speed buttons
    // True while a script runs (the script component's own state unless replaced).
    std::function<bool()> ScriptBusy;
    // Shows a status text in the main window's second panel.
    std::function<void(const QString&)> SetStatus;

    void SpeedButton3Click();  // Check
    void SpeedButton2Click();  // Edit script

protected:
    void OkClicked() override;
    void showEvent(QShowEvent* event) override;

private:
    bool Usable(const QString& emptyMessage);
    TZidiCustomScript& script_;
    TSettingsStore& store_;
};
