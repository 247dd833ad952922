#pragma once
// "Script Editor": a plain text editor for script files with Load, Save,
// Check, New, Done and Help on a bar of transparent buttons. Check saves the
// script, compiles it and, on an error, selects the offending line by its
// number (so files with LF and CR LF line ends behave alike).

#include <array>
#include <functional>

#include "app/app_dialog.h"
#include "platform/message_window.h"

class QMenu;
class QPlainTextEdit;
class QWidget;
class TTransparentButton;
class TZidiCustomScript;

// The editor's private message: focus the memo.
constexpr uint32_t kMsgFocusMemo = 0x40A;

class Tscredit : public TAppDialog {
    Q_OBJECT
public:
    Tscredit(QWidget* parent, TZidiCustomScript& script);
    ~Tscredit() override;

    QPlainTextEdit* Memo1;
    QWidget* Toolbar1;
    std::array<TTransparentButton*, 6> Buttons{};  // Load, Save, Check, New, Done, Help
    QMenu* PopupMenu1;
    QString FileName() const { return fileName_; }
    platform::Hwnd Handle() const { return handle_; }

    // The open and save dialogs (tests replace them): the chosen name, or empty.
    std::function<QString()> AskOpenName, AskSaveName;

    // Loads `name` into the memo and makes it the edited file.
    bool LoadFile(const QString& name);
    void LoadBtnClick();
    bool SaveBtnClick();
    void CheckBtnClick();
    void New1Click();
    void DoneClick();
    // Selects line `line` (1 = first); nothing for 0 or a line past the end.
    void SelectLine(int line);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LayToolbar();
    platform::LResult WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    TZidiCustomScript& script_;
    QString fileName_;
    platform::Hwnd handle_ = 0;
};
