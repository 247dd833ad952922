/*
 * Carries a telnet or raw byte stream between a socket and two ring buffers. Incoming bytes go
 * from the socket into the in ring through ReadSocket, and Receive takes them out, passing them
 * through TelnetFilter in telnet mode; the filter answers option requests through OnReply.
 * Outgoing blocks are encoded when needed, put into the out ring by Send and written by
 * SendPending as the socket takes them. The filter's state lasts from call to call and is reset
 * when the connection is marked as down.
 */
#include "ports/telnet/telnet_connection.h"

#include <algorithm>
#include <cstring>

#include "ports/telnet/socket.h"
#include "ports/telnet/winsock_dispatcher.h"

namespace {
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
} // namespace

// ---- the receive filter ----

void TelnetFilter::Reset() {
    // A command left half read is forgotten along with the options, so the next connection starts
    // clean in plain data. The callbacks and TerminalType are kept.
    state_ = State::Data;
    Binary = BinarySend = SuppressGoAhead = Echo = kOptionOff;
}

// Copies up to the next byte that needs a decision and returns the count, 0 when the first byte is
// one. In binary mode that is IAC alone, so memchr can do the search; otherwise a CR stops the run
// too.
size_t TelnetFilter::CopyRun(const uint8_t* in, size_t len, uint8_t* out) {
    size_t n = 0;
    if (Binary == kOptionOn) {
        const void* iac = std::memchr(in, kTelnetIAC, len);
        n = iac ? size_t(static_cast<const uint8_t*>(iac) - in) : len;
    } else {
        while (n < len && in[n] != kTelnetIAC && in[n] != kCR) ++n;
    }
    std::memcpy(out, in, n);
    return n;
}

// The state survives between calls, so a command split over two blocks is picked up where it
// stopped. No input byte yields more than one output byte, so out needs room for len bytes and no
// more.
size_t TelnetFilter::Filter(const uint8_t* in, size_t len, uint8_t* out) {
    size_t produced = 0;
    size_t i = 0;
    while (i < len) {
        switch (state_) {
        case State::Data: {
            size_t run = CopyRun(in + i, len - i, out + produced);
            i += run;
            produced += run;
            if (i == len) break;
            uint8_t c = in[i++];
            if (c == kTelnetIAC) {
                state_ = State::Iac;
            } else {  // a CR outside binary mode
                out[produced++] = c;
                state_ = State::CarriageReturn;
            }
            break;
        }
        case State::CarriageReturn:
            // CR NUL is a bare CR; any other byte after a CR is data.
            state_ = State::Data;
            // A byte other than NUL is not taken here but read again as data, so an IAC straight
            // after a CR still starts a command.
            if (in[i] == 0) ++i;
            break;
        case State::Iac: {
            uint8_t c = in[i++];
            // Set before OnIacCommand, which may move on to Option or Subneg; setting it
            // afterwards would undo that.
            state_ = State::Data;
            if (c == kTelnetIAC) out[produced++] = kTelnetIAC;
            else OnIacCommand(c);
            break;
        }
        case State::Option:
            state_ = State::Data;
            AnswerOption(verb_, in[i++]);
            break;
        case State::Subneg: {
            uint8_t c = in[i++];
            // The first byte names the option. It counts towards the length like the others.
            if (subnegFirst_) {
                subnegFirst_ = false;
                subnegOption_ = c;
            }
            // A subnegotiation longer than the limit is given up, so one that is never ended
            // cannot swallow the rest of the stream.
            if (c == kTelnetIAC) state_ = State::SubnegIac;
            else if (++subnegLength_ > kMaxSubnegotiation) state_ = State::Data;
            break;
        }
        case State::SubnegIac: {
            uint8_t c = in[i++];
            // IAC IAC inside a subnegotiation is a data byte of it.
            state_ = State::Subneg;
            if (c == kTelnetSE) {
                state_ = State::Data;
                EndSubnegotiation();
            }
            break;
        }
        }
    }
    return produced;
}

void TelnetFilter::OnIacCommand(uint8_t command) {
    // The range test relies on the four verbs WILL, WONT, DO and DONT having consecutive values.
    if (command >= kTelnetWILL && command <= kTelnetDONT) {
        verb_ = command;
        state_ = State::Option;
    } else if (command == kTelnetSB) {
        state_ = State::Subneg;
        subnegFirst_ = true;
        subnegOption_ = 0;
        subnegLength_ = 0;
    } else {
        Log(kTelnetLogCommand, command);
    }
}

void TelnetFilter::EndSubnegotiation() {
    // The option alone decides: the bytes after it are counted but not kept.
    if (subnegOption_ == kTelnetOptTerminalType) SendTerminalType();
}

// This side never asks for an option; it only answers, as the table below says.
void TelnetFilter::AnswerOption(uint8_t verb, uint8_t option) {
    Log(uint8_t(kTelnetLogRecvWill + (verb - kTelnetWILL)), option);
    // Sets an option state; the answer is left out when this side had asked.
    auto answer = [&](uint8_t& stateRef, uint8_t reply, uint8_t newState) {
        // Read before the state is overwritten. Leaving out the reply to an answer we asked for
        // keeps the two sides from answering each other without end.
        bool asked = stateRef == kOptionAsked;
        stateRef = newState;
        if (!asked) Reply(reply, option);
    };
    const bool positive = verb == kTelnetWILL || verb == kTelnetDO;
    switch (option) {
    case kTelnetOptBinary: {
        uint8_t reply = verb == kTelnetWILL ? kTelnetDO
                        : verb == kTelnetWONT ? kTelnetDONT
                        : verb == kTelnetDO   ? kTelnetWILL
                                              : kTelnetWONT;
        // A peer that asks us to send binary (DO) may still send as a network
        // terminal, CR as CR NUL: its own sending changes only by WILL/WONT.
        const bool peerSends = verb == kTelnetWILL || verb == kTelnetWONT;
        // WILL turns Binary on and is answered DO; DO turns BinarySend on and is answered WILL.
        // The two directions are switched separately.
        answer(peerSends ? Binary : BinarySend, reply, positive ? kOptionOn : kOptionOff);
        return;
    }
    case kTelnetOptEcho:
        // An offer we did not ask for is answered DO but leaves Echo as it was; just an offer we
        // asked for turns it on.
        if (verb == kTelnetWILL) answer(Echo, kTelnetDO, Echo == kOptionAsked ? kOptionOn : Echo);
        else if (verb == kTelnetWONT) answer(Echo, kTelnetDONT, kOptionOff);
        else Reply(kTelnetWONT, option);
        return;
    case kTelnetOptSuppressGoAhead:
        if (verb == kTelnetWILL) {
            answer(SuppressGoAhead, kTelnetDO,
                   SuppressGoAhead == kOptionAsked ? kOptionOn : SuppressGoAhead);
        } else if (verb == kTelnetWONT) {
            answer(SuppressGoAhead, kTelnetDONT, kOptionOff);
        } else if (verb == kTelnetDO) {
            // DO reports the current state and does not change it.
            Reply(SuppressGoAhead == kOptionOn ? kTelnetWILL : kTelnetWONT, option);
        } else {
            answer(SuppressGoAhead, kTelnetWONT, kOptionOff);
        }
        return;
    case kTelnetOptTerminalType:
        // Agreeing to DO invites the peer's subnegotiation, which SendTerminalType answers. The
        // peer's own terminal type is refused.
        Reply(verb == kTelnetDO ? kTelnetWILL : verb == kTelnetDONT ? kTelnetWONT : kTelnetDONT, option);
        return;
    default:
        Reply(verb == kTelnetWILL || verb == kTelnetWONT ? kTelnetDONT : kTelnetWONT, option);
        return;
    }
}

void TelnetFilter::Reply(uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {kTelnetIAC, verb, option};
    if (OnReply) OnReply(bytes, 3);
    Log(uint8_t(kTelnetLogSentWill + (verb - kTelnetWILL)), option);
}

void TelnetFilter::SendTerminalType() {
    // The 0 after the option is its IS code, which says that the name follows. TerminalType is
    // sent without doubling, so it must hold no IAC byte.
    std::vector<uint8_t> bytes = {kTelnetIAC, kTelnetSB, kTelnetOptTerminalType, 0};
    bytes.insert(bytes.end(), TerminalType.begin(), TerminalType.end());
    bytes.push_back(kTelnetIAC);
    bytes.push_back(kTelnetSE);
    if (OnReply) OnReply(bytes.data(), bytes.size());
    Log(kTelnetLogTermType, uint32_t(TerminalType.size()), TerminalType);
}

void TelnetFilter::Log(uint8_t subType, uint32_t otherData, std::string_view data) {
    if (OnLog) OnLog(subType, otherData, data);
}

// ---- the send encoding ----

size_t TelnetFilter::EncodedSize(const uint8_t* data, size_t len, bool binary) {
    // Has to follow the same rules as Encode. Outside binary mode CR LF stays 2 bytes, while CR
    // followed by 'A' becomes 3.
    size_t size = len;
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == kTelnetIAC) ++size;
        else if (!binary && data[i] == kCR && !(i + 1 < len && data[i + 1] == kLF)) ++size;
    }
    return size;
}

void TelnetFilter::Encode(const uint8_t* data, size_t len, bool binary, std::vector<uint8_t>& out) {
    // IAC is doubled so the peer does not take it for a command, and outside binary mode a bare CR
    // gets a NUL. The look ahead ends with the block, so a CR as its last byte counts as bare.
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = data[i];
        out.push_back(c);
        if (c == kTelnetIAC) out.push_back(kTelnetIAC);
        else if (!binary && c == kCR && !(i + 1 < len && data[i + 1] == kLF)) out.push_back(0);
    }
}

// ---- rings ----

size_t TWsConnection::Ring::Used() const {
    // Write equals Read both when the ring is empty and when it is full; Full tells the two apart.
    // With size 8, Read 6 and Write 2, the line below gives (2 + 8 - 6) % 8 = 4.
    if (Full) return Data.size();
    return (Write + Data.size() - Read) % Data.size();
}

void TWsConnection::Ring::Put(const uint8_t* src, size_t n) {
    // The caller must have checked that n bytes are free. Data that reaches the end wraps: with
    // size 8, Write 6 and n 5, two bytes go to the end and three to the front.
    size_t first = std::min(n, Data.size() - Write);
    std::memcpy(&Data[Write], src, first);
    std::memcpy(&Data[0], src + first, n - first);
    Advance(Write, n);
    if (n > 0 && Write == Read) Full = true;
}

// ---- the connection ----

TWsConnection::TWsConnection(TZidiSocket& socket, uint32_t inSize, uint32_t outSize) : socket_(socket) {
    ownSocket_ = socket_.Socket();
    // At least one byte, since the ring takes remainders by its size.
    in_.Data.assign(std::max<uint32_t>(inSize, 1), 0);
    // Room for the block the dispatcher may hand over even when every byte of
    // it doubles in the telnet encoding, on top of what is still waiting.
    out_.Data.assign(size_t(outSize) * 2 + 4096, 0);
    filter_.OnReply = [this](const uint8_t* data, size_t len) { SendTerminalReply(data, len); };
    filter_.OnLog = [this](uint8_t sub, uint32_t other, std::string_view data) { LogTelnet(sub, other, data); };
}

TWsConnection::~TWsConnection() { CloseSockets(); }

void TWsConnection::SetDispatcher(TZidiWinsockDispatcher* dispatcher) { dispatcher_ = dispatcher; }

void TWsConnection::SetConnected(bool value) {
    connected_ = value;
    wasConnected_ = wasConnected_ || value;
    // Options agreed with one peer must not carry over to the next.
    if (!value) filter_.Reset();
    if (dispatcher_) dispatcher_->RefreshModemStatus();
}

void TWsConnection::LogTelnet(uint8_t subType, uint32_t otherData, std::string_view data) {
    if (dispatcher_) dispatcher_->LogTelnet(subType, otherData, data);
}

void TWsConnection::SendTerminalReply(const uint8_t* data, size_t len) {
    if (dataSocket_ < 0) return;
    // Replies go straight out; what the socket does not take waits in the send ring.
    int sent = out_.Used() == 0 ? socket_.Send(dataSocket_, data, int(len), 0) : 0;
    // A failed send returns -1 and counts as nothing sent. If 1 byte of 3 went out, rest is 2 and
    // the ring gets the bytes from offset 1.
    size_t rest = len - size_t(std::max(sent, 0));
    if (rest > 0 && rest <= out_.Free()) out_.Put(data + (len - rest), rest);
}

void TWsConnection::ReadSocket() {
    while (connected_ && dataSocket_ >= 0 && !in_.Full) {
        // The longest free stretch without a wrap. Full is ruled out by the loop, so equal
        // positions mean an empty ring and the run goes to the end of the array; the next round
        // continues at the front.
        size_t run = in_.Write >= in_.Read ? in_.Data.size() - in_.Write : in_.Read - in_.Write;
        int n = socket_.Recv(dataSocket_, &in_.Data[in_.Write], int(run), 0);
        if (n <= 0) break;
        in_.Advance(in_.Write, size_t(n));
        if (in_.Write == in_.Read) in_.Full = true;
        // A short read means the socket is drained for now. When the ring fills instead, the rest
        // stays in the socket.
        if (size_t(n) < run) break;
    }
}

uint32_t TWsConnection::InCount() {
    // Fetches waiting data before counting. The count is of raw bytes, so in telnet mode Receive
    // may deliver fewer.
    ReadSocket();
    return uint32_t(in_.Used());
}

int TWsConnection::Receive(uint8_t* buf, int size) {
    size_t produced = 0;
    // Goes on while there is input, because the filter may consume a whole run of commands and
    // produce nothing. The socket is not read here; InCount does that.
    while (produced < size_t(size) && in_.Used() > 0) {
        size_t run = in_.Read < in_.Write ? in_.Write - in_.Read : in_.Data.size() - in_.Read;
        // Limited by the room left in buf, which is enough because the filter does not lengthen
        // its input.
        size_t n = std::min(run, size_t(size) - produced);
        if (telnet_) {
            produced += filter_.Filter(&in_.Data[in_.Read], n, buf + produced);
        } else {
            std::memcpy(buf + produced, &in_.Data[in_.Read], n);
            produced += n;
        }
        in_.Advance(in_.Read, n);
        in_.Full = false;
    }
    return int(produced);
}

bool TWsConnection::EncodeNeeded(const uint8_t* data, size_t len) const {
    if (!telnet_) return false;
    if (std::memchr(data, kTelnetIAC, len)) return true;
    // Blocks with nothing to escape skip the copy into encoded_.
    return filter_.BinarySend != kOptionOn && std::memchr(data, kCR, len);
}

int TWsConnection::Send(const uint8_t* data, int len) {
    if (len <= 0) return 0;
    const uint8_t* block = data;
    size_t blockLen = size_t(len);
    if (EncodeNeeded(data, blockLen)) {
        encoded_.clear();
        TelnetFilter::Encode(data, blockLen, filter_.BinarySend == kOptionOn, encoded_);
        block = encoded_.data();
        blockLen = encoded_.size();
    }
    // A block that does not fit gets one attempt at making room by sending what is waiting.
    if (blockLen > out_.Free()) SendPending();
    // All or nothing: a block cut short would lose its tail without a word.
    if (blockLen > out_.Free()) return 0;
    out_.Put(block, blockLen);
    // Counts the caller's bytes, not the encoded ones. The returned len likewise means taken into
    // the ring, not yet sent.
    accepted_ += uint64_t(len);
    SendPending();
    return len;
}

void TWsConnection::SendPending() {
    while (dataSocket_ >= 0 && out_.Used() > 0) {
        size_t run = out_.Read < out_.Write ? out_.Write - out_.Read : out_.Data.size() - out_.Read;
        int n = socket_.Send(dataSocket_, &out_.Data[out_.Read], int(run), 0);
        // What the socket does not take stays in the ring for a later call.
        if (n <= 0) break;
        out_.Advance(out_.Read, size_t(n));
        out_.Full = false;
        if (size_t(n) < run) break;
    }
}

uint32_t TWsConnection::OutCount() {
    // Sends first, so 0 means the system has taken everything, not that the peer has received it.
    SendPending();
    return uint32_t(out_.Used());
}

void TWsConnection::FlushIn() { in_.Clear(); }

void TWsConnection::FlushOut() { out_.Clear(); }

void TWsConnection::CloseSockets() {
    // The data socket may be the connection's own socket, and closing that number twice could hit
    // a socket opened in between. Both fields become -1, so a second call, such as the
    // destructor's, does nothing.
    if (dataSocket_ >= 0 && dataSocket_ != ownSocket_) socket_.CloseSocket(dataSocket_);
    dataSocket_ = -1;
    if (ownSocket_ >= 0) socket_.CloseSocket(ownSocket_);
    ownSocket_ = -1;
}
