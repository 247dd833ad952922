/*
 * Shows a TComportParams record as a form and reads it back. The constructor copies the given
 * values into widgets, and Values() collects the widgets into a fresh record, so the caller's
 * record is not changed by editing. Radio choices travel as list positions: Choices gives each
 * button its position as id, and Chosen turns the checked id back into that number.
 */
#include "app/comport_params_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/phone_record.h"
#include "platform/qt/ui_text.h"

namespace {

// The order of `items` is the stored encoding, because a button's id is its list position: "7" in
// the data-bits list is id 1. Inserting an item before others would change what existing records
// mean. Buttons fill the box row by row; with 5 columns, item 7 lands in row 1, column 2.
QButtonGroup* Choices(QWidget* owner, QLayout* into, const QString& title, const QStringList& items, int chosen,
                      int columns) {
    auto* box = new QGroupBox(title, owner);
    auto* grid = new QGridLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], box);
        group->addButton(button, i);
        grid->addWidget(button, i / columns, i % columns);
    }
    // A value outside the list has no button, so the group then starts with nothing checked.
    if (QAbstractButton* b = group->button(chosen)) b->setChecked(true);
    into->addWidget(box);
    return group;
}

// checkedId() is -1 while no button is checked; the clamp makes that 0, so an out-of-range value
// given to the dialog is read back as the first item.
int Chosen(const QButtonGroup* group) { return std::max(group->checkedId(), 0); }

}  // namespace

TComportParamsDialog::TComportParamsDialog(const TComportParams& v, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Comport parameters");
    setObjectName("ComportParams");
    auto* column = new QVBoxLayout(this);
    QStringList bauds;
    for (int rate : kBaudRates) bauds << QString::number(rate);
    BaudGroup = Choices(this, column, "Baud rate", bauds, v.Baud, 5);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    ParityGroup = Choices(this, row, "Parity", {"None", "Odd", "Even", "Mark", "Space"}, v.Parity, 1);
    DataGroup = Choices(this, row, "Data bits", {"8", "7", "6", "5"}, v.DataBits, 1);
    StopGroup = Choices(this, row, "Stop bits", {"1", "2"}, v.StopBits, 1);
    // Check boxes without a button group, since the four flags are independent: hardware and
    // software flow control can be on together.
    auto* flow = new QGroupBox("Flow control", this);
    auto* flowGrid = new QGridLayout(flow);
    DtrDsrBox = new QCheckBox("DTR/DSR", flow);
    RtsCtsBox = new QCheckBox("RTS/CTS", flow);
    TransmitBox = new QCheckBox("Software Transmit", flow);
    ReceiveBox = new QCheckBox("Software Recieve", flow);
    flowGrid->addWidget(DtrDsrBox, 0, 0);
    flowGrid->addWidget(RtsCtsBox, 0, 1);
    flowGrid->addWidget(TransmitBox, 1, 0);
    flowGrid->addWidget(ReceiveBox, 1, 1);
    DtrDsrBox->setChecked(v.DtrDsr);
    RtsCtsBox->setChecked(v.RtsCts);
    TransmitBox->setChecked(v.SoftwareTransmit);
    ReceiveBox->setChecked(v.SoftwareReceive);
    column->addWidget(flow);
    auto* form = new QFormLayout;
    XonEdit = new QLineEdit(UiText(v.Xon), this);
    XoffEdit = new QLineEdit(UiText(v.Xoff), this);
    InitEdit = new QLineEdit(UiText(v.Init), this);
    form->addRow("XON", XonEdit);
    form->addRow("XOFF", XoffEdit);
    form->addRow("Init", InitEdit);
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Accept and reject only close the dialog with a result code. The caller has to test that
    // code, because Values() returns the edited state after Cancel too.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

TComportParams TComportParamsDialog::Values() const {
    TComportParams v;
    v.Baud = Chosen(BaudGroup);
    v.DataBits = Chosen(DataGroup);
    v.StopBits = Chosen(StopGroup);
    v.Parity = Chosen(ParityGroup);
    v.DtrDsr = DtrDsrBox->isChecked();
    v.RtsCts = RtsCtsBox->isChecked();
    v.SoftwareTransmit = TransmitBox->isChecked();
    v.SoftwareReceive = ReceiveBox->isChecked();
    v.Xon = UiBytes(XonEdit->text());
    v.Xoff = UiBytes(XoffEdit->text());
    v.Init = UiBytes(InitEdit->text());
    return v;
}
