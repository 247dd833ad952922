// Plain stand-ins for windows that later work builds (the phonebook window and
// the port choice), and the host look-up window the roads use, so the
// connection roads can run and be tested before them.
#include "app/main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/look_form.h"
#include "app/message_box.h"
#include "ports/serial/com_map.h"

namespace {

constexpr int kDialResult = 10;
constexpr int kCancelResult = 2;
constexpr int kListedPorts = 16;

QString Q(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The sessions of the phonebook, several may be chosen; 10 to dial them, 2 to cancel.
int PhoneBookStandIn(QWidget* parent, TZidiCustomIniDBase& phonebook, std::vector<std::string>& queue) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Phone Book");
    auto* column = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    try {
        for (const std::string& name : phonebook.GetIndex()) list->addItem(Q(name));
    } catch (const std::exception& e) {
        ShowMessageBox(parent, QMessageBox::Warning, Q(e.what()));
        return kCancelResult;
    }
    column->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    buttons->addButton("&Dial", QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return kCancelResult;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected()) queue.push_back(list->item(row)->text().toLocal8Bit().toStdString());
    return kDialResult;
}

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
    ShowPhoneBookWindow = [this](std::vector<std::string>& queue) { return PhoneBookStandIn(this, PDB, queue); };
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

void TMainform::StartScr() {
    if (CurrentScript.empty()) return;
    DisplayTerm("Script " + CurrentScript + " found; running scripts is not available yet.");
}
