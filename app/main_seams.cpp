// The windows the roads open, as replaceable members that tests answer: the
// phonebook window, the port choice (a plain stand-in) and the host look-up.
#include "app/main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/look_form.h"
#include "app/phone_form.h"
#include "app/message_box.h"
#include "ports/serial/com_map.h"

namespace {

constexpr int kListedPorts = 16;

QString Q(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// Serial or TCP/IP, a COM port, an address and a port.
bool SelectComportStandIn(QWidget* parent, TMainform::ComportChoice& choice) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Select comport");
    auto* form = new QFormLayout(&dialog);
    auto* serial = new QRadioButton("Serial", &dialog);
    auto* tcp = new QRadioButton("TCPIP", &dialog);
    (choice.Serial ? serial : tcp)->setChecked(true);
    form->addRow(serial, tcp);
    auto* ports = new QComboBox(&dialog);
    for (int n = 1; n <= kListedPorts; ++n) ports->addItem(QString("COM%1").arg(n, 2, 10, QChar('0')), n);
    ports->setCurrentIndex(std::max(ports->findData(choice.ComNumber), 0));
    form->addRow("Port", ports);
    auto* ip = new QLineEdit(Q(choice.Ip), &dialog);
    auto* port = new QLineEdit(Q(choice.Port), &dialog);
    form->addRow("IP", ip);
    form->addRow("Port #", port);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    choice.Serial = serial->isChecked();
    choice.ComNumber = ports->currentData().toInt();
    choice.Ip = ip->text().toStdString();
    choice.Port = port->text().toStdString();
    return true;
}

}  // namespace

void TMainform::InstallStandIns() {
    ShowPhoneBookWindow = [this](std::vector<std::string>& queue) {
        DialQueue.clear();
        TPhone phone(*this, this);
        const int result = RunModal(&phone);
        queue = DialQueue;
        return result;
    };
    SelectComport = [this](ComportChoice& choice) { return SelectComportStandIn(this, choice); };
    LookupWindow = [this](const std::string& host) {
        if (!Lookform) Lookform = new TLookform(this);
        Lookform->HostName = host;
        const int result = RunModal(Lookform);
        lookupProblem_ = Lookform->Problem();
        Comport.SetWsAddress(Lookform->Address());
        return result != kLookupCancelled;
    };
}

