// Stand-ins for members of the connection roads and the port events that the
// macros, keys and phonebook call, until those land.

#include "app/main_form.h"
#include "app/message_box.h"

void TMainform::SetKeyEmulator() {
    KeyEmu.SetEnabled(false);
    KeyEmu.SetEnabled(true);
    KeyEmu.SetProcessExtended(false);
    KeyEmu.SetProcessAllKeys(false);
    Log1.WriteLine("Setting keyboard emulator");
    KeyEmu.SetProcessExtended(Settings.Extended);
    Log1.WriteLine(std::string("Extended keys: ") + (Settings.Extended ? "True" : "False"));
    KeyEmu.SetProcessAllKeys(Settings.AllKeys);
    std::string name = SessionKeyMap(CurrentSession);
    if (name.empty()) name = "ANSI";
    KeyEmu.SetEmulatorType(name);
    Log1.WriteLine("EmulatorType=" + name);
}

bool TMainform::TransferRunning() { return false; }

void TMainform::CancelTransfer() {}

bool TMainform::ZmodemTriggerArmed() { return false; }

void TMainform::RemoveZmodemTrigger() {}

void TMainform::EnableZmodemAutoStart() {}

bool TMainform::EditLineSettings(PhoneRecord&) {
    ShowMessageBox(this, QMessageBox::Information, "Comport parameters is not available yet.");
    return false;
}
