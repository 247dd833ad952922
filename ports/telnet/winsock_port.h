#pragma once
// The port the application uses: a serial port that can also run over TCP
// (DeviceLayer dlWinsock), as a telnet client connecting to WsAddress:WsPort
// or as a server listening on WsPort for one caller at a time.
//
// Over TCP, carrier detect (DCD) follows the connection, so status triggers
// on it work as on a modem line. The socket news reaches the port on its
// trigger window (message 0x0B11), which the port takes over after opening.

#include <cstdint>
#include <functional>
#include <string>

#include "ports/serial/com_port.h"

enum TWsMode { wsClient, wsServer };

class TZidiWinsockDispatcher;

// Addr: the caller's IPv4 address (network order); Accept may be set to false.
using TWsAcceptEvent = std::function<void(TZidiCustomComPort* sender, uint32_t addr, bool& accept)>;
using TWsErrorEvent = std::function<void(TZidiCustomComPort* sender, int errCode)>;

// The port posts this to its trigger window to close after the peer closed.
constexpr uint32_t kMsgWsClosePort = 0x0B12;

class TZidiWinsockPort : public TZidiCustomComPort {
public:
    explicit TZidiWinsockPort(TZidiBaseComponent* owner = nullptr);

    const std::string& WsAddress() const { return wsAddress_; }
    void SetWsAddress(const std::string& v);
    TWsMode WsMode() const { return wsMode_; }
    void SetWsMode(TWsMode v);
    const std::string& WsPort() const { return wsPort_; }
    void SetWsPort(const std::string& v);
    // Telnet filtering of the connection (on by default).
    bool Telnet() const { return telnet_; }
    void SetTelnet(bool v) { telnet_ = v; }

    TWsAcceptEvent OnWsAccept;
    TNotifyEvent OnWsConnect;
    TNotifyEvent OnWsDisconnect;
    TWsErrorEvent OnWsError;

    // Borrowed socket events, each given back by its token. A connect or an
    // accept borrower stands in for the port's own handler while it stays (the
    // caller's choice is kept: a borrower may refuse); an error or a disconnect
    // goes to the port's own handler first, then to the borrowers.
    uint32_t BorrowWsAccept(TWsAcceptEvent handler) { return wsAcceptBorrowers_.Add(std::move(handler)); }
    void ReturnWsAccept(uint32_t token) { wsAcceptBorrowers_.Remove(token); }
    uint32_t BorrowWsConnect(TNotifyEvent handler) { return wsConnectBorrowers_.Add(std::move(handler)); }
    void ReturnWsConnect(uint32_t token) { wsConnectBorrowers_.Remove(token); }
    uint32_t BorrowWsDisconnect(TNotifyEvent handler) { return wsDisconnectBorrowers_.Add(std::move(handler)); }
    void ReturnWsDisconnect(uint32_t token) { wsDisconnectBorrowers_.Remove(token); }
    uint32_t BorrowWsError(TWsErrorEvent handler) { return wsErrorBorrowers_.Add(std::move(handler)); }
    void ReturnWsError(uint32_t token) { wsErrorBorrowers_.Remove(token); }

    void SetUseMSRShadow(bool v) override;
    void PortOpenNotify() override;
    void PortCloseNotify() override;

protected:
    std::unique_ptr<TZidiBaseDispatcher> CreateDispatcher() override;
    void DeviceLayerChanged() override;
    void OpenDevice() override;
    void ValidatePortNumber() override;

    virtual bool DoWsAccept(uint32_t addr);
    virtual void DoWsConnect();
    virtual void DoWsDisconnect();
    virtual void DoWsError(int code);

private:
    void CheckNotConnected(const std::string& current, const std::string& wanted) const;
    uint16_t ResolvePort() const;
    uint32_t ResolveAddress() const;
    platform::LResult SocketWindowProc(platform::Hwnd window, uint32_t msg, platform::WParam wParam,
                                       platform::LParam lParam);

    std::string wsAddress_;
    TWsMode wsMode_ = wsClient;
    std::string wsPort_ = "telnet";
    bool telnet_ = true;
    platform::WindowProc oldWindowProc_;
    // Resolved by OpenDevice for the dispatcher it creates.
    uint32_t openAddress_ = 0;
    uint16_t openPort_ = 0;
    // The socket error that made the last open fail (0: none).
    int openError_ = 0;
    BorrowerChain<TWsAcceptEvent> wsAcceptBorrowers_;
    BorrowerChain<TNotifyEvent> wsConnectBorrowers_;
    BorrowerChain<TNotifyEvent> wsDisconnectBorrowers_;
    BorrowerChain<TWsErrorEvent> wsErrorBorrowers_;
};
