/*
 * Puts telephony line names and available COM ports in one list and lets the user pick an entry.
 * FillEntries gathers the entries once per form, FillList shows them and preselects from the
 * public fields, and accept writes the choice back into those same fields. The selector installed
 * at the end fills the form before exec, so a provider error reaches its caller and not showEvent.
 */
#include "ports/ui/device_selection_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/message_window.h"
#include "platform/qt/ui_text.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"

namespace {

constexpr int kHighestPort = 50;
constexpr std::string_view kDirectPrefix = "Direct to COM";
// The provider's unnamed line, as the list shows it.
constexpr const char* kNoName = "<noname>";

// Shows the hourglass while it lives.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // gives it even when listing the lines throws; a copy would restore twice.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

std::string DirectPortEntry(int comNumber) { return std::string(kDirectPrefix) + std::to_string(comNumber); }

TDeviceSelectionForm::TDeviceSelectionForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Device Selection");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    dsfComboBox = new QComboBox(this);
    dsfComboBox->setObjectName("dsfComboBox");
    dsfComboBox->setMinimumWidth(260);
    layout->addWidget(dsfComboBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    CancelButton = buttons->button(QDialogButtonBox::Cancel);
    OkButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TDeviceSelectionForm::FillEntries() {
    // The flag marks the work as done, not the list's size, so an empty result is not enumerated
    // again.
    if (filled_) return;
    BusyCursor busy;
    // Collected aside and moved over at the end: if listing the lines throws, filled_ stays false
    // and the next call enumerates again.
    std::vector<std::string> entries;
    if (ShowTapiDevices) {
        for (const std::string& name : ListLines ? ListLines() : TapiListLineNames())
            entries.push_back(name.empty() ? kNoName : name);
    }
    if (ShowPorts) {
        for (int n = 1; n <= kHighestPort; ++n) {
            if (IsPortAvailable(n)) entries.push_back(DirectPortEntry(n));
            // Lets windows repaint between the 50 port probes, while clicks and keys stay queued
            // until the list is complete.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    entries_ = std::move(entries);
    filled_ = true;
}

void TDeviceSelectionForm::showEvent(QShowEvent* event) {
    // A provider failure must not unwind through Qt: it is reported, and the
    // list shows what could be found.
    try {
        FillEntries();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
    FillList();
    // Qt centres a dialog over its parent window, or on the screen.
    QDialog::showEvent(event);
}

void TDeviceSelectionForm::FillList() {
    dsfComboBox->clear();
    for (const std::string& entry : entries_) dsfComboBox->addItem(UiText(entry));
    // For kDirectPort with ComNumber 3 the text sought is "Direct to COM3"; for other kinds it is
    // DeviceName. Without an exact match the first entry is selected.
    const std::string wanted = ConnectionKind == kDirectPort ? DirectPortEntry(ComNumber) : DeviceName;
    const int found = dsfComboBox->findText(UiText(wanted), Qt::MatchExactly);
    dsfComboBox->setCurrentIndex(found >= 0 ? found : (dsfComboBox->count() > 0 ? 0 : -1));
    // With nothing to choose, OK would choose nothing.
    OkButton->setEnabled(dsfComboBox->count() > 0);
}

void TDeviceSelectionForm::accept() {
    if (dsfComboBox->currentIndex() < 0) return;
    DeviceName = UiBytes(dsfComboBox->currentText());
    const size_t at = DeviceName.find(kDirectPrefix);
    if (at != std::string::npos) {
        ConnectionKind = kDirectPort;
        bool ok = false;
        // The prefix is 13 characters long, so "Direct to COM12" leaves "12". A rest that is not a
        // number gives 0.
        const int n = QString::fromStdString(DeviceName.substr(std::min<size_t>(13, DeviceName.size()))).toInt(&ok);
        ComNumber = ok ? n : 0;
    } else {
        ConnectionKind = kTapiLine;
        ComNumber = 0;
    }
    QDialog::accept();
}

void InstallDeviceSelectionForm() {
    TZidiCustomTapiDevice::SetDeviceSelector([](bool showTapiDevices, bool showPorts, TTapiDeviceChoice& choice) {
        TDeviceSelectionForm form(QApplication::activeWindow());
        form.ShowTapiDevices = showTapiDevices;
        form.ShowPorts = showPorts;
        // ConnectionKind stays 0 here, so the preselection goes by name alone, which can match a
        // port's entry as well as a line's.
        form.DeviceName = choice.DeviceName;
        form.FillEntries();  // the provider's errors go to the device's caller
        // Cancel leaves the caller's choice as it was.
        if (form.exec() != QDialog::Accepted) return false;
        choice = {form.DeviceName, form.ConnectionKind, form.ComNumber};
        return true;
    });
}
