// The main window's key emulation: the keyboard emulator made again for the
// session's emulation and linked to the terminal, so keys reach the line.

#include "app/main_form.h"

// A dialled session keys as its record says; any other line as the setting says.
std::string TMainform::KeyEmulation() {
    if (Connection.Mode >= 1 && Connection.Mode <= 4 && !CurrentSessionName.empty()) return SessionKeyMap(CurrentSession);
    return Settings.KeyEmu;
}

void TMainform::SetKeyEmulator() {
    // The terminal holds the emulator's key map: it lets go before the map is made again.
    Terminal.SetKeyBoardEmu(nullptr);
    try {
        KeyEmu.SetEnabled(false);
        KeyEmu.SetEnabled(true);
        KeyEmu.SetProcessExtended(false);
        KeyEmu.SetProcessAllKeys(false);
        Log1.WriteLine("Setting keyboard emulator");
        KeyEmu.SetProcessExtended(Settings.Extended);
        Log1.WriteLine(std::string("Extended keys: ") + (Settings.Extended ? "True" : "False"));
        KeyEmu.SetProcessAllKeys(Settings.AllKeys);
        std::string name = KeyEmulation();
        if (name.empty()) name = "ANSI";
        KeyEmu.SetEmulatorType(name);
        Log1.WriteLine("EmulatorType=" + name);
    } catch (const std::exception& e) {
        // A key map that cannot be read leaves the keys unmapped; the terminal still
        // types, and says why in its own page rather than in a box at every connect.
        Log1.WriteLine(std::string("Keyboard emulator: ") + e.what());
        DisplayTerm("Key map " + KeyEmu.MapFileName() + ": " + e.what() + "; keys are sent unmapped.");
    }
    Terminal.SetKeyBoardEmu(&KeyEmu);
}
