#pragma once
// "Telnet firewall properties": whether telnet connections go through a
// firewall, and its host, port and prompt. Loads from and, on OK, stores into
// the program's settings (written when the program closes).

#include "app/app_dialog.h"

class QLineEdit;
class TOrvCheckBox;
struct ProgramSettings;

class TTelnetfrm : public TAppDialog {
    Q_OBJECT
public:
    explicit TTelnetfrm(QWidget* parent = nullptr);
    TOrvCheckBox* UseFirewall;
    QLineEdit *Host, *Port, *Prompt;
    // Shows the firewall settings of `settings`.
    void Load(const ProgramSettings& settings);
    // Stores the edits into `settings` (the caller does so on OK).
    void Store(ProgramSettings& settings) const;
};
