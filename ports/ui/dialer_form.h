#pragma once
// "Dial Progress": the modal window of a dial run, and the dialog component
// that configures a run and executes it.
//
// The window shows thirteen status lines that scroll up, and "&Cycle",
// "&Extend" and "Abort". Esc and the window's close run Abort, so the dialer
// never keeps its hooks past the window.

#include <array>
#include <cstdint>
#include <string>

#include <QDialog>

#include "ports/core/zidi_base.h"
#include "ports/modem/modem_dialer.h"

class QLabel;
class QPushButton;

class TDialerForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLineCount = 13;
    static constexpr int kModalOk = QDialog::Accepted;
    static constexpr int kModalAbort = 3;

    explicit TDialerForm(QWidget* parent = nullptr);
    ~TDialerForm() override;

    // Shows the window modally over the run of `dialer` (which it starts);
    // returns the modal result.
    int Run(TZidiCustomModemDialer& dialer);

    void AddLine(const std::string& text);
    void ReplaceLine(const std::string& text);
    QLabel* Line(int index) const { return lines_.at(index); }
    int LinesUsed() const { return linesUsed_; }
    QPushButton* CycleButton() const { return cycleButton_; }
    QPushButton* ExtendButton() const { return extendButton_; }
    QPushButton* AbortButton() const { return abortButton_; }

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AssignSlots();
    void OnStartTimer(uint32_t handle);
    void OnFailureLine(uint32_t textId);
    void CycleClicked();
    void ExtendClicked();
    void AbortClicked();
    void StopStartTimer();

    std::array<QLabel*, kLineCount> lines_{};
    int linesUsed_ = 0;
    QPushButton* cycleButton_;
    QPushButton* extendButton_;
    QPushButton* abortButton_;
    TZidiCustomModemDialer* dialer_ = nullptr;
    uint32_t startTimer_ = 0;
    uint32_t timerToken_ = 0;
    bool finished_ = false;
};

class TZidiDialerDialog : public TZidiBaseComponent {
public:
    explicit TZidiDialerDialog(TZidiBaseComponent* owner = nullptr);

    TZidiCustomModem* Modem() const { return modem_; }
    void SetModem(TZidiCustomModem* modem);
    std::string PhoneNumber;
    int32_t MaxDialTries = 10;
    int32_t RetrySecs = 60;
    TDialerOptions DialerOptions = mdAbortOnNoDialtone | mdAbortOnError;
    std::string Caption = "Dial Progress";

    // True exactly when the run ends connected.
    bool Execute();

    // Called with the window once it is made, before it opens (tests drive it).
    std::function<void(TDialerForm&, TZidiCustomModemDialer&)> OnFormCreated;

    // The linked modem's removal clears Modem; a modem inserted while none is
    // linked becomes Modem.
    void Notification(TZidiBaseComponent* component, TOperation operation) override;

private:
    TZidiCustomModem* modem_ = nullptr;
};
