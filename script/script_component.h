#pragma once
// The script component: compiles a script file into nodes and runs them on
// the thread that owns it, driving a port, a protocol, a terminal and the file
// system. A node that waits (for text, time, a transfer, a connection) arms a
// trigger or an event and returns; the event runs the next nodes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/zidi_base.h"
#include "ports/telnet/winsock_port.h"
#include "script/binary_send.h"
#include "script/exec_file.h"
#include "script/script_links.h"
#include "script/script_node.h"
#include "transfer/transfer_display.h"

class TZidiCustomScript;

using TScriptFinishEvent = std::function<void(TZidiCustomScript* sender, int condition)>;
using TScriptCommandEvent = std::function<void(TZidiCustomScript* sender, const TZidiScriptNode& node, int condition)>;
using TScriptDisplayEvent = std::function<void(TZidiCustomScript* sender, const std::string& msg)>;

// Posted to OwnerWindow when a script that ran SHUTDOWN has finished.
constexpr uint32_t kMsgScriptShutdown = 0x40A;

// The run states.
enum class ScriptRunState { Running = 1, Waiting = 2, Done = 3 };

class TZidiCustomScript : public TZidiBaseComponent {
public:
    explicit TZidiCustomScript(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomScript() override;

    // ---- links (the port defaults to the owner's first Winsock port) ----
    TZidiWinsockPort* ComPort() const { return port_; }
    void SetComPort(TZidiWinsockPort* port);
    // A protocol or terminal component, or a stand-in through its link.
    void SetProtocol(TZidiCustomProtocol* protocol);
    void SetProtocolLink(ScriptProtocolLink* link);
    ScriptProtocolLink* ProtocolLink() const { return protocol_; }
    void SetTerminal(TZidiCustomTerminal* terminal);
    void SetTerminalLink(ScriptTerminalLink* link);
    ScriptTerminalLink* TerminalLink() const { return terminal_; }
    // The binary send's progress display (nil: none); its Cancel stops the send.
    TTransferDisplay* ProtStatus() const { return sender_.Display(); }
    void SetProtStatus(TTransferDisplay* display);
    // The application's title, read and written by the binary send.
    void SetTitleHooks(std::function<std::string()> read, std::function<void(const std::string&)> write) {
        sender_.SetTitleHooks(std::move(read), std::move(write));
    }
    // A partner is going away: links to it are cleared (a display is named by
    // its TTransferDisplay pointer).
    void Notification(const void* component);

    bool DisplayToTerminal() const { return displayToTerminal_; }
    void SetDisplayToTerminal(bool on) { displayToTerminal_ = on; }
    const std::string& SoundDirectory() const { return soundDirectory_; }
    void SetSoundDirectory(const std::string& dir) { soundDirectory_ = dir; }
    // The window told kMsgScriptShutdown (0: none).
    platform::Hwnd OwnerWindow() const { return ownerWindow_; }
    void SetOwnerWindow(platform::Hwnd window) { ownerWindow_ = window; }
    // The time of day as a fraction of a day (tests set their own).
    std::function<double()> TimeOfDay;

    // ---- parsing ----
    const std::string& ScriptFile() const { return scriptFile_; }
    void SetScriptFile(const std::string& name);
    const std::vector<std::string>& ScriptCommands() const { return commands_; }
    void SetScriptCommands(const std::vector<std::string>& lines);
    // Reloads the lines from ScriptFile and compiles them (nothing without a file).
    void CompileScript();
    // Compiles the given lines (CompileScript's work after loading).
    void CompileLines(const std::vector<std::string>& lines);
    const std::vector<TZidiScriptNode>& Nodes() const { return nodes_; }
    const std::string& ErrDesc() const { return errDesc_; }
    uint16_t ErrLineNum() const { return errLineNum_; }
    void Loaded() override;

    // ---- running ----
    void StartScript();
    void CancelScript() { FinishScript(kScriptFail); }
    void FinishScript(int result);
    bool Running() const { return running_; }
    int LastResult() const { return lastResult_; }
    ScriptRunState RunState() const { return runState_; }
    // Sends a file as it is over the open port (nothing when it is closed).
    void SendBinaryFile(const std::string& name);
    // The progress display's cancel: the send stops at the next report.
    void CancelBinarySend() { sender_.Cancel(); }
    bool Sending() const { return sender_.Sending(); }
    // True once a script has run SHUTDOWN.
    static bool ShutdownRequested();

    TScriptFinishEvent OnScriptFinish;
    TScriptCommandEvent OnScriptCommandStart;
    TScriptCommandEvent OnScriptCommandFinish;
    TScriptDisplayEvent OnScriptDisplay;

protected:
    virtual void AddScriptLine(const std::string& line);
    virtual void AddScriptNode(int code, const std::string& p1, const std::string& p2, const std::string& p3);
    virtual void ScriptFinish(int result);
    [[noreturn]] void ScriptError(int code, int line);
    void RunScriptSteps();

private:
    void CheckLabels();
    void SaveCommands() const;
    void ExecuteNode(const TZidiScriptNode& node);
    void ExecutePortCommand(const TZidiScriptNode& node);
    void ExecuteFileCommand(const TZidiScriptNode& node);
    void ExecuteSet(const TZidiScriptNode& node);
    void Wait(const TZidiScriptNode& node);
    void WaitMulti(const TZidiScriptNode& node);
    void ArmWaitTimer(uint16_t ticks);
    void RemoveWaitTriggers();
    void ResumeStep();
    int LabelIndex(const std::string& name) const;
    size_t LabelNode(const std::string& name) const;
    void StartTransfer(uint8_t protocol, bool upload);
    void TransferFinished(int errorCode);
    void PutBackTransfer();
    void OpenPortByScript(bool winsock, const TZidiScriptNode& node);
    void StartTimeOfDayTimer(double target);
    void FreeTimeOfDayTimer();
    ScriptProtocolLink& ProtocolForUse();
    void BorrowPortEvents();
    void PutBackPortEvents();
    // Borrowed events of the port.
    void WaitTimerFired(uint32_t handle);
    void WaitDataMatched(uint32_t handle);
    void ConnectionSettled(int result);
    platform::LResult WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);

    // links
    TZidiWinsockPort* port_ = nullptr;
    std::unique_ptr<TZidiWinsockPort> ownPort_;
    ScriptProtocolLink* protocol_ = nullptr;
    std::unique_ptr<ScriptProtocolLink> protocolAdapter_;
    std::unique_ptr<TZidiCustomProtocol> ownProtocol_;
    ScriptTerminalLink* terminal_ = nullptr;
    std::unique_ptr<ScriptTerminalLink> terminalAdapter_;
    bool displayToTerminal_ = true;
    std::string soundDirectory_;
    platform::Hwnd ownerWindow_ = 0;
    platform::Hwnd window_ = 0;

    // parsing
    std::string scriptFile_;
    std::vector<std::string> commands_;
    bool edited_ = false;
    std::vector<TZidiScriptNode> nodes_;
    int lineNumber_ = 0;
    std::string errDesc_;
    uint16_t errLineNum_ = 0;

    // running
    size_t currentNode_ = 0, nextNode_ = 0;
    ScriptRunState runState_ = ScriptRunState::Done;
    uint16_t lastResult_ = kScriptSuccess;
    bool running_ = false;
    int stepsDepth_ = 0;
    uint32_t waitTimer_ = 0;
    std::array<uint32_t, kScriptMaxWaitStrings> waitData_{};
    int waitCount_ = 0;
    uint8_t retryCount_ = 0, retryLimit_ = 3;
    bool delayFlag_ = false;
    bool portOpenedByScript_ = false, portWasOpen_ = false;
    bool awaitingConnection_ = false;
    bool transferRunning_ = false;
    bool terminalWasActive_ = false;
    std::string uploadName_;
    // The port's events lent to the running script (port null: none).
    struct BorrowedPortEvents {
        TZidiWinsockPort* port = nullptr;
        uint32_t timer = 0, data = 0, connect = 0, accept = 0, error = 0, disconnect = 0;
    } borrowed_;
    TProtocolFinishEvent savedFinish_;
    TProtocolNextFileEvent savedNextFile_;
    bool resumePosted_ = false;
    bool timeOfDayTimer_ = false;
    double targetTime_ = 0;
    int result1_ = 0;
    std::string result2_;
    std::vector<std::string> variables_;
    TExecFile launcher_;
    BinarySend sender_;
};

// The published kind.
class TZidiScript : public TZidiCustomScript {
public:
    using TZidiCustomScript::TZidiCustomScript;
};
