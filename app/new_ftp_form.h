#pragma once
// "New FTP Connection": the fields of an FTP entry of the phonebook.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TMainform;
class TSessionIcon;
struct PhoneRecord;

class Tnewftp : public QDialog {
    Q_OBJECT
public:
    explicit Tnewftp(TMainform& main, QWidget* parent = nullptr);

    // The record's FTP fields into the boxes, and back (the name is read by the
    // caller; the passive box is shown, not stored).
    void LoadFields(const PhoneRecord& record);
    void StoreFields(PhoneRecord& record) const;

    QLineEdit *NameEdit, *HostEdit, *PortEdit, *LoginEdit, *PassEdit;
    QCheckBox* PassiveBox;
    TSessionIcon* Icon;
    QPushButton *OkBtn, *CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;
};
