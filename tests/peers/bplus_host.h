#pragma once
// A B+ host for tests, written from the protocol's wire description alone: its
// own framing, quoting, checksum and CRC. It plays a script of steps against a
// terminal: raw bytes out, bytes expected, packets sent (each awaiting its
// acknowledgement, up to the window), packets expected, a whole file sent or
// received. Faults are deterministic: the n-th packet's check corrupted, the
// n-th acknowledgement dropped, a packet sent twice, a sequence skipped, "busy"
// before a file.
//
// It is fed the terminal's bytes and returns what goes back; time comes from
// the caller (milliseconds), so it runs in-process on a fake line with a manual
// clock, or in the bplus_host program on a pty or socket.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class BPlusHost {
public:
    struct Params {
        int window = 2;      // 0, 1 or 2
        int units = 16;      // block size in 128-byte units the host accepts
        bool crc = true;
        bool quoteSet = true;  // the packet carries the host's quote set (longer than 13 bytes)
    };
    struct Faults {
        int corruptCheck = 0;  // the n-th packet sent goes out once with a bad check
        int dropAck = 0;       // the n-th acknowledgement the host owes is not sent
        int repeatPacket = 0;  // the n-th data packet is sent twice
        int skipSequence = 0;  // the n-th data packet skips a sequence number
        int busyBeforeFile = 0;  // DLE ";" this many times before the first data packet
        bool refuseResume = false;  // a resume request ("Tr") is answered with "Tf"
        int dropAckEvery = 0;     // every n-th acknowledgement the host owes is not sent
        int etxAfterData = 0;     // a lone ETX after the n-th data packet received
        int aheadCopyOf = 0;      // the n-th data packet is first sent once with a sequence ahead
    };

    struct Packet {
        int sequence;
        char type;
        std::string data;
    };

    BPlusHost() = default;

    // ---- the script ----
    void SendRaw(std::string bytes);
    // Waits for exactly these bytes from the terminal (others before them are skipped).
    void Expect(std::string bytes);
    void SendEnq() { SendRaw("\x05"); Expect(std::string("\x10++\x10" "0", 5)); }
    // The "+" exchange: our parameters, the terminal's answer acknowledged.
    void Negotiate(const Params& params);
    // A packet that waits for its acknowledgement (or for the window to have room).
    void SendPacket(char type, std::string data);
    // Waits until every packet sent is acknowledged.
    void Drain();
    // Expects one packet of the terminal and acknowledges it.
    void ExpectPacket(char type);
    // Host sends a file: "TD" request, data packets of `block` bytes, "TC".
    void Download(const std::string& name, const std::string& data, int block, char fileType = 'B');
    // Host asks for a file: "TU" request, then data packets until "TC" land in Received().
    void Upload(const std::string& name, char fileType = 'B');

    Faults faults;
    // Milliseconds of silence after which the host sends again what waits.
    int64_t resendAfterMs = 3000;

    // ---- running ----
    // Takes the terminal's bytes; what the host sends back is appended to `out`.
    void Feed(const std::string& bytes, int64_t nowMs, std::string& out);
    // Lets time pass (re-sends after silence).
    void Poll(int64_t nowMs, std::string& out);
    bool Done() const { return steps_.empty() && outstanding_.empty(); }
    bool Failed() const { return !failure_.empty(); }

    // ---- what was seen ----
    const std::string& Received() const { return received_; }
    const std::string& FailureText() const { return failure_; }  // of the terminal's "F" packet
    const std::vector<Packet>& PacketsFromTerminal() const { return fromTerminal_; }
    const std::vector<uint8_t>& TerminalParams() const { return terminalParams_; }
    int Resends() const { return resends_; }
    int NaksSent() const { return naksSent_; }

    // The host's own framing, exposed for tests of the engine's reader.
    std::string Frame(int sequence, char type, const std::string& data, bool corrupt = false) const;
    static uint8_t HostChecksum(const std::string& bytes);
    static uint16_t HostCrc(const std::string& bytes, uint16_t start);

private:
    struct Step {
        enum Kind { Raw, Expect, Send, Drain, ExpectPacket, ReceiveFile, Negotiate, SendFile };
        Step(Kind k, std::string b = {}) : kind(k), bytes(std::move(b)) {}
        Kind kind;
        std::string bytes;
        char type = 0;
        Params params;
        int block = 0;
        size_t position = 0;
        bool endSent = false;
    };
    struct Outstanding {
        int sequence;
        std::string wire;
    };

    void Run(int64_t nowMs, std::string& out);
    void OnByte(uint8_t c, int64_t nowMs, std::string& out);
    void OnPacket(int sequence, char type, std::string data, bool checkOk, std::string& out);
    void OnAck(int digit, std::string& out);
    void Ack(int sequence, std::string& out);
    void Quote(std::string& out, uint8_t c) const;
    bool Quoted(uint8_t c) const;
    void SendNow(char type, const std::string& data, std::string& out);
    void ResendAll(std::string& out);

    std::deque<Step> steps_;
    std::deque<Outstanding> outstanding_;
    int window_ = 1;
    bool crc_ = false;
    bool paramsDone_ = false;
    std::vector<uint8_t> terminalQuoteSet_;
    int sequence_ = 0;  // one counter for both directions
    int lastReceived_ = 0;
    int receivedData_ = 0;
    size_t resumeFrom_ = 0;
    int sentCount_ = 0;
    int dataCount_ = 0;
    int ackCount_ = 0;
    int resends_ = 0;
    int naksSent_ = 0;
    int64_t lastActivity_ = 0;
    std::string expectBuffer_;
    bool receiving_ = false;

    // reader
    enum { Idle, Dle, Seq, Type, Data, DataDle, Check, CheckDle } rd_ = Idle;
    int rdSeq_ = 0;
    char rdType_ = 0;
    std::string rdData_;
    std::string rdCheck_;

    std::string received_;
    std::string failure_;
    std::vector<Packet> fromTerminal_;
    std::vector<uint8_t> terminalParams_;
};
