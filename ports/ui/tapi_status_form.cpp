/*
 * Shows a telephony call's progress in a window and lets the user cancel the call. UpdateDisplay
 * receives the reports: the first resets and opens the window, the last hides it, and those
 * between refresh the call facts and feed lines_, whose text ShowLines copies into the labels. The
 * form uses its own device pointer for Cancel, while the component asks TapiDevice() afresh at
 * each report. The component makes the form in its constructor and deletes it in its destructor.
 */
#include "ports/ui/tapi_status_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/message_window.h"
#include "platform/qt/ui_text.h"
#include "ports/tapi/tapi_device.h"

namespace {


QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

TZidiStandardTapiDisplay::TZidiStandardTapiDisplay(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Call Progress");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    auto* layout = new QVBoxLayout(this);

    auto* callPanel = new QGroupBox(this);
    auto* grid = new QGridLayout(callPanel);
    dpLabel1 = NamedLabel("dpLabel1", "Answering:", callPanel);
    dpDialing = NamedLabel("dpDialing", "", callPanel);
    dpUsing = NamedLabel("dpUsing", "", callPanel);
    dpAttempt = NamedLabel("dpAttempt", "01", callPanel);
    dpTotalAttempts = NamedLabel("dpTotalAttempts", "03", callPanel);
    grid->addWidget(dpLabel1, 0, 0);
    grid->addWidget(dpDialing, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Using:", callPanel), 1, 0);
    grid->addWidget(dpUsing, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Attempt:", callPanel), 2, 0);
    grid->addWidget(dpAttempt, 2, 1);
    grid->addWidget(new QLabel("of", callPanel), 2, 2);
    grid->addWidget(dpTotalAttempts, 2, 3);
    // Column 4 is empty and takes the spare width, which keeps Cancel at the right edge.
    grid->setColumnStretch(4, 1);
    CancelButton = new QPushButton("Cancel", callPanel);
    CancelButton->setObjectName("CancelButton");
    grid->addWidget(CancelButton, 0, 5, 3, 1, Qt::AlignVCenter);
    layout->addWidget(callPanel);

    auto* statusPanel = new QGroupBox(this);
    auto* lines = new QVBoxLayout(statusPanel);
    for (int i = 0; i < TTapiStatusLines::kLineCount; ++i) {
        dpStat[i] = NamedLabel("", "", statusPanel);
        dpStat[i]->setObjectName(QString("dpStat%1").arg(i + 1));
        dpStat[i]->setMinimumWidth(320);
        lines->addWidget(dpStat[i]);
    }
    layout->addWidget(statusPanel);
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TZidiStandardTapiDisplay::ShowLines(const TTapiStatusLines& lines) {
    for (int i = 0; i < TTapiStatusLines::kLineCount; ++i) dpStat[i]->setText(UiText(lines.Lines()[i]));
}

void TZidiStandardTapiDisplay::showEvent(QShowEvent* event) {
    // The base class goes first because QDialog may place the window itself, which would undo the
    // move below.
    QDialog::showEvent(event);
    if (!centred_) return;
    // On a 1920 by 1080 area starting at (0, 0) the centre is (959, 539); a 400 by 300 window has
    // its own at (199, 149), so it moves to (760, 390).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TZidiStandardTapiDisplay::CancelClick() {
    if (!device_) return;
    // A failure to drop goes to the program's error handler, not through Qt.
    try {
        device_->CancelCall();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
}

TZidiTapiStatus::TZidiTapiStatus(TZidiBaseComponent* owner, QWidget* formParent)
    : TZidiAbstractTapiStatus(owner), formParent_(formParent) {
    // In a constructor this class's own CreateDisplay runs, even if a derived class overrides it.
    // It must come first, as the lines below read form_.
    CreateDisplay();
    // The properties start as the form is.
    SetPosition(form_->Centred() ? poScreenCenter : poDesigned);
    SetCtl3D(true);
    SetVisible(form_->isVisible());
    SetCaption(UiBytes(form_->windowTitle()));
}

TZidiTapiStatus::~TZidiTapiStatus() { DestroyDisplay(); }

void TZidiTapiStatus::CreateDisplay() {
    form_ = new TZidiStandardTapiDisplay(formParent_);
    form_->SetDevice(TapiDevice());
    form_->setWindowTitle(UiText(Caption()));
}

// Clearing form_ makes UpdateDisplay return at once and DisplayExists() false until CreateDisplay
// runs again. A second call deletes null, which does nothing.
void TZidiTapiStatus::DestroyDisplay() {
    delete form_;
    form_ = nullptr;
}

void TZidiTapiStatus::ApplyToDisplay() {
    form_->setWindowTitle(UiText(Caption()));
    // Set before the window is shown, since showEvent reads the flag at that moment.
    form_->SetCentred(Position() == poScreenCenter);
    form_->setVisible(Visible());
}

void TZidiTapiStatus::UpdateDisplay(bool first, bool last, int, int message, int param1, int, int) {
    if (!form_) return;
    TZidiCustomTapiDevice* device = TapiDevice();
    const int state = device ? static_cast<int>(device->TapiState()) : 0;
    // The first report wipes what the previous call left and, unless it is also the last, goes on
    // to be shown like the others.
    if (first) {
        form_->SetDevice(device);
        lines_.Clear();
        form_->ShowLines(lines_);
        form_->dpDialing->clear();
        form_->dpUsing->clear();
        form_->dpLabel1->setText(state == static_cast<int>(TTapiState::tsWaitCalls) ? "Answering -" : "Dialing:");
        form_->show();
    }
    // The last report adds no line: it returns before Report, so StatusLines() still gives the
    // text of the reports before it.
    if (last) {
        form_->hide();
        return;
    }
    ShowCallFacts();
    const int seconds = device ? device->Seconds() : 0;
    lines_.Report(static_cast<uint32_t>(message), static_cast<uint32_t>(param1), state, seconds);
    form_->ShowLines(lines_);
}

void TZidiTapiStatus::ShowCallFacts() {
    TZidiCustomTapiDevice* device = TapiDevice();
    if (!device) return;
    form_->dpUsing->setText(UiText(device->SelectedDevice()));
    if (device->Dialing()) {
        form_->dpDialing->setText(UiText(device->Number()));
        form_->dpAttempt->setText(QString::number(device->Attempt()));
        form_->dpTotalAttempts->setText(QString::number(device->MaxAttempts()));
    } else {
        // When the device is not dialling, the caller's ID takes the number's place and the
        // attempt reads 1 of 1.
        form_->dpDialing->setText(UiText("Caller ID: " + device->CallerID()));
        form_->dpAttempt->setText("1");
        form_->dpTotalAttempts->setText("1");
    }
}
