/*
 * Dials through a modem while a window of text lines shows the progress and offers buttons to
 * cycle, extend or abort. Execute checks the modem, port and number, sets up a form and a dialer
 * and calls Run, which starts a short port timer, fills the dialer's event slots and enters exec.
 * The timer starts the dialing, and from then on the dialer's events write the lines or close the
 * dialog. Execute answers from the dialer's status, not from the dialog's result.
 */
#include "ports/ui/dialer_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/qt/ui_text.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "ports/core/string_resource.h"
#include "ports/serial/com_port.h"

namespace {

constexpr uint32_t kTextTitle = 4101;
constexpr uint32_t kTextDialing = 4102;
constexpr uint32_t kTextWaiting = 4103;
constexpr uint32_t kTextCycling = 4104;
constexpr uint32_t kTextWaitDone = 4105;
constexpr uint32_t kTextTimedOut = 4106;
constexpr uint32_t kTextConnected = 4107;
constexpr uint32_t kTextSpeed = 4108;
constexpr uint32_t kTextBusy = 4201;
constexpr uint32_t kTextNoCarrier = 4202;
constexpr uint32_t kTextNoDialtone = 4203;
constexpr uint32_t kTextVoice = 4204;
constexpr uint32_t kTextError = 4205;
constexpr uint32_t kTextCycle = 4401;
constexpr uint32_t kTextExtend = 4402;
constexpr uint32_t kTextAbort = 4403;
constexpr int64_t kStartTicks = 4;
constexpr int32_t kExtendSecs = 5;

std::string Text(uint32_t id) { return ErrorStrings().GetString(id); }
QString QText(uint32_t id) { return UiText(Text(id)); }
std::string WithNumber(uint32_t id, int64_t n) { return Text(id) + " " + std::to_string(n); }

} // namespace

TDialerForm::TDialerForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QText(kTextTitle));
    // No border icons: only the title.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < kLineCount; ++i) {
        lines_[i] = new QLabel(this);
        lines_[i]->setObjectName(QString("Line%1").arg(i + 1));
        lines_[i]->setMinimumWidth(320);
        layout->addWidget(lines_[i]);
    }
    auto* buttons = new QHBoxLayout;
    cycleButton_ = new QPushButton(QText(kTextCycle), this);
    extendButton_ = new QPushButton(QText(kTextExtend), this);
    abortButton_ = new QPushButton(QText(kTextAbort), this);
    for (QPushButton* b : {cycleButton_, extendButton_, abortButton_}) {
        // QDialog lets Enter press an auto-default button. With that off, a stray Enter does not
        // cycle, extend or abort the call.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(cycleButton_, &QPushButton::clicked, this, [this] { CycleClicked(); });
    connect(extendButton_, &QPushButton::clicked, this, [this] { ExtendClicked(); });
    connect(abortButton_, &QPushButton::clicked, this, [this] { AbortClicked(); });
}

TDialerForm::~TDialerForm() {
    StopStartTimer();
    if (dialer_) dialer_->ClearSlots();
}

void TDialerForm::AddLine(const std::string& text) {
    // The count runs on past kLineCount. From then on the texts move up one label each time, the
    // oldest is dropped and the new one goes at the bottom.
    ++linesUsed_;
    if (linesUsed_ > kLineCount) {
        for (int i = 0; i + 1 < kLineCount; ++i) lines_[i]->setText(lines_[i + 1]->text());
        lines_[kLineCount - 1]->setText(UiText(text));
        return;
    }
    lines_[linesUsed_ - 1]->setText(UiText(text));
}

void TDialerForm::ReplaceLine(const std::string& text) {
    // The index of the newest line, with the count held between 1 and kLineCount. When nothing was
    // written yet, the text goes to the first label and counts as a line, so the next AddLine uses
    // the second.
    int newest = std::min(std::max(linesUsed_, 1), kLineCount) - 1;
    if (linesUsed_ == 0) linesUsed_ = 1;
    lines_[newest]->setText(UiText(text));
}

int TDialerForm::Run(TZidiCustomModemDialer& dialer) {
    dialer_ = &dialer;
    finished_ = false;
    linesUsed_ = 0;
    for (QLabel* l : lines_) l->clear();
    TZidiCustomComPort* port = dialer.Modem->ComPort();
    // Borrowed before the trigger is added, so the handler is in place when it fires.
    timerToken_ = port->BorrowTriggerTimer([this](TZidiCustomComPort*, uint32_t h) { OnStartTimer(h); });
    try {
        startTimer_ = port->AddTimerTrigger();
        // Dialing is left to this timer so that exec can bring up the window first.
        port->SetTimerTrigger(startTimer_, kStartTicks, true);
    } catch (...) {
        StopStartTimer();
        throw;
    }
    AssignSlots();
    int result = exec();
    StopStartTimer();
    // The slots hold lambdas that capture this form, so they are emptied once the dialog has
    // ended.
    dialer.ClearSlots();
    dialer_ = nullptr;
    return result;
}

// Can be called again without effect, since the token and the handle are zeroed once dealt with.
// The trigger is removed only from an open port, and an error from that is dropped because the
// handle is forgotten anyway.
void TDialerForm::StopStartTimer() {
    if (!dialer_ || !dialer_->Modem) return;
    TZidiCustomComPort* port = dialer_->Modem->ComPort();
    if (!port) return;
    if (timerToken_) port->ReturnTriggerTimer(timerToken_);
    timerToken_ = 0;
    if (startTimer_ && port->Open()) {
        try {
            port->RemoveTrigger(startTimer_);
        } catch (const EZIDIException&) {
        }
    }
    startTimer_ = 0;
}

void TDialerForm::OnStartTimer(uint32_t handle) {
    // The borrowed handler can hear of the port's other timers too, so their handles are passed
    // over. 0 needs its own test because startTimer_ is 0 when no timer is set.
    if (handle == 0 || handle != startTimer_) return;
    // Stopped before dialing, so one run calls Dial from here once.
    StopStartTimer();
    try {
        dialer_->Dial();
    } catch (...) {
        done(kModalAbort);
        throw;
    }
}

// An event that begins a phase adds a line, and the countdown after it rewrites that line. With
// RetrySecs 30 the wait's line ends in 30, and the next second's event replaces it with one ending
// in 29.
void TDialerForm::AssignSlots() {
    TZidiCustomModemDialer& d = *dialer_;
    d.OnWaitStarted = [this](TZidiCustomModemDialer* s) { AddLine(WithNumber(kTextWaiting, s->RetrySecs)); };
    d.OnWaitSecond = [this](TZidiCustomModemDialer*, int32_t left) { ReplaceLine(WithNumber(kTextWaiting, left)); };
    d.OnWaitDone = [this](TZidiCustomModemDialer*) { ReplaceLine(Text(kTextWaitDone)); };
    d.OnDialIssued = [this](TZidiCustomModemDialer* s) {
        AddLine(WithNumber(kTextDialing, s->Modem ? s->Modem->DialTimeout() : 0));
    };
    d.OnModemConnect = [this](TZidiCustomModemDialer*) { AddLine(Text(kTextConnected)); };
    d.OnDialCount = [this](TZidiCustomModemDialer*, int32_t left) { ReplaceLine(WithNumber(kTextDialing, left)); };
    d.OnLineSpeed = [this](TZidiCustomModemDialer*, int32_t speed) {
        char buf[64];
        // The resource text is itself the printf format, so it may hold just one conversion, for
        // an int. The result is cut at 63 characters.
        std::snprintf(buf, sizeof buf, Text(kTextSpeed).c_str(), speed);
        AddLine(buf);
    };
    d.OnBusy = [this](TZidiCustomModemDialer*) { OnFailureLine(kTextBusy); };
    d.OnVoice = [this](TZidiCustomModemDialer*) { OnFailureLine(kTextVoice); };
    d.OnError = [this](TZidiCustomModemDialer*) { OnFailureLine(kTextError); };
    d.OnNoCarrier = [this](TZidiCustomModemDialer*) { OnFailureLine(kTextNoCarrier); };
    d.OnNoDialtone = [this](TZidiCustomModemDialer*) { OnFailureLine(kTextNoDialtone); };
    d.OnDialTimedOut = [this](TZidiCustomModemDialer*) { ReplaceLine(Text(kTextTimedOut)); };
    d.OnConnected = [this](TZidiCustomModemDialer*) {
        setResult(kModalOk);
        // The closing is queued, so the dialer's event returns before the dialog ends and Run
        // clears the slots.
        QMetaObject::invokeMethod(this, [this] { done(kModalOk); }, Qt::QueuedConnection);
    };
    d.OnAttemptsUsedUp = [this](TZidiCustomModemDialer*) { done(kModalAbort); };
}

void TDialerForm::OnFailureLine(uint32_t textId) {
    // An abort option ended the run: the window closes instead.
    if (dialer_->Status() == dsFailed) done(kModalAbort);
    else AddLine(Text(textId));
}

void TDialerForm::CycleClicked() {
    if (!dialer_ || !dialer_->Dialing()) return;
    // The cycling line is added only when an attempt is cut short; during a wait, the wait's line
    // stays the newest.
    if (!dialer_->Waiting()) AddLine(Text(kTextCycling));
    dialer_->Cycle();
}

void TDialerForm::ExtendClicked() {
    if (dialer_ && dialer_->Dialing()) dialer_->ExtendAttempt(kExtendSecs);
}

void TDialerForm::AbortClicked() {
    // Stopped first: after an abort before the timer fired, it must not start a call with the
    // window gone.
    StopStartTimer();
    if (dialer_ && dialer_->Dialing()) {
        try {
            dialer_->Abort();
        } catch (...) {
            // The dialog is closed even when Abort fails, and the exception then goes on to the
            // caller.
            done(kModalAbort);
            throw;
        }
    }
    done(kModalAbort);
}

// Escape arrives here, and QDialog's own reject would close the window without stopping the
// dialer.
void TDialerForm::reject() { AbortClicked(); }

void TDialerForm::done(int result) {
    // Set before the dialog closes, so a close event raised by that closing passes through and
    // does not abort again.
    finished_ = true;
    QDialog::done(result);
}

void TDialerForm::closeEvent(QCloseEvent* event) {
    // The window manager's close is an abort, unless the run already ended.
    if (!finished_) {
        // Ignored because AbortClicked closes the dialog itself, through done and with the abort
        // result.
        event->ignore();
        AbortClicked();
        return;
    }
    QDialog::closeEvent(event);
}

// ---- the dialog component ----

TZidiDialerDialog::TZidiDialerDialog(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    SetModem(FindModem(owner));
}

// The modem, wherever it is owned, tells this dialog when it goes away.
void TZidiDialerDialog::SetModem(TZidiCustomModem* modem) {
    WatchLink(modem_, modem);
}

// A modem that goes away is unlinked, so Execute reports it as not assigned. A newly inserted one
// is adopted only while none is set, so a modem already chosen is kept.
void TZidiDialerDialog::Notification(TZidiBaseComponent* component, TOperation operation) {
    TZidiBaseComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && modem_ && component == modem_) {
        SetModem(nullptr);
    } else if (operation == TOperation::opInsert && !modem_) {
        if (auto* modem = dynamic_cast<TZidiCustomModem*>(component)) SetModem(modem);
    }
}

bool TZidiDialerDialog::Execute() {
    // The order matters: the port check reads modem_, so the missing modem has to raise first.
    if (!modem_) CheckException(this, ecModemNotAssigned);
    if (!modem_->ComPort()) CheckException(this, ecPortNotAssigned);
    // An empty number would dial nothing and the window would wait for ever.
    if (PhoneNumber.empty()) CheckException(this, ecBadArgument);
    TDialerForm form;
    form.setWindowTitle(UiText(Caption));
    TZidiCustomModemDialer dialer(this);
    dialer.Modem = modem_;
    dialer.PhoneNumber = PhoneNumber;
    dialer.MaxDialTries = MaxDialTries;
    dialer.RetrySecs = RetrySecs;
    dialer.Options = DialerOptions;
    // Runs after the properties are copied, so the handler can still change them for this run.
    // Event slots it sets on the dialer are overwritten where Run assigns the same ones.
    if (OnFormCreated) OnFormCreated(form, dialer);
    form.Run(dialer);
    return dialer.Status() == dsConnected;
}
