#pragma once
// "Select comport": the direct ports ("Com" + number) and the choice between a
// serial line and TCP/IP with its address and port. Choosing Serial or TCPIP
// sets the connection-type setting at once (2 or 3); the caller presets and
// reads the rest.

#include <string>
#include <vector>

#include "app/app_dialog.h"

class QLineEdit;
class QRadioButton;
struct ProgramSettings;

class TDirComForm : public TAppDialog {
    Q_OBJECT
public:
    // `devices`: the main window's refreshed device list.
    TDirComForm(QWidget* parent, const std::vector<std::string>& devices, ProgramSettings& settings);
    TRadioGroup* Box;
    QRadioButton *ComRad, *TCPIPRad;
    QLineEdit *IP, *Port;
};
