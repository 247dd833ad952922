/*
 * Takes a script name from the edit field or the file panes and hands it to the shared script
 * component for compiling. Run and Check pass the same tests in Usable and then compile through
 * CompileForUser, which turns exceptions into a line and a description. OK leaves the compiled
 * script in the component and reports through the dialog's result that it should run; it does not
 * start it here. The script and the settings store are references and must outlive the dialog.
 */
#include "app/script_picker_form.h"

#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/settings_store.h"
#include "app/file_panes.h"
#include "app/message_box.h"
#include "app/script_editor_form.h"
#include "platform/qt/ui_text.h"
#include "script/script_component.h"
#include "script/script_node.h"

namespace {
const QString kWaitForScript = "Wait until current script finishes executing";
}

// Writes line and description only on failure, so callers set them beforehand. The script keeps
// the new file name even when compiling fails.
bool CompileForUser(TZidiCustomScript& script, const std::string& file, int& line, std::string& description) {
    script.SetScriptFile(file);
    try {
        script.CompileScript();
        return true;
    } catch (const Eerror&) {
        // For a script error the position and text are read from the component, not from the
        // exception. Other exceptions carry no position, hence the -1 below.
        line = script.ErrLineNum();
        description = script.ErrDesc();
    } catch (const std::exception& e) {
        line = -1;
        description = e.what();
    }
    return false;
}

QString ScriptErrorMessage(int line, const std::string& description) {
    return QString("Error in line number %1 - %2").arg(line).arg(UiText(description));
}

TScrDialog::TScrDialog(QWidget* parent, TZidiCustomScript& script, TSettingsStore& store, const std::string& scriptDir)
    : TAppDialog(parent, "Execute Script", 6, 0), script_(script), store_(store) {
    ScriptBusy = [this] { return script_.Running(); };
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Ext = new QLineEdit(UiText(store.ReadString("", "DefExt", "*.scr")), this);
    Ext->setObjectName("Ext");
    Panes = new TFilePanes(this);
    // Ext got its text before the connect below exists, so the first mask must be passed on by
    // hand; later edits arrive through textChanged.
    Panes->SetMask(Ext->text());
    Panes->SetDirectory(FileNameText(scriptDir));
    EditScript = new QToolButton(this);
    EditScript->setText("Edit script");
    EditScript->setObjectName("SpeedButton2");
    Check = new QToolButton(this);
    Check->setText("Check");
    Check->setObjectName("SpeedButton3");
    connect(Ext, &QLineEdit::textChanged, Panes, &TFilePanes::SetMask);
    connect(Panes, &TFilePanes::FileActivated, Edit1, &QLineEdit::setText);
    connect(EditScript, &QToolButton::clicked, this, &TScrDialog::SpeedButton2Click);
    connect(Check, &QToolButton::clicked, this, &TScrDialog::SpeedButton3Click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Choose a script file to execute.", this));
    layout->addWidget(Edit1);
    layout->addWidget(Panes, 1);
    auto* extRow = new QHBoxLayout;
    extRow->addWidget(new QLabel("Default Extension", this));
    extRow->addWidget(Ext);
    extRow->addStretch(1);
    extRow->addWidget(EditScript);
    extRow->addWidget(Check);
    layout->addLayout(extRow);
    layout->addLayout(ButtonRow(true, true, true));
    // Enter in the name field does not end the dialog.
    OKBtn->setDefault(false);
    OKBtn->setAutoDefault(false);
    resize(540, 380);
}

// Runs however the dialog was ended, so an extension typed before Cancel is kept as well. Ext is
// still alive here, because child widgets are deleted later, in the base destructor.
TScrDialog::~TScrDialog() { store_.WriteString("", "DefExt", UiBytes(Ext->text())); }

void TScrDialog::showEvent(QShowEvent* event) {
    // Each showing starts without a name, so text put into Edit1 before the dialog is shown is
    // lost.
    Edit1->clear();
    TAppDialog::showEvent(event);
}

// A name given, no script running and the file there; otherwise says why not.
bool TScrDialog::Usable(const QString& emptyMessage) {
    const QString name = Edit1->text();
    if (name.isEmpty()) {
        ShowMessageBox(this, QMessageBox::Warning, emptyMessage);
        return false;
    }
    // An empty ScriptBusy counts as not busy. The test comes before any compile, since the
    // component that would compile is the one that may be running.
    if (ScriptBusy && ScriptBusy()) {
        ShowMessageBox(this, QMessageBox::Information, kWaitForScript);
        return false;
    }
    std::error_code error;
    // The overload with an error code gives false instead of throwing on a path it cannot examine.
    // A directory is refused too.
    if (!std::filesystem::is_regular_file(FileNameBytes(name), error)) {
        ShowMessageBox(this, QMessageBox::Warning, "Script does not exist");
        return false;
    }
    return true;
}

void TScrDialog::OkClicked() {
    // Answers an empty name with an information box here, before Usable would show a warning for
    // it.
    if (Edit1->text().isEmpty()) {
        ShowMessageBox(this, QMessageBox::Information, "No script to run");
        return;
    }
    if (!Usable("No script to run")) return;
    int line = 0;
    std::string description;
    if (CompileForUser(script_, FileNameBytes(Edit1->text()), line, description)) {
        if (SetStatus) SetStatus("Running Script");
        // Ends with 10, not the 1 that accept() gives, so the caller can tell a script to run from
        // a plain close.
        return done(kScriptStartResult);
    }
    ShowMessageBox(this, QMessageBox::Warning,
                   (line < 0 ? UiText(description) : ScriptErrorMessage(line, description)) +
                       "   Script Aborting");
    // A failed compile closes the dialog as accepted too, so the caller must compare with
    // kScriptStartResult and not just test for acceptance.
    accept();
}

// Compiles just as OK does but leaves the dialog open whatever the outcome.
void TScrDialog::SpeedButton3Click() {
    if (!Usable("No script to check")) return;
    int line = 0;
    std::string description;
    if (CompileForUser(script_, FileNameBytes(Edit1->text()), line, description))
        ShowMessageBox(this, QMessageBox::Information, "Script is OK to use.");
    else
        ShowMessageBox(this, QMessageBox::Warning,
                       (line < 0 ? UiText(description) : ScriptErrorMessage(line, description)) +
                           "   Script Aborting");
}

void TScrDialog::SpeedButton2Click() {
    const QString name = Edit1->text();
    if (name.isEmpty()) return void(ShowMessageBox(this, QMessageBox::Warning, "No script file to edit"));
    std::error_code error;
    if (!std::filesystem::is_regular_file(FileNameBytes(name), error))
        return void(ShowMessageBox(this, QMessageBox::Warning, "Script does not exist"));
    // The editor shares this script component, so its Check sets the component's file and compiles
    // there. If loading fails, the message is shown and the editor then opens empty and unnamed.
    Tscredit editor(this, script_);
    editor.LoadFile(name);
    editor.exec();
}
