#pragma once
// "Select Port": asks for a serial port when a port has none configured.

#include <QDialog>

class QComboBox;
class QPushButton;

class TComSelectForm : public QDialog {
    Q_OBJECT
public:
    explicit TComSelectForm(QWidget* parent = nullptr);

    // The chosen COM number; 0 when the list is empty.
    int ChosenPort() const;
    QComboBox* PortsComboBox() const { return portsComboBox_; }
    QPushButton* OkButton() const { return okButton_; }

private:
    QComboBox* portsComboBox_;
    QPushButton* okButton_;
};

// Makes the dialog the chooser that ports ask when no COM number is set.
void InstallComSelectForm();
