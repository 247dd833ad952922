// The main window's port events, transfers and sounds: the carrier and
// auto-ZMODEM triggers armed once a line is open, the receive and send
// commands, the protocol's events, the online clock, the event sounds and the
// opening of a received file with the desktop's program for its type.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <QApplication>
#include <QMimeDatabase>
#include <QTimer>

#include "app/core/launch_safety.h"
#include "app/main_form.h"
#include "platform/qt/ui_text.h"
#include "ports/core/exceptions.h"
#include "app/message_box.h"
#include "app/window_helpers.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_text.h"
#include "terminal/ui/terminal_view.h"
#include "transfer/ui/protocol_display.h"
#include "transfer/ui/protocol_status.h"

namespace {

constexpr uint32_t kDcdChangeMask = 0x80;
constexpr int64_t kProtocolCompleteTicks = 18;
constexpr int64_t kDelayedInitTicks = 18;
constexpr int kHideStatusMs = 1000;
constexpr size_t kLastFieldWidth = 40;
// "rz" CR: what a sender writes to start the receiving side.
const std::string kZmodemStart = "rz\r";


int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsTransferType(TProtocolType type) { return type >= ptXmodem && type <= ptBPlus; }

bool IsBatchProtocol(TProtocolType type) {
    return type == ptYmodem || type == ptYmodemG || type == ptZmodem || type == ptKermit;
}

bool IsDirectory(const std::string& path) {
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_directory(path, ignored);
}

// The type the desktop's opener would see, with its ancestors and aliases.
std::vector<std::string> MimeTypesOf(const std::string& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(FileNameText(path));
    std::vector<std::string> names{type.name().toStdString()};
    for (const QString& parent : type.allAncestors()) names.push_back(parent.toStdString());
    for (const QString& alias : type.aliases()) names.push_back(alias.toStdString());
    return names;
}

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

void TMainform::BuildTransferComponents() {
    Protocol.SetComPort(&Comport);
    Protocol.SetProtocolType(ptZmodem);
    Protocol.SetFileMask("*.*");
    Protocol.SetBlockCheckMethod(bcmCrc32);
    Protocol.SetHandshakeWait(1092);
    Protocol.SetOverhead(20);
    Protocol.SetStatusInterval(10);
    Protocol.SetZmodemFileOption(zfoWriteClobber);
    ZidiProtocolStatus1 = std::make_unique<TZidiProtocolStatus>(this);
    ZidiProtocolStatus1->SetCaption("Protocol Status");
    Protocol.SetStatusDisplay(ZidiProtocolStatus1.get());
    ProtLog.SetHistoryName("");
    Protocol.SetProtocolLog(&ProtLog);
    Terminal.SetProtocol(&Protocol);
    Protocol.OnProtocolAccept = [this](TZidiCustomProtocol*, bool& accept, std::string& name) {
        ProtocolProtocolAccept(accept, name);
    };
    Protocol.OnProtocolNextFile = [this](TZidiCustomProtocol*, std::string& name) { ProtocolProtocolNextFile(name); };
    Protocol.OnProtocolFinish = [this](TZidiCustomProtocol*, int code) { ProtocolProtocolFinish(code); };
    Protocol.OnProtocolError = [this](TZidiCustomProtocol*, int code) { ProtocolProtocolError(code); };
    Comport.OnTriggerStatus = [this](TZidiCustomComPort*, uint32_t handle) { ComportTriggerStatus(handle); };
    Comport.OnTriggerData = [this](TZidiCustomComPort*, uint32_t handle) { ComportTriggerData(handle); };
    Comport.OnTriggerTimer = [this](TZidiCustomComPort*, uint32_t handle) { ComportTriggerTimer(handle); };
    Exe1.SetCommandLine("xdg-open");
    Exe1.SetWait(false);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { OnlineClockTick(); });
    HideTimer = new QTimer(this);
    HideTimer->setSingleShot(true);
    HideTimer->setInterval(kHideStatusMs);
    connect(HideTimer, &QTimer::timeout, this, [this] {
        if (TStandardDisplay* display = ZidiProtocolStatus1->Display(); display && !Protocol.InProgress())
            display->hide();
    });
    InstallTransferDialogs();
}

// ---------------------------------------------------------------------------
// Triggers

void TMainform::Postopen() {
    Log1.WriteLine("Entering Post open");
    if (CarrierTrigger != 0) Comport.RemoveTrigger(std::exchange(CarrierTrigger, 0));
    CarrierTrigger = Comport.AddStatusTrigger(kStatusModem);
    Comport.SetStatusTrigger(CarrierTrigger, kDcdChangeMask, true);
    Log1.WriteLine("Added DCD trigger #" + std::to_string(CarrierTrigger));
    if (Settings.AutoZmodem) EnableZmodemAutoStart();
    Terminal.SetBPlusDetect(true);
    if (!Connection.TapiInUse) {
        Log1.WriteLine("Startup script=" + CurrentScript);
        CurrentScript = CurrentSession["Script"];
        if (Connection.Mode == 2) {
            Log1.WriteLine("Answer mode, running script: " + CurrentScript);
            StartScr();
        }
    }
    SetKeyEmulator();
    Slights.SetMonitoring(true);
    Log1.WriteLine("Monitoring lights on");
    DisplayCom();
    lineCheck_->start();
}

void TMainform::EnableZmodemAutoStart() {
    if (ZmodemTrigger != 0) return;
    Log1.WriteLine("Auto zmodem trigger enabled");
    ZmodemTrigger = Comport.AddDataTrigger(kZmodemStart, false);
}

void TMainform::ArmDelayedInit(const std::string& text) {
    DelayedInitText = text;
    if (DelayedInitTrigger != 0) Comport.RemoveTrigger(DelayedInitTrigger);
    DelayedInitTrigger = Comport.AddTimerTrigger();
    Comport.SetTimerTrigger(DelayedInitTrigger, kDelayedInitTicks, true);
}

void TMainform::ComportTriggerStatus(uint32_t handle) {
    if (handle == 0 || handle != CarrierTrigger) return;
    Comport.SetStatusTrigger(CarrierTrigger, kDcdChangeMask, true);
    if (Comport.GetDCD()) {
        DisplayCom();
        // Only a session of the phonebook has a record to stamp.
        if ((Connection.Mode == 1 || Connection.Mode == 2) && !CurrentSessionName.empty() &&
            PDB.KeyExists(CurrentSessionName)) {
            CurrentSession["Last"] = LocalDateTimeText().substr(0, kLastFieldWidth);
            SavePhoneRecord(PDB, CurrentSessionName, CurrentSession);
        }
        return;
    }
    if (Connection.TapiInUse) return;
    DisconnectSound();
    SetStatusText(0, "Lost Carrier");
    // An answering line waits for the next call; any other session is over.
    if (Connection.Mode != 2) {
        Connection.Online = false;
        Timer1->stop();
    }
    if (ExitOnDisconnect()) return ExitBtnClick();
    if (Connection.Mode != cmAutoAnswer) return;
    SetStatusText(1, "Autoanswer Mode");
    // The modem waits for the next call's second ring again. A call that ended
    // while the modem was still finishing its connect (its speed or tags) is
    // ended first, or the modem would refuse the wait and never answer again.
    try {
        if (Modem.IsAttemptingConnect()) Modem.CancelDialAnswer();
        Modem.AutoAnswer(2);
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Auto answer not re-armed: ") + e.what());
    }
}

void TMainform::ComportTriggerData(uint32_t handle) {
    if (handle == 0 || handle != ZmodemTrigger) return;
    Log1.WriteLine("Got Zmodem autostart");
    Protocol.SetDestinationDirectory(ReceiveDirectory());
    DoDownload(ptZmodem);
}

void TMainform::ComportTriggerTimer(uint32_t handle) {
    if (handle == 0) return;
    if (handle == ProtocolCompleteTrigger) {
        Comport.RemoveTrigger(handle);
        SetStatusText(1, "Protocol complete");
        ProtocolCompleteTrigger = 0;
    } else if (handle == DelayedInitTrigger) {
        Comport.RemoveTrigger(handle);
        SendModemCommand(DelayedInitText + "^m");
        DelayedInitTrigger = 0;
        Slights.SetMonitoring(true);
    }
}

// Until the modem component is the window's, the command goes to the line as
// the modem would send it: "^X" is the control byte.
void TMainform::SendModemCommand(const std::string& command) {
    // Through the modem engine when it runs (the direct road starts it); else
    // the command's text, carets expanded, goes to the line as it is.
    try {
        Modem.SendCommand(command);
        return;
    } catch (const EModem& e) {
        Log1.WriteLine(std::string("Modem command sent as text: ") + e.what());
    }
    std::string bytes;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        const int control =
            i + 1 < command.size() && c == '^' ? std::toupper(static_cast<unsigned char>(command[i + 1])) - 64 : -1;
        if (control >= 0 && control <= 31) {
            bytes += static_cast<char>(control);
            ++i;
        } else {
            bytes += c;
        }
    }
    Comport.PutString(bytes);
}

// ---------------------------------------------------------------------------
// Transfers

std::string TMainform::ReceiveDirectory() const {
    return IsDirectory(Settings.Download) ? WithSlash(Settings.Download) : ProgramDir;
}

bool TMainform::DoDownload(TProtocolType type) {
    if (!IsTransferType(type)) {
        Log1.WriteLine("Download refused: no protocol chosen");
        return false;
    }
    Log1.WriteLine("Start download");
    DisableBtns(false);
    Protocol.SetProtocolType(type);
    if (ZmodemTrigger != 0) Comport.RemoveTrigger(std::exchange(ZmodemTrigger, 0));
    Terminal.SetBPlusDetect(false);
    Terminal.SetActive(false);
    StartTransfer(false);
    return true;
}

bool TMainform::DoUpload(TProtocolType type, const std::string& fileName) {
    if (!IsTransferType(type)) {
        Log1.WriteLine("Upload refused: no protocol chosen");
        return false;
    }
    if (fileName.empty()) {
        Log1.WriteLine("Upload, type=" + std::to_string(type));
        if (!IsBatchProtocol(type)) {
            Log1.WriteLine("Non batch upload");
            const std::string chosen = UploadSelDialog(Settings.Upload);
            if (chosen.empty()) return false;
            Settings.Upload = std::filesystem::path(chosen).parent_path().string();
            SingleFile = chosen;
            Protocol.SetFileMask(chosen);
        } else {
            BatchList.clear();
            std::string dir = IsDirectory(Settings.Upload) ? Settings.Upload : ProgramDir;
            const bool ok = SendFilesDialog(BatchList, dir);
            Settings.Upload = dir;
            if (!ok || BatchList.empty()) return false;
            BatchPosition = 0;
            Log1.WriteLine("File count=" + std::to_string(BatchList.size()));
        }
    } else {
        SingleFile = fileName;
        // A batch protocol asks the batch list for its files: the named file is that list.
        BatchList = {fileName};
        BatchPosition = 0;
    }
    StartUpload(type);
    return true;
}

bool TMainform::SendDroppedFiles(TProtocolType type, const std::vector<std::string>& files) {
    if (!IsTransferType(type) || files.empty()) return false;
    if (IsBatchProtocol(type))
        BatchList = files;
    else
        SingleFile = files.front();
    BatchPosition = 0;
    StartUpload(type);
    return true;
}

void TMainform::StartUpload(TProtocolType type) {
    if (ZmodemTrigger != 0) {
        Log1.WriteLine("Removing Zmodem autostart");
        Comport.RemoveTrigger(std::exchange(ZmodemTrigger, 0));
    }
    Terminal.SetBPlusDetect(false);
    Terminal.SetActive(false);
    DisableBtns(false);
    Protocol.SetProtocolType(type);
    StartTransfer(true);
}

// A transfer that cannot start ends as a failed one, so the window comes back.
void TMainform::StartTransfer(bool transmit) {
    ProtLog.SetHistoryName(ProtocolHistoryFile);
    try {
        if (transmit)
            Protocol.StartTransmit();
        else
            Protocol.StartReceive();
    } catch (const std::exception& e) {
        Log1.WriteLine(std::string("Transfer not started: ") + e.what());
        ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
        ProtocolProtocolFinish(-1);
    }
}

void TMainform::ProtocolProtocolNextFile(std::string& fileName) {
    if (IsBatchProtocol(Protocol.ProtocolType()))
        fileName = BatchPosition < BatchList.size() ? BatchList[BatchPosition++] : std::string();
    else
        fileName = SingleFile;
    Log1.WriteLine("\nNext file=" + fileName);
}

void TMainform::ProtocolProtocolAccept(bool& accept, std::string& fileName) {
    Log1.WriteLine("Protocol accepting file: " + fileName);
    accept = true;
    LastReceivedFile = std::filesystem::path(fileName).is_absolute()
                           ? fileName
                           : WithSlash(Protocol.DestinationDirectory()) + fileName;
}

void TMainform::ProtocolProtocolError(int code) { DisplayTerm(ErrorMsg(code) + " " + Protocol.FileMask()); }

void TMainform::ProtocolProtocolFinish(int code) {
    Log1.WriteLine("Protocol done. Error code=" + std::to_string(code));
    const bool open = Comport.Open();
    if (open) Comport.FlushOutBuffer();
    if (isMinimized()) showNormal();
    DisableBtns(true);
    // A closed port (hung up during the transfer) takes no trigger.
    if (Settings.AutoZmodem && open) EnableZmodemAutoStart();
    if (open) Terminal.SetBPlusDetect(true);
    Terminal.SetActive(true);
    if (open) {
        // A finish that comes before the last one's notice restarts that timer rather than
        // leaving it behind on the port.
        if (ProtocolCompleteTrigger == 0) ProtocolCompleteTrigger = Comport.AddTimerTrigger();
        Comport.SetTimerTrigger(ProtocolCompleteTrigger, kProtocolCompleteTicks, true);
    }
    QCoreApplication::setApplicationName(kApplicationTitle);
    HideTimer->start();
    if (code == 0 && Settings.UseOnFileCompleteWav)
        PlaySound(Settings.OnFileComplete);
    else if (code != 0 && Settings.UseOnFileErrorWav)
        PlaySound(Settings.OnFileFailed);
    if (Settings.LaunchApp && !LastReceivedFile.empty()) OpenWithAssociatedProgram(LastReceivedFile);
    TermView->setFocus();
    if (OnTransferFinished) OnTransferFinished(code);
}

// The "File Transfer Protocol" choice, preselected as the session or "DefaultP" says;
// the protocol type, or ptNoProtocol for Cancel.
TProtocolType TMainform::ChooseTransferProtocol() {
    int preselected = 0;
    if (Connection.Mode == 5) {
        preselected = Store.ReadInteger("", "DefaultP", 0);
    } else {
        const std::string stored = CurrentSession["Protocol"];
        char* end = nullptr;
        const long number = std::strtol(stored.c_str(), &end, 10);
        preselected = stored.empty() || *end != '\0' ? 1 : static_cast<int>(number) - 1;
    }
    const int index = ProtocolDialog(preselected);
    if (index < 0 || index > ptBPlus - 1) return ptNoProtocol;
    if (Connection.Mode == 5) Store.WriteInteger("", "DefaultP", index);
    return static_cast<TProtocolType>(index + 1);
}

void TMainform::Download1Click() {
    if (!Comport.Open()) return;
    const TProtocolType type = ChooseTransferProtocol();
    if (type == ptNoProtocol) return;
    if ((type >= ptXmodem && type <= ptXmodem1KG) || type == ptAscii) {
        const std::optional<std::string> name = ReceiveNameBox();
        if (!name || name->empty()) return;
        Protocol.SetProtocolType(type);
        // A bare name lands where every download lands, not in wherever the program was started.
        const bool bare = !std::filesystem::path(*name).is_absolute();
        Protocol.SetFileName(bare ? ReceiveDirectory() + *name : *name);
    }
    Protocol.SetDestinationDirectory(ReceiveDirectory());
    DoDownload(type);
}

void TMainform::Upload1Click() {
    if (!Comport.Open()) return;
    const TProtocolType type = ChooseTransferProtocol();
    if (type == ptNoProtocol) return;
    Protocol.SetDestinationDirectory(IsDirectory(Settings.Upload) ? WithSlash(Settings.Upload) : std::string());
    DoUpload(type, "");
}

// ---------------------------------------------------------------------------
// The online clock, sounds and opening received files

void TMainform::StartOnlineClock() {
    ConnectTime = NowMs();
    // A new connection: an earlier automation hang-up no longer holds the exit back.
    KeepRunningOnDisconnect = false;
    Timer1->start();
}

void TMainform::OnlineClockTick() {
    if (!Connection.Online || Exiting) return;
    const int64_t seconds = std::max<int64_t>(0, (NowMs() - ConnectTime) / 1000);
    SetStatusText(2,
                  QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                    static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60)));
}

void TMainform::PlaySound(const std::string& fileName) {
    // Emptied first, so a file that is not a sound never replays the previous one.
    Wave1.Wave().Clear();
    std::error_code ignored;
    if (fileName.empty() || !std::filesystem::is_regular_file(fileName, ignored)) return;
    try {
        Wave1.LoadFromFile(fileName);
        Wave1.Play();
    } catch (const std::exception& e) {
        Log1.WriteLine("Sound " + fileName + " not played: " + e.what());
    }
}

void TMainform::ConnectSound() {
    if (Settings.UseOnConnectWav) PlaySound(Settings.OnConnectWav);
}

void TMainform::DisconnectSound() {
    if (Settings.UseOnDisConnectWav) PlaySound(Settings.OnDisConnectWav);
}

void TMainform::OpenWithAssociatedProgram(const std::string& fileName) {
    const std::string refusal = LaunchRefusal(fileName, MimeTypesOf(fileName));
    const std::string commandLine = refusal.empty() ? OpenerCommandLine(fileName) : std::string();
    if (commandLine.empty()) {
        const std::string why = refusal.empty() ? "its name is too long for the launcher" : refusal;
        Log1.WriteLine("Not opening " + fileName + ": " + why);
        DisplayTerm("Received file not opened (" + why + "): " + fileName);
        return;
    }
    // The launcher runs its command line as a program: the opener is that program
    // and the received name only its argument.
    const std::string previous = Exe1.CommandLine(), parameters = Exe1.Parameters();
    const bool associate = Exe1.Associate();
    Exe1.SetAssociate(false);
    Exe1.SetParameters("");
    Exe1.SetCommandLine(commandLine);
    if (!Exe1.Execute()) Log1.WriteLine("Opening " + fileName + " failed: " + std::to_string(Exe1.ErrorCode()));
    Exe1.SetCommandLine(previous);
    Exe1.SetParameters(parameters);
    Exe1.SetAssociate(associate);
}

// ---- what the macros and the phonebook ask of the transfers ----

bool TMainform::TransferRunning() { return Protocol.InProgress(); }

void TMainform::CancelTransfer() {
    if (Protocol.InProgress()) Protocol.CancelProtocol();
}

bool TMainform::ZmodemTriggerArmed() { return ZmodemTrigger != 0; }

void TMainform::RemoveZmodemTrigger() {
    if (ZmodemTrigger != 0) Comport.RemoveTrigger(std::exchange(ZmodemTrigger, 0));
}
