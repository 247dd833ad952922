#pragma once
// TZidiSocket: BSD sockets with the asynchronous notification the port layer
// was written for. A socket put under WSAAsyncSelect reports, as message
// 0x0B11 to the component's hidden window (wParam = socket, low word of lParam
// = event, high word = error):
//   FD_CONNECT once when a pending connect ends, with its error;
//   FD_ACCEPT  when a caller waits on a listener, again only after Accept;
//   FD_READ    when data waits, again only after Recv;
//   FD_WRITE   after connecting, and when room frees after a Send would block;
//   FD_CLOSE   once, when the peer has closed and every byte has been read
//              (with the error when the connection was reset).
// The readiness itself comes from the message layer's descriptor watches.
//
// Errors are the socket layer's numbers (ECONNREFUSED -> 10061, ...): every
// wrapper that fails takes the error and calls DoError, except for "would
// block" on connect, listen, recv and send. Sends never raise SIGPIPE.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/message_window.h"
#include "ports/core/zidi_base.h"

constexpr uint32_t kMsgSocketNotify = 0x0B11;

// Asynchronous-select events.
constexpr uint32_t FD_READ = 1;
constexpr uint32_t FD_WRITE = 2;
constexpr uint32_t FD_ACCEPT = 8;
constexpr uint32_t FD_CONNECT = 16;
constexpr uint32_t FD_CLOSE = 32;

constexpr int kInvalidSocket = -1;
constexpr int kSocketError = -1;

// The socket layer's number for a system error number (0 for 0).
int WsaErrorFromErrno(int err);

class TZidiSocket : public TZidiBaseComponent {
public:
    using SocketEvent = std::function<void(TZidiSocket& sender, int socket)>;
    using ErrorEvent = std::function<int(TZidiSocket& sender, int socket, int errorCode)>;

    explicit TZidiSocket(TZidiBaseComponent* owner = nullptr);
    ~TZidiSocket() override;

    // The system's sockets need no loading: always true, and StartupError 0.
    bool Loaded() const { return true; }
    int StartupError() const { return startupError_; }
    // Raises the start-up exception when the socket layer did not start.
    void CheckLoaded() const;
    platform::Hwnd NotifyWindow() const { return window_; }

    // ---- wrappers: the system's result; failures go to DoError ----
    // A stream socket (IPv4); raises EZidiSocketException on failure.
    int Socket();
    int Accept(int socket, sockaddr_in* addr);
    int Bind(int socket, const sockaddr_in& addr);
    int CloseSocket(int socket);
    int Connect(int socket, const sockaddr_in& addr);
    int Listen(int socket, int backlog);
    int Recv(int socket, void* buf, int len, int flags);
    int Send(int socket, const void* buf, int len, int flags);
    int SetSockOpt(int socket, int level, int option, const void* value, int len);
    // Makes the socket non-blocking and reports `events` (FD_...) to the
    // window. Calling it again re-enables every event.
    int WSAAsyncSelect(int socket, uint32_t events);

    // ---- names and numbers (addresses in network order) ----
    static std::string NetAddrToStr(uint32_t addr);
    // Dotted text of at most 15 characters; 0xFFFFFFFF (-1) when not dotted.
    static uint32_t StrToNetAddr(const std::string& text);
    // The first IPv4 address of a host name; 0 when unknown.
    uint32_t LookupName(const std::string& name);
    // The port of a TCP service name in host order; 0 when unknown.
    static uint16_t LookupService(const std::string& name);
    static uint16_t Htons(uint16_t v);
    static uint16_t Ntohs(uint16_t v);
    int LastError() const { return lastError_; }

    // ---- events ----
    SocketEvent OnAccept;
    SocketEvent OnConnect;
    SocketEvent OnDisconnect;
    ErrorEvent OnError;
    SocketEvent OnRead;
    SocketEvent OnWrite;

protected:
    virtual void DoAccept(int socket);
    virtual void DoConnect(int socket);
    virtual void DoDisconnect(int socket);
    // Raises EZidiSocketException when no handler is assigned.
    virtual void DoError(int socket, int errorCode);
    virtual void DoRead(int socket);
    virtual void DoWrite(int socket);

    void SetLastError(int code) { lastError_ = code; }

private:
    // What an asynchronous select is waiting for on one socket.
    struct AsyncState {
        uint32_t Events = 0;
        bool Connecting = false;
        bool Listening = false;
        bool Connected = false;
        bool ReadArmed = false;
        bool WriteArmed = false;
        bool AcceptArmed = false;
        bool CloseReported = false;
    };

    platform::LResult WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    void HandleNotify(int socket, uint32_t event, int error);
    void HandleReadiness(int socket, short revents);
    void ReadinessOfConnect(int socket, AsyncState& state, short revents);
    uint32_t ReadinessOfStream(int socket, AsyncState& state, short revents, int& error);
    void Rearm(int socket);
    void Notify(int socket, uint32_t event, int error);
    int Fail(int socket, bool reportWouldBlock);
    AsyncState* StateOf(int socket);

    int startupError_ = 0;
    int lastError_ = 0;
    platform::Hwnd window_ = 0;
    std::unordered_map<int, AsyncState> async_;
};
