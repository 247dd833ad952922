/*
 * Keeps fifty macros editable and runnable through ten buttons: the tab chosen gives a page, page
 * and button give a line, and that line indexes both the caption list and the command list. Those
 * lists and the settings belong to the host, so an edit here changes the host's data at once and
 * nothing is copied back. Clicking a button decodes its command and hands the result to one of the
 * host's callbacks. A press or right-click first records the button, and the pop-up commands then
 * act on that record. Moves, resizes and page changes go straight into the settings, from which
 * the next window is built.
 */
#include "app/mac_form.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QCloseEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>

#include "app/core/macro_lists.h"
#include "app/core/macro_text.h"
#include "app/core/path_helpers.h"
#include "app/core/program_settings.h"
#include "app/message_box.h"
#include "app/window_helpers.h"
#include "kit/form_styler.h"
#include "kit/saving_controls.h"
#include "platform/qt/ui_text.h"

namespace {


// Returns a pointer into the settings, so the same lookup serves reading at start-up and writing
// after a rename. The clamp keeps the index inside the array: tab 7 gives Mac4.
std::string* TabCaption(ProgramSettings& s, int tab) {
    std::string* captions[] = {&s.Mac0, &s.Mac1, &s.Mac2, &s.Mac3, &s.Mac4};
    return captions[std::clamp(tab, 0, 4)];
}

}  // namespace

TMacForm::TMacForm(TMacroHost host, QWidget* parent)
    : QWidget(parent, Qt::Tool), host_(std::move(host)) {
    setObjectName("MacForm");
    setWindowTitle("Macros");
    // Read through host_, since the parameter has already been moved from. Settings must not be
    // null: it is dereferenced here and throughout the class.
    ProgramSettings& settings = *host_.Settings;
    TabSet1 = new QTabBar(this);
    TabSet1->setObjectName("TabSet1");
    for (int tab = 0; tab < 5; ++tab) TabSet1->addTab(UiText(*TabCaption(settings, tab)));
    TabSet1->setContextMenuPolicy(Qt::CustomContextMenu);
    TabMenu = new QMenu(this);
    TabMenu->addAction("Change caption", this, [this] { ChangeTabCaption(TabSet1->currentIndex()); });
    connect(TabSet1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { TabMenu->popup(TabSet1->mapToGlobal(at)); });
    // This signal comes from mouse clicks only, so setCurrentIndex in showEvent does not run it; a
    // click beside the tabs reports -1. The page is stored first because PlaceCaptions reads it
    // back from the settings.
    connect(TabSet1, &QTabBar::tabBarClicked, this, [this](int tab) {
        if (tab < 0) return;
        host_.Settings->MacroPage = tab;
        PlaceCaptions();
    });

    ButtonMenu = new QMenu(this);
    ButtonMenu->addAction("Docked Macros", this, &TMacForm::Dock);
    ButtonMenu->addAction("Change Caption", this, &TMacForm::ChangeCaption);
    ButtonMenu->addAction("Change Macro", this, &TMacForm::ChangeMacro);
    ButtonMenu->addAction("Clear button", this, &TMacForm::ClearButton);
    stayOnTop_ = ButtonMenu->addAction("Stay on top");
    stayOnTop_->setCheckable(true);
    // Connected to triggered, which setChecked does not emit, so StayOnTop can set the tick itself
    // without being called again.
    connect(stayOnTop_, &QAction::triggered, this, &TMacForm::StayOnTop);
    ButtonMenu->addAction("Execute script", this, &TMacForm::ExecuteScript);
    ButtonMenu->addAction("Execute Program", this, &TMacForm::ExecuteProgram);
    for (int i = 0; i < 10; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString("Button%1").arg(i + 1));
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        b->installEventFilter(this);
        connect(b, &QPushButton::clicked, this, [this, i] { RunButton(i); });
        connect(b, &QWidget::customContextMenuRequested, this, [this, i, b](const QPoint& at) {
            button_ = i;
            ButtonMenu->popup(b->mapToGlobal(at));
        });
        Buttons[i] = b;
    }
    KitFormStyler1 = new TKitFormStyler(this);
    KitFormStyler1->setObjectName("KitFormStyler1");

    // Cancel gives nullopt, while OK on an empty field gives an empty string; the callers treat
    // the two differently.
    AskText = [this](const QString& caption, const QString& label, const QString& value) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, caption, label, QLineEdit::Normal, value, &ok);
        return ok ? std::optional<QString>(text) : std::nullopt;
    };
    AskOpenFile = [this](const QString& caption, const QString& dir, const QString& filter) -> std::optional<QString> {
        const QString file = QFileDialog::getOpenFileName(this, caption, dir, FileMaskToQtFilter(filter));
        return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
    };

    // Width and height fall back separately: a stored width of 0 with a stored height of 120 opens
    // at the default width, at least 420, and 120 high.
    const QSize own = sizeHint().expandedTo(QSize(420, 90));
    setGeometry(settings.MacsLeft, settings.MacsTop, settings.MacsWidth > 0 ? settings.MacsWidth : own.width(),
                settings.MacsHeight > 0 ? settings.MacsHeight : own.height());
    if (settings.MacOnTop) StayOnTop(true);
    // The callback captures this, so the message window must not outlive the form; the destructor
    // destroys it.
    handle_ = platform::CreateMessageWindow("TMacForm", [this](platform::Hwnd, uint32_t msg, platform::WParam w,
                                                               platform::LParam l) { return WndProc(msg, w, l); });
}

TMacForm::~TMacForm() { platform::DestroyMessageWindow(handle_); }

int TMacForm::Page() const { return std::clamp(host_.Settings->MacroPage, 0, 4); }

int TMacForm::Line(int button) const {
    // Lists shorter than the file's 51 lines grow, so every button has its line.
    for (auto* list : {host_.Captions, host_.Commands})
        if (list->size() < static_cast<size_t>(kMacroLines)) list->resize(kMacroLines);
    return MacroLine(Page(), button);
}

void TMacForm::PlaceCaptions() {
    const auto& captions = *host_.Captions;
    const auto& commands = *host_.Commands;
    for (int i = 0; i < 10; ++i) {
        const size_t line = static_cast<size_t>(Line(i));
        Buttons[i]->setText(line < captions.size() ? UiText(captions[line]) : QString());
        Buttons[i]->setToolTip(line < commands.size() ? UiText(commands[line]) : QString());
    }
}

// The main window shares these lists and may have changed them or the page while this window was
// hidden, so both are read again at each showing.
void TMacForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    PlaceCaptions();
    TabSet1->setCurrentIndex(Page());
}

// Two rows of five, each a fifth of the width, under the tabs.
void TMacForm::LayButtons() {
    const int top = KitFormStyler1 && KitFormStyler1->Enabled() ? contentsRect().top() : 0;
    const int width = static_cast<int>(std::lround(contentsRect().width() * 0.2));
    const int tabsHeight = TabSet1->sizeHint().height();
    TabSet1->setGeometry(contentsRect().left(), top, contentsRect().width(), tabsHeight);
    const int rowTop = top + tabsHeight + 1;
    // With a contents area 90 high from 0 and tabs 30 high, bottom is 89 and rowTop 31, so each
    // row gets (89 - 31 - 1) / 2 = 28 and the second starts at 60. Rows never shrink below 20.
    const int height = std::max(20, (contentsRect().bottom() - rowTop - 1) / 2);
    for (int i = 0; i < 10; ++i)
        Buttons[i]->setGeometry(contentsRect().left() + (i % 5) * width, rowTop + (i / 5) * (height + 1), width,
                                height);
}

void TMacForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayButtons();
    host_.Settings->MacsWidth = width();
    host_.Settings->MacsHeight = height();
}

void TMacForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    host_.Settings->MacsLeft = x();
    host_.Settings->MacsTop = y();
}

// Any mouse button counts, so button_ is set before the click or menu that follows. The press is
// passed on, or the buttons would stop reacting.
bool TMacForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        for (int i = 0; i < 10; ++i)
            if (watched == Buttons[i]) button_ = i;
    return QWidget::eventFilter(watched, event);
}

void TMacForm::closeEvent(QCloseEvent* event) {
    // Closed is skipped while the program is ending, so that shutting down does not count as the
    // user closing this window.
    if (!(host_.ProgramClosing && host_.ProgramClosing()) && host_.Closed) host_.Closed();
    QWidget::closeEvent(event);
}

platform::LResult TMacForm::WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam) {
    if (msg != kMsgMoveMacroWindow) return platform::DefWindowProc(handle_, msg, wParam, lParam);
    move(static_cast<int>(lParam), static_cast<int>(wParam));
    // Stored here as well as in moveEvent, because Qt holds back the move event of a hidden window
    // until it is shown.
    host_.Settings->MacsTop = static_cast<int>(wParam);
    host_.Settings->MacsLeft = static_cast<int>(lParam);
    return 0;
}

void TMacForm::RunButton(int button) {
    button_ = button;
    const size_t line = static_cast<size_t>(Line(button));
    if (line >= host_.Commands->size()) return;
    // A copy, so the text stays valid even if a callback changes the command list.
    const std::string command = (*host_.Commands)[line];
    const MacroAction action = DecodeMacro(command);
    switch (action.kind) {
        case MacroKind::Script: {
            const std::string path = WithTrailingSeparator(host_.Settings->ScriptDir) + action.text;
            // The error code overload does not throw: an unreadable path counts as a missing file.
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) {
                ShowMessageBox(this, QMessageBox::Warning, "Script file does not exist");
                return;
            }
            if (host_.RunScript) host_.RunScript(path);
            return;
        }
        case MacroKind::Exe:
            if (host_.RunProgram) host_.RunProgram(action.text);
            return;
        case MacroKind::Capture:  // no meaning here: the macro's text is sent as it stands
        case MacroKind::Send:
            if (host_.FocusTerminal) host_.FocusTerminal();
            // A text macro's bytes are the codec's already; expanding them again would read "^^M" as CR.
            if (host_.SendText) host_.SendText(action.kind == MacroKind::Send ? action.text : MacroBytes(command));
            if (host_.FocusTerminal) host_.FocusTerminal();
            return;
    }
}

void TMacForm::ChangeCaption() {
    const auto caption = AskText("Change Caption", "New Caption", {});
    // An empty answer changes nothing, just like Cancel; ClearButton is the way to empty a
    // caption.
    if (!caption || caption->isEmpty()) return;
    (*host_.Captions)[Line(button_)] = UiBytes(*caption);
    Buttons[button_]->setText(*caption);
}

void TMacForm::ChangeMacro() {
    const auto text = AskText("Change Text", "New Text", UiText((*host_.Commands)[Line(button_)]));
    if (!text || text->isEmpty()) return;
    (*host_.Commands)[Line(button_)] = UiBytes(*text);
    Buttons[button_]->setToolTip(*text);
}

// Empties the two strings but keeps their lines, so the other buttons' line numbers do not shift.
void TMacForm::ClearButton() {
    (*host_.Captions)[Line(button_)].clear();
    (*host_.Commands)[Line(button_)].clear();
    Buttons[button_]->setText({});
    Buttons[button_]->setToolTip({});
}

// Only the file name is stored, since RunButton puts ScriptDir in front: picking login.scr stores
// "{script}login.scr".
void TMacForm::ExecuteScript() {
    const auto file = AskOpenFile("Execute script", FileNameText(host_.Settings->ScriptDir),
                                  "*.scr Script files|*.scr|All Files|*.*");
    if (!file) return;
    (*host_.Commands)[Line(button_)] = "{script}" + std::filesystem::path(FileNameBytes(*file)).filename().string();
    Buttons[button_]->setToolTip(UiText((*host_.Commands)[Line(button_)]));
}

// Unlike a script, a program keeps its full path, because RunButton passes the text on with no
// directory added.
void TMacForm::ExecuteProgram() {
    const auto file = AskOpenFile("Execute Program", FileNameText(host_.ProgramDir),
                                  "*.exe Executables|*.exe|*.com Com files|*.com|All Files|*.*");
    if (!file) return;
    (*host_.Commands)[Line(button_)] = "{exe}" + FileNameBytes(*file);
    Buttons[button_]->setToolTip(UiText((*host_.Commands)[Line(button_)]));
}

void TMacForm::StayOnTop(bool on) {
    stayOnTop_->setChecked(on);
    host_.Settings->MacOnTop = on;
    // Must be read before the flag changes, since afterwards the window is hidden either way. From
    // the constructor it is false, so nothing is shown early.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing the flag hides a shown window.
    if (shown) show();
}

// Hides rather than closes, so closeEvent does not run and the host is not told that the user
// closed the window.
void TMacForm::Dock() {
    hide();
    host_.Settings->MacDocked = true;
    host_.Settings->MacroPage = TabSet1->currentIndex();
    if (host_.DockBack) host_.DockBack();
}

void TMacForm::ChangeTabCaption(int tab) {
    if (tab < 0) return;
    const auto caption = AskText("Enter new tab caption", "New caption:", TabSet1->tabText(tab));
    // Only Cancel is refused here: an empty tab caption is accepted, unlike an empty button
    // caption.
    if (!caption) return;
    TabSet1->setTabText(tab, *caption);
    *TabCaption(*host_.Settings, tab) = UiBytes(*caption);
}
