/*
 * Builds B+ packets and takes them apart again a byte at a time. EncodePacket and Reader::Feed
 * mirror each other: both run the check over the sequence digit, type, unquoted data and ETX, so a
 * change to one must be matched in the other. Feed keeps its place in the Reader between calls but
 * does not change crc or initial, which the owner must set to agree with the sender.
 */
#include "transfer/bplus_wire.h"

#include <algorithm>
#include <cstring>

#include "transfer/block_check.h"

namespace bplus {

// Doubles the value and adds the byte, folding each carry out of the low eight bits back in as 1,
// so the result stays within 0 to 255. From 200 with byte 100, 400 folds to 145 and the sum is
// 245.
uint16_t ChecksumStep(uint16_t value, uint8_t byte) {
    value = static_cast<uint16_t>(value * 2);
    if (value >= 256) value = static_cast<uint16_t>((value & 0xFF) + 1);
    value = static_cast<uint16_t>(value + byte);
    if (value >= 256) value = static_cast<uint16_t>((value & 0xFF) + 1);
    return value;
}

uint16_t CrcStep(uint16_t value, uint8_t byte) {
    return static_cast<uint16_t>(kCrc16Table[(byte ^ (value >> 8)) & 0xFF] ^ static_cast<uint16_t>(value << 8));
}

// Bits count from the top of each set byte; the first four bytes cover 0x00 to 0x1F, the last four
// 0x80 to 0x9F. A first byte of 0x14 marks 0x03 and 0x05, which get the entries 0x43 and 0x45.
void AddQuoteSet(QuoteTable& table, const QuoteSet& set) {
    for (int i = 0; i < 8; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if (!(set[size_t(i)] & (0x80 >> bit))) continue;
            const int c = i < 4 ? 8 * i + bit : 0x80 + 8 * (i - 4) + bit;
            table[size_t(c)] = static_cast<uint8_t>(c < 0x20 ? c + 0x40 : 0x60 + (c - 0x80));
        }
    }
}

// Reverses the mapping of AddQuoteSet: 0x43 gives 0x03, and 0x63 gives 0x83.
uint8_t UnquoteByte(uint8_t c) { return static_cast<uint8_t>((c & 0x1F) + (c >= 0x60 ? 0x80 : 0)); }

namespace {

uint16_t Step(bool crc, uint16_t value, uint8_t byte) { return crc ? CrcStep(value, byte) : ChecksumStep(value, byte); }

void PutQuoted(std::vector<uint8_t>& out, const QuoteTable& quotes, uint8_t byte) {
    if (quotes[byte] != 0) {
        out.push_back(cDLE);
        out.push_back(quotes[byte]);
    } else {
        out.push_back(byte);
    }
}

}  // namespace

std::vector<uint8_t> EncodePacket(uint8_t sequence, uint8_t type, const uint8_t* data, int count,
                                  const QuoteTable& quotes, bool crc, uint16_t initial) {
    std::vector<uint8_t> out;
    out.reserve(size_t(count) * 2 + 10);
    const auto seqChar = static_cast<uint8_t>('0' + sequence);
    for (uint8_t b : {cDLE, uint8_t('B'), seqChar, type}) out.push_back(b);
    uint16_t check = Step(crc, Step(crc, initial, seqChar), type);
    for (int i = 0; i < count; ++i) {
        check = Step(crc, check, data[i]);
        PutQuoted(out, quotes, data[i]);
    }
    // This ETX goes out unquoted because a bare one ends the data for the reader; an ETX inside
    // the data needs a quote table entry.
    out.push_back(cETX);
    check = Step(crc, check, cETX);
    if (crc) PutQuoted(out, quotes, static_cast<uint8_t>(check >> 8));
    PutQuoted(out, quotes, static_cast<uint8_t>(check & 0xFF));
    return out;
}

int BlockUnitsForCps(int32_t cps) {
    // Without a usable speed the offer is 8 units, or 1024 bytes; above 120 it is 16 units, the
    // full kMaxData.
    if (cps <= 0) return 8;
    if (cps <= 30) return 1;
    if (cps <= 120) return 4;
    return 16;
}

std::string IdentificationText(int first, int second) {
    std::string text = "#IB1,SSxx,GF,PB,DT";
    if (text.find(",+") == std::string::npos) text += ",+";
    const size_t at = text.find("SS") + 2;
    // Each size becomes one character 31 above its value, so 24 gives '7' and 80 gives 'o'. Both
    // must be in place before the sum is taken.
    text[at] = static_cast<char>(second + 31);
    text[at + 1] = static_cast<char>(first + 31);
    unsigned sum = 0;
    for (char c : text) sum += static_cast<uint8_t>(c);
    return text + std::to_string(sum % 256) + "\r";
}

EventKind Reader::Feed(uint8_t byte) {
    auto takeCheck = [this](uint8_t value) {
        checkBytes[checkCount++] = value;
        if (checkCount < (crc ? 2 : 1)) {
            state = rsCheck;
            return EventKind::None;
        }
        received = crc ? static_cast<uint16_t>((checkBytes[0] << 8) | checkBytes[1]) : checkBytes[0];
        // An overflowed packet still completes as a Packet event, so the caller must test checkOk
        // before using the data.
        checkOk = !overflow && received == (crc ? running : (running & 0xFF));
        state = rsIdle;
        return EventKind::Packet;
    };
    auto keep = [this](uint8_t value) {
        running = Step(crc, running, value);
        if (data.size() >= size_t(kMaxData))
            overflow = true;  // never stored past the buffer; the packet is bad
        else
            data.push_back(value);
    };
    switch (state) {
    case rsIdle:
        switch (byte) {
        case cDLE: state = rsDle; return EventKind::None;
        case cNAK: return EventKind::Nak;
        case cENQ: return EventKind::Enq;
        case cETX: return EventKind::LoneEtx;
        default: return EventKind::None;
        }
    // A repeated DLE stays in this state, so the last one can still open a packet or an
    // acknowledgement.
    case rsDle:
        if (byte == 'B') {
            state = rsSeq;
        } else if (byte >= '0' && byte <= '9') {
            digit = static_cast<uint8_t>(byte - '0');
            state = rsIdle;
            return EventKind::Ack;
        } else if (byte == ';') {
            state = rsIdle;
            return EventKind::Busy;
        } else if (byte != cDLE) {
            state = rsIdle;
        }
        return EventKind::None;
    case rsSeq:
        if (byte == cENQ) return EventKind::ReAck;
        if (byte == cDLE) {
            state = rsDle;
        } else if (byte >= '0' && byte <= '9') {
            sequence = static_cast<uint8_t>(byte - '0');
            running = Step(crc, initial, byte);
            state = rsType;
        } else {
            state = rsIdle;
        }
        return EventKind::None;
    case rsType:
        type = byte;
        running = Step(crc, running, byte);
        data.clear();
        overflow = false;
        state = rsData;
        return EventKind::None;
    case rsData:
        if (byte == cDLE) {
            state = rsDataDle;
        } else if (byte == cETX) {
            running = Step(crc, running, cETX);
            checkCount = 0;
            state = rsCheck;
        } else {
            keep(byte);
        }
        return EventKind::None;
    case rsDataDle:
        keep(UnquoteByte(byte));
        state = rsData;
        return EventKind::None;
    case rsCheck:
        if (byte == cDLE) {
            state = rsCheckDle;
            return EventKind::None;
        }
        return takeCheck(byte);
    case rsCheckDle: return takeCheck(UnquoteByte(byte));
    }
    return EventKind::None;
}

}  // namespace bplus
