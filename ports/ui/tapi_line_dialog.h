#pragma once
// "Modem Line": edits one telephony line of the provider (its name, port,
// modem strings and how a call is hung up). The provider shows it through the
// host's editor for lineConfigDialog.

#include <QDialog>

#include "platform/tapi/tapi_api.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TTapiLineDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTapiLineDialog(const TapiLineSettings& settings, QWidget* parent = nullptr);

    // The values shown, as the provider takes them back.
    TapiLineSettings Settings() const;

    QLineEdit* NameEdit() const { return name_; }
    QSpinBox* ComSpin() const { return com_; }
    QLineEdit* InitEdit() const { return init_; }
    QComboBox* DialPrefixCombo() const { return prefix_; }
    QLineEdit* CallerIdEdit() const { return callerId_; }
    QButtonGroup* HangUpGroup() const { return hangUp_; }
    QPushButton* OkButton() const { return ok_; }

private:
    void UpdateOk();

    QLineEdit* name_;
    QSpinBox* com_;
    QLineEdit* init_;
    QComboBox* prefix_;
    QLineEdit* callerId_;
    QButtonGroup* hangUp_;
    QPushButton* ok_;
};

// Shows the dialog over `owner` (a QWidget, or null); true when the user
// accepted, `settings` then holding the new values.
bool EditTapiLine(void* owner, TapiLineSettings& settings);
// Makes the dialog the editor the telephony provider shows for lineConfigDialog.
void InstallTapiLineDialog();
