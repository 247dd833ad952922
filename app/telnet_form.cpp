/*
 * Builds a check box and three edits and copies them from and to the program's settings. Load
 * fills the controls and Store writes them back; in between the edits live in the controls alone,
 * so a dialog dropped without Store leaves the settings as they were. The port is plain text both
 * ways and is not checked to be a number here.
 */
#include "app/telnet_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/program_settings.h"
#include "kit/saving_controls.h"
#include "platform/qt/ui_text.h"

TTelnetfrm::TTelnetfrm(QWidget* parent) : TAppDialog(parent, "Telnet firewall properties", 0, 0) {
    setObjectName("Telnetfrm");
    UseFirewall = new TOrvCheckBox(this);
    UseFirewall->setObjectName("UseFirewall");
    UseFirewall->setText("Use firewall");
    // The program's settings hold the value, not the control's own store.
    UseFirewall->AutoLoad = UseFirewall->AutoSave = false;
    Host = new QLineEdit(this);
    Host->setObjectName("Host");
    Port = new QLineEdit(this);
    Port->setObjectName("Port");
    Prompt = new QLineEdit(this);
    Prompt->setObjectName("Prompt");
    auto* form = new QFormLayout;
    form->addRow(UseFirewall);
    form->addRow("Firewall host", Host);
    form->addRow("Firewall port", Port);
    form->addRow("Firewall prompt", Prompt);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow(false, true, true));
    // Comes after the layout is filled, since the height is taken from its size hint.
    resize(340, sizeHint().height());
}

void TTelnetfrm::Load(const ProgramSettings& settings) {
    UseFirewall->setChecked(settings.TELNETUSEFIREWALL);
    Host->setText(UiText(settings.TelnetFirewallHost));
    Port->setText(UiText(settings.TelnetFirewallPort));
    Prompt->setText(UiText(settings.TelnetFirewallPrompt));
}

// Writes the host, port and prompt even when the switch is off, so they are kept for the next time
// it is turned on.
void TTelnetfrm::Store(ProgramSettings& settings) const {
    settings.TELNETUSEFIREWALL = UseFirewall->isChecked();
    settings.TelnetFirewallHost = UiBytes(Host->text());
    settings.TelnetFirewallPort = UiBytes(Port->text());
    settings.TelnetFirewallPrompt = UiBytes(Prompt->text());
}
