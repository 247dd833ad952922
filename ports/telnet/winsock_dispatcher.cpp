#include "ports/telnet/winsock_dispatcher.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"

namespace {

constexpr uint32_t kPollIntervalMs = 50;

bool IsResetOrAbort(int code) {
    return code == wsaENETRESET || code == wsaECONNABORTED || code == wsaECONNRESET;
}

void ClearAddress(sockaddr_in& addr) {
    addr.sin_port = 0;
    addr.sin_addr.s_addr = 0;
}

} // namespace

// ---- the device socket ----

TZidiDeviceSocket& DeviceSocket() {
    // Never destroyed: dispatchers that outlive static destruction still find it.
    static TZidiDeviceSocket* socket = new TZidiDeviceSocket;
    return *socket;
}

TZidiDeviceSocket::TZidiDeviceSocket() : TZidiSocket(nullptr) {}

TWsConnection* TZidiDeviceSocket::FindConnection(int socket) {
    auto owns = [socket](TWsConnection* c) { return c->OwnSocket() == socket || c->DataSocket() == socket; };
    if (cacheConnection_ && cacheSocket_ == socket && owns(cacheConnection_)) return cacheConnection_;
    auto it = std::find_if(connections_.begin(), connections_.end(), owns);
    if (it == connections_.end()) return nullptr;
    cacheSocket_ = socket;
    cacheConnection_ = *it;
    return *it;
}

void TZidiDeviceSocket::AddConnection(TWsConnection* connection) { connections_.push_back(connection); }

void TZidiDeviceSocket::RemoveConnection(TWsConnection* connection) {
    std::erase(connections_, connection);
    cacheConnection_ = nullptr;
    cacheSocket_ = -1;
}

platform::LResult TZidiDeviceSocket::TellPort(TWsConnection& connection, platform::WParam code,
                                              platform::LParam value) {
    TZidiWinsockDispatcher* dispatcher = connection.Dispatcher();
    if (!dispatcher || dispatcher->PortWindow() == 0) return 0;
    // No trigger fires while the port handles the news; a close it asks for
    // is finished by the next poll.
    bool wasDelivering = false, ignored = false;
    dispatcher->SwapDelivering(wasDelivering, true);
    platform::LResult result = platform::Send(dispatcher->PortWindow(), kMsgSocketNotify, code, value);
    dispatcher->SwapDelivering(ignored, wasDelivering);
    // A close the port asked for meanwhile is finished now, not at the next tick.
    if (!wasDelivering && dispatcher->ClosePending() && !dispatcher->InPoll()) dispatcher->Poll();
    return result;
}

void TZidiDeviceSocket::DoAccept(int socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection && connection->Dispatcher() && connection->DataSocket() < 0) {
        sockaddr_in& peer = connection->Dispatcher()->PeerAddress();
        int caller = Accept(socket, &peer);
        if (caller < 0) {
            ClearAddress(peer);
        } else {
            connection->SetDataSocket(caller);
            if (TellPort(*connection, kWsTellAccept, platform::LParam(peer.sin_addr.s_addr)) == 1) {
                connection->SetConnected(true);
            } else {
                connection->SetDataSocket(-1);
                CloseSocket(caller);
                ClearAddress(peer);
            }
        }
    }
    TZidiSocket::DoAccept(socket);
}

void TZidiDeviceSocket::DoConnect(int socket) {
    if (TWsConnection* connection = FindConnection(socket)) {
        if (connection->IsClient()) connection->SetDataSocket(connection->OwnSocket());
        connection->SetConnected(true);
        TellPort(*connection, kWsTellConnect, 0);
    }
    TZidiSocket::DoConnect(socket);
}

void TZidiDeviceSocket::DoDisconnect(int socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection && connection->Dispatcher()) {
        // What the peer sent before it closed reaches the handlers first.
        connection->Dispatcher()->DrainInput();
        // A handler may have closed the port meanwhile: then the news is moot.
        bool stillOpen = connection->Dispatcher() != nullptr;
        if (stillOpen && socket == connection->OwnSocket()) {
            ClearAddress(connection->Dispatcher()->PeerAddress());
            connection->SetDataSocket(-1);
            connection->SetConnected(false);
            PollAfterCarrierLoss(*connection);
            TellPort(*connection, kWsTellClose, 0);
        } else if (stillOpen) {
            EndCall(*connection, socket);
            TellPort(*connection, kWsTellCallerLeft, 0);
        }
    }
    TZidiSocket::DoDisconnect(socket);
}

// Carrier loss reaches the status triggers before the port hears of the close.
void TZidiDeviceSocket::PollAfterCarrierLoss(TWsConnection& connection) {
    if (TZidiWinsockDispatcher* d = connection.Dispatcher()) d->Poll();
}

void TZidiDeviceSocket::EndCall(TWsConnection& connection, int socket) {
    ClearAddress(connection.Dispatcher()->PeerAddress());
    connection.SetDataSocket(-1);
    connection.SetConnected(false);
    connection.FlushIn();
    connection.FlushOut();
    CloseSocket(socket);
    PollAfterCarrierLoss(connection);
    // The listener was left unwatched while the caller was on; a caller that
    // waits in the backlog is reported now.
    if (connection.OwnSocket() >= 0) WSAAsyncSelect(connection.OwnSocket(), kWsSelectEvents);
}

void TZidiDeviceSocket::DoError(int socket, int errorCode) {
    TWsConnection* connection = FindConnection(socket);
    if (connection) {
        // A reset caller is gone as surely as one that closed: free the line
        // for the next (the port reports it as a disconnect, then the error).
        bool callerReset = connection->Dispatcher() && !connection->IsClient() &&
                           socket == connection->DataSocket() && socket != connection->OwnSocket() &&
                           IsResetOrAbort(errorCode);
        if (callerReset) EndCall(*connection, socket);
        TellPort(*connection, platform::WParam(errorCode), 0);
    }
    if (OnError) OnError(*this, socket, errorCode);
}

void TZidiDeviceSocket::DoRead(int socket) {
    if (TWsConnection* connection = FindConnection(socket); connection && connection->Dispatcher()) {
        // Addressed by the own socket: that is the dispatcher's device handle
        // also when the data arrives on an accepted caller's socket.
        platform::Send(connection->Dispatcher()->DispatchWindow(), kMsgSocketNotify,
                       platform::WParam(connection->OwnSocket()), 0);
    }
    TZidiSocket::DoRead(socket);
}

void TZidiDeviceSocket::DoWrite(int socket) {
    // Room again: send what waits in the connection's send ring.
    if (TWsConnection* connection = FindConnection(socket)) connection->SendPending();
    TZidiSocket::DoWrite(socket);
}

// ---- device operations ----

WinsockDeviceLayer::~WinsockDeviceLayer() {
    StopTimerAndWindow();
    CloseCom();
}

TZidiWinsockDispatcher& WinsockDeviceLayer::Owner() const {
    return static_cast<TZidiWinsockDispatcher&>(*dispatcher_);
}

int WinsockDeviceLayer::FlushCom(int queue) {
    if (!connection_) return 0;
    if (queue == kFlushOutput) connection_->FlushOut();
    else if (queue == kFlushInput) connection_->FlushIn();
    return 0;
}

// Only counts: socket errors are reported as port events, never as line errors.
uint32_t WinsockDeviceLayer::GetComError(DeviceStatus& status) {
    status.InQueue = connection_ ? connection_->InCount() : 0;
    status.OutQueue = connection_ ? connection_->OutCount() : 0;
    return 0;
}

int WinsockDeviceLayer::GetComState(LineState& state) {
    state = LineState{};
    state.Baud = 19200;
    state.ByteSize = 8;
    state.Parity = kParityNone;
    return 0;
}

int WinsockDeviceLayer::ReadCom(uint8_t* buf, int size) {
    if (!connection_ || !connection_->Connected()) return 0;
    return connection_->Receive(buf, size);
}

int WinsockDeviceLayer::WriteCom(const uint8_t* buf, int size) {
    return connection_ ? connection_->Send(buf, size) : 0;
}

bool WinsockDeviceLayer::WaitComEvent(uint32_t& mask) {
    mask = 0;
    return true;
}

int WinsockDeviceLayer::SetupCom(uint32_t, uint32_t) {
    if (!connection_) return -wsaENOTSOCK;
    // Buffer sizes set again while open change nothing on a socket.
    if (setUp_) return 0;
    TZidiDeviceSocket& ds = DeviceSocket();
    TZidiWinsockDispatcher& owner = Owner();
    const int s = connection_->OwnSocket();
    const int reuse = 1;
    auto failed = [&](int rc) { return rc != 0 && ds.LastError() != wsaEWOULDBLOCK; };
    if (failed(ds.SetSockOpt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse)) ||
        failed(ds.Bind(s, owner.BindAddress())) || failed(ds.WSAAsyncSelect(s, kWsSelectEvents)) ||
        failed(owner.IsClient() ? ds.Connect(s, owner.PeerAddress()) : ds.Listen(s, 1))) {
        if (owner.OnOpenFailure) owner.OnOpenFailure(ds.LastError());
        return -ds.LastError();
    }
    connection_->SetIsClient(owner.IsClient());
    connection_->SetTelnet(owner.Telnet());
    connection_->SetTerminalType(ds.TerminalType());
    connection_->SetDispatcher(&owner);
    setUp_ = true;
    return 0;
}

void WinsockDeviceLayer::StopTimerAndWindow() {
    if (!dispatcher_) return;
    TZidiWinsockDispatcher& owner = Owner();
    if (owner.dispatchWindow_ != 0) {
        platform::KillTimer(owner.dispatchWindow_, owner.timerId_);
        platform::DestroyMessageWindow(owner.dispatchWindow_);
        owner.dispatchWindow_ = 0;
    }
    started_ = false;
}

void WinsockDeviceLayer::ReleasePort() { StopTimerAndWindow(); }

int WinsockDeviceLayer::StartDispatcher() {
    if (started_) throw Exception("Dispatcher already started");
    TZidiWinsockDispatcher& owner = Owner();
    owner.dispatchWindow_ = platform::CreateMessageWindow(
        "awDispatch", [&owner](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) {
            return owner.WindowProc(msg, w, l);
        });
    owner.timerId_ = owner.Handle() + 1;
    if (!platform::SetTimer(owner.dispatchWindow_, owner.timerId_, kPollIntervalMs)) {
        platform::DestroyMessageWindow(owner.dispatchWindow_);
        owner.dispatchWindow_ = 0;
        throw Exception("Resource not available");
    }
    started_ = true;
    return 0;
}

int WinsockDeviceLayer::StopDispatcher() {
    if (!started_) throw Exception("Dispatcher not running");
    StopTimerAndWindow();
    return 0;
}

int64_t WinsockDeviceLayer::OpenCom(const std::string&, uint32_t inSize, uint32_t outSize) {
    try {
        connection_ = std::make_unique<TWsConnection>(DeviceSocket(), inSize, outSize);
    } catch (const EZidiSocketException& e) {
        if (dispatcher_ && Owner().OnOpenFailure) Owner().OnOpenFailure(e.ErrorCode());
        return -e.ErrorCode();
    }
    DeviceSocket().AddConnection(connection_.get());
    setUp_ = false;
    return connection_->OwnSocket();
}

int WinsockDeviceLayer::CloseCom() {
    if (!connection_) return -1;
    DeviceSocket().RemoveConnection(connection_.get());
    connection_->CloseSockets();
    connection_->SetDispatcher(nullptr);
    retired_.push_back(std::move(connection_));
    return 0;
}

int WinsockDeviceLayer::ProcessCommunications() {
    if (dispatcher_) Owner().Poll(false);
    return 0;
}

// A network line has carrier while it is connected, and no other lines.
uint8_t WinsockDeviceLayer::GetModemLines() {
    return connection_ && connection_->Connected() ? kMsDCD : 0;
}

bool WinsockDeviceLayer::LineGone() {
    return connection_ && connection_->WasConnected() && !connection_->Connected();
}

// ---- the dispatcher ----

TZidiWinsockDispatcher::TZidiWinsockDispatcher(TZidiCustomComPort* owner)
    : TZidiBaseDispatcher(owner, std::make_shared<WinsockDeviceLayer>()) {
    peerAddress_.sin_family = AF_INET;
    bindAddress_.sin_family = AF_INET;
}

TZidiWinsockDispatcher::~TZidiWinsockDispatcher() {
    // The device goes with the base; stop its timer while this part exists.
    Device().ReleasePort();
    Device().Attach(nullptr);
}

TWsConnection* TZidiWinsockDispatcher::Connection() const {
    return static_cast<WinsockDeviceLayer&>(const_cast<TZidiWinsockDispatcher*>(this)->Device()).Connection();
}

platform::LResult TZidiWinsockDispatcher::WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam) {
    if (msg == platform::WM_TIMER) {
        Poll();
    } else if (msg == kMsgSocketNotify) {
        auto* target = FindDispatcher(int64_t(wParam), typeid(TZidiWinsockDispatcher));
        if (target) static_cast<TZidiWinsockDispatcher*>(target)->Poll();
    }
    return 0;
}

void TZidiWinsockDispatcher::Poll(bool checks) {
    if (inPoll_) return;
    inPoll_ = true;
    if (ClosePending()) {
        inPoll_ = false;
        ReleasePort();
        return;
    }
    RefreshModemStatus();
    uint32_t read = ReadDeviceIntoRing();
    if (!checks || Delivering()) {
        std::lock_guard guard(Lock());
        Log(3, 0, 0);
    } else {
        for (;;) {
            CheckResult result = TimerCheck();
            if (result == CheckResult::Idle) result = StatusCheck();
            if (result == CheckResult::Idle) result = DataScan();
            if (result != CheckResult::Fired || ClosePending()) break;
        }
        EndPass();
    }
    inPoll_ = false;
    if (ClosePending()) {
        ReleasePort();
        return;
    }
    // Bytes already taken off the socket raise no new read report: ask for
    // another poll while the last one moved some and more wait.
    TWsConnection* connection = Connection();
    if (checks && read > 0 && connection && connection->BufferedIn() > 0 && dispatchWindow_ != 0) {
        platform::Post(dispatchWindow_, kMsgSocketNotify, platform::WParam(ComHandle()), 0);
    }
}

void TZidiWinsockDispatcher::DrainInput() {
    TWsConnection* connection = Connection();
    if (!connection || inPoll_) return;
    // Each round moves at most one ring's worth; stop when a round moves nothing.
    for (int round = 0; round < 1024 && !ClosePending(); ++round) {
        uint32_t waiting = connection->InCount();
        uint32_t unread = InBuffUsed();
        if (waiting == 0 && unread == 0) break;
        Poll();
        if (ClosePending() || (connection->InCount() >= waiting && InBuffUsed() >= unread)) break;
    }
}

void TZidiWinsockDispatcher::LogTelnet(uint8_t subType, uint32_t otherData, std::string_view data) {
    std::lock_guard guard(Lock());
    Log(kTelnetLogType, subType, otherData, reinterpret_cast<const uint8_t*>(data.data()),
        uint32_t(data.size()));
}
