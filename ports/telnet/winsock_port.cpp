/*
 * Opens a port over TCP when DeviceLayer is dlWinsock and leaves every other layer to the serial
 * base class. OpenDevice resolves the address and port number first, and CreateDispatcher then
 * copies them, with the mode and the telnet flag, into the dispatcher. Once the port is open,
 * PortOpenNotify takes over the trigger window, so the socket messages reach SocketWindowProc,
 * which hands them to the DoWs methods. Address, mode and port number are fixed while the port is
 * open.
 */
#include "ports/telnet/winsock_port.h"

#include <arpa/inet.h>

#include <cctype>

#include "platform/trim.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/telnet/winsock_dispatcher.h"

namespace {

// The codes for a connection that was lost, on which DoWsError ends the call or the port; other
// codes are just reported.
bool IsResetOrAbort(int code) {
    return code == wsaENETRESET || code == wsaECONNABORTED || code == wsaECONNRESET;
}

// A decimal port number; -1 when the text is not all digits, or too long to be one.
long DecimalPort(const std::string& text) {
    // Nine digits give at most 999999999, which fits even a 32-bit long. "00023" gives 23, while
    // "+23" gives -1 and is then looked up as a service name.
    if (text.empty() || text.size() > 9) return -1;
    long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

TZidiWinsockPort::TZidiWinsockPort(TZidiBaseComponent* owner) : TZidiCustomComPort(owner) {
    allowedLayers_ |= 1u << dlWinsock;
}

// ---- properties ----

void TZidiWinsockPort::CheckNotConnected(const std::string& current, const std::string& wanted) const {
    // Writing the value already held is allowed on an open port. The setters trim first, so " 23 "
    // counts as equal to "23".
    if (Open() && current != wanted) throw EZidiSocketException(ecSocketConnected);
}

void TZidiWinsockPort::SetWsAddress(const std::string& v) {
    std::string trimmed = platform::TrimSpaces(v);
    CheckNotConnected(wsAddress_, trimmed);
    wsAddress_ = trimmed;
}

void TZidiWinsockPort::SetWsMode(TWsMode v) {
    if (Open() && v != wsMode_) throw EZidiSocketException(ecSocketConnected);
    wsMode_ = v;
}

void TZidiWinsockPort::SetWsPort(const std::string& v) {
    std::string trimmed = platform::TrimSpaces(v);
    CheckNotConnected(wsPort_, trimmed);
    wsPort_ = trimmed;
}

void TZidiWinsockPort::SetUseMSRShadow(bool v) {
    TZidiCustomComPort::SetUseMSRShadow(DeviceLayer() == dlWinsock ? false : v);
}

// Leaving TCP puts the TAPI mode back to tmAuto but does not turn the MSR shadow on again.
void TZidiWinsockPort::DeviceLayerChanged() {
    if (DeviceLayer() == dlWinsock) {
        SetTapiMode(TTapiMode::tmOff);
        SetUseMSRShadow(false);
    } else {
        SetTapiMode(TTapiMode::tmAuto);
    }
}

void TZidiWinsockPort::ValidatePortNumber() {
    if (DeviceLayer() != dlWinsock) TZidiCustomComPort::ValidatePortNumber();
}

// ---- opening ----

std::unique_ptr<TZidiBaseDispatcher> TZidiWinsockPort::CreateDispatcher() {
    // A DispatcherFactory wins even over TCP. Its dispatcher may be of another class, which is why
    // the notify methods test theirs with dynamic_cast.
    if (DeviceLayer() != dlWinsock || DispatcherFactory) return TZidiCustomComPort::CreateDispatcher();
    auto d = std::make_unique<TZidiWinsockDispatcher>(this);
    d->PeerAddress().sin_family = AF_INET;
    // openPort_ is in host order and has to be swapped; openAddress_ is stored as it is, so it
    // must already be in network order.
    d->PeerAddress().sin_port = htons(openPort_);
    d->PeerAddress().sin_addr.s_addr = openAddress_;
    d->BindAddress().sin_family = AF_INET;
    // A server binds to the port it listens on. A client binds to 0, which lets the system pick a
    // free local port.
    d->BindAddress().sin_port = wsMode_ == wsServer ? htons(openPort_) : 0;
    d->BindAddress().sin_addr.s_addr = INADDR_ANY;
    d->SetTelnet(telnet_);
    d->SetIsClient(wsMode_ == wsClient);
    d->OnOpenFailure = [this](int code) { openError_ = code; };
    return d;
}

uint32_t TZidiWinsockPort::ResolveAddress() const {
    if (wsAddress_.empty()) throw EZidiSocketException(wsaEDESTADDRREQ);
    uint32_t addr = TZidiSocket::StrToNetAddr(wsAddress_);
    // The name lookup runs only when the text was not readable as a numeric address.
    if (addr == 0xFFFFFFFFu) addr = DeviceSocket().LookupName(wsAddress_);
    if (addr == 0 || addr == 0xFFFFFFFFu) throw EZidiSocketException(ecCantResolveAddress);
    return addr;
}

// A number above 65535 is refused, not cut to its low 16 bits.
uint16_t TZidiWinsockPort::ResolvePort() const {
    long port = DecimalPort(wsPort_);
    // "23" never gets here, but "telnet" does. "0" is all digits, so it skips the lookup and is
    // refused below.
    if (port < 0) port = TZidiSocket::LookupService(wsPort_);
    if (port <= 0 || port > 65535) throw EZidiSocketException(ecBadSocketPort);
    return uint16_t(port);
}

void TZidiWinsockPort::OpenDevice() {
    if (DeviceLayer() != dlWinsock) {
        TZidiCustomComPort::OpenDevice();
        return;
    }
    DeviceSocket().CheckLoaded();
    // Resolving comes before the base class opens anything, so a bad address or port raises with
    // no dispatcher made. A server has no peer to name and uses 0.
    openAddress_ = wsMode_ == wsClient ? ResolveAddress() : 0;
    openPort_ = ResolvePort();
    // Cleared so that an error from an earlier open is not thrown for this one.
    openError_ = 0;
    try {
        TZidiCustomComPort::OpenDevice();
    } catch (const EZIDIException&) {
        // The socket's own number says more than the port library's code.
        if (openError_ != 0) throw EZidiSocketException(openError_);
        throw;
    }
}

// ---- the socket window ----

void TZidiWinsockPort::PortOpenNotify() {
    if (DeviceLayer() == dlWinsock && TriggerWindow() != 0) {
        oldWindowProc_ = platform::SubclassWindow(
            TriggerWindow(), [this](platform::Hwnd w, uint32_t msg, platform::WParam wp, platform::LParam lp) {
                return SocketWindowProc(w, msg, wp, lp);
            });
        if (auto* d = dynamic_cast<TZidiWinsockDispatcher*>(Dispatcher())) d->SetPortWindow(TriggerWindow());
    }
    TZidiCustomComPort::PortOpenNotify();
}

// The dispatcher loses the window before the base class does its closing work. The disconnect
// event comes last.
void TZidiWinsockPort::PortCloseNotify() {
    if (auto* d = dynamic_cast<TZidiWinsockDispatcher*>(Dispatcher())) d->SetPortWindow(0);
    TZidiCustomComPort::PortCloseNotify();
    if (DeviceLayer() == dlWinsock) DoWsDisconnect();
}

platform::LResult TZidiWinsockPort::SocketWindowProc(platform::Hwnd window, uint32_t msg, platform::WParam wParam,
                                                     platform::LParam lParam) {
    if (msg == kMsgSocketNotify) {
        switch (wParam) {
        case kWsTellAccept: return DoWsAccept(uint32_t(lParam)) ? 1 : 0;
        case kWsTellConnect: DoWsConnect(); break;
        // Posted instead of closed at once, so the socket call that brought the news can return
        // before the port is torn down.
        case kWsTellClose: platform::Post(window, kMsgWsClosePort); break;
        case kWsTellCallerLeft: DoWsDisconnect(); break;
        default: DoWsError(int(wParam)); break;
        }
        return 0;
    }
    if (msg == kMsgWsClosePort) {
        SetOpen(false);
        return 0;
    }
    return oldWindowProc_ ? oldWindowProc_(window, msg, wParam, lParam)
                          : platform::DefWindowProc(window, msg, wParam, lParam);
}

bool TZidiWinsockPort::DoWsAccept(uint32_t addr) {
    // With neither a borrower nor a handler, the caller is accepted.
    bool accept = true;
    if (!wsAcceptBorrowers_.Empty())
        wsAcceptBorrowers_.Run(this, addr, accept);
    else if (OnWsAccept)
        OnWsAccept(this, addr, accept);
    return accept;
}

void TZidiWinsockPort::DoWsConnect() {
    if (!wsConnectBorrowers_.Empty())
        wsConnectBorrowers_.Run(this);
    else if (OnWsConnect)
        OnWsConnect(this);
}

void TZidiWinsockPort::DoWsDisconnect() {
    if (OnWsDisconnect) OnWsDisconnect(this);
    wsDisconnectBorrowers_.Run(this);
}

void TZidiWinsockPort::DoWsError(int code) {
    // A server that loses its caller ends just that call and stays open; a client closes its port.
    // The error is told afterwards in both cases.
    if (IsResetOrAbort(code)) {
        if (wsMode_ == wsServer) DoWsDisconnect();
        else SetOpen(false);
    }
    if (OnWsError) OnWsError(this, code);
    wsErrorBorrowers_.Run(this, code);
}
