#pragma once
// "Macros": the floating macro window. Shows the ten buttons of one page of
// the macros the main window holds (the same caption and command lists, the
// same page setting), runs them, edits them, and docks them back into the main
// window. What it needs of the main window comes through TMacroHost.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/message_window.h"

class QMenu;
class QPushButton;
class QTabBar;
class TKitFormStyler;
struct ProgramSettings;

// The window's move message: wParam the new top, lParam the new left.
constexpr uint32_t kMsgMoveMacroWindow = 0x722;

struct TMacroHost {
    std::vector<std::string>* Captions = nullptr;  // 51 lines each: page x 10 + button + 1
    std::vector<std::string>* Commands = nullptr;
    ProgramSettings* Settings = nullptr;           // page, docked flag, directories, geometry, tab captions
    std::string ProgramDir;
    // Sends bytes when the port is open, online and no transfer runs.
    std::function<void(const std::string& bytes)> SendText;
    // Checks and starts a script file (refused while one runs).
    std::function<void(const std::string& path)> RunScript;
    // Runs a program's command line.
    std::function<void(const std::string& commandLine)> RunProgram;
    // Shows the main window's macro panel and fits the window to it.
    std::function<void()> DockBack;
    // The window was closed by the user (the "Show Macros" item is unchecked).
    std::function<void()> Closed;
    std::function<void()> FocusTerminal;
    // True while the program itself is closing.
    std::function<bool()> ProgramClosing;
};

class TMacForm : public QWidget {
    Q_OBJECT
public:
    explicit TMacForm(TMacroHost host, QWidget* parent = nullptr);
    ~TMacForm() override;

    QTabBar* TabSet1;
    std::array<QPushButton*, 10> Buttons{};  // Button1-Button10
    QMenu *ButtonMenu, *TabMenu;
    TKitFormStyler* KitFormStyler1;
    platform::Hwnd Handle() const { return handle_; }
    int CurrentButton() const { return button_; }

    // The input box and open dialog the pop-up commands use (tests answer them).
    std::function<std::optional<QString>(const QString& caption, const QString& label, const QString& value)> AskText;
    std::function<std::optional<QString>(const QString& caption, const QString& dir, const QString& filter)>
        AskOpenFile;

    // Puts the current page's captions and commands on the buttons.
    void PlaceCaptions();
    // Runs button `button` (0-9) of the current page, as clicking it does.
    void RunButton(int button);
    // The pop-up commands on the current button.
    void ChangeCaption();
    void ChangeMacro();
    void ClearButton();
    void ExecuteScript();
    void ExecuteProgram();
    void StayOnTop(bool on);
    void Dock();
    void ChangeTabCaption(int tab);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int Line(int button) const;
    int Page() const;
    void LayButtons();
    platform::LResult WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    TMacroHost host_;
    int button_ = 0;
    QAction* stayOnTop_ = nullptr;
    platform::Hwnd handle_ = 0;
};
