/*
 * Lists the COM ports from 1 to 50 that are available when the dialog is built, and gives back the
 * number chosen. InstallComSelectForm registers it as the port class's chooser, with a new form,
 * and so a new list, for each question.
 */
#include "ports/ui/com_select_form.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ports/serial/com_port.h"

namespace {
constexpr int kHighestPort = 50;
}

TComSelectForm::TComSelectForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Port");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The configured serial port is not valid.", this));
    layout->addWidget(new QLabel("Please choose another port.", this));
    portsComboBox_ = new QComboBox(this);
    portsComboBox_->setObjectName("PortsComboBox");
    for (int n = 1; n <= kHighestPort; ++n) {
        if (IsPortAvailable(n)) portsComboBox_->addItem(QString("COM%1").arg(n));
    }
    portsComboBox_->setCurrentIndex(portsComboBox_->count() > 0 ? 0 : -1);
    layout->addWidget(portsComboBox_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    // With nothing to choose, OK would choose nothing: only Cancel is offered.
    okButton_->setEnabled(portsComboBox_->count() > 0);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int TComSelectForm::ChosenPort() const {
    bool ok = false;
    // Skips the three letters of "COM", so "COM12" gives 12. An empty list has an empty text, on
    // which toInt fails, and the answer is 0.
    int n = portsComboBox_->currentText().mid(3).toInt(&ok);
    return ok ? n : 0;
}

void InstallComSelectForm() {
    TZidiCustomComPort::SetPortChooser([] {
        TComSelectForm form;
        // Cancel answers 0, the same as having no port to choose.
        return form.exec() == QDialog::Accepted ? form.ChosenPort() : 0;
    });
}
