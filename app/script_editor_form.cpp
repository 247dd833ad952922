/*
 * Edits one script in a memo that holds bare LF line ends in memory and writes CR LF to disk. The
 * file name and the memo's modified flag are the state the buttons share: Load sets both, a
 * successful Save clears the flag, and New clears both. Check goes through Save and then compiles
 * the saved file by its name. A save that fails or is cancelled therefore stops Check, and it
 * keeps Done from closing while there are changes.
 */
#include "app/script_editor_form.h"

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "app/script_picker_form.h"
#include "kit/saving_controls.h"
#include "kit/transparent_button.h"
#include "platform/qt/ui_text.h"
#include "script/script_component.h"

namespace {
const QString kScriptFilter = FileMaskToQtFilter("Script Files|*.scr|All Files|*.*");
constexpr int kToolbarHeight = 44;
}  // namespace

Tscredit::Tscredit(QWidget* parent, TZidiCustomScript& script)
    : TAppDialog(parent, "Script Editor", 7, 0), script_(script) {
    Toolbar1 = new QWidget(this);
    Toolbar1->setObjectName("Toolbar1");
    Toolbar1->setFixedHeight(kToolbarHeight);
    // The order here fixes the button indices used by the connects below. The object name is the
    // caption without its ampersand, so "&Load" gives "LoadBtn".
    const char* captions[] = {"&Load", "&Save", "&Check", "&New", "&Done", "&Help"};
    for (size_t i = 0; i < Buttons.size(); ++i) {
        Buttons[i] = new TTransparentButton(Toolbar1);
        Buttons[i]->SetCaption(captions[i]);
        Buttons[i]->SetTextAlign(ttaBottom);
        Buttons[i]->setObjectName(QString(captions[i]).remove('&') + "Btn");
    }
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction("Cut", QKeySequence::Cut, Memo1, &QPlainTextEdit::cut);
    PopupMenu1->addAction("Copy", QKeySequence::Copy, Memo1, &QPlainTextEdit::copy);
    PopupMenu1->addAction("Paste", QKeySequence::Paste, Memo1, &QPlainTextEdit::paste);
    PopupMenu1->addAction("Check", this, &Tscredit::CheckBtnClick);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Memo1->mapToGlobal(at)); });
    connect(Buttons[0], &TTransparentButton::clicked, this, &Tscredit::LoadBtnClick);
    connect(Buttons[1], &TTransparentButton::clicked, this, [this] { SaveBtnClick(); });
    connect(Buttons[2], &TTransparentButton::clicked, this, &Tscredit::CheckBtnClick);
    connect(Buttons[3], &TTransparentButton::clicked, this, &Tscredit::New1Click);
    connect(Buttons[4], &TTransparentButton::clicked, this, &Tscredit::DoneClick);
    connect(Buttons[5], &TTransparentButton::clicked, this, &TAppDialog::ShowHelp);
    AskOpenName = [this] {
        return QFileDialog::getOpenFileName(this, "Open", fileName_, kScriptFilter);
    };
    AskSaveName = [this] {
        QFileDialog dialog(this, "Save As", fileName_, kScriptFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("scr");
        // Cancelling gives an empty name, which SaveBtnClick takes as "do not save". A name typed
        // without an extension gets the suffix, so "login" becomes "login.scr".
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };
    // Gives the editor a window handle, so that kMsgFocusMemo can reach it as a message. The
    // callback captures this, so the window must not outlive the editor.
    handle_ = platform::CreateMessageWindow(
        "Tscredit", [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) {
            return WndProc(msg, w, l);
        });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Toolbar1);
    layout->addWidget(Memo1, 1);
    resize(560, 420);
}

Tscredit::~Tscredit() { platform::DestroyMessageWindow(handle_); }

platform::LResult Tscredit::WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam) {
    if (msg == kMsgFocusMemo) {
        Memo1->setFocus();
        return 0;
    }
    return platform::DefWindowProc(handle_, msg, wParam, lParam);
}

void Tscredit::showEvent(QShowEvent* event) {
    TAppDialog::showEvent(event);
    Memo1->setFocus();
}

void Tscredit::resizeEvent(QResizeEvent* event) {
    TAppDialog::resizeEvent(event);
    LayToolbar();
}

// Each button takes a sixth of the bar, left to right without gaps.
void Tscredit::LayToolbar() {
    // The division drops the remainder: a bar 560 wide gives buttons of 93, and the last 2 pixels
    // stay empty.
    const int width = Toolbar1->width() / 6;
    for (size_t i = 0; i < Buttons.size(); ++i)
        Buttons[i]->setGeometry(static_cast<int>(i) * width, 1, width, kToolbarHeight - 2);
}

bool Tscredit::LoadFile(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(this, QMessageBox::Warning, "Cannot open " + name + ": " + file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Dropping the CRs leaves one LF per line, which SaveBtnClick relies on when it puts CR LF
    // back. Setting the text also resets the modified flag, so a file opened through LoadFile
    // alone counts as unchanged.
    Memo1->setPlainText(UiText(std::string_view(bytes.constData(), size_t(bytes.size()))).remove('\r'));
    fileName_ = name;
    return true;
}

void Tscredit::LoadBtnClick() {
    const QString name = AskOpenName ? AskOpenName() : QString();
    if (name.isEmpty() || !LoadFile(name)) return;
    // Marks the text as changed although it was just read, so Done writes the file again even
    // without an edit.
    Memo1->document()->setModified(true);
}

// Returns true only once the whole text is written. The name and the modified flag change only
// then, so after a failed first save the editor is still unnamed and still modified.
bool Tscredit::SaveBtnClick() {
    QString name = fileName_;
    if (name.isEmpty()) name = AskSaveName ? AskSaveName() : QString();
    if (name.isEmpty()) return false;
    QFile file(name);
    QByteArray bytes = QByteArray::fromStdString(UiBytes(Memo1->toPlainText()));
    // The text "a\nb" becomes "a\r\nb\r\n": the last line is ended too, while an empty memo gives
    // an empty file.
    bytes.replace("\n", "\r\n");
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n")) bytes += "\r\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        ShowMessageBox(this, QMessageBox::Warning, "Cannot save " + name + ": " + file.errorString());
        return false;
    }
    fileName_ = name;
    Memo1->document()->setModified(false);
    return true;
}

void Tscredit::CheckBtnClick() {
    // The compiler is handed a file name and not the memo's text, so the text has to be on disk
    // first.
    if (!SaveBtnClick()) return;
    int line = 0;
    std::string description;
    if (CompileForUser(script_, FileNameBytes(fileName_), line, description)) {
        ShowMessageBox(this, QMessageBox::Information, "Script is OK to use.");
        return;
    }
    ShowMessageBox(this, QMessageBox::Warning,
                   line < 0 ? UiText(description) : ScriptErrorMessage(line, description));
    SelectLine(line);
    Memo1->setFocus();
}

void Tscredit::SelectLine(int line) {
    const QTextBlock block = Memo1->document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Memo1->setTextCursor(cursor);
}

void Tscredit::New1Click() {
    Memo1->clear();
    // With the name gone, the next Save asks for one instead of overwriting the file edited
    // before.
    fileName_.clear();
    Memo1->document()->setModified(false);
    Memo1->setFocus();
}

void Tscredit::DoneClick() {
    if (Memo1->document()->isModified() && !SaveBtnClick()) return;
    accept();
}
