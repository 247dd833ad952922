// Running the compiled nodes: the run loop, each command, the borrowed port
// and protocol events, waits, transfers and the finish.

#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "platform/file_mask.h"
#include "platform/data_dir.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_text.h"
#include "ports/serial/com_map.h"
#include "script/file_copy.h"
#include "script/script_component.h"
#include "script/script_parser.h"

namespace {

constexpr uintptr_t kTimeOfDayTimerId = 1;
constexpr uint32_t kTimeOfDayIntervalMs = 1000;
constexpr uint32_t kMsgResumeAfterSend = platform::WM_USER + 0x50;

// Shared by all scripts in the process: SHUTDOWN sets it, and constructing a script component
// clears it.
std::atomic<bool> shutdownFlag{false};

// Uses the same scale as ParseTimeOfDay, so the two can be compared directly: 18:00:00 is 64800 /
// 86400 = 0.75.
double LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// Links the script to a component through an adapter it owns (none for null).
template <class Adapter, class Link, class Component>
void LinkThroughAdapter(std::unique_ptr<Link>& adapter, Link*& link, Component* component) {
    // Assigning destroys the previous adapter, so `link` has to be set again straight afterwards;
    // it does not own what it points to.
    adapter = component ? std::make_unique<Adapter>(*component) : nullptr;
    link = adapter.get();
}

// A path from a script for the file system: "\" is a separator and an
// existing file is found whatever its case. A drive prefix names nothing here.
std::string ScriptPath(const std::string& written) {
    if (written.size() >= 2 && written[1] == ':') return "/nonexistent/" + written;
    return platform::FindFileIgnoreCase(written);
}

// A mask from a script: its directory found as ScriptPath finds one, the
// name part kept for the match.
std::string ScriptMask(const std::string& written) {
    std::string forward = platform::ToForwardSlashes(written);
    size_t slash = forward.rfind('/');
    if (slash == std::string::npos || slash == 0) return forward;
    return ScriptPath(forward.substr(0, slash)) + "/" + forward.substr(slash + 1);
}

}  // namespace

void TerminalComponentLink::AttachPort(TZidiCustomComPort* port) { t_.SetComPort(port); }

void TerminalComponentLink::DetachPort(TZidiCustomComPort* port) {
    // A terminal that has been given another port in the meantime keeps it.
    if (t_.ComPort() == port) t_.SetComPort(nullptr);
}

TZidiCustomScript::TZidiCustomScript(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    shutdownFlag = false;
    TimeOfDay = LocalTimeOfDay;
    nodes_.reserve(300);
    // The cast gives null when the port found is of another kind; StartScript then makes a port of
    // its own.
    port_ = dynamic_cast<TZidiWinsockPort*>(FindComPort(owner));
    window_ = platform::CreateMessageWindow(
        "awScript",
        [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) { return WindowProc(msg, w, l); });
}

TZidiCustomScript::~TZidiCustomScript() {
    // A script still running gives back what it borrowed; its owner, going
    // away too, is not told.
    OnScriptFinish = nullptr;
    // Does little when no script is running. It comes before the links and the window are taken
    // down because the finish still uses them.
    FinishScript(kScriptFail);
    if (edited_ && !scriptFile_.empty()) {
        // An exception must not leave a destructor, so a failed save is dropped.
        try {
            SaveCommands();
        } catch (...) {
        }
    }
    if (ownPort_ && terminal_) terminal_->DetachPort(ownPort_.get());
    // Clears the abort hook on the display, which holds a pointer to this object.
    SetProtStatus(nullptr);
    platform::DestroyMessageWindow(window_);
}

bool TZidiCustomScript::ShutdownRequested() { return shutdownFlag; }

// ---- links ----

void TZidiCustomScript::SetComPort(TZidiWinsockPort* port) { port_ = port; }

void TZidiCustomScript::SetProtStatus(TTransferDisplay* display) {
    // The old display must lose its hook before the sender forgets it, or it could still call into
    // this script.
    if (TTransferDisplay* old = sender_.Display()) old->ScriptAbort = nullptr;
    sender_.SetDisplay(display);
    // Raised on the display's thread; the send reads the flag at its next report.
    if (display) display->ScriptAbort = [this] { CancelBinarySend(); };
}

void TZidiCustomScript::SetProtocol(TZidiCustomProtocol* protocol) {
    LinkThroughAdapter<ProtocolComponentLink>(protocolAdapter_, protocol_, protocol);
}

void TZidiCustomScript::SetProtocolLink(ScriptProtocolLink* link) {
    // A link set this way belongs to the caller, so an adapter left from SetProtocol is dropped
    // first.
    protocolAdapter_.reset();
    protocol_ = link;
}

void TZidiCustomScript::SetTerminal(TZidiCustomTerminal* terminal) {
    LinkThroughAdapter<TerminalComponentLink>(terminalAdapter_, terminal_, terminal);
}

void TZidiCustomScript::SetTerminalLink(ScriptTerminalLink* link) {
    terminalAdapter_.reset();
    terminal_ = link;
}

void TZidiCustomScript::Notification(const void* component) {
    // The tokens are forgotten without being returned, so PutBackPortEvents will not touch a port
    // that is going away.
    if (component == borrowed_.port) borrowed_ = {};  // its chains go with it
    if (component == port_) port_ = nullptr;
    auto* protocolAdapter = dynamic_cast<ProtocolComponentLink*>(protocol_);
    // `protocol_` may be a link supplied from outside or the script's own adapter around a
    // component, so both addresses are compared.
    if (component == protocol_ || (protocolAdapter && component == &protocolAdapter->Component())) SetProtocol(nullptr);
    auto* terminalAdapter = dynamic_cast<TerminalComponentLink*>(terminal_);
    if (component == terminal_ || (terminalAdapter && component == &terminalAdapter->Component())) SetTerminal(nullptr);
    if (component == ProtStatus()) sender_.SetDisplay(nullptr);  // its hook goes with it
}

// ---- start and finish ----

void TZidiCustomScript::StartScript() {
    if (running_) throw std::runtime_error("Wait until current script finishes executing");
    // Nodes that exist are used as they are; compiling happens here just when there are none.
    if (nodes_.empty()) CompileScript();
    running_ = true;
    lastResult_ = kScriptSuccess;
    retryCount_ = 0;
    currentNode_ = 0;
    waitData_.fill(0);
    waitCount_ = 0;
    waitTimer_ = 0;
    delayFlag_ = false;
    runState_ = ScriptRunState::Running;
    if (!port_) {
        // The port made here is kept for later runs, so the terminal is attached to it once, when
        // it is created.
        if (!ownPort_) {
            ownPort_ = std::make_unique<TZidiWinsockPort>(this);
            if (terminal_) terminal_->AttachPort(ownPort_.get());
        }
        port_ = ownPort_.get();
    }
    // The handlers must be in place before the first step, because a command may raise port events
    // while it executes.
    BorrowPortEvents();
    RunScriptSteps();
}

void TZidiCustomScript::FinishScript(int result) {
    FreeTimeOfDayTimer();
    // Makes a second finish harmless. `running_` is cleared before the clean-up because the event
    // handlers test it, so events raised while the port closes cannot restart the loop.
    if (!running_) return;
    running_ = false;
    runState_ = ScriptRunState::Done;
    try {
        RemoveWaitTriggers();
    } catch (...) {
    }
    PutBackTransfer();
    // A caller's port goes back to the state it had before the script's first open; the script's
    // own port is left as it is.
    if (port_ && port_ != ownPort_.get() && portOpenedByScript_) {
        portOpenedByScript_ = false;
        try {
            port_->SetOpen(portWasOpen_);
        } catch (...) {
        }
    }
    portOpenedByScript_ = false;
    awaitingConnection_ = false;
    PutBackPortEvents();
    // The protocol created for the script's own port is dropped with the run. The link is cleared
    // first so that it does not point to a destroyed object.
    if (ownProtocol_ && port_ == ownPort_.get()) {
        SetProtocol(nullptr);
        ownProtocol_.reset();
    }
    lastResult_ = static_cast<uint16_t>(result);
    // Told after the borrowed events and transfer settings are back, so the handler sees a script
    // that has stopped.
    ScriptFinish(result);
    // Posted rather than called, so the owner acts on it from its message queue, after this call
    // has unwound.
    if (shutdownFlag && ownerWindow_ != 0) platform::Post(ownerWindow_, kMsgScriptShutdown, 0, 0);
}

void TZidiCustomScript::ScriptFinish(int result) {
    if (OnScriptFinish) OnScriptFinish(this, result);
}

// The port's events the script needs while it runs, lent through the port's
// borrower chains: the owner's handlers (and the lights' or a dialer's) keep
// running, and each leaves by its own token whatever order they end in.
void TZidiCustomScript::BorrowPortEvents() {
    TZidiWinsockPort& port = *port_;
    borrowed_.timer = port.BorrowTriggerTimer([this](TZidiCustomComPort*, uint32_t handle) { WaitTimerFired(handle); });
    borrowed_.data = port.BorrowTriggerData([this](TZidiCustomComPort*, uint32_t handle) { WaitDataMatched(handle); });
    borrowed_.connect = port.BorrowWsConnect([this](TZidiCustomComPort*) { ConnectionSettled(kScriptConnected); });
    borrowed_.accept =
        port.BorrowWsAccept([this](TZidiCustomComPort*, uint32_t, bool&) { ConnectionSettled(kScriptAccepted); });
    // A connect that fails or ends before it is made would otherwise leave the
    // script waiting; the port's own handler has run by then.
    borrowed_.error = port.BorrowWsError([this](TZidiCustomComPort*, int) {
        if (awaitingConnection_) ConnectionSettled(kScriptFail);
    });
    borrowed_.disconnect = port.BorrowWsDisconnect([this](TZidiCustomComPort*) {
        if (awaitingConnection_ && port_->WsMode() == wsClient) ConnectionSettled(kScriptFail);
    });
    // Remembered apart from `port_`, which SetComPort can change during a run; the tokens have to
    // go back to the port that issued them.
    borrowed_.port = port_;
}

void TZidiCustomScript::PutBackPortEvents() {
    TZidiWinsockPort* port = borrowed_.port;
    if (!port) return;
    port->ReturnTriggerTimer(borrowed_.timer);
    port->ReturnTriggerData(borrowed_.data);
    port->ReturnWsConnect(borrowed_.connect);
    port->ReturnWsAccept(borrowed_.accept);
    port->ReturnWsError(borrowed_.error);
    port->ReturnWsDisconnect(borrowed_.disconnect);
    borrowed_ = {};
}

// ---- the run loop ----

// A script whose compile failed keeps its nodes; a jump to a missing label fails.
size_t TZidiCustomScript::LabelNode(const std::string& name) const {
    int index = LabelIndex(name);
    if (index < 0) throw std::runtime_error("Label " + name + " is not defined");
    return static_cast<size_t>(index);
}

// Carries out nodes until one has to wait or the script ends. StartScript makes the first call;
// later ones come from the event handlers, which set `runState_` to Running beforehand. The call
// that resumes may therefore also be the one that finishes the script.
void TZidiCustomScript::RunScriptSteps() {
    FreeTimeOfDayTimer();
    // An event that arrives while the loop runs (a port that pumps messages)
    // has set the state; the running loop goes on from it.
    if (stepsDepth_ > 0) return;
    // Marks the loop as active, so a nested call returns at the test above instead of executing
    // nodes twice.
    ++stepsDepth_;
    try {
        if (runState_ == ScriptRunState::Running && currentNode_ >= nodes_.size()) {  // the last node waited
            lastResult_ = kScriptSuccess;
            runState_ = ScriptRunState::Done;
        }
        // Depends on the order in which ScriptRunState declares its values: a state placed before
        // Waiting keeps the loop going.
        while (running_ && runState_ < ScriptRunState::Waiting) {
            // Delivering pending port data can run handlers that change the state, which is why it
            // is tested again before the node executes.
            if (port_->Open()) port_->ProcessCommunications();
            if (runState_ == ScriptRunState::Running) ExecuteNode(nodes_[currentNode_]);
            // Moves on before the waiting test. If node 4 is a WAIT, the position is already 5
            // when the match arrives, and the script resumes there.
            currentNode_ = nextNode_;
            if (runState_ == ScriptRunState::Waiting) break;
            if (runState_ == ScriptRunState::Running && currentNode_ >= nodes_.size()) {
                lastResult_ = kScriptSuccess;
                runState_ = ScriptRunState::Done;
            }
        }
    } catch (...) {
        // An exception from a command or one of its event handlers ends the script as failed; it
        // does not reach the caller of StartScript.
        runState_ = ScriptRunState::Done;
        lastResult_ = kScriptFail;
    }
    --stepsDepth_;
    // Runs after the depth is back down, so the finish handler is not called from inside the loop.
    if (running_ && runState_ == ScriptRunState::Done) FinishScript(lastResult_);
}

void TZidiCustomScript::ExecuteNode(const TZidiScriptNode& node) {
    if (OnScriptCommandStart) OnScriptCommandStart(this, node, lastResult_);
    // The default is the following node; IF and GOTO replace it below.
    nextNode_ = currentNode_ + 1;
    runState_ = ScriptRunState::Running;
    switch (node.command) {
    case scWait: Wait(node); break;
    case scWaitMulti: WaitMulti(node); break;
    case scIf:
        // The result is left as it was, so several IFs in a row can test one outcome. After
        // WAITMULTI matched its second string the result is 2, and an IF with condition 2 jumps.
        if (node.condition == lastResult_) nextNode_ = LabelNode(node.Data);
        break;
    case scGoto: nextNode_ = LabelNode(node.Data); break;
    case scDisplay:
        if (displayToTerminal_ && terminal_) {
            terminal_->WriteString(node.Data);
            terminal_->FlushDisplay();
        }
        if (OnScriptDisplay) OnScriptDisplay(this, node.Data);
        break;
    case scDelay:
        ArmWaitTimer(node.number);
        // Tells WaitTimerFired that this is a pause, so its end changes neither the result nor the
        // retry count.
        delayFlag_ = true;
        runState_ = ScriptRunState::Waiting;
        break;
    case scSet: ExecuteSet(node); break;
    case scUpload:
    // For transfers `number` carries the protocol type, not ticks.
    case scDownload: StartTransfer(static_cast<uint8_t>(node.number), node.command == scUpload); break;
    case scWaitForTime:
        StartTimeOfDayTimer(node.time);
        runState_ = ScriptRunState::Waiting;
        break;
    case scCapture:
        // Words other than ON and OFF leave the capture mode unchanged.
        if (terminal_ && node.Data == "ON") terminal_->SetCapture(cmOn);
        if (terminal_ && node.Data == "OFF") terminal_->SetCapture(cmOff);
        break;
    case scCaptureFile:
        if (terminal_) terminal_->SetCaptureFile(platform::ToForwardSlashes(node.Written));
        break;
    case scShutdown:
        shutdownFlag = true;
        // Ends the loop at once, skipping the remaining nodes; FinishScript then posts the
        // shutdown message to the owner.
        runState_ = ScriptRunState::Done;
        break;
    case scVar: variables_.push_back(node.Data); break;
    case scChDir:
    case scDelete:
    case scSendFile:
    case scExecFile:
    case scFileCopy: ExecuteFileCommand(node); break;
    default: ExecutePortCommand(node); break;
    }
    // For a command that starts a wait this is raised when the wait begins, so the result passed
    // is still the one from before it.
    if (OnScriptCommandFinish) OnScriptCommandFinish(this, node, lastResult_);
}

void TZidiCustomScript::ExecutePortCommand(const TZidiScriptNode& node) {
    switch (node.command) {
    case scInitPort: OpenPortByScript(false, node); break;
    case scOpenClient:
        OpenPortByScript(true, node);
        runState_ = ScriptRunState::Waiting;
        break;
    case scDonePort:
        // Forgets the earlier open, so the finish leaves the port closed. A later INITPORT records
        // the port's state afresh.
        portOpenedByScript_ = false;
        port_->SetOpen(false);
        break;
    case scSend: port_->PutString(node.Data); break;
    case scSendBreak: port_->SendBreak(node.number, false); break;
    case scParity: {
        static const std::pair<const char*, TParity> kParities[] = {
            {"EVEN", pEven}, {"ODD", pOdd}, {"MARK", pMark}, {"SPACE", pSpace}, {"NONE", pNone}};
        // A word that is not in the table leaves the parity unchanged.
        for (const auto& [word, parity] : kParities)
            if (node.Data == word) port_->SetParity(parity);
        break;
    }
    // stoi throws on text that does not begin with a number, which ends the script as failed.
    case scDataBits: port_->SetDataBits(std::stoi(node.Data)); break;
    case scStopBits: port_->SetStopBits(std::stoi(node.Data)); break;
    default: break;  // labels, comments, PLAYSOUND
    }
}

void TZidiCustomScript::ExecuteFileCommand(const TZidiScriptNode& node) {
    switch (node.command) {
    case scChDir:
        // The directory belongs to the whole process, so relative names in later commands start
        // from it. A failure throws and ends the script.
        if (::chdir(ScriptPath(node.Written).c_str()) != 0)
            throw std::filesystem::filesystem_error("CHDIR", node.Written,
                                                    std::error_code(errno, std::generic_category()));
        break;
    case scDelete: {
        std::string forward = ScriptMask(node.Written);
        size_t slash = forward.rfind('/');
        std::string dir = slash == std::string::npos ? "." : forward.substr(0, slash + 1);
        std::string mask = slash == std::string::npos ? forward : forward.substr(slash + 1);
        std::error_code error;
        std::vector<std::filesystem::path> doomed;
        // Names are gathered first and removed afterwards, because changing a directory while
        // iterating over it has no defined effect on the iteration. A directory that cannot be
        // opened yields no entries, so the command does nothing and the script goes on.
        for (const auto& entry : std::filesystem::directory_iterator(dir, error))
            if (entry.is_regular_file(error) && platform::MatchesFileMask(entry.path().filename().string(), mask))
                doomed.push_back(entry.path());
        for (const auto& path : doomed) std::filesystem::remove(path, error);
        break;
    }
    case scSendFile: SendBinaryFile(node.Written); break;
    case scExecFile:
        launcher_.SetCommandLine(node.Written);
        launcher_.Execute();
        break;
    case scFileCopy: CopyFiles(node.Data, node.Data2, FileCopyModeOf(node.Data3)); break;
    default: break;
    }
}

void TZidiCustomScript::ExecuteSet(const TZidiScriptNode& node) {
    if (node.option == soRetry) {
        // Just the low 8 bits are kept, so the largest limit is 255.
        retryLimit_ = static_cast<uint8_t>(node.number);
        return;
    }
    if (node.option == soResult1) {
        int value = 0;
        // Text that is not a 32-bit integer sets the result to 0.
        result1_ = ParseScriptInt(node.Data, value) ? value : 0;
        return;
    }
    if (node.option == soResult2) {
        result2_ = node.Data;
        return;
    }
    // Reached after RETRY and the two RESULT options have returned, so those do not create a
    // protocol.
    ScriptProtocolLink& protocol = ProtocolForUse();
    switch (node.option) {
    case soDirectory: protocol.SetDestinationDirectory(ScriptPath(node.Written)); break;
    case soFileMask: protocol.SetFileMask(ScriptMask(node.Written)); break;
    case soFileName: protocol.SetFileName(ScriptPath(node.Written)); break;
    case soWriteFail: protocol.SetWriteFailAction(wfWriteFail); break;
    case soWriteRename: protocol.SetWriteFailAction(wfWriteRename); break;
    case soWriteAnyway: protocol.SetWriteFailAction(wfWriteAnyway); break;
    case soZWriteClobber: protocol.SetZmodemFileOption(zfoWriteClobber); break;
    case soZWriteProtect: protocol.SetZmodemFileOption(zfoWriteProtect); break;
    case soZWriteNewer: protocol.SetZmodemFileOption(zfoWriteNewer); break;
    // The data was written as a flag: "T" is true and other text is false.
    case soZSkipNoFile: protocol.SetZmodemSkipNoFile(node.Data == "T"); break;
    case soAbortNoCarrier: protocol.SetAbortNoCarrier(node.Data == "T"); break;
    default: break;
    }
}

// INITPORT and OPENCLIENT: the port's state before the first is kept for the finish.
void TZidiCustomScript::OpenPortByScript(bool winsock, const TZidiScriptNode& node) {
    // Taken at the first open alone. With two INITPORTs in a row the second finds the port opened
    // by the script, and that is not the state to restore.
    if (!portOpenedByScript_) portWasOpen_ = port_->Open();
    portOpenedByScript_ = true;
    if (winsock) {
        port_->SetDeviceLayer(dlWinsock);
        port_->SetWsAddress(node.Data);
        port_->SetWsPort(node.Data3);
        // Set before the port is opened below, because ConnectionSettled ignores events while this
        // is false.
        awaitingConnection_ = true;
    } else {
        port_->SetDeviceLayer(dlWin32);
        port_->SetComNumber(ComNumberFromName(UpperAscii(node.Data)) & 0xFF);
        port_->SetBaud(static_cast<int32_t>(node.baud));
    }
    port_->SetOpen(true);
}

void TZidiCustomScript::ConnectionSettled(int result) {
    // The first outcome wins: when an error is followed by a disconnect, the second event finds
    // the flag cleared and does nothing.
    if (!running_ || !awaitingConnection_) return;
    awaitingConnection_ = false;
    lastResult_ = static_cast<uint16_t>(result);
    runState_ = ScriptRunState::Running;
    RunScriptSteps();
}

// ---- waits ----

void TZidiCustomScript::Wait(const TZidiScriptNode& node) {
    if (!port_->Open()) {
        lastResult_ = kScriptFail;  // a wait that cannot happen is a failure
        runState_ = ScriptRunState::Done;
        return;
    }
    try {
        waitData_[0] = port_->AddDataTrigger(node.Data, true);
        waitCount_ = 1;
        ArmWaitTimer(node.number);
    } catch (...) {
        // Takes away the data trigger if arming the timer failed, so no trigger outlives the wait.
        // The rethrown exception ends the script in the run loop.
        RemoveWaitTriggers();
        throw;
    }
    runState_ = ScriptRunState::Waiting;
}

void TZidiCustomScript::WaitMulti(const TZidiScriptNode& node) {
    waitData_.fill(0);
    waitCount_ = 0;
    try {
        size_t start = 0;
        // Splits at "|": "OK|BUSY" puts triggers in slots 0 and 1, which WaitDataMatched reports
        // as 1 and 2. The bound is the size of `waitData_`; strings after the fortieth are not
        // waited for.
        while (waitCount_ < kScriptMaxWaitStrings) {
            size_t bar = node.Data.find('|', start);
            std::string piece = node.Data.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            waitData_[waitCount_++] = port_->AddDataTrigger(piece, true);
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        ArmWaitTimer(node.number);
    } catch (...) {
        RemoveWaitTriggers();
        throw;
    }
    runState_ = ScriptRunState::Waiting;
}

void TZidiCustomScript::ArmWaitTimer(uint16_t ticks) {
    // One timer trigger serves a wait; it is added when there is none and otherwise just set
    // again.
    if (waitTimer_ == 0) waitTimer_ = port_->AddTimerTrigger();
    port_->SetTimerTrigger(waitTimer_, ticks, true);
}

void TZidiCustomScript::RemoveWaitTriggers() {
    // The handles are copied and the members cleared before the port is called, so an event during
    // removal matches nothing and a second call has nothing to remove.
    uint32_t timer = waitTimer_;
    std::array<uint32_t, kScriptMaxWaitStrings> data = waitData_;
    waitData_.fill(0);
    waitCount_ = 0;
    waitTimer_ = 0;
    if (!port_ || !port_->Dispatcher()) return;  // a closed port keeps no triggers to remove
    for (uint32_t handle : data)
        if (handle != 0) port_->RemoveTrigger(handle);
    if (timer != 0) port_->RemoveTrigger(timer);
}

// A one-tick timer, so that the script goes on from the port's event delivery
// rather than from inside the handler that ended the wait.
void TZidiCustomScript::ResumeStep() {
    if (!running_) return;
    try {
        ArmWaitTimer(1);
        // Makes the timer count as a pause, so the result the transfer stored is still there for
        // the next IF.
        delayFlag_ = true;
        runState_ = ScriptRunState::Waiting;
    } catch (...) {
        // Without a timer nothing would wake the script again, so it is cancelled.
        CancelScript();
    }
}

void TZidiCustomScript::WaitTimerFired(uint32_t handle) {
    // The port reports its other timers through the same chain, so a foreign handle is ignored. A
    // zero handle means that no wait timer is set.
    if (!running_ || handle != waitTimer_ || waitTimer_ == 0) return;
    RemoveWaitTriggers();
    if (delayFlag_) {
        delayFlag_ = false;
    } else {
        ++retryCount_;
        // With a limit of 3 the first two timeouts in a row give 1001 and the third gives 1002.
        // With a limit of 0 or 1 the first already fails.
        lastResult_ = retryCount_ < retryLimit_ ? kScriptTimeout : kScriptFail;
    }
    runState_ = ScriptRunState::Running;
    RunScriptSteps();
}

void TZidiCustomScript::WaitDataMatched(uint32_t handle) {
    if (!running_ || handle == 0) return;
    for (int k = 0; k < waitCount_; ++k) {
        if (waitData_[k] != handle) continue;
        // This also sets `waitCount_` to 0, so the search must end with this match; `k` still
        // holds the position for the result.
        RemoveWaitTriggers();
        lastResult_ = static_cast<uint16_t>(k + 1);
        runState_ = ScriptRunState::Running;
        // A match starts the count of timeouts again, so RETRY limits timeouts in a row, not their
        // total over the script.
        retryCount_ = 0;
        RunScriptSteps();
        return;
    }
}

// ---- WAITFORTIME ----

void TZidiCustomScript::StartTimeOfDayTimer(double target) {
    targetTime_ = target;
    // RunScriptSteps stops this timer whenever it is entered, so the polling ends as soon as the
    // script goes on for whatever reason.
    timeOfDayTimer_ = true;
    platform::SetTimer(window_, kTimeOfDayTimerId, kTimeOfDayIntervalMs);
}

void TZidiCustomScript::FreeTimeOfDayTimer() {
    if (!timeOfDayTimer_) return;
    timeOfDayTimer_ = false;
    platform::KillTimer(window_, kTimeOfDayTimerId);
}

platform::LResult TZidiCustomScript::WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam) {
    // The flag makes one posted message resume the script once. If the script has stopped or is no
    // longer waiting by then, the message is used up without effect.
    if (msg == kMsgResumeAfterSend && resumePosted_) {
        resumePosted_ = false;
        if (running_ && runState_ == ScriptRunState::Waiting) {
            runState_ = ScriptRunState::Running;
            RunScriptSteps();
        }
        return 0;
    }
    if (msg == platform::WM_TIMER && wParam == kTimeOfDayTimerId && timeOfDayTimer_ && running_) {
        // Compared with >= because ticks come about once a second and may miss the exact moment. A
        // target earlier than the present time lets the script go on at the first tick.
        if (TimeOfDay() >= targetTime_) {
            runState_ = ScriptRunState::Running;
            RunScriptSteps();
        }
    }
    return 0;
}

// ---- transfers ----

ScriptProtocolLink& TZidiCustomScript::ProtocolForUse() {
    if (!protocol_) {
        // Kept after its first use, so options set by SET are still there when UPLOAD or DOWNLOAD
        // asks for the protocol.
        ownProtocol_ = std::make_unique<TZidiProtocol>(this);
        ownProtocol_->SetComPort(port_);
        SetProtocol(ownProtocol_.get());
    }
    return *protocol_;
}

void TZidiCustomScript::StartTransfer(uint8_t protocolNumber, bool upload) {
    ScriptProtocolLink& protocol = ProtocolForUse();
    if (!port_->Open()) {
        // Unlike a WAIT on a closed port this does not end the script: the next node runs and an
        // IF can test the failure.
        lastResult_ = kScriptFail;
        return;
    }
    // Everything the finish puts back is saved before anything here can fail.
    savedFinish_ = protocol.FinishEvent();
    savedNextFile_ = protocol.NextFileEvent();
    if (terminal_) terminalWasActive_ = terminal_->Active();
    // From here on PutBackTransfer has something to undo, even when one of the calls below throws.
    transferRunning_ = true;
    protocol.FinishEvent() = [this](TZidiCustomProtocol*, int code) { TransferFinished(code); };
    protocol.NextFileEvent() = [this](TZidiCustomProtocol*, std::string& name) {
        // Hands the name over once; a second request gets an empty name, so the file is not
        // offered again.
        name = uploadName_;
        uploadName_.clear();
    };
    protocol.SetProtocolType(static_cast<TProtocolType>(protocolNumber));
    if (terminal_) terminal_->SetActive(false);
    if (upload) {
        // A named file is sent alone; without one the mask finds the files. (The
        // protocol's mask is "*.*" until a transfer clears it, so a mask first
        // would send the whole current directory in place of the named file.)
        if (protocol.FileName().empty() && !protocol.FileMask().empty()) {
            // With a mask the handler that supplies the single name must not be in the way.
            protocol.NextFileEvent() = nullptr;
        } else {
            uploadName_ = protocol.FileName();
            protocol.SetFileName("");
        }
        protocol.StartTransmit();
    } else {
        protocol.StartReceive();
    }
    // Also right when the transfer ends inside the start call: TransferFinished has then armed the
    // one-tick timer, and that needs the waiting state.
    runState_ = ScriptRunState::Waiting;
}

void TZidiCustomScript::TransferFinished(int errorCode) {
    if (terminal_) {
        terminal_->WriteString(errorCode == 0 ? std::string("Transfer Complete")
                                              : "Protocol Error: " + std::to_string(errorCode) + ":" + ErrorMsg(errorCode));
    }
    lastResult_ = errorCode == 0 ? kScriptSuccess : kScriptFail;
    runState_ = ScriptRunState::Running;
    PutBackTransfer();
    if (protocol_) {
        // Cleared so that a later transfer does not pick up this one's files; the script has to
        // SET them again.
        protocol_->SetFileMask("");
        protocol_->SetFileName("");
    }
    ResumeStep();
}

// The protocol's events and the terminal's state as the transfer found them.
void TZidiCustomScript::PutBackTransfer() {
    // Both the end of a transfer and the finish of the script come here, and the flag lets the
    // first one do the work.
    if (!transferRunning_) return;
    transferRunning_ = false;
    if (terminal_) terminal_->SetActive(terminalWasActive_);
    // The protocol may have been removed during the transfer, and its saved events are then not
    // put back.
    if (protocol_) {
        protocol_->FinishEvent() = savedFinish_;
        protocol_->NextFileEvent() = savedNextFile_;
    }
}

// ---- binary send ----

void TZidiCustomScript::SendBinaryFile(const std::string& name) {
    // On a closed port the command is skipped: the result stays as it was and the next node runs.
    if (!port_ || !port_->Open()) return;
    // The end may come from inside the port's close, so the script goes on
    // from a posted message rather than from a timer on the port.
    sender_.Start(*port_, ScriptPath(name), name, [this] {
        // Set before posting, since WindowProc ignores the message without it.
        resumePosted_ = true;
        platform::Post(window_, kMsgResumeAfterSend);
    });
    // If the script was finished while the send was starting, its state is left alone. A send that
    // ends at once does no harm, as its message is handled after this line.
    if (running_) runState_ = ScriptRunState::Waiting;
}
