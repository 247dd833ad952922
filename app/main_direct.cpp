// The direct-connect road: a serial port or a TCP host chosen on the spot,
// with its line settings kept in the program's settings.
#include "app/main_form.h"

#include <cmath>

#include "app/comport_params_dialog.h"
#include "app/message_box.h"
#include "app/window_helpers.h"
#include "platform/clock.h"
#include "platform/qt/ui_text.h"

using namespace platform;

namespace {

constexpr int kSerialLayer = 2;
constexpr int kTcpLayer = 3;


// An empty initialisation string is stored as a lone "`".
std::string StoredInit(const std::string& init) { return init.empty() ? "`" : init; }
// Turns the lone "`" back into an empty string, which DirectBtnClick takes as "send no
// initialisation".
std::string ReadInit(const std::string& stored) { return stored == "`" ? std::string() : stored; }

// Reads a decimal character code that must fit one byte: "17" gives 17, while "300", "-1" or text
// that does not parse gives the fallback.
int CodeOr(const std::string& text, int fallback) {
    int value = fallback;
    return PCharToInt(text, value) && value >= 0 && value <= 255 ? value : fallback;
}

}  // namespace

// Any early return leaves the rest undone, so Connection.Online becomes true only at the very end,
// after the port has opened and the terminal is set up.
void TMainform::DirectBtnClick() {
    Log1.WriteLine("Direct connect");
    if (Connection.Online && Comport.DeviceLayer() == dlWinsock) {
        if (ShowMessageBox(this, QMessageBox::Question, "You are online. Disconnect?",
                           QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return;
        StopLogging();
        Comport.SetOpen(false);
        Log1.WriteLine("Hard closing port");
        Connection.Online = false;
        Terminal.SetActive(false);
    }
    // A serial port that is already open skips the port choice and goes on to its line settings;
    // the TCP road asks for its host every time.
    if ((!Comport.Open() || Settings.DefaultQType == kTcpLayer) && !ChooseDirectPort()) return;
    if (Settings.DefaultQType == kSerialLayer && !ChooseDirectLine()) return;
    const TDeviceLayer layer = Settings.DefaultQType == kTcpLayer ? dlWinsock : dlWin32;
    if (Comport.DeviceLayer() != layer && Comport.Open()) {
        if (ShowMessageBox(this, QMessageBox::Question,
                           "You are about to switch device layers with an open connection. Continue?",
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        Terminal.SetActive(true);
        Slights.SetMonitoring(false);
        StopLogging();
        Comport.SetOpen(false);
        Connection.Online = false;
    }
    // By now the port is either closed or already on this layer, so the layer never changes under
    // an open port.
    Comport.SetDeviceLayer(layer);
    Log1.WriteLine("DeviceLayer=" + std::to_string(Settings.DefaultQType));
    Connection.Mode = layer == dlWinsock ? cmDirect : cmDialOut;
    Connection.TapiInUse = false;
    if (layer == dlWinsock) {
        if (Comport.WsAddress() == "0.0.0.0" || Comport.WsAddress().empty()) {
            // A host that did not resolve would reach this machine instead.
            Connection.Mode = cmNone;
            return Showcant(lookupProblem_);
        }
        DisplayTerm("\r\nAttempting connect");
    }
    Comport.SetWsMode(wsClient);
    Log1.WriteLine("Opening connection");
    Connection.PendingHangup = false;
    try {
        // A serial port left open above is kept as it is; opening can throw, and the handler then
        // resets the mode so that no half-made connection remains.
        if (!Comport.Open()) Comport.SetOpen(true);
    } catch (const std::exception& e) {
        Log1.WriteLine("Exception Failed connect");
        Log1.WriteLine(e.what());
        Connection.Mode = cmNone;
        ShowMessageBox(this, QMessageBox::Warning, "Error opening port");
        return;
    }
    StartLogging();
    StartOnlineClock();
    if (layer != dlWinsock) Slights.SetMonitoring(true);
    KeyEmu.SetEnabled(true);
    KeyEmu.SetEmulatorType(Settings.KeyEmu);
    Terminal.SetActive(true);
    SetKeyEmulator();
    if (Settings.AutoZmodem) EnableZmodemAutoStart();
    Terminal.SetBPlusDetect(true);
    if (layer != dlWinsock) {
        // A direct cable may carry no carrier signal, so its absence must not abort a transfer.
        // The former setting is kept in Connection.SavedAbortNoCarrier.
        Connection.SavedAbortNoCarrier = Protocol.AbortNoCarrier();
        Protocol.SetAbortNoCarrier(false);
        Connection.Mode = cmDirect;
        // Started before the initialisation is armed, because SendModemCommand goes through the
        // modem engine when it runs and otherwise falls back to writing plain text to the line.
        Modem.SetStarted(true);
        const std::string number = std::to_string(Comport.ComNumber());
        Terminal.WriteString("\r\n\r\nConnected to Comport " + number);
        Terminal.FlushDisplay();
        SetStatusText(1, UiText("Direct connected to Com " + number));
        DisplayCom();
        const std::string init = ReadInit(Store.ReadString("", "DInit", "ATZ"));
        if (!init.empty()) {
            // The lights stay off until the timer armed next fires: ComportTriggerTimer sends the
            // text with "^m" added, then turns monitoring on again.
            Shutofflights();
            ArmDelayedInit(init);
        }
    }
    Connection.Online = true;
}

bool TMainform::ChooseDirectPort() {
    ComportChoice choice;
    choice.Serial = Settings.DefaultQType == kSerialLayer;
    choice.Ip = Store.ReadString("", "DefIP", "127.0.0.1");
    choice.Port = Store.ReadString("", "DefPort", "23");
    PCharToInt(Store.ReadString("", "DefCom", "0"), choice.ComNumber);
    if (!SelectComport(choice)) return false;
    // Reached only once the choice is accepted, so cancelling leaves an open port alone. A failed
    // lookup further down returns with the port closed and the new road set, but with the host,
    // port and COM number unsaved.
    StopLogging();
    Comport.SetOpen(false);
    Settings.DefaultQType = choice.Serial ? kSerialLayer : kTcpLayer;
    if (!choice.Serial) {
        Comport.SetWsAddress("0");
        const bool name = !choice.Ip.empty() && choice.Ip[0] >= 'A' && choice.Ip[0] <= 'z';
        if (!name)
            Comport.SetWsAddress(choice.Ip.empty() ? "0.0.0.0" : choice.Ip);
        else if (!LookupWindow(choice.Ip))
            return false;
        Comport.SetWsPort(choice.Port);
        Log1.WriteLine("IP=" + Comport.WsAddress());
        Log1.WriteLine("Port=" + choice.Port);
    }
    Store.WriteString("", "DefIP", choice.Ip);
    Store.WriteString("", "DefPort", choice.Port);
    Store.WriteString("", "DefCom", std::to_string(choice.ComNumber));
    Comport.SetComNumber(choice.ComNumber);
    return true;
}

bool TMainform::ChooseDirectLine() {
    TComportParams v;
    // The stored numbers are list positions, not line values; clamping keeps a damaged setting
    // from indexing outside the choices.
    v.Baud = std::clamp(Store.ReadInteger("", "DBaud", 7), 0, 9);
    v.DataBits = std::clamp(Store.ReadInteger("", "DDBits", 0), 0, 3);
    v.StopBits = std::clamp(Store.ReadInteger("", "DSbits", 0), 0, 1);
    v.Parity = std::clamp(Store.ReadInteger("", "DParity", 0), 0, 4);
    v.DtrDsr = Store.ReadBoolean("", "DDtr", false);
    v.RtsCts = Store.ReadBoolean("", "DRts", true);
    v.SoftwareTransmit = Store.ReadBoolean("", "DSwt", false);
    v.SoftwareReceive = Store.ReadBoolean("", "DSwr", false);
    v.Xon = Store.ReadString("", "DXon", "17");
    v.Xoff = Store.ReadString("", "DXoff", "19");
    v.Init = ReadInit(Store.ReadString("", "DInit", "ATZ"));
    TComportParamsDialog dialog(v, this);
    // Cancel returns before anything is stored or applied to the port.
    if (dialog.exec() != QDialog::Accepted) return false;
    v = dialog.Values();
    Store.WriteInteger("", "DBaud", v.Baud);
    Store.WriteInteger("", "DDBits", v.DataBits);
    Store.WriteInteger("", "DSbits", v.StopBits);
    Store.WriteInteger("", "DParity", v.Parity);
    Store.WriteBoolean("", "DDtr", v.DtrDsr);
    Store.WriteBoolean("", "DRts", v.RtsCts);
    Store.WriteBoolean("", "DSwt", v.SoftwareTransmit);
    Store.WriteBoolean("", "DSwr", v.SoftwareReceive);
    Store.WriteString("", "DXon", v.Xon);
    Store.WriteString("", "DXoff", v.Xoff);
    Store.WriteString("", "DInit", StoredInit(v.Init));
    Comport.SetBaud(kBaudRates[v.Baud]);
    Comport.SetParity(static_cast<TParity>(v.Parity));
    // Data bits count down from 8, so position 0 means 8 and position 3 means 5; stop bits count
    // up from 1.
    Comport.SetDataBits(8 - v.DataBits);
    Comport.SetStopBits(v.StopBits + 1);
    // Flow control stops the sender at 90% of the input buffer and resumes at 10%; the wide gap
    // avoids rapid switching. For a 4096-byte buffer the marks are 3686 and 410.
    const int full = static_cast<int>(std::lround(Comport.InSize() * 0.9));
    Comport.SetBufferFull(full);
    Comport.SetBufferResume(static_cast<int>(std::lround(Comport.InSize() * 0.1)));
    THWFlowOptionSet hardware = 0;
    if (v.DtrDsr) hardware |= hwfUseDTR | hwfRequireDSR;
    if (v.RtsCts) hardware |= hwfUseRTS | hwfRequireCTS;
    Comport.SetHWFlowOptions(hardware);
    SetSoftwareFlow(v.SoftwareTransmit, v.SoftwareReceive, "SFC=BOTH");
    // An unusable entry falls back to 19 here and 17 below, though the settings and the log keep
    // the text as typed.
    Comport.SetXOffChar(static_cast<char>(CodeOr(v.Xoff, 19)));
    Comport.SetXOnChar(static_cast<char>(CodeOr(v.Xon, 17)));
    Log1.WriteLine("Baud=" + std::to_string(kBaudRates[v.Baud]));
    Log1.WriteLine("Parity=" + std::to_string(v.Parity));
    Log1.WriteLine("Databits=" + std::to_string(8 - v.DataBits));
    Log1.WriteLine("Stopbits=" + std::to_string(v.StopBits + 1));
    if (v.DtrDsr) Log1.WriteLine("DTR/DSR");
    if (v.RtsCts) Log1.WriteLine("RTS/CTS");
    Log1.WriteLine("Xoff=" + v.Xoff);
    Log1.WriteLine("Xon=" + v.Xon);
    Log1.WriteLine("Init=" + v.Init);
    return true;
}
