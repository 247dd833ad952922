/*
 * Lets the user pick a transfer protocol and keeps the OK button in step with the selection. Each
 * path that changes the selection, by click or by code, ends in UpdateOk.
 */
#include "app/down_form.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TDownForm::TDownForm(QWidget* parent) : TAppDialog(parent, "File Transfer Protocol", 13, 0) {
    // The order of these captions is the numbering: an item's position plus 1 is its protocol
    // type, so new entries belong at the end.
    ProtGroup = new TRadioGroup("Protocol",
                                {"Xmodem", "Xmodem crc", "Xmodem 1K", "Xmodem 1K G", "Ymodem", "Ymodem G", "Zmodem",
                                 "Kermit", "Ascii", "Compuserve B+"},
                                2, this);
    ProtGroup->setObjectName("ProtGroup");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Choose the protocol you wish to use.", this));
    layout->addWidget(ProtGroup);
    layout->addLayout(ButtonRow(true, true, true));
    // Counting from 0, item 6 is Zmodem, which ProtocolType reports as 7.
    ProtGroup->SetItemIndex(6);
    connect(ProtGroup, &TRadioGroup::Clicked, this, &TDownForm::UpdateOk);
    UpdateOk();
    setFixedSize(sizeHint());
}

void TDownForm::SetProtocolType(int type) {
    // Type 1 selects item 0, Xmodem; type 0 passes -1, the index that stands for no selection.
    ProtGroup->SetItemIndex(type - 1);
    UpdateOk();
}

void TDownForm::UpdateOk() { OKBtn->setEnabled(ProtGroup->ItemIndex() >= 0); }
