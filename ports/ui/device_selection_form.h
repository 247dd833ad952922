#pragma once
// "Device Selection": the choice of a telephony line or a serial port
// ("Direct to COM" and its number) for a call or a session.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QPushButton;

class TDeviceSelectionForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTapiLine = 1;
    static constexpr int kDirectPort = 3;

    explicit TDeviceSelectionForm(QWidget* parent = nullptr);

    bool ShowTapiDevices = true;
    bool ShowPorts = true;
    // The chosen entry, its kind (kTapiLine or kDirectPort) and the port's
    // number (0 for a line); read after OK, and given beforehand to preselect.
    std::string DeviceName;
    int ConnectionKind = 0;
    int ComNumber = 0;
    // The telephony lines' names; the provider's lines when not set.
    std::function<std::vector<std::string>()> ListLines;

    // Enumerates the lines and the present ports once (the first showing does
    // it); errors of the telephony provider raise.
    void FillEntries();
    const std::vector<std::string>& Entries() const { return entries_; }

    QComboBox* dsfComboBox;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillList();

    std::vector<std::string> entries_;
    bool filled_ = false;
};

// The entry of a serial port ("Direct to COM" + n).
std::string DirectPortEntry(int comNumber);

// Makes the dialog the one the telephony device shows when it needs a line.
void InstallDeviceSelectionForm();
