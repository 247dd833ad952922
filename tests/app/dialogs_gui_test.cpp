// The main window's dialogs offscreen, each on its own components: terminal
// settings, port choice, sounds, auto start, protocol choice, the batch file
// picker, protocol options, the script picker and editor, the host look-up and
// the help service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include "app/autostart_form.h"
#include "app/batch_upload_form.h"
#include "app/core/program_settings.h"
#include "app/core/settings_store.h"
#include "app/dir_com_form.h"
#include "app/down_form.h"
#include "app/file_panes.h"
#include "app/help_window.h"
#include "app/look_form.h"
#include "app/mac_form.h"
#include "app/message_box.h"
#include "app/prot_options_form.h"
#include "app/pure_send_form.h"
#include "app/script_editor_form.h"
#include "app/script_picker_form.h"
#include "app/term_form.h"
#include "app/wave_form.h"
#include "kit/about_dialog.h"
#include "kit/saving_controls.h"
#include "kit/transparent_button.h"
#include "main_window_fixture.h"
#include "script/script_component.h"
#include "terminal/terminal_component.h"

namespace {

// Drives the dialogs without a user: a test builds a form on its own settings and components,
// clicks widgets or calls handlers, then reads back what the settings, the component or the dialog
// result became. Message texts are collected in boxes, which tests clear before a step whose
// messages they compare. Questions to the user, such as a font, a file name or a caption, are
// answered by callbacks set on the form. File lists and worker threads finish later, so those
// tests wait with ServeUntil before they look. AltKey delivers a key press straight to a widget,
// and the derived suites add shared members and files.
class DialogTest : public WindowTest {
protected:
    static void AltKey(QWidget* w, int key) {
        // sendEvent delivers before it returns, so an event on the stack is enough and the widget
        // needs no keyboard focus.
        QKeyEvent press(QEvent::KeyPress, key, Qt::AltModifier);
        QApplication::sendEvent(w, &press);
    }
};

// ---- Terminal Settings ----

class TermFormTest : public DialogTest {
protected:
    // The form works on these very objects, which is why a test can change a setting before
    // building a form and see the form's changes afterwards.
    ProgramSettings settings;
    TZidiCustomTerminal terminal;
    TZidiEmulator emulator;
    TZidiKeyboardEmulator keys;
};

TEST_F(TermFormTest, PresetsComeFromTheSettingsAndChoicesActAtOnce) {
    settings.KeyEmu = "VT100A";
    settings.TFontColor = 11;
    settings.BColor = 4;
    settings.Rows = 30;
    settings.Cols = 90;
    // The terminal item comes from the emulator object: settings.TermEmu is not set here, yet item
    // 4 must be selected.
    emulator.SetEmulatorType(etVT220);
    TTermForm form(nullptr, settings, terminal, emulator, keys);
    EXPECT_EQ(form.Keyem->ItemIndex(), 2);
    EXPECT_EQ(form.TermEm->ItemIndex(), 4);
    // The stored colour 11 is shown as index 3 with the bold box checked; the background 4 is
    // below 8, so its box stays clear.
    EXPECT_EQ(form.FG->ItemIndex(), 3);
    EXPECT_TRUE(form.ForeBold->isChecked());
    EXPECT_EQ(form.BG->ItemIndex(), 4);
    EXPECT_FALSE(form.BackBold->isChecked());
    EXPECT_EQ(form.RowEdit->value(), 30);
    EXPECT_EQ(form.ColEdit->value(), 90);

    // Item 2 is already selected for VT100A, but the click still acts and stores the N layout,
    // both in the keyboard emulator and in the settings, without OK being pressed.
    form.Keyem->Item(2)->click();
    EXPECT_EQ(keys.EmulatorType(), "VT100N");
    EXPECT_EQ(settings.KeyEmu, "VT100N");
    form.TermEm->Item(1)->click();
    EXPECT_EQ(emulator.EmulatorType(), etVT52);
    EXPECT_EQ(settings.TermEmu, static_cast<int>(etVT52));
    form.Alf->click();
    form.Exit1->click();
    EXPECT_TRUE(settings.Addlf);
    EXPECT_TRUE(settings.Exitondis);

    settings.KeyEmu = "VT320";
    TTermForm unknown(nullptr, settings, terminal, emulator, keys);
    EXPECT_EQ(unknown.Keyem->ItemIndex(), -1);
}

// Sizes the terminal cannot hold are refused in the dialog with a message; it stays open.
TEST_F(TermFormTest, OkRefusesRowsAndColumnsOutOfRange) {
    TTermForm form(nullptr, settings, terminal, emulator, keys);
    form.show();
    struct Case {
        int rows, cols;
        const char* message;
    };
    // The accepted size has to come last because it closes the dialog. The refused rows also need
    // fields that let 0 and 200 in, since a spin box clamps setValue to its own range and the
    // check behind OK would never see them.
    const Case cases[] = {{0, 80, "Rows must be between 1 and 100."},
                          {25, 200, "Columns must be between 1 and 133."},
                          {25, 80, nullptr}};
    for (const Case& c : cases) {
        boxes.clear();
        form.RowEdit->setValue(c.rows);
        form.ColEdit->setValue(c.cols);
        form.OKBtn->click();
        if (c.message) {
            EXPECT_EQ(boxes, std::vector<std::string>{c.message});
            EXPECT_TRUE(form.isVisible());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(form.result(), QDialog::Accepted);
        }
    }
}

TEST_F(TermFormTest, TerminalFontSetsTheStandardPageAndAsksForAFit) {
    TTermForm form(nullptr, settings, terminal, emulator, keys);
    bool fitted = false;
    form.OnFontChanged = [&] { fitted = true; };
    // Stands in for the font dialog: it fills in the font and returns true, as a confirmed choice
    // would.
    form.ChooseFont = [](QFont& font) {
        font = QFont("DejaVu Sans Mono", 12);
        return true;
    };
    terminal.SetDisplayRows(40);
    form.Button1->click();
    EXPECT_TRUE(fitted);
    // The chosen size must reach both the live terminal and the stored settings.
    EXPECT_EQ(terminal.Font().PointSize, 12);
    EXPECT_EQ(settings.TFontSize, 12);
}

// ---- Select comport, Wave setup, Auto start ----

TEST_F(DialogTest, SelectComportOffersEveryDirectPortAndSetsTheConnectionType) {
    ProgramSettings settings;
    TDirComForm form(nullptr, {"Office modem", "Direct to COM3", "Direct to COM12"}, settings);
    // "Office modem" is no direct port, so the positions in the box differ from those in the
    // device list: item 0 is the second device.
    ASSERT_EQ(form.Box->Count(), 2);
    EXPECT_EQ(form.Box->ItemText(0), "Com3");
    EXPECT_EQ(form.Box->ItemText(1), "Com12");
    form.ComRad->click();
    EXPECT_EQ(settings.DefaultQType, 2);
    form.TCPIPRad->click();
    EXPECT_EQ(settings.DefaultQType, 3);
}

class WaveEditProbe : public TOrvFileEdit {
public:
    // What confirming `chosen` in the browse dialog does.
    static void Confirm(TOrvFileEdit* edit, QString chosen) { static_cast<WaveEditProbe*>(edit)->Accept(chosen); }
};

TEST_F(DialogTest, WaveSetupStoresAtOnceAndPlaysThroughThePlayer) {
    ProgramSettings settings;
    // Switched on beforehand so that the later click on OnFailed has something to turn off.
    settings.UseOnFileErrorWav = true;
    TKitWaveComp player;
    const std::string sound = Path("home/ding.wav");
    // A real tone is written to disk, so its byte count can be compared with what the player has
    // loaded.
    const std::vector<uint8_t> tone = KitToneWave(440, 50);
    Put(sound, std::string(tone.begin(), tone.end()));
    TWaveForm form(nullptr, settings, player, Path("home"));
    // An empty choice is stored as the word "None", which PlayFile later takes as nothing to play.
    WaveEditProbe::Confirm(form.eOnDisconnect, "");
    EXPECT_EQ(settings.OnDisConnectWav, "None");
    // The name is stored as given, without a folder; the play button finds the file in the home
    // folder passed to the form.
    WaveEditProbe::Confirm(form.eOnConnect, "ding.wav");
    EXPECT_EQ(settings.OnConnectWav, "ding.wav");
    form.OnFailed->click();
    EXPECT_FALSE(settings.UseOnFileErrorWav);

    // Slot 0 is the connect sound and slot 1 the disconnect sound, so the first plays ding.wav and
    // the second meets "None".
    form.Waves[0]->click();
    EXPECT_EQ(player.Wave().GetSize(), tone.size());
    EXPECT_FALSE(form.PlayFile(1));  // "None" plays nothing
    form.Stops[3]->click();

    boxes.clear();
    AltKey(&form, Qt::Key_X);  // any other Alt key is swallowed
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, AutoStartDoubleClickAndClear) {
    TAutostartFrm form(nullptr, {"Home BBS", "Office"}, "Office");
    EXPECT_EQ(form.Edit1->text(), "Office");
    ASSERT_EQ(form.LB1->count(), 2);
    // Emitting the signal stands for the double click, which copies the entry's text over the name
    // already in the edit.
    emit form.LB1->itemDoubleClicked(form.LB1->item(0));
    EXPECT_EQ(form.Edit1->text(), "Home BBS");
    form.ClearBtn->click();
    EXPECT_EQ(form.Edit1->text(), "");
    form.show();
    AltKey(&form, Qt::Key_C);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// ---- transfer dialogs ----

TEST_F(DialogTest, ProtocolChoiceNeedsASelection) {
    TDownForm form(nullptr);
    // A new form starts on type 7, so OK can be pressed at once.
    EXPECT_EQ(form.ProtocolType(), 7);
    EXPECT_TRUE(form.OKBtn->isEnabled());
    // Type 0 clears the selection, and OK is disabled until an item is chosen. Items count from 0
    // but types from 1, so item 0 gives type 1.
    form.SetProtocolType(0);
    EXPECT_EQ(form.ProtocolType(), 0);
    EXPECT_FALSE(form.OKBtn->isEnabled());
    form.ProtGroup->Item(0)->click();
    EXPECT_EQ(form.ProtocolType(), 1);
    EXPECT_TRUE(form.OKBtn->isEnabled());
}

TEST_F(DialogTest, ProtocolOptionsLoadAndFallBackOnNonNumbers) {
    TProtOptionValues in;
    in.KermitMaxLen = 90;
    // The file option is a number in the values but a word in the box: 6 is shown as "different".
    in.ZmodemFileOption = 6;
    in.Zmodem8K = true;
    in.AsciiEOFTimeout = 18;
    TProtOptions form(nullptr, in, true);
    EXPECT_EQ(form.kBlockLen->text(), "90");
    EXPECT_EQ(form.zFileManagment->currentText(), "different");
    EXPECT_TRUE(form.z8K->isChecked());
    EXPECT_FALSE(form.kBlockLen->toolTip().isEmpty());
    EXPECT_EQ(form.Values().AsciiEOFTimeout, 18);
    // Every number field is made unreadable. Each then falls back to its own fixed default and not
    // to the value the form was opened with: the block length goes from 90 to 64 and the
    // end-of-file timeout from 18 to 5.
    for (QLineEdit* e : {form.kBlockLen, form.kWindows, form.kTimeout, form.sInterCharDelay, form.sInterLineDelay,
                         form.sEOFTimeout})
        e->setText("x");
    const TProtOptionValues out = form.Values();
    EXPECT_EQ(out.KermitMaxLen, 64);
    EXPECT_EQ(out.KermitMaxWindows, 0);
    EXPECT_EQ(out.KermitTimeoutSecs, 5);
    EXPECT_EQ(out.AsciiCharDelay, 0);
    EXPECT_EQ(out.AsciiLineDelay, 0);
    EXPECT_EQ(out.AsciiEOFTimeout, 5);
    EXPECT_TRUE(out.Zmodem8K);

    // The last argument decides whether the fields carry hints.
    TProtOptions quiet(nullptr, in, false);
    EXPECT_TRUE(quiet.kBlockLen->toolTip().isEmpty());
}

class BatchUploadTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The two reports differ only in case, so these tests need a file system that tells them
        // apart. The tree holds three files, one at its top and one in each of two subfolders.
        for (const char* file : {"up/Report.TXT", "up/report.txt", "tree/a.bin", "tree/one/b.bin", "tree/two/c.bin"})
            Put(Path(std::string("home/") + file), "x");
    }
    // The form writes its list here when OK is pressed, so it has to outlive the form.
    std::vector<std::string> chosen;
};

// One file through a double click and a drag is one entry, its name kept
// exactly; a differently cased name is another file.
TEST_F(BatchUploadTest, ListRulesKeepOneEntryPerNameAndNeedOne) {
    std::unique_ptr<TBatchUploadForm> form(
        TBatchUploadForm::Create1(nullptr, chosen, "up", Path("home")));
    EXPECT_EQ(form->Panes->Directory(), QString::fromStdString(Path("home/up")));
    EXPECT_FALSE(form->OKBtn->isEnabled());
    // The file pane fills in the background. Selecting before both files are listed would pick up
    // too few.
    ASSERT_TRUE(ServeUntil([&] { return form->Panes->FileCount() == 2; }));
    const QString report = QString::fromStdString(Path("home/up/Report.TXT"));
    // The double click lists Report.TXT first; selecting all then offers it again with report.txt.
    // The repeat is ignored, which leaves two entries in that order.
    emit form->Panes->FileActivated(report);
    form->Panes->Files->selectAll();
    form->AddSelectedFiles();
    ASSERT_EQ(form->OutgoingList->count(), 2);
    EXPECT_EQ(form->OutgoingList->item(0)->text(), report);
    EXPECT_EQ(form->OutgoingList->item(1)->text(), QString::fromStdString(Path("home/up/report.txt")));
    EXPECT_TRUE(form->OKBtn->isEnabled());

    // OK follows the length of the list: it stays enabled with one entry left and is disabled when
    // the last one goes.
    form->OutgoingList->item(1)->setSelected(true);
    form->RemoveSelected();
    EXPECT_TRUE(form->OKBtn->isEnabled());
    form->OutgoingList->item(0)->setSelected(true);
    form->RemoveSelected();
    EXPECT_FALSE(form->OKBtn->isEnabled());

    form->AddName(report);
    form->OKBtn->click();
    EXPECT_EQ(chosen, std::vector<std::string>{report.toStdString()});
    form->ClearBtn->click();
    EXPECT_FALSE(form->OKBtn->isEnabled());
}

TEST_F(BatchUploadTest, DroppedFolderAddsItsTreeAndCancelStopsTheScan) {
    std::unique_ptr<TBatchUploadForm> form(TBatchUploadForm::Create1(nullptr, chosen, "missing", Path("home")));
    // A start folder that does not exist gives way to the home folder.
    EXPECT_EQ(form->Panes->Directory(), QString::fromStdString(Path("home")));
    // The scan is over when ShellDrop returns, so the three files can be counted without waiting
    // and the folder label is back to "None".
    form->ShellDrop({QString::fromStdString(Path("home/tree"))});
    EXPECT_EQ(form->OutgoingList->count(), 3);
    EXPECT_EQ(form->scanningdir->text(), "None");
    EXPECT_TRUE(form->OKBtn->isEnabled());

    // Without this the three names would still be listed, and a scan stopped early could not be
    // told from a full one.
    form->ClearList();
    // Cancel pressed while the scan serves the loop for the first time.
    form->TreeScanner1.ProcessMessages = [&] { form->ScanCancel->click(); };
    form->ShellDrop({QString::fromStdString(Path("home/tree"))});
    // How many files are found before the cancel depends on the order of the scan, so the test
    // asks only for fewer than three.
    EXPECT_LT(form->OutgoingList->count(), 3);

    // The cancelling callback is still set, yet files dropped directly must be listed: an earlier
    // cancel does not carry over to the next drop.
    form->ShellDrop({QString::fromStdString(Path("home/tree/a.bin")), QString::fromStdString(Path("home/up/report.txt"))});
    EXPECT_EQ(form->OutgoingList->findItems("report.txt", Qt::MatchEndsWith).size(), 1);
}

// ---- script picker and editor ----

class ScriptDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The store gets a file in the test's own area before any picker reads from it.
        store.SetFileName(Path("config/settings.ini"));
        Put(Path("home/Scripts/good.scr"), "Send 'hello^M'\r\n");
        Put(Path("home/Scripts/bad.scr"), "Send 'a'\r\nFrobnicate\r\n");
    }
    TSettingsStore store;
    TZidiScript script;
    bool running = false;
};

TEST_F(ScriptDialogTest, PickerChecksKeepsTheFileAndRemembersTheExtension) {
    {
        // The block ends this picker before the next one is built, so the extension can reach the
        // second only through the store.
        TScrDialog picker(nullptr, script, store, Path("home/Scripts"));
        EXPECT_EQ(picker.Ext->text(), "*.scr");
        picker.Check->click();
        EXPECT_EQ(boxes, std::vector<std::string>{"No script to check"});
        boxes.clear();
        picker.Edit1->setText(QString::fromStdString(Path("home/Scripts/good.scr")));
        picker.Check->click();
        EXPECT_EQ(boxes, std::vector<std::string>{"Script is OK to use."});
        EXPECT_EQ(script.ScriptFile(), Path("home/Scripts/good.scr"));
        boxes.clear();
        picker.Edit1->setText(QString::fromStdString(Path("home/Scripts/bad.scr")));
        picker.Check->click();
        ASSERT_EQ(boxes.size(), 1u);
        // rfind from position 0 asks whether the text starts this way; the wording of the error
        // itself is left open.
        EXPECT_EQ(boxes[0].rfind("Error in line number 2 - ", 0), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find("   Script Aborting"), std::string::npos);
        // The script component keeps the file name even when the check fails.
        EXPECT_EQ(script.ScriptFile(), Path("home/Scripts/bad.scr"));
        picker.Ext->setText("*.txt");
    }
    TScrDialog again(nullptr, script, store, Path("home/Scripts"));
    EXPECT_EQ(again.Ext->text(), "*.txt");
}

TEST_F(ScriptDialogTest, PickerOkStartsOnlyACompiledScriptAndNeverTwo) {
    TScrDialog picker(nullptr, script, store, Path("home/Scripts"));
    QString status;
    picker.SetStatus = [&](const QString& text) { status = text; };
    // Reads the flag on each call, so the test can pretend that a script has begun between two
    // presses of OK.
    picker.ScriptBusy = [&] { return running; };
    picker.show();
    picker.Edit1->setText(QString::fromStdString(Path("home/Scripts/missing.scr")));
    picker.OKBtn->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Script does not exist"});
    picker.Edit1->setText(QString::fromStdString(Path("home/Scripts/good.scr")));
    picker.OKBtn->click();
    // A result code of its own tells the caller to start the script; the dialog itself only
    // compiles it and sets the status text.
    EXPECT_EQ(picker.result(), kScriptStartResult);
    running = true;  // the window started it
    EXPECT_EQ(status, "Running Script");
    boxes.clear();
    picker.show();
    // Showing the picker again empties the name, so it must be entered anew. The script is still
    // valid, and the refusal comes from the busy flag alone.
    EXPECT_TRUE(picker.Edit1->text().isEmpty());
    picker.Edit1->setText(QString::fromStdString(Path("home/Scripts/good.scr")));
    picker.OKBtn->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Wait until current script finishes executing"});
}

// The offending line is found by its number, whatever the file's line ends;
// an error that belongs to no line selects nothing.
TEST_F(ScriptDialogTest, EditorCheckSelectsTheOffendingLine) {
    const std::string first(10, ';'), second = ";" + std::string(19, 'x');
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end == std::string("\n") ? "LF" : "CR LF");
        const std::string path = Path("home/Scripts/three.scr");
        Put(path, first + end + second + end + "Nonsense here" + end);
        Tscredit editor(nullptr, script);
        ASSERT_TRUE(editor.LoadFile(QString::fromStdString(path)));
        boxes.clear();
        editor.CheckBtnClick();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("Error in line number 3 - ", 0), 0u) << boxes[0];
        const QTextCursor cursor = editor.Memo1->textCursor();
        EXPECT_EQ(cursor.block().blockNumber(), 2);
        EXPECT_EQ(cursor.selectedText(), "Nonsense here");
        EXPECT_EQ(script.ScriptFile(), path);
    }
    Tscredit editor(nullptr, script);
    editor.Memo1->setPlainText("Goto 'nowhere'\n");
    // Text that has never been saved needs a file before it can be checked, so the editor asks for
    // a name and writes the script there, turning the memo's line ends into CR LF.
    editor.AskSaveName = [this] { return QString::fromStdString(Path("home/Scripts/label.scr")); };
    boxes.clear();
    editor.CheckBtnClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Error in line number 0 - ", 0), 0u) << boxes[0];
    EXPECT_FALSE(editor.Memo1->textCursor().hasSelection());
    EXPECT_EQ(Contents(Path("home/Scripts/label.scr")), "Goto 'nowhere'\r\n");
}

TEST_F(ScriptDialogTest, EditorToolbarSharesItsWidthAndItsMessageFocusesTheMemo) {
    Tscredit editor(nullptr, script);
    editor.resize(600, 400);
    editor.show();
    // A widget has focus only in the active window, so the last check would fail without this.
    QApplication::setActiveWindow(&editor);
    // Whole-number division gives all six buttons the same width; up to five pixels may be left
    // over at the right.
    const int sixth = editor.Toolbar1->width() / 6;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(editor.Buttons[i]->x(), i * sixth);
        EXPECT_EQ(editor.Buttons[i]->width(), sixth);
    }
    // The focus is moved away from the memo first, so that only the message can bring it back.
    editor.Buttons[0]->setFocus();
    platform::Send(editor.Handle(), kMsgFocusMemo);
    EXPECT_TRUE(editor.Memo1->hasFocus());
}

TEST_F(ScriptDialogTest, EditorDoneSavesAChangedScriptAndNewForgetsTheFile) {
    const std::string path = Path("home/Scripts/good.scr");
    Tscredit editor(nullptr, script);
    editor.AskOpenName = [&] { return QString::fromStdString(path); };
    editor.LoadBtnClick();
    EXPECT_EQ(editor.FileName(), QString::fromStdString(path));
    // The file ends with a line end, so the end of the text is an empty line and the new command
    // does not join the first one.
    editor.Memo1->moveCursor(QTextCursor::End);
    editor.Memo1->insertPlainText("Send 'bye'");
    editor.show();
    editor.DoneClick();
    // Done writes to the known file without asking and closes the last line with CR LF, although
    // none was typed.
    EXPECT_EQ(Contents(path), "Send 'hello^M'\r\nSend 'bye'\r\n");
    // The name goes together with the text; if it stayed, the next script would still be tied to
    // good.scr.
    editor.New1Click();
    EXPECT_TRUE(editor.FileName().isEmpty());
    EXPECT_TRUE(editor.Memo1->toPlainText().isEmpty());
}

// ---- host look-up ----

TEST_F(DialogTest, LookupDropsTheFirstAtAndAnswersFromItsThread) {
    TLookform form;
    std::string asked;
    // Replaces the network look-up. Execute returns only after the answer has arrived, so the
    // recorded host can be read right after it.
    form.Resolver = [&](const std::string& host, std::string&) {
        asked = host;
        return std::string("10.1.2.3");
    };
    EXPECT_EQ(form.Execute("a@b@c"), kLookupResolved);
    // Only the first "@" is taken out; a second one stays part of the host.
    EXPECT_EQ(asked, "ab@c");
    EXPECT_EQ(form.Address(), "10.1.2.3");

    form.Resolver = ResolveHostAddress;
    EXPECT_EQ(form.Execute("localhost"), kLookupResolved);
    EXPECT_EQ(form.Address(), "127.0.0.1");
}

// Cancel answers at once; the worker's late answer changes nothing.
TEST_F(DialogTest, CancelledLookupKeepsNoAddressWhateverTheWorkerSaysLater) {
    // The worker may still be waiting after Execute has returned. The resolver holds its own
    // shares of the gate and flags, so they live as long as it needs them.
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    TLookform form;
    form.Resolver = [gate, open, answered](const std::string&, std::string&) {
        std::unique_lock<std::mutex> hold(gate->first);
        // The predicate covers a gate opened before the wait begins, and the five seconds keep a
        // failing test from hanging.
        gate->second.wait_for(hold, std::chrono::seconds(5), [&] { return *open; });
        answered->store(true);
        return std::string("10.9.9.9");
    };
    // Execute does not return until it has an answer or a cancel, so the click is queued
    // beforehand and runs in its event loop.
    QTimer::singleShot(0, &form, [&] { form.CancelBtn->click(); });
    EXPECT_EQ(form.Execute("slow.example"), kLookupCancelled);
    EXPECT_EQ(form.Address(), "0.0.0.0");
    {
        // The flag changes under the lock; otherwise the worker could test it, miss the
        // notification and sleep until the timeout.
        std::lock_guard<std::mutex> hold(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    ASSERT_TRUE(ServeUntil([&] { return answered->load(); }));
    // The worker sets its flag just before it returns the address, so the answer may still be on
    // its way. These rounds let it arrive before the address is read again.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(form.Address(), "0.0.0.0");
}

TEST_F(DialogTest, LookupThatCannotStartItsThreadSaysSo) {
    TLookform form;
    form.FailThreadStart = true;
    // The result is the same as for a cancel; only the message tells the two apart.
    EXPECT_EQ(form.Execute("host"), kLookupCancelled);
    EXPECT_EQ(boxes, std::vector<std::string>{"Cannot create thread"});
    EXPECT_EQ(form.Address(), "0.0.0.0");
}

// ---- floating macro window ----

class MacFormTest : public DialogTest {
protected:
    // The window gets pointers to the fixture's lists and settings, so its edits show up in them
    // directly. The callbacks only record what would be sent, run or docked.
    TMacroHost Host() {
        TMacroHost host;
        host.Captions = &captions;
        host.Commands = &commands;
        host.Settings = &settings;
        host.ProgramDir = Path("home");
        host.SendText = [this](const std::string& bytes) { sent.push_back(bytes); };
        host.RunScript = [this](const std::string& path) { scripts.push_back(path); };
        host.RunProgram = [this](const std::string& line) { programs.push_back(line); };
        host.DockBack = [this] { ++docked; };
        host.Closed = [this] { ++closed; };
        return host;
    }
    // A button's entry is page * 10 + button + 1: button 0 of page 1 uses entry 11, and button 2
    // of page 0 uses entry 3.
    std::vector<std::string> captions = std::vector<std::string>(51), commands = std::vector<std::string>(51);
    ProgramSettings settings;
    std::vector<std::string> sent, scripts, programs;
    int docked = 0, closed = 0;
};

TEST_F(MacFormTest, ButtonsRunTheirPagesMacros) {
    settings.ScriptDir = Path("home/Scripts");
    Put(Path("home/Scripts/login.scr"), "Send 'x'\r\n");
    // Set before the form is built, because the window opens on the stored page.
    settings.MacroPage = 1;
    // Each <H> is followed by two hex digits for one byte: 41 and 42 give "AB".
    commands[11] = "<H>41<H>42";
    // {CAP} is no command here and goes out as text, while ^M becomes a carriage return.
    commands[12] = "{CAP}^M";
    commands[13] = "{SCRIPT}login.scr";
    // The prefix works in either case. This file is missing, so the press gives a message and
    // starts no script.
    commands[14] = "{script}missing.scr";
    commands[15] = "{EXE}/bin/true -x";
    commands[16] = "^^M";  // expanded once: a caret and an M
    captions[11] = "Letters";
    TMacForm form(Host());
    form.show();
    EXPECT_EQ(form.TabSet1->currentIndex(), 1);
    EXPECT_EQ(form.Buttons[0]->text(), "Letters");
    // The hint shows the macro as stored, not as expanded.
    EXPECT_EQ(form.Buttons[0]->toolTip(), "<H>41<H>42");
    // The six presses split by kind: three send text, one starts a script, one meets the missing
    // file and one runs a program with its arguments kept.
    for (int i = 0; i < 6; ++i) form.Buttons[i]->click();
    EXPECT_EQ(sent, (std::vector<std::string>{"AB", "{CAP}\r", "^M"}));
    EXPECT_EQ(scripts, std::vector<std::string>{Path("home/Scripts/login.scr")});
    EXPECT_EQ(boxes, std::vector<std::string>{"Script file does not exist"});
    EXPECT_EQ(programs, std::vector<std::string>{"/bin/true -x"});
    EXPECT_EQ(form.CurrentButton(), 5);
}

TEST_F(MacFormTest, PopUpCommandsEditTheSharedLists) {
    TMacForm form(Host());
    form.show();
    // The stub below reads this at each call, so one stub serves all the questions with a new
    // answer each time.
    std::optional<QString> reply = QString("Dial");
    form.AskText = [&](const QString&, const QString&, const QString&) { return reply; };
    // The click makes this button the target of the pop-up commands that follow, even though its
    // macro is still empty.
    form.Buttons[2]->click();
    form.ChangeCaption();
    EXPECT_EQ(captions[3], "Dial");
    reply = QString("ATDT555^M");
    form.ChangeMacro();
    EXPECT_EQ(commands[3], "ATDT555^M");
    EXPECT_EQ(form.Buttons[2]->toolTip(), "ATDT555^M");
    reply = QString();
    form.ChangeCaption();  // an empty answer changes nothing
    EXPECT_EQ(captions[3], "Dial");
    form.AskOpenFile = [&](const QString&, const QString&, const QString&) {
        return std::optional<QString>(QString::fromStdString(Path("home/Scripts/go.scr")));
    };
    form.ExecuteScript();
    // Only the file name is kept from the chosen path, behind the script prefix; the folder comes
    // from the settings when the macro runs.
    EXPECT_EQ(commands[3], "{script}go.scr");
    form.ClearButton();
    EXPECT_EQ(captions[3], "");
    EXPECT_EQ(commands[3], "");
    reply = QString();
    form.ChangeTabCaption(3);  // even an empty answer becomes the tab's caption
    EXPECT_EQ(settings.Mac3, "");
    EXPECT_EQ(form.TabSet1->tabText(3), "");
}

// The page is the one shared setting, so it survives the window; docking takes the tab shown.
TEST_F(MacFormTest, PageIsSharedAndDockingBackKeepsIt) {
    {
        TMacForm form(Host());
        form.show();
        // setCurrentIndex does not emit tabBarClicked, so both steps are needed to imitate a
        // user's click.
        emit form.TabSet1->tabBarClicked(2);
        form.TabSet1->setCurrentIndex(2);
        EXPECT_EQ(settings.MacroPage, 2);
        form.Dock();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(settings.MacDocked);
        EXPECT_EQ(docked, 1);
    }
    // A new window with a new host: the page can come only from the shared settings.
    TMacForm again(Host());
    again.show();
    EXPECT_EQ(again.TabSet1->currentIndex(), 2);
    // The first value is the top and the second the left; they differ so that a swap would show.
    platform::Send(again.Handle(), kMsgMoveMacroWindow, 120, 340);
    EXPECT_EQ(settings.MacsTop, 120);
    EXPECT_EQ(settings.MacsLeft, 340);
    again.StayOnTop(true);
    EXPECT_TRUE(settings.MacOnTop);
    EXPECT_TRUE(again.windowFlags() & Qt::WindowStaysOnTopHint);
    again.close();
    // The count is one although the first window is gone too: docking reports through DockBack and
    // does not count as closing.
    EXPECT_EQ(closed, 1);
}

// Alt with O, C or H acts as OK, Cancel or Help where the dialog has them; other
// Alt keys do nothing.
TEST_F(DialogTest, AltKeysOfEachDialog) {
    ProgramSettings settings;
    TZidiCustomTerminal terminal;
    TZidiEmulator emulator;
    TZidiKeyboardEmulator keys;
    TKitWaveComp player;
    std::vector<std::string> files;
    std::vector<int> help;
    // The sink refers to a local list and stays installed across all the dialogs, so it is removed
    // at the end of the test.
    SetHelpSink([&](int context, const QString&) { help.push_back(context); });
    struct Case {
        // A factory gives each row a fresh dialog, so no result or visibility carries over from
        // the row before.
        std::function<std::unique_ptr<TAppDialog>()> make;
        int context;       // Alt+H's help context, 0: none
        bool okKey, cancelKey;
    };
    const Case cases[] = {
        {[&] { return std::make_unique<TTermForm>(nullptr, settings, terminal, emulator, keys); }, 20, true, false},
        {[&] { return std::make_unique<TWaveForm>(nullptr, settings, player, Path("home")); }, 27, true, false},
        {[&] { return std::make_unique<TAutostartFrm>(nullptr, std::vector<std::string>{}, ""); }, 25, true, true},
        {[&] { return std::make_unique<TProtOptions>(nullptr, TProtOptionValues{}, false); }, 16, true, true},
        {[&] {
             auto* form = TBatchUploadForm::Create1(nullptr, files, "", Path("home"));
             // OK is disabled while the list is empty, so Alt+O needs one entry to act on.
             form->AddName("/tmp/x");
             return std::unique_ptr<TAppDialog>(form);
         },
         17, true, true},
    };
    for (const Case& c : cases) {
        help.clear();
        auto form = c.make();
        SCOPED_TRACE(form->windowTitle().toStdString());
        form->show();
        AltKey(form.get(), Qt::Key_H);
        EXPECT_EQ(help, std::vector<int>{c.context});
        AltKey(form.get(), Qt::Key_O);
        EXPECT_EQ(!form->isVisible(), c.okKey);
        EXPECT_EQ(form->result(), c.okKey ? QDialog::Accepted : QDialog::Rejected);
        form->show();
        // -1 is neither Accepted (1) nor Rejected (0), so an Alt+C that was ignored can be told
        // from one that cancelled.
        form->setResult(-1);
        AltKey(form.get(), Qt::Key_C);
        EXPECT_EQ(form->result(), c.cancelKey ? QDialog::Rejected : -1);
    }
    SetHelpSink(nullptr);
}

TEST_F(DialogTest, PlainSendTakesTheDoubleClickedFile) {
    Put(Path("home/Upload/blob.bin"), "x");
    TPureSend form(nullptr, QString::fromStdString(Path("home/Upload")));
    EXPECT_EQ(form.Panes->Directory(), QString::fromStdString(Path("home/Upload")));
    ASSERT_TRUE(ServeUntil([&] { return form.Panes->FileCount() == 1; }));
    // The model's tree reaches beyond this folder, so row 0 has to be taken under the view's root
    // index to be the first file shown.
    emit form.Panes->Files->doubleClicked(form.Panes->Files->model()->index(0, 0, form.Panes->Files->rootIndex()));
    EXPECT_EQ(form.FE->text(), QString::fromStdString(Path("home/Upload/blob.bin")));
}

// ---- help ----

TEST_F(DialogTest, EveryHelpContextReachesTheSinkWithAPageThatExists) {
    std::vector<std::pair<int, QString>> shown;
    SetHelpSink([&](int context, const QString& page) { shown.emplace_back(context, page); });
    // These calls give entries 0 to 11 and the dialog's Help button adds the thirteenth. 99 has no
    // page of its own, so entry 11 must be the contents page.
    for (int context : {0, 6, 7, 13, 16, 17, 19, 20, 24, 25, 27, 99}) ShowHelpContext(nullptr, context);
    TDownForm form(nullptr);
    form.HelpBtn->click();
    // Removed before the ASSERT below, which leaves the test on failure; the sink would otherwise
    // keep a reference to a list that is gone.
    SetHelpSink(nullptr);
    ASSERT_EQ(shown.size(), 13u);
    EXPECT_EQ(shown[1].second, "qrc:/help/context-6.html");
    EXPECT_EQ(shown[11].second, "qrc:/help/contents.html");
    EXPECT_EQ(shown[12], std::make_pair(13, QString("qrc:/help/context-13.html")));
    // Cutting "qrc" leaves ":/help/...", the form in which QFile finds a built-in resource.
    for (const auto& [context, page] : shown) EXPECT_TRUE(QFile::exists(page.mid(3))) << page.toStdString();
}

}  // namespace
