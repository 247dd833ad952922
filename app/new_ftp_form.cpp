/*
 * Builds the form for one FTP entry and moves its values between the boxes and a PhoneRecord.
 * LoadFields fills the boxes, and StoreFields copies them back once a caller has accepted the
 * result. The buttons only close the dialog with a code, so a cancelled form leaves the record as
 * it was.
 */
#include "app/new_ftp_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/phone_record.h"
#include "app/main_form.h"
#include "app/session_icon.h"
#include "app/window_helpers.h"
#include "platform/qt/ui_text.h"

Tnewftp::Tnewftp(TMainform& main, QWidget* parent) : QDialog(parent) {
    setObjectName("newftp");
    setWindowTitle("New FTP Connection");
    // The preset text goes in before the limit is set; setMaxLength then cuts whatever is too
    // long.
    auto line = [this](int width, const QString& text = {}) {
        auto* edit = new QLineEdit(text, this);
        edit->setMaxLength(width);
        return edit;
    };
    NameEdit = line(20);
    HostEdit = line(30);
    PortEdit = line(5, "21");
    LoginEdit = line(30, "anonymous");
    PassEdit = line(20, UiText(main.Settings.FTP_ANONPASS));
    PassiveBox = new QCheckBox("Passive mode", this);
    Icon = new TSessionIcon(main, this);
    OkBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);
    auto* form = new QFormLayout;
    form->addRow("Name", NameEdit);
    form->addRow("Host", HostEdit);
    form->addRow("Port", PortEdit);
    form->addRow("Login", LoginEdit);
    form->addRow("Password", PassEdit);
    form->addRow("", PassiveBox);
    form->addRow("Icon", Icon);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(ButtonsAtRight({OkBtn, CancelBtn}));
    OkBtn->setDefault(true);
    // Callers take 1 as OK and every other result as a cancel, including the 0 that Escape gives.
    connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
}

void Tnewftp::LoadFields(const PhoneRecord& record) {
    NameEdit->setText(UiText(record["Name"]));
    HostEdit->setText(UiText(record["fHost"]));
    PortEdit->setText(UiText(record["fPort"]));
    LoginEdit->setText(UiText(record["fName"]));
    PassEdit->setText(UiText(record["fPass"]));
    PassiveBox->setChecked(record["fPassive"] == "1");
    Icon->Load(record["Image"], record["iconname"]);
}

// The limits match those of the boxes but count bytes, where setMaxLength counts characters.
void Tnewftp::StoreFields(PhoneRecord& record) const {
    record["fHost"] = UiBytes(HostEdit->text()).substr(0, 30);
    record["fPort"] = UiBytes(PortEdit->text()).substr(0, 5);
    record["fName"] = UiBytes(LoginEdit->text()).substr(0, 30);
    record["fPass"] = UiBytes(PassEdit->text()).substr(0, 20);
    record["Image"] = std::to_string(Icon->Index);
    record["iconname"] = Icon->File;
}

// Runs again when the form is reopened after a refused name.
void Tnewftp::showEvent(QShowEvent* event) {
    Icon->ShowIcon();
    QDialog::showEvent(event);
}
