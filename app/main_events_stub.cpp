// Minimal port-event members the connection roads call, until the port events,
// transfers and sounds land in their own file (this file then goes).
#include "app/main_form.h"

#include <filesystem>

#include <QTimer>

void TMainform::Postopen() {
    Log1.WriteLine("Entering Post open");
    SetKeyEmulator();
    Slights.SetMonitoring(true);
    Log1.WriteLine("Monitoring lights on");
    DisplayCom();
}

void TMainform::SetKeyEmulator() {
    KeyEmu.SetEnabled(true);
    KeyEmu.SetEmulatorType(Settings.KeyEmu);
    Terminal.SetKeyBoardEmu(&KeyEmu);
}

void TMainform::EnableZmodemAutoStart() {
    if (Connection.ZmodemTrigger != 0 || !Comport.Open()) return;
    Log1.WriteLine("Auto zmodem trigger enabled");
    Connection.ZmodemTrigger = Comport.AddDataTrigger("rz\r", false);
}

namespace {
void PlayFile(TKitWaveComp& wave, const std::string& fileName) {
    if (fileName.empty() || !std::filesystem::is_regular_file(fileName)) return;
    try {
        wave.LoadFromFile(fileName);
        wave.Play();
    } catch (const std::exception&) {
        // No sound device, or a file that is no sound: the session goes on silently.
    }
}
}  // namespace

void TMainform::ConnectSound() {
    if (Settings.UseOnConnectWav) PlayFile(Wave1, Settings.OnConnectWav);
}

void TMainform::DisconnectSound() {
    if (Settings.UseOnDisConnectWav) PlayFile(Wave1, Settings.OnDisConnectWav);
}
