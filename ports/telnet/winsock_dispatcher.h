#pragma once
// The dispatcher of a port over TCP. It has no threads: a 50 ms timer and the
// socket notifications drive it on the thread that opened the port.
//
// One global device socket owns the socket notifications of every connection
// and routes them: accept, connect and close to the port's trigger window as
// message 0x0B11 (wParam 8 accept, 16 connected, 32 closed by the peer,
// 48 the accepted caller left, any other value an error number), and reads to
// the dispatcher's own "awDispatch" window, which polls.

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/core/dispatcher.h"
#include "ports/telnet/socket.h"
#include "ports/telnet/telnet_connection.h"

class TZidiWinsockDispatcher;

// Codes told to the port's trigger window with kMsgSocketNotify.
constexpr uint32_t kWsTellAccept = 8;
constexpr uint32_t kWsTellConnect = 16;
constexpr uint32_t kWsTellClose = 32;
constexpr uint32_t kWsTellCallerLeft = 48;

// Events every connection's socket reports: read, write, accept, connect, close.
constexpr uint32_t kWsSelectEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class TZidiDeviceSocket : public TZidiSocket {
public:
    TZidiDeviceSocket();

    // The answer to the peer's terminal-type question.
    const std::string& TerminalType() const { return terminalType_; }
    void SetTerminalType(std::string type) { terminalType_ = std::move(type); }

    // The connection whose own or data socket this is, or null.
    TWsConnection* FindConnection(int socket);
    void AddConnection(TWsConnection* connection);
    void RemoveConnection(TWsConnection* connection);

protected:
    void DoAccept(int socket) override;
    void DoConnect(int socket) override;
    void DoDisconnect(int socket) override;
    void DoError(int socket, int errorCode) override;
    void DoRead(int socket) override;
    void DoWrite(int socket) override;

private:
    platform::LResult TellPort(TWsConnection& connection, platform::WParam code, platform::LParam value);
    // The accepted caller's socket is gone: clear it, and listen for the next one.
    void EndCall(TWsConnection& connection, int socket);
    void PollAfterCarrierLoss(TWsConnection& connection);

    std::string terminalType_ = "vt100";
    std::vector<TWsConnection*> connections_;
    int cacheSocket_ = -1;
    TWsConnection* cacheConnection_ = nullptr;
};

// The one device socket, created on first use by the thread that runs the ports.
TZidiDeviceSocket& DeviceSocket();

// The device operations over a connection.
class WinsockDeviceLayer : public DeviceLayer {
public:
    ~WinsockDeviceLayer() override;

    int EscapeComFunction(int) override { return 0; }
    int FlushCom(int queue) override;
    uint32_t GetComError(DeviceStatus& status) override;
    uint32_t GetComEventMask() override { return 0; }
    int GetComState(LineState& state) override;
    int ReadCom(uint8_t* buf, int size) override;
    int SetComState(const LineState&) override { return 0; }
    int WriteCom(const uint8_t* buf, int size) override;
    bool WaitComEvent(uint32_t& mask) override;
    int SetupCom(uint32_t inSize, uint32_t outSize) override;
    void ReleasePort() override;
    int StartDispatcher() override;
    int StopDispatcher() override;
    int64_t OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) override;
    int CloseCom() override;
    int ProcessCommunications() override;
    uint8_t GetModemLines() override;
    // A connection that was made and has closed (the peer left).
    bool LineGone() override;
    void SetComEventMask(uint32_t) override {}

    TWsConnection* Connection() const { return connection_.get(); }

private:
    TZidiWinsockDispatcher& Owner() const;
    void StopTimerAndWindow();

    std::unique_ptr<TWsConnection> connection_;
    // A closed connection lives on until the device goes: a close can be asked
    // for from inside one of its own calls.
    std::vector<std::unique_ptr<TWsConnection>> retired_;
    bool setUp_ = false;
    bool started_ = false;
};

class TZidiWinsockDispatcher : public TZidiBaseDispatcher {
public:
    explicit TZidiWinsockDispatcher(TZidiCustomComPort* owner);
    ~TZidiWinsockDispatcher() override;

    sockaddr_in& PeerAddress() { return peerAddress_; }
    sockaddr_in& BindAddress() { return bindAddress_; }
    bool IsClient() const { return isClient_; }
    void SetIsClient(bool value) { isClient_ = value; }
    bool Telnet() const { return telnet_; }
    void SetTelnet(bool value) { telnet_ = value; }
    TWsConnection* Connection() const;
    // The port's trigger window, told of accepts, connects, closes and errors.
    platform::Hwnd PortWindow() const { return portWindow_; }
    void SetPortWindow(platform::Hwnd window) { portWindow_ = window; }
    platform::Hwnd DispatchWindow() const { return dispatchWindow_; }
    bool InPoll() const { return inPoll_; }

    // Reads the connection and runs the trigger checks; `checks` false only
    // reads (a poll asked for by ProcessCommunications).
    void Poll(bool checks = true);
    // Polls until the connection's received bytes are all in the input ring
    // and offered to the handlers (before a close ends the session).
    void DrainInput();
    void LogTelnet(uint8_t subType, uint32_t otherData, std::string_view data);

    // Told the socket error number when opening the device fails.
    std::function<void(int code)> OnOpenFailure;

private:
    friend class WinsockDeviceLayer;
    platform::LResult WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);

    bool inPoll_ = false;
    sockaddr_in peerAddress_{};
    sockaddr_in bindAddress_{};
    bool isClient_ = true;
    bool telnet_ = true;
    uintptr_t timerId_ = 0;
    platform::Hwnd dispatchWindow_ = 0;
    platform::Hwnd portWindow_ = 0;
};
