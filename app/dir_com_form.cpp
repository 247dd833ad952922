/*
 * Builds the dialog that offers the direct ports found among the given devices, beside a choice of
 * serial line or TCP/IP address. The port items are worked out once, in the constructor, so a
 * later change of the device list does not reach an open dialog. The two radio buttons write
 * straight into the caller's settings, and the other fields are left for the caller to fill and
 * read.
 */
#include "app/dir_com_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/program_settings.h"
#include "app/core/terminal_presets.h"
#include "platform/qt/ui_text.h"

namespace {
QStringList Items(const std::vector<std::string>& devices) {
    QStringList items;
    for (const std::string& item : DirectPortItems(devices)) items << UiText(item);
    return items;
}
}  // namespace

TDirComForm::TDirComForm(QWidget* parent, const std::vector<std::string>& devices, ProgramSettings& settings)
    : TAppDialog(parent, "Select comport", 0, 0) {
    const QStringList items = Items(devices);
    // Up to 8 ports stand in one column; from the ninth on they are split over two.
    Box = new TRadioGroup("Com port", items, items.size() > 8 ? 2 : 1, this);
    Box->setObjectName("Box");
    ComRad = new QRadioButton("&Serial", this);
    ComRad->setObjectName("ComRad");
    TCPIPRad = new QRadioButton("&TCPIP", this);
    TCPIPRad->setObjectName("TCPIPRad");
    IP = new QLineEdit(this);
    IP->setObjectName("IP");
    Port = new QLineEdit(this);
    Port->setObjectName("Port");
    // clicked comes from the user and not from setChecked, so presetting a button leaves the
    // setting alone. The settings are held by reference and must outlive the dialog.
    connect(ComRad, &QRadioButton::clicked, this, [&settings] { settings.DefaultQType = 2; });
    connect(TCPIPRad, &QRadioButton::clicked, this, [&settings] { settings.DefaultQType = 3; });

    auto* kind = new QHBoxLayout;
    kind->addWidget(ComRad);
    kind->addWidget(TCPIPRad);
    auto* address = new QFormLayout;
    address->addRow("IP Address", IP);
    address->addRow("Port", Port);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Box);
    layout->addLayout(kind);
    layout->addLayout(address);
    layout->addLayout(ButtonRow(false, true, true));
}
