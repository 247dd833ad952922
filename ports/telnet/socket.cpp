/*
 * Wraps the system's socket calls and turns descriptor readiness into socket events on a hidden
 * window. WSAAsyncSelect makes an entry in async_, the wrappers set its flags, and Rearm turns
 * those flags into a one-shot watch. When the watch fires, HandleReadiness works out the events,
 * Notify passes them to the window, and HandleNotify calls the handlers. Connect and Listen record
 * their progress just in an existing entry, so WSAAsyncSelect has to come before them if their
 * events are to be reported.
 */
#include "ports/telnet/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"

namespace {

// Raw readiness of a watched socket, turned into the events above.
constexpr uint32_t kMsgSocketReady = 0x0B14;

struct ErrnoToWsa {
    int err;
    int wsa;
};

// Searched from the top for the system's number. Several system errors may share one result, as
// EPERM and EACCES do, so the mapping cannot be reversed.
constexpr ErrnoToWsa kErrnoToWsa[] = {
    {EINTR, wsaEINTR},
    {EBADF, wsaEBADF},
    {EACCES, wsaEACCES},
    {EPERM, wsaEACCES},
    {EFAULT, wsaEFAULT},
    {EINVAL, wsaEINVAL},
    {EMFILE, wsaEMFILE},
    {ENFILE, wsaEMFILE},
    {EAGAIN, wsaEWOULDBLOCK},
    // A non-blocking connect that has started reports "would block", as the callers expect.
    {EINPROGRESS, wsaEWOULDBLOCK},
    {EALREADY, wsaEALREADY},
    {ENOTSOCK, wsaENOTSOCK},
    {EDESTADDRREQ, wsaEDESTADDRREQ},
    {EMSGSIZE, wsaEMSGSIZE},
    {EPROTOTYPE, wsaEPROTOTYPE},
    {ENOPROTOOPT, wsaENOPROTOOPT},
    {EPROTONOSUPPORT, wsaEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, wsaESOCKTNOSUPPORT},
    {EOPNOTSUPP, wsaEOPNOTSUPP},
    {EPFNOSUPPORT, wsaEPFNOSUPPORT},
    {EAFNOSUPPORT, wsaEAFNOSUPPORT},
    {EADDRINUSE, wsaEADDRINUSE},
    {EADDRNOTAVAIL, wsaEADDRNOTAVAIL},
    {ENETDOWN, wsaENETDOWN},
    {ENETUNREACH, wsaENETUNREACH},
    {ENETRESET, wsaENETRESET},
    {ECONNABORTED, wsaECONNABORTED},
    {ECONNRESET, wsaECONNRESET},
    {EPIPE, wsaECONNRESET},
    {ENOBUFS, wsaENOBUFS},
    {ENOMEM, wsaENOBUFS},
    {EISCONN, wsaEISCONN},
    {ENOTCONN, wsaENOTCONN},
    {ESHUTDOWN, wsaESHUTDOWN},
    {ETOOMANYREFS, wsaETOOMANYREFS},
    {ETIMEDOUT, wsaETIMEDOUT},
    {ECONNREFUSED, wsaECONNREFUSED},
    {ELOOP, wsaELOOP},
    {ENAMETOOLONG, wsaENAMETOOLONG},
    {EHOSTDOWN, wsaEHOSTDOWN},
    {EHOSTUNREACH, wsaEHOSTUNREACH},
    {ENOTEMPTY, wsaENOTEMPTY},
    {EUSERS, wsaEUSERS},
    {EDQUOT, wsaEDQUOT},
    {ESTALE, wsaESTALE},
    {EREMOTE, wsaEREMOTE},
};

bool IsWouldBlock(int wsa) { return wsa == wsaEWOULDBLOCK; }

} // namespace

int WsaErrorFromErrno(int err) {
    if (err == 0) return 0;
    for (auto [e, wsa] : kErrnoToWsa) {
        if (e == err) return wsa;
    }
    return wsaEINVAL;  // an error the socket layer has no number for
}

// ---- creation ----

TZidiSocket::TZidiSocket(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    window_ = platform::CreateMessageWindow(
        "awSocketWindow", [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) {
            return WindowProc(msg, w, l);
        });
}

TZidiSocket::~TZidiSocket() {
    // The watches go before the window they report to. The descriptors stay open: closing them is
    // left to whoever holds them.
    for (auto& [socket, state] : async_) platform::UnwatchFd(socket);
    platform::DestroyMessageWindow(window_);
}

// The message is built from two table texts: the start-up error's own text replaces the "%s" in
// the general one. A general text without "%s" is used as it is.
void TZidiSocket::CheckLoaded() const {
    if (startupError_ == 0) return;
    std::string text = ErrorMsg(ecWinsockNotInitialized);
    std::string detail = ErrorMsg(startupError_);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, detail);
    throw EZidiSocketException(startupError_, text);
}

// ---- wrappers ----

int TZidiSocket::Fail(int socket, bool reportWouldBlock) {
    // errno is read before anything else can change it. DoError may throw when no handler is set,
    // so the return value is reached with a handler or for a "would block" that is kept quiet.
    lastError_ = WsaErrorFromErrno(errno);
    if (reportWouldBlock || !IsWouldBlock(lastError_)) DoError(socket, lastError_);
    return kSocketError;
}

// Gives null for a socket without an entry. The pointer survives the adding of other sockets but
// not the erasing of its own entry, so it must be looked up again after anything that may close
// the socket.
TZidiSocket::AsyncState* TZidiSocket::StateOf(int socket) {
    auto it = async_.find(socket);
    return it == async_.end() ? nullptr : &it->second;
}

int TZidiSocket::Socket() {
    CheckLoaded();
    // The socket starts out blocking; WSAAsyncSelect makes it non-blocking.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        lastError_ = WsaErrorFromErrno(errno);
        // Thrown directly, since there is no socket yet to hand to an error handler.
        throw EZidiSocketException(lastError_);
    }
    return s;
}

int TZidiSocket::Accept(int socket, sockaddr_in* addr) {
    CheckLoaded();
    socklen_t len = sizeof(sockaddr_in);
    int s = ::accept4(socket, reinterpret_cast<sockaddr*>(addr), addr ? &len : nullptr,
                      SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Accepting re-enables the report of the next caller.
    if (AsyncState* listener = StateOf(socket)) {
        listener->AcceptArmed = true;
        Rearm(socket);
    }
    if (s < 0) return Fail(socket, true);
    // The accepted socket reports what the listener was asked to report.
    if (AsyncState* listener = StateOf(socket)) {
        AsyncState state;
        state.Events = listener->Events;
        state.Connected = true;
        // Armed from the start, so data the caller has already sent is reported without a Recv
        // first. WriteArmed stays off until a Send would block.
        state.ReadArmed = true;
        async_[s] = state;
        Rearm(s);
    }
    return s;
}

int TZidiSocket::Bind(int socket, const sockaddr_in& addr) {
    CheckLoaded();
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Fail(socket, true);
    return 0;
}

int TZidiSocket::CloseSocket(int socket) {
    CheckLoaded();
    // The watch is dropped before the close, because the system may give the same number to the
    // next socket opened.
    if (async_.erase(socket) != 0) platform::UnwatchFd(socket);
    if (::close(socket) != 0) return Fail(socket, true);
    return 0;
}

int TZidiSocket::Connect(int socket, const sockaddr_in& addr) {
    CheckLoaded();
    if (AsyncState* state = StateOf(socket)) {
        // Set even for a connect that ends at once: the socket is then writable, and FD_CONNECT
        // comes by the same path as for a delayed one.
        state->Connecting = true;
        Rearm(socket);
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err != EINPROGRESS) {
            // A connect that failed outright has no later end to report. With EINPROGRESS the flag
            // stays set, and ReadinessOfConnect clears it.
            if (AsyncState* state = StateOf(socket)) state->Connecting = false;
        }
        // Fail reads errno, so the connect's own value is put back first.
        errno = err;
        return Fail(socket, false);
    }
    return 0;
}

int TZidiSocket::Listen(int socket, int backlog) {
    CheckLoaded();
    if (::listen(socket, backlog) != 0) return Fail(socket, false);
    if (AsyncState* state = StateOf(socket)) {
        state->Listening = true;
        // Rearm watches a listener when both flags are set. Listening stays on, while AcceptArmed
        // is used up by a report and set again by Accept.
        state->AcceptArmed = true;
        Rearm(socket);
    }
    return 0;
}

int TZidiSocket::Recv(int socket, void* buf, int len, int flags) {
    CheckLoaded();
    // MSG_DONTWAIT keeps this from waiting even on a socket that was never made non-blocking.
    ssize_t n = ::recv(socket, buf, size_t(len), flags | MSG_DONTWAIT);
    // Saved here because the re-arming below may change errno before Fail reads it.
    int err = errno;
    // Receiving re-enables the report of waiting data (or of the close).
    if (AsyncState* state = StateOf(socket); state && state->Connected && !state->CloseReported) {
        // Not done once the close has been reported: an ended stream stays readable, and arming it
        // again would report the close a second time.
        state->ReadArmed = true;
        Rearm(socket);
    }
    errno = err;
    if (n < 0) return Fail(socket, false);
    return int(n);
}

int TZidiSocket::Send(int socket, const void* buf, int len, int flags) {
    CheckLoaded();
    // MSG_NOSIGNAL: a peer that has gone is an error here, never a signal.
    ssize_t n = ::send(socket, buf, size_t(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN) {
            if (AsyncState* state = StateOf(socket); state && state->Connected) {
                // Writability is watched just after a Send that found no room. A socket with room
                // is writable at all times, so a standing watch would fire without end.
                state->WriteArmed = true;
                Rearm(socket);
            }
        }
        errno = err;
        return Fail(socket, false);
    }
    return int(n);
}

int TZidiSocket::SetSockOpt(int socket, int level, int option, const void* value, int len) {
    CheckLoaded();
    if (::setsockopt(socket, level, option, value, socklen_t(len)) != 0) return Fail(socket, true);
    return 0;
}

int TZidiSocket::WSAAsyncSelect(int socket, uint32_t events) {
    CheckLoaded();
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(socket, true);
    // The first call creates the entry; later ones keep its flags and replace the events asked
    // for. Before Connect or Listen no flag is set, so the events are merely recorded and nothing
    // is watched yet.
    AsyncState& state = async_[socket];
    state.Events = events;
    if (state.Listening) state.AcceptArmed = true;
    // A close already reported is not armed again, so a repeated call cannot report it twice.
    if (state.Connected && !state.CloseReported) state.ReadArmed = true;
    Rearm(socket);
    return 0;
}

// ---- readiness to events ----

void TZidiSocket::Rearm(int socket) {
    AsyncState* state = StateOf(socket);
    // An entry that asks for no events gets no new watch.
    if (!state || state->Events == 0) return;
    short events = 0;
    if (state->Connecting) events |= POLLOUT;
    if (state->Listening && state->AcceptArmed && (state->Events & FD_ACCEPT)) events |= POLLIN;
    if (state->Connected && state->ReadArmed) events |= POLLIN | POLLRDHUP;
    if (state->Connected && state->WriteArmed) events |= POLLOUT;
    // Nothing armed: the one-shot watch stays paused until something re-enables it.
    if (events != 0) platform::WatchFd(socket, window_, kMsgSocketReady, events);
}

void TZidiSocket::Notify(int socket, uint32_t event, int error) {
    // The error goes in the high word and the event in the low one: 10061 (0x274D) with FD_CONNECT
    // (0x10) travels as 0x274D0010. Callers must expect that a handler has closed the socket by
    // the time this returns.
    platform::Send(window_, kMsgSocketNotify, platform::WParam(socket),
                   platform::LParam((uint32_t(error) << 16) | event));
}

void TZidiSocket::ReadinessOfConnect(int socket, AsyncState& state, short revents) {
    // Readiness that says nothing about the connect leaves it pending, and the used-up watch is
    // set again.
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
        Rearm(socket);
        return;
    }
    // A writable socket does not by itself mean success; SO_ERROR holds the outcome, 0 when
    // connected. Reading it also clears it, so it is fetched once and kept.
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &len);
    state.Connecting = false;
    state.Connected = soError == 0;
    state.ReadArmed = state.Connected;
    // Copied, and the watch renewed, before any handler runs: a handler may close the socket, and
    // the reference to its state would then dangle.
    uint32_t events = state.Events;
    Rearm(socket);
    int error = WsaErrorFromErrno(soError);
    if (events & FD_CONNECT) Notify(socket, FD_CONNECT, error);
    // FD_WRITE follows a successful connect, telling the owner it may start sending, unless the
    // connect handler has already closed the socket.
    if (error == 0 && (events & FD_WRITE) && StateOf(socket)) Notify(socket, FD_WRITE, 0);
}

// The events a connected socket's readiness stands for; `error` is the close's error.
uint32_t TZidiSocket::ReadinessOfStream(int socket, AsyncState& state, short revents, int& error) {
    uint32_t events = 0;
    if (state.WriteArmed && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        // Used up here, so one blocked Send brings one report of room.
        state.WriteArmed = false;
        events |= FD_WRITE;
    }
    if (state.ReadArmed && (revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP))) {
        // Data first: the close is reported only once every byte has been read.
        uint8_t probe;
        // MSG_PEEK leaves the byte in place for the owner's Recv. A result above 0 means data, 0
        // means the peer has closed, and an error other than EAGAIN means the connection broke.
        // EAGAIN leaves ReadArmed set, so the caller's Rearm goes on waiting.
        ssize_t n = ::recv(socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            state.ReadArmed = false;
            events |= FD_READ;
        } else if (n == 0 || errno != EAGAIN) {
            error = n == 0 ? 0 : WsaErrorFromErrno(errno);
            state.ReadArmed = false;
            // Keeps Recv and WSAAsyncSelect from arming the read watch again, which is what makes
            // the close a single report.
            state.CloseReported = true;
            events |= FD_CLOSE;
        }
    }
    // Events not asked for are masked out. FD_CLOSE passes regardless, and HandleReadiness checks
    // for itself whether it was wanted.
    return events & (state.Events | FD_CLOSE);
}

void TZidiSocket::HandleReadiness(int socket, short revents) {
    AsyncState* state = StateOf(socket);
    // A report for a socket that no longer has an entry is dropped.
    if (!state) return;
    if (state->Connecting) {
        ReadinessOfConnect(socket, *state, revents);
        return;
    }
    if (state->Listening) {
        bool report = state->AcceptArmed && (revents & POLLIN) && (state->Events & FD_ACCEPT);
        // Re-enabled by Accept (or a new asynchronous select), not before.
        if (report) state->AcceptArmed = false;
        else Rearm(socket);
        if (report) Notify(socket, FD_ACCEPT, 0);
        return;
    }
    int closeError = 0;
    uint32_t events = ReadinessOfStream(socket, *state, revents, closeError);
    // Settled now, while state is still valid; a handler called below may erase the entry.
    bool reportClose = (events & FD_CLOSE) && (state->Events & FD_CLOSE);
    Rearm(socket);
    // The handlers may close the socket: nothing of its state is used after them.
    if (events & FD_WRITE) Notify(socket, FD_WRITE, 0);
    // The entry is looked up again because the write handler may have closed the socket.
    if ((events & FD_READ) && StateOf(socket)) Notify(socket, FD_READ, 0);
    if (reportClose && StateOf(socket)) Notify(socket, FD_CLOSE, closeError);
}

// ---- the notification window ----

platform::LResult TZidiSocket::WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam) {
    // The window takes two messages: raw readiness from the descriptor watch, which leads to
    // Notify, and the finished event that Notify sends.
    if (msg == kMsgSocketReady) {
        HandleReadiness(int(wParam), short(lParam));
        return 0;
    }
    if (msg == kMsgSocketNotify) {
        // Undoes the packing of Notify: 0x274D0010 gives event 16 and error 10061.
        HandleNotify(int(wParam), uint32_t(lParam) & 0xFFFF, int(uint32_t(lParam) >> 16));
        return 0;
    }
    return platform::DefWindowProc(window_, msg, wParam, lParam);
}

void TZidiSocket::HandleNotify(int socket, uint32_t event, int error) {
    // An error replaces the event's own handler: a refused connect reaches OnError and not
    // OnConnect, and a reset connection reaches OnError and not OnDisconnect.
    if (error != 0) {
        DoError(socket, error);
        return;
    }
    switch (event) {
    case FD_READ: DoRead(socket); break;
    case FD_WRITE: DoWrite(socket); break;
    case FD_ACCEPT: DoAccept(socket); break;
    case FD_CONNECT: DoConnect(socket); break;
    case FD_CLOSE: DoDisconnect(socket); break;
    default: break;
    }
}

void TZidiSocket::DoAccept(int socket) {
    if (OnAccept) OnAccept(*this, socket);
}

void TZidiSocket::DoConnect(int socket) {
    if (OnConnect) OnConnect(*this, socket);
}

void TZidiSocket::DoDisconnect(int socket) {
    if (OnDisconnect) OnDisconnect(*this, socket);
}

void TZidiSocket::DoError(int socket, int errorCode) {
    // Without a handler an error cannot pass unnoticed. With one, its return value is ignored and
    // the failed wrapper goes on to return kSocketError.
    if (!OnError) throw EZidiSocketException(errorCode);
    OnError(*this, socket, errorCode);
}

void TZidiSocket::DoRead(int socket) {
    if (OnRead) OnRead(*this, socket);
}

void TZidiSocket::DoWrite(int socket) {
    if (OnWrite) OnWrite(*this, socket);
}

// ---- names and numbers ----

std::string TZidiSocket::NetAddrToStr(uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t TZidiSocket::StrToNetAddr(const std::string& text) {
    if (text.empty() || text.size() > 15) return 0xFFFFFFFFu;
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return 0xFFFFFFFFu;
    return a.s_addr;
}

uint32_t TZidiSocket::LookupName(const std::string& name) {
    CheckLoaded();
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        // A failed lookup is told by the result 0 and LastError; DoError is not called. A
        // temporary name-server failure gets its own number, so the caller can tell that trying
        // again may help.
        lastError_ = rc == EAI_AGAIN ? wsaTRY_AGAIN : wsaHOST_NOT_FOUND;
        return 0;
    }
    // Taken out before the list that holds it is freed.
    uint32_t addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return addr;
}

uint16_t TZidiSocket::LookupService(const std::string& name) {
    servent entry{};
    servent* found = nullptr;
    // Holds the strings that entry points to. An entry too large for it makes the call fail and
    // falls through to the code below.
    char buffer[1024];
    if (::getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return ::ntohs(uint16_t(found->s_port));
    }
    // A system without a services file still knows the one service sessions name.
    if (name == "telnet") return 23;
    return 0;
}

uint16_t TZidiSocket::Htons(uint16_t v) { return ::htons(v); }

uint16_t TZidiSocket::Ntohs(uint16_t v) { return ::ntohs(v); }
