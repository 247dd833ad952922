// The main window's side of the automation object: the steps it takes after
// a session is dialled for a client, and the client's hang-up.

#include "app/main_form.h"

#include <algorithm>

#include <QWidget>

void TMainform::AfterSessionDial() {
    if (Macpanel) Macpanel->setEnabled(true);
    KeyEmu.SetEnabled(true);
    if (!Settings.KeyEmu.empty()) KeyEmu.SetEmulatorType(Settings.KeyEmu);
    Termemu.SetEmulatorType(static_cast<TEmulatorType>(std::clamp(Settings.TermEmu, 0, 5)));
}

void TMainform::HangUpKeepingProgram() {
    // The hang-up a client asks for never ends the program, whatever
    // "Exitondis" says; the setting itself stays as the user left it.
    KeepRunningOnDisconnect = true;
    HangUp();
}
