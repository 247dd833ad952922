#pragma once
// One TCP connection under a Winsock port: a receive ring, a send ring, and
// the telnet filter that takes option negotiation out of the received bytes
// and answers it.
//
// TelnetFilter is the byte-level state machine on its own: bytes in, bytes
// delivered, replies and log entries out. It keeps its state between calls, so
// a command or subnegotiation split across receives is completed by the next
// one, and nothing is ever held back in the ring.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TZidiSocket;
class TZidiWinsockDispatcher;

// Telnet bytes.
constexpr uint8_t kTelnetIAC = 255;
constexpr uint8_t kTelnetDONT = 254;
constexpr uint8_t kTelnetDO = 253;
constexpr uint8_t kTelnetWONT = 252;
constexpr uint8_t kTelnetWILL = 251;
constexpr uint8_t kTelnetSB = 250;
constexpr uint8_t kTelnetSE = 240;
constexpr uint8_t kTelnetOptBinary = 0;
constexpr uint8_t kTelnetOptEcho = 1;
constexpr uint8_t kTelnetOptSuppressGoAhead = 3;
constexpr uint8_t kTelnetOptTerminalType = 24;

// Dispatch-log entries of the filter: type 10 with these subtypes.
constexpr uint8_t kTelnetLogType = 10;
constexpr uint8_t kTelnetLogSentWill = 20;   // ... 21 WON'T, 22 DO, 23 DON'T
constexpr uint8_t kTelnetLogRecvWill = 24;   // ... 25 WON'T, 26 DO, 27 DON'T
constexpr uint8_t kTelnetLogCommand = 28;    // any other command
constexpr uint8_t kTelnetLogTermType = 29;   // terminal type sent

// Option states: off, asked for by this side (never: it only answers), on.
constexpr uint8_t kOptionOff = 0;
constexpr uint8_t kOptionAsked = 1;
constexpr uint8_t kOptionOn = 2;

// A subnegotiation longer than this is abandoned (an endless one must not
// swallow the session).
constexpr size_t kMaxSubnegotiation = 4096;

class TelnetFilter {
public:
    using ReplyFn = std::function<void(const uint8_t* data, size_t len)>;
    using LogFn = std::function<void(uint8_t subType, uint32_t otherData, std::string_view data)>;

    ReplyFn OnReply;
    LogFn OnLog;
    std::string TerminalType = "vt100";
    // Binary is each way its own option: Binary is the peer's sending (its
    // WILL), which stops the CR NUL filtering of what it sends; BinarySend is
    // ours (its DO), which stops the CR NUL encoding of what we send.
    uint8_t Binary = kOptionOff;
    uint8_t BinarySend = kOptionOff;
    uint8_t SuppressGoAhead = kOptionOff;
    uint8_t Echo = kOptionOff;

    // Filters `len` bytes into `out` (which takes at least `len` bytes: the
    // filter never expands); returns the bytes delivered.
    size_t Filter(const uint8_t* in, size_t len, uint8_t* out);
    void Reset();

    // Telnet encoding of data to send: IAC doubled and, unless Binary, a CR not
    // followed by LF sent as CR NUL. Appends to `out`.
    static void Encode(const uint8_t* data, size_t len, bool binary, std::vector<uint8_t>& out);
    // The encoded size of the same data.
    static size_t EncodedSize(const uint8_t* data, size_t len, bool binary);

private:
    enum class State { Data, CarriageReturn, Iac, Option, Subneg, SubnegIac };

    size_t CopyRun(const uint8_t* in, size_t len, uint8_t* out);
    void OnIacCommand(uint8_t command);
    void AnswerOption(uint8_t verb, uint8_t option);
    void EndSubnegotiation();
    void Reply(uint8_t verb, uint8_t option);
    void SendTerminalType();
    void Log(uint8_t subType, uint32_t otherData, std::string_view data = {});

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool subnegFirst_ = false;
    uint8_t subnegOption_ = 0;
    size_t subnegLength_ = 0;
};

class TWsConnection {
public:
    // Creates its stream socket through `socket` (raises on failure).
    TWsConnection(TZidiSocket& socket, uint32_t inSize, uint32_t outSize);
    ~TWsConnection();
    TWsConnection(const TWsConnection&) = delete;
    TWsConnection& operator=(const TWsConnection&) = delete;

    int OwnSocket() const { return ownSocket_; }
    int DataSocket() const { return dataSocket_; }
    void SetDataSocket(int socket) { dataSocket_ = socket; }
    TZidiWinsockDispatcher* Dispatcher() const { return dispatcher_; }
    void SetDispatcher(TZidiWinsockDispatcher* dispatcher);
    bool Connected() const { return connected_; }
    // True once a connection was made, also after it closed.
    bool WasConnected() const { return wasConnected_; }
    // Also carrier detect (DCD) of the dispatcher's modem status.
    void SetConnected(bool value);
    bool IsClient() const { return isClient_; }
    void SetIsClient(bool value) { isClient_ = value; }
    bool Telnet() const { return telnet_; }
    void SetTelnet(bool value) { telnet_ = value; }
    void SetTerminalType(std::string type) { filter_.TerminalType = std::move(type); }
    uint8_t Binary() const { return filter_.Binary; }
    uint8_t SuppressGoAhead() const { return filter_.SuppressGoAhead; }
    uint8_t Echo() const { return filter_.Echo; }
    // Received bytes still waiting in the receive ring (without reading the socket).
    uint32_t BufferedIn() const { return uint32_t(in_.Used()); }
    uint64_t BytesAccepted() const { return accepted_; }

    // Received bytes (filtered when Telnet is on) into buf; the count.
    int Receive(uint8_t* buf, int size);
    // Takes data to send, all or nothing; the count taken.
    int Send(const uint8_t* data, int len);
    // Bytes waiting in the receive ring (after reading the socket) and in the
    // send ring (after sending what the socket takes).
    uint32_t InCount();
    uint32_t OutCount();
    void FlushIn();
    void FlushOut();
    // Sends what the send ring holds, as far as the socket takes it.
    void SendPending();
    void CloseSockets();

private:
    // A byte ring with a full flag (read == write means empty unless full).
    struct Ring {
        std::vector<uint8_t> Data;
        size_t Read = 0;
        size_t Write = 0;
        bool Full = false;
        size_t Used() const;
        size_t Free() const { return Data.size() - Used(); }
        void Clear() { Read = Write = 0, Full = false; }
        void Put(const uint8_t* src, size_t n);
        void Advance(size_t& pos, size_t n) const { pos = (pos + n) % Data.size(); }
    };

    void ReadSocket();
    void SendTerminalReply(const uint8_t* data, size_t len);
    void LogTelnet(uint8_t subType, uint32_t otherData, std::string_view data);
    bool EncodeNeeded(const uint8_t* data, size_t len) const;

    TZidiSocket& socket_;
    int ownSocket_ = -1;
    int dataSocket_ = -1;
    TZidiWinsockDispatcher* dispatcher_ = nullptr;
    bool connected_ = false;
    bool wasConnected_ = false;
    bool isClient_ = true;
    bool telnet_ = true;
    TelnetFilter filter_;
    Ring in_;
    Ring out_;
    std::vector<uint8_t> encoded_;
    uint64_t accepted_ = 0;
};
