#pragma once
// "Session properties": the fields of a serial or Winsock session, its device
// (a telephony line or "Direct to COM" n) and line settings, its script and icon.
// It works on the session record it is given; the phonebook window loads the
// record's fields into it and takes them back after OK.

#include <string>

#include <QDialog>

#include "app/core/phone_record.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TMainform;

struct TProtOptionValues;

// A session's protocol option fields as the protocol options dialog edits them,
// and back (check boxes "1"/"0", list indexes, numbers as text of 5 characters).
TProtOptionValues SessionProtocolOptions(const PhoneRecord& session);
void StoreSessionProtocolOptions(const TProtOptionValues& values, PhoneRecord& session);

class TPhoneNum : public QDialog {
    Q_OBJECT
public:
    // Fills the device box (or, with the port open, warns and locks it).
    TPhoneNum(TMainform& main, PhoneRecord& session, QWidget* parent = nullptr);

    // The record's fields into the boxes, and back (not the name and number,
    // which the caller reads from NameEdit and PhoneEdit).
    void LoadFields();
    void StoreFields();
    // The boxes of a new session.
    void LoadNewSession();

    QLineEdit *NameEdit, *PhoneEdit, *ScriptEdit, *WipEdit, *WPortEdit, *LastEdit;
    QRadioButton *SerialBtn, *TcpBtn, *ClientBtn, *ServerBtn;
    QComboBox *PortComboBox, *ProtocolBox;
    QButtonGroup *TermGroup, *KeyGroup;
    QCheckBox* AACheck;
    class TSessionIcon* Icon;
    QPushButton *ConfigBtn, *OptionsBtn, *FindBtn, *NewScriptBtn, *EditScriptBtn, *OkBtn, *CancelBtn;

    void ChooseDevice(const std::string& entry);
    void ConfigureDevice();
    // The protocol options dialog on the session's option fields.
    void FileTransferOptions();
    void FindScript();
    void NewScript();
    void EditScript();
    void OkClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void FillDevices();
    QWidget* NextField(QWidget* from) const;

    TMainform& main_;
    PhoneRecord& session_;
};
