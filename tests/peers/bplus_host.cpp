/*
 * Acts as a scripted host that exchanges packets with a terminal over a byte stream. Calls such as
 * Negotiate, Download and Upload only queue steps. Feed passes received bytes through a
 * byte-by-byte reader and then runs the queue; Poll runs the queue and resends after a silence;
 * both append the host's bytes to `out`. Run goes from step to step until one has to wait, and
 * OnAck and OnPacket bring about what it waits for. Fault settings spoil chosen packets or
 * acknowledgements.
 */
#include "tests/peers/bplus_host.h"

#include <algorithm>

namespace {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr char kEnq = 0x05;
constexpr char kNak = 0x15;

// Stays within 0 to 9 for negative numbers too: -1 gives 9.
int DigitOf(int sequence) { return ((sequence % 10) + 10) % 10; }

}  // namespace

// ---- the host's own framing ----

uint8_t BPlusHost::HostChecksum(const std::string& bytes) {
    unsigned sum = 0;
    for (unsigned char b : bytes) {
        // Each carry out of the low eight bits is added back in at the bottom: 0x90 doubled is
        // 0x120, which becomes 0x21. The same is done after adding the byte.
        sum <<= 1;
        if (sum > 255) sum = (sum & 0xFF) + 1;
        sum += b;
        if (sum > 255) sum = (sum & 0xFF) + 1;
    }
    return static_cast<uint8_t>(sum);
}

uint16_t BPlusHost::HostCrc(const std::string& bytes, uint16_t start) {
    unsigned crc = start;
    for (unsigned char b : bytes) {
        crc ^= unsigned(b) << 8;
        // Works from the high bit down. Bits pushed above the sixteenth do no harm inside the
        // loop, since only 0x8000 is tested, and they are masked off after each byte.
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc &= 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

bool BPlusHost::Quoted(uint8_t c) const {
    switch (c) {
    case 0x03: case 0x05: case 0x10: case 0x11: case 0x13: case 0x15: return true;
    default: break;
    }
    // The terminal's set is a bit map, high bit first: bytes 0 to 3 cover 0x00 to 0x1F and bytes 4
    // to 7 cover 0x80 to 0x9F. For 0x91 the index is 4 + 2 = 6 and the bit is 1, so the mask is
    // 0x40.
    if (terminalQuoteSet_.size() == 8) {
        int index = -1, bit = 0;
        if (c < 0x20) index = c / 8, bit = c % 8;
        if (c >= 0x80 && c < 0xA0) index = 4 + (c - 0x80) / 8, bit = (c - 0x80) % 8;
        if (index >= 0 && (terminalQuoteSet_[size_t(index)] & (0x80 >> bit))) return true;
    }
    return false;
}

void BPlusHost::Quote(std::string& out, uint8_t c) const {
    if (!Quoted(c)) {
        out += static_cast<char>(c);
        return;
    }
    out += kDle;
    // 0x03 goes out as DLE 0x43 and 0x91 as DLE 0x71. The reader undoes this by keeping the low
    // five bits and adding 0x80 from 0x60 up.
    out += static_cast<char>(c < 0x20 ? c + 0x40 : c - 0x20);
}

// The check covers the digit, type, data and ETX before quoting, and leaves out the leading DLE
// and 'B'. Quoting changes only the wire form, so both sides compute over the same plain bytes.
std::string BPlusHost::Frame(int sequence, char type, const std::string& data, bool corrupt) const {
    std::string covered;
    covered += static_cast<char>('0' + DigitOf(sequence));
    covered += type;
    covered += data;
    covered += kEtx;
    std::string wire = {kDle, 'B', covered[0], type};
    for (unsigned char c : data) Quote(wire, c);
    wire += kEtx;
    // Until the parameters are exchanged a packet carries the one-byte checksum, even if the
    // script asks for a CRC.
    if (crc_ && paramsDone_) {
        uint16_t crc = HostCrc(covered, 0xFFFF);
        if (corrupt) crc ^= 0x0101;
        Quote(wire, static_cast<uint8_t>(crc >> 8));
        Quote(wire, static_cast<uint8_t>(crc & 0xFF));
    } else {
        uint8_t sum = HostChecksum(covered);
        if (corrupt) sum ^= 0x5A;
        Quote(wire, sum);
    }
    return wire;
}

// ---- the script ----

void BPlusHost::SendRaw(std::string bytes) { steps_.push_back({Step::Raw, std::move(bytes)}); }
void BPlusHost::Expect(std::string bytes) { steps_.push_back({Step::Expect, std::move(bytes)}); }
void BPlusHost::SendPacket(char type, std::string data) {
    Step s{Step::Send, std::move(data)};
    s.type = type;
    steps_.push_back(s);
}
// Holds the script until no sent packet waits for an answer.
void BPlusHost::Drain() { steps_.push_back({Step::Drain, {}}); }
void BPlusHost::ExpectPacket(char type) {
    Step s{Step::ExpectPacket, {}};
    s.type = type;
    steps_.push_back(s);
}

void BPlusHost::Negotiate(const Params& params) {
    Step s{Step::Negotiate, {}};
    s.params = params;
    steps_.push_back(s);
}

void BPlusHost::Download(const std::string& name, const std::string& data, int block, char fileType) {
    SendPacket('T', std::string("D") + fileType + name);
    // The file must not start before the request is answered, since that answer may name the place
    // to resume from.
    Drain();
    Step s{Step::SendFile, data};
    s.block = block;
    steps_.push_back(s);
}

void BPlusHost::Upload(const std::string& name, char fileType) {
    SendPacket('T', std::string("U") + fileType + name);
    // This step ends when the terminal sends a 'T' packet holding just "C".
    steps_.push_back({Step::ReceiveFile, {}});
}

// ---- running ----

void BPlusHost::SendNow(char type, const std::string& data, std::string& out) {
    sequence_ = DigitOf(sequence_ + 1);
    if (type == 'N') ++dataCount_;
    // Moves two digits further: after 3 the packet would be 4 and goes out as 6.
    if (type == 'N' && faults.skipSequence == dataCount_) sequence_ = DigitOf(sequence_ + 2);
    ++sentCount_;
    const std::string wire = Frame(sequence_, type, data);
    // The copy with the next digit is not added to outstanding_, so the host never resends it.
    if (type == 'N' && faults.aheadCopyOf == dataCount_) out += Frame(sequence_ + 1, type, "ahead: never to be kept");
    out += faults.corruptCheck == sentCount_ ? Frame(sequence_, type, data, true) : wire;
    if (type == 'N' && faults.repeatPacket == dataCount_) out += wire;
    // The intact form is kept even when a spoiled one was sent, so a resend repairs the fault.
    outstanding_.push_back({sequence_, wire});
}

// Sends the waiting packets again, oldest first, and counts the whole round as one resend.
void BPlusHost::ResendAll(std::string& out) {
    for (const Outstanding& o : outstanding_) out += o.wire;
    if (!outstanding_.empty()) ++resends_;
}

void BPlusHost::Ack(int sequence, std::string& out) {
    // Dropped acknowledgements are counted too, so with dropAckEvery at 3 the losses are numbers
    // 3, 6, 9 and so on.
    ++ackCount_;
    if (faults.dropAck == ackCount_) return;
    if (faults.dropAckEvery > 0 && ackCount_ % faults.dropAckEvery == 0) return;
    out += kDle;
    out += static_cast<char>('0' + DigitOf(sequence));
}

void BPlusHost::Run(int64_t nowMs, std::string& out) {
    // Returning from a step leaves it at the front, to be tried again on the next call; leaving
    // the switch by break completes and removes it.
    while (!steps_.empty() && failure_.empty()) {
        Step& s = steps_.front();
        switch (s.kind) {
        case Step::Raw: out += s.bytes; break;
        case Step::Expect: {
            const size_t at = expectBuffer_.find(s.bytes);
            if (at == std::string::npos) return;
            // Bytes up to the end of the match are used up, so a later Expect cannot match them a
            // second time.
            expectBuffer_.erase(0, at + s.bytes.size());
            break;
        }
        case Step::Send:
            if (int(outstanding_.size()) >= std::max(window_, 1)) return;
            SendNow(s.type, s.bytes, out);
            break;
        case Step::Drain:
            if (!outstanding_.empty()) return;
            break;
        case Step::Negotiate: {
            // Position 0 means the parameters have not been sent yet. They bypass SendNow and are
            // not in outstanding_, so their resend is handled apart, in OnByte and Poll.
            if (s.position == 0) {
                std::string data = {char(s.params.window), 0, char(s.params.units), char(s.params.crc ? 1 : 0), 0, 0};
                if (s.params.quoteSet) data += std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8);
                sequence_ = DigitOf(sequence_ + 1);
                ++sentCount_;
                out += Frame(sequence_, '+', data, faults.corruptCheck == sentCount_);
                s.bytes = Frame(sequence_, '+', data);  // for a resend after a NAK
                s.position = 1;
            }
            if (!paramsDone_) return;
            // The window and the check method come from the script's own values, not from the
            // terminal's answer.
            window_ = std::max(1, s.params.window);
            crc_ = s.params.crc;
            break;
        }
        case Step::ExpectPacket:
        case Step::ReceiveFile: return;  // advanced by OnPacket
        case Step::SendFile: {
            if (faults.busyBeforeFile > 0 && s.position == 0 && !s.endSent) {
                for (int i = 0; i < faults.busyBeforeFile; ++i) out += std::string{kDle, ';'};
                faults.busyBeforeFile = 0;
            }
            // Clamped to the file's length: a resume point at or past the end sends no data, only
            // the end packet.
            if (s.position == 0 && resumeFrom_ > 0) s.position = std::min(resumeFrom_, s.bytes.size());
            while (int(outstanding_.size()) < std::max(window_, 1) && s.position < s.bytes.size()) {
                // The last block may be short: 1000 bytes in blocks of 512 go out as 512 and 488.
                const size_t n = std::min<size_t>(size_t(s.block), s.bytes.size() - s.position);
                SendNow('N', s.bytes.substr(s.position, n), out);
                s.position += n;
            }
            if (s.position < s.bytes.size()) return;
            // Run comes back here while acknowledgements are pending, and this flag keeps the end
            // packet from being sent twice.
            if (!s.endSent) {
                if (int(outstanding_.size()) >= std::max(window_, 1)) return;
                SendNow('T', "C", out);
                s.endSent = true;
            }
            if (!outstanding_.empty()) return;
            break;
        }
        }
        steps_.pop_front();
        lastActivity_ = nowMs;
    }
}

void BPlusHost::OnAck(int digit, std::string&) {
    for (size_t i = 0; i < outstanding_.size(); ++i) {
        if (outstanding_[i].sequence == digit) {
            // An acknowledgement also covers the packets sent before it: with 3, 4 and 5 waiting,
            // a 4 removes 3 and 4. A digit that matches nothing is ignored.
            outstanding_.erase(outstanding_.begin(), outstanding_.begin() + long(i) + 1);
            return;
        }
    }
}

void BPlusHost::OnPacket(int sequence, char type, std::string data, bool checkOk, std::string& out) {
    // A bad packet changes nothing but the NAK count, so its repeat is still taken as new.
    if (!checkOk) {
        out += kNak;
        ++naksSent_;
        return;
    }
    if (!steps_.empty() && steps_.front().kind == Step::Negotiate && type == '+') {
        terminalParams_.assign(data.begin(), data.end());
        // The quote set is the eight bytes after the first six, present only when the answer has
        // at least 14 bytes.
        if (data.size() >= 14) terminalQuoteSet_.assign(data.begin() + 6, data.begin() + 14);
        // The host goes on counting from the terminal's number: after a packet 4 it sends 5.
        lastReceived_ = sequence_ = sequence;
        Ack(sequence, out);
        paramsDone_ = true;
        return;
    }
    // With nothing stored yet, a packet is never taken for a duplicate, even if its digit equals
    // the one from the negotiation.
    if (sequence == lastReceived_ && !fromTerminal_.empty()) {
        Ack(sequence, out);  // a duplicate: acknowledged again
        return;
    }
    lastReceived_ = sequence_ = sequence;
    fromTerminal_.push_back({sequence, type, data});
    // A failure packet ends the script: its text is kept, the queues are emptied, and Run does
    // nothing from then on.
    if (type == 'F') {
        failure_ = data;
        Ack(sequence, out);
        steps_.clear();
        outstanding_.clear();
        return;
    }
    // A packet of the terminal answers the request that waits.
    if (!outstanding_.empty() && type == 'T') outstanding_.clear();
    if (type == 'T' && !data.empty() && data[0] == 'r') {
        if (faults.refuseResume) {
            Ack(sequence, out);
            SendNow('T', "f", out);
            return;
        }
        // The number follows the 'r' directly, so "r1024" resumes at 1024. std::stoll throws if no
        // number is there.
        resumeFrom_ = size_t(std::stoll(data.substr(1)));
        Ack(sequence, out);
        return;
    }
    Ack(sequence, out);
    if (steps_.empty()) return;
    Step& s = steps_.front();
    if (s.kind == Step::ExpectPacket && type == s.type) {
        steps_.pop_front();
    } else if (s.kind == Step::ReceiveFile) {
        if (type == 'N') {
            received_ += data;
            if (++receivedData_ == faults.etxAfterData) out += kEtx;
        }
        if (type == 'T' && data == "C") steps_.pop_front();
    }
}

void BPlusHost::OnByte(uint8_t c, int64_t, std::string& out) {
    switch (rd_) {
    case Idle:
        if (c == kDle) rd_ = Dle;
        else if (c == kNak && !paramsDone_ && !steps_.empty() && steps_.front().kind == Step::Negotiate &&
                 steps_.front().position == 1)
            out += steps_.front().bytes;  // our parameters again
        else if (c == kNak) ResendAll(out);
        else if (c == kEnq) Ack(lastReceived_, out);
        return;
    case Dle:
        if (c == 'B') {
            rd_ = Seq;
        } else if (c >= '0' && c <= '9') {
            OnAck(c - '0', out);
            rd_ = Idle;
        } else if (c != kDle) {
            rd_ = Idle;
        }
        return;
    case Seq:
        // An ENQ in place of the digit repeats the last acknowledgement, and the reader goes on
        // waiting for the digit.
        if (c == kEnq) {
            Ack(lastReceived_, out);
            return;
        }
        rdSeq_ = c - '0';
        rd_ = (c >= '0' && c <= '9') ? Type : Idle;
        return;
    case Type:
        rdType_ = static_cast<char>(c);
        rdData_.clear();
        rd_ = Data;
        return;
    case Data:
        // A quoted ETX arrives as DLE 0x43, so a bare ETX here can only be the end of the data.
        if (c == kDle) rd_ = DataDle;
        else if (c == kEtx) rd_ = Check, rdCheck_.clear();
        else rdData_ += static_cast<char>(c);
        return;
    case DataDle:
        rdData_ += static_cast<char>((c & 0x1F) + (c >= 0x60 ? 0x80 : 0));
        rd_ = Data;
        return;
    case Check:
    case CheckDle: {
        if (rd_ == Check && c == kDle) {
            rd_ = CheckDle;
            return;
        }
        rdCheck_ += static_cast<char>(rd_ == CheckDle ? ((c & 0x1F) + (c >= 0x60 ? 0x80 : 0)) : c);
        rd_ = Check;
        const bool useCrc = crc_ && paramsDone_;
        // Counts bytes after unquoting, so a CRC takes two of them however many came over the
        // line.
        if (rdCheck_.size() < (useCrc ? 2u : 1u)) return;
        std::string covered;
        covered += static_cast<char>('0' + rdSeq_);
        covered += rdType_;
        covered += rdData_;
        covered += kEtx;
        bool ok;
        if (useCrc) {
            const uint16_t got = uint16_t((uint8_t(rdCheck_[0]) << 8) | uint8_t(rdCheck_[1]));
            ok = got == HostCrc(covered, 0xFFFF);
        } else {
            ok = uint8_t(rdCheck_[0]) == HostChecksum(covered);
        }
        rd_ = Idle;
        OnPacket(rdSeq_, rdType_, rdData_, ok, out);
        return;
    }
    }
}

void BPlusHost::Feed(const std::string& bytes, int64_t nowMs, std::string& out) {
    if (!bytes.empty()) lastActivity_ = nowMs;
    // Bytes are collected only while an Expect is at the front; those that came during an earlier
    // step cannot satisfy it. They pass through the packet reader as well.
    if (!steps_.empty() && steps_.front().kind == Step::Expect) expectBuffer_ += bytes;
    for (unsigned char c : bytes) OnByte(c, nowMs, out);
    Run(nowMs, out);
}

void BPlusHost::Poll(int64_t nowMs, std::string& out) {
    // Runs first because finishing a step renews lastActivity_, which puts off the resend below.
    Run(nowMs, out);
    if (nowMs - lastActivity_ < resendAfterMs) return;
    // Starts the wait again, so resends come at least resendAfterMs apart.
    lastActivity_ = nowMs;
    if (!steps_.empty() && steps_.front().kind == Step::Negotiate && steps_.front().position == 1 && !paramsDone_) {
        out += steps_.front().bytes;
        ++resends_;
        return;
    }
    ResendAll(out);
}
