// What follows a dial from the phonebook window or an automation client, and
// a client's hang-up.

#include "app/main_form.h"

#include <algorithm>

#include <QWidget>

void TMainform::AfterSessionDial() {
    Buttonbar->setEnabled(true);
    if (Macpanel) Macpanel->setEnabled(true);
    // The key map made again and linked to the terminal, which must never keep the old one.
    SetKeyEmulator();
    Termemu.SetEmulatorType(static_cast<TEmulatorType>(std::clamp(SessionEmulatorType(CurrentSession), 0, 5)));
}

void TMainform::HangUpKeepingProgram() {
    // The hang-up a client asks for never ends the program, whatever
    // "Exitondis" says; the setting itself stays as the user left it.
    KeepRunningOnDisconnect = true;
    Hangup1Click();
}
