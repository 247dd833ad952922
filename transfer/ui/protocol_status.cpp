/*
 * Shows every figure of a running transfer in a dialog and ties that dialog to the protocol's
 * status messages. TZidiProtocolStatus receives the messages: UpdateDisplay shows the window on
 * the first, refreshes it from a new snapshot on later ones and hides it on the last.
 * TStandardDisplay lays out the labels of kPanels and keeps each value field in values_ under its
 * label, which is how UpdateValues finds where a text belongs. Both classes refer to the protocol,
 * so Notification must clear the window's pointer when the protocol goes away.
 */
#include "transfer/ui/protocol_status.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/qt/ui_text.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_frame.h"
#include "transfer/transfer_status.h"

namespace {

// The five panels of figures, by label, in the window's order.
const char* const kPanels[][4] = {
    {"Protocol:", "Block check:", kFileNameLabel, "File size:"},
    {"Block size:", "Total Blocks:", "Bytes transferred:", "Bytes remaining:"},
    {"Blocks transferred:", "Blocks remaining:", "Block errors:", "Total errors:"},
    {"Estimated time:", "Elapsed time:", "Remaining time:", "Throughput:"},
    {"Efficiency:", "Kermit windows:", "Status:", nullptr},
};

QFrame* Panel(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return frame;
}

}  // namespace

TStandardDisplay::TStandardDisplay(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Protocol Status");
    setFixedSize(468, 319);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    auto* figures = new QGridLayout;
    figures->setSpacing(4);
    int row = 0;
    for (const auto& panelLabels : kPanels) {
        // Two label and value pairs share a grid row: index 0 takes columns 0 and 1, index 1 takes
        // columns 2 and 3, and index 2 starts the next row. The null entry ends a short panel.
        for (int i = 0; i < 4 && panelLabels[i] != nullptr; ++i) {
            auto* label = new QLabel(panelLabels[i], this);
            auto* value = new QLabel(this);
            value->setObjectName(panelLabels[i]);
            // This map is what UpdateValues searches, so the key must equal the label StatusValues
            // gives, letter for letter.
            values_[panelLabels[i]] = value;
            figures->addWidget(label, row + i / 2, (i % 2) * 2);
            // The status text is the one long value: it takes the rest of its row.
            bool wide = i + 1 < 4 && panelLabels[i + 1] == nullptr && i % 2 == 0;
            // "Status:" has index 2 with a null after it, so its value starts in column 1 and
            // spans columns 1 to 3.
            figures->addWidget(value, row + i / 2, (i % 2) * 2 + 1, 1, wide ? 3 : 1);
        }
        // Moves on by two rows even for a short panel, so the fifth one starts at row 8.
        row += 2;
    }
    auto* figurePanel = Panel(this);
    figurePanel->setLayout(figures);
    column->addWidget(figurePanel, 1);

    auto* meterPanel = Panel(this);
    meterPanel->setFixedHeight(34);
    auto* progress = new QLabel("Progress:", meterPanel);
    progress->move(4, 9);
    meter_ = new TZidiMeter(meterPanel);
    meter_->setObjectName("Meter");
    meter_->setGeometry(64, 7, 377, 20);
    meter_->SetStep(10);
    column->addWidget(meterPanel);

    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("Cancel");
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TStandardDisplay::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // With centring off the window stays where it was last placed.
    if (!centred_) return;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TStandardDisplay::UpdateValues(const ProtocolStatusSnapshot& s) {
    std::string statusText = ProtocolStatusText(static_cast<uint32_t>(s.StatusCode));
    for (const StatusValue& v : StatusValues(s, statusText)) {
        auto it = values_.find(v.Label);
        // A figure without a field in kPanels is skipped, so adding one to StatusValues alone does
        // not disturb the window.
        if (it == values_.end()) continue;
        // The file name is the file system's; the rest is the program's text.
        const bool fileName = std::string_view(v.Label) == kFileNameLabel;
        it->second->setText(fileName ? FileNameText(v.Text) : UiText(v.Text));
    }
    // The meter is fed from the byte counts directly, not from the texts above, and stands at 0
    // for an empty file.
    meter_->SetPosition(ProgressPercent(s.BytesTransferred, s.FileLength));
}

QString TStandardDisplay::ValueText(const QString& label) const {
    // Uses find because operator[] would insert a null field for an unknown label, which
    // UpdateValues could later dereference.
    auto it = values_.find(label);
    return it == values_.end() ? QString() : it->second->text();
}

void TStandardDisplay::CancelClick() {
    // Asks the protocol to stop and leaves the window open; it is hidden when the last status
    // message arrives.
    if (protocol_ != nullptr) protocol_->CancelProtocol();
}

TZidiProtocolStatus::TZidiProtocolStatus(QWidget* formParent) : formParent_(formParent) {
    // The window must exist before the next line asks whether it is visible.
    CreateDisplay();
    TakeDisplayProperties(poScreenCenter, true, form_->isVisible());
}

TZidiProtocolStatus::~TZidiProtocolStatus() {
    // The protocol must not report to a window that is gone.
    if (Protocol() != nullptr) Protocol()->Notification(this, true);
    // Comes after the notice to the protocol, so a call back into Notification during it still
    // finds a live window.
    DestroyDisplay();
}

void TZidiProtocolStatus::Notification(TZidiCustomProtocol* protocol, bool removing) {
    // The base class goes first because the test below depends on what Protocol() returns
    // afterwards. Without clearing the window's copy, its Cancel button would call a protocol that
    // is gone.
    TZidiAbstractStatus::Notification(protocol, removing);
    if (form_ != nullptr && Protocol() == nullptr) form_->SetProtocol(nullptr);
}

void TZidiProtocolStatus::CreateDisplay() {
    form_ = new TStandardDisplay(formParent_);
    form_->SetProtocol(Protocol());
    form_->setWindowTitle(UiText(Caption()));
}

void TZidiProtocolStatus::DestroyDisplay() {
    delete form_;
    // The other methods test for null to tell that there is no window.
    form_ = nullptr;
}

void TZidiProtocolStatus::ApplyToDisplay() {
    if (form_ == nullptr) return;
    form_->setWindowTitle(UiText(Caption()));
    // Must precede setVisible, since showEvent reads this setting when the window appears.
    form_->SetCentred(Position() == poScreenCenter);
    form_->setVisible(Visible());
}

void TZidiProtocolStatus::UpdateDisplay(bool first, bool last) {
    if (form_ == nullptr) return;
    if (first) {
        // The protocol may have been assigned after the window was created, so it is passed on
        // again at each start.
        form_->SetProtocol(Protocol());
        form_->show();
    }
    // The last message hides the window without a final refresh.
    if (last) {
        form_->hide();
        return;
    }
    if (Protocol() == nullptr) return;
    form_->UpdateValues(Protocol()->StatusSnapshot());
    // Paints now instead of queuing an update, so the figures show even if the event loop does not
    // run soon.
    form_->repaint();
}
