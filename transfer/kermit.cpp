#include "transfer/kermit.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/protocol_frame.h"

using namespace kermit;

namespace {

constexpr const char* kSyncText = "Failed to syncronize protocol";
constexpr const char* kFileText = "Error opening or writing file";
constexpr const char* kCancelText = "Transfer cancelled";
constexpr int32_t kShortDefault = 80;
constexpr int32_t kLongFallback = 500;

KermitPart& Km(ProtocolRecord& rec) { return static_cast<KermitPart&>(*rec.Part); }

int Distance(int from, int to) { return (to - from) & 63; }

// ---- the agreed block in use ----

int CheckTypeOf(uint8_t chkt) { return chkt == '2' ? 2 : chkt == '3' ? 3 : 1; }

uint8_t ChktOf(uint8_t method) {
    return method == bcmChecksum2 ? '2' : method == bcmCrcK ? '3' : '1';
}

uint8_t MethodOf(int checkType) { return checkType == 2 ? bcmChecksum2 : checkType == 3 ? bcmCrcK : bcmChecksum; }

// The longest data field a peer may send us: the longer of what we announced
// and what was agreed, within the buffer.
int LongLimit(const ProtocolRecord& rec, const KermitPart& k) {
    return std::clamp(std::max(k.Own.MaxLx, rec.BlockLen), kMaxShortLen, kMaxData);
}

Framing FramingFor(KermitPart& k, uint8_t type) {
    Framing f;
    f.CheckType = (type == 'S' || !k.CheckNegotiated) ? 1 : k.CheckType;
    f.NPad = k.Peer.NPad;
    f.PadC = k.Peer.PadC;
    f.Eol = k.Peer.Eol == 0 ? '\r' : k.Peer.Eol;
    return f;
}

// What we send: our QCTL, and the agreed eighth-bit and repeat prefixes.
Prefixing SendPrefixing(const KermitPart& k) {
    return {k.Own.Qctl, k.HighBitQuoting ? k.Peer.Qbin : uint8_t{0}, k.RepeatQuoting ? k.Own.Rept : uint8_t{0}};
}

// What the peer sends: its QCTL with the same agreed prefixes.
Prefixing ReceivePrefixing(const KermitPart& k) {
    return {k.Peer.Qctl, k.HighBitQuoting ? k.Peer.Qbin : uint8_t{0}, k.RepeatQuoting ? k.Own.Rept : uint8_t{0}};
}

void SetOption(ProtocolRecord& rec, uint32_t bit, bool on) {
    if (on) rec.Options |= bit;
    else rec.Options &= ~bit;
}

// ---- the line ----

std::vector<uint8_t> Packet(ProtocolRecord& rec, uint8_t type, int seq, const uint8_t* data, size_t len) {
    std::vector<uint8_t> out;
    AppendPacket(out, type, seq, data, len, FramingFor(Km(rec), type));
    return out;
}

// The receiver's answers to the packets of one read wait in Pending and go
// out together when the read is done (see ReceiveBlockStep).
void FlushPending(ProtocolRecord& rec);

void Put(ProtocolRecord& rec, const std::vector<uint8_t>& bytes) {
    KermitPart& k = Km(rec);
    if (k.KState >= rkInit) {
        k.Pending.insert(k.Pending.end(), bytes.begin(), bytes.end());
        return;
    }
    FlushPending(rec);  // data packets waiting go first, in sequence order
    ProtocolLine(rec).PutBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SendPacket(ProtocolRecord& rec, uint8_t type, int seq, const std::string& data = {}) {
    Put(rec, Packet(rec, type, seq, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void SendError(ProtocolRecord& rec, const char* text) {
    SendPacket(rec, 'E', Km(rec).Seq, text);
    Km(rec).ErrorSent = true;
}

// A side that fails for a reason of its own tells the peer, which would
// otherwise wait out its retries; after the peer's "E" or a lost carrier there
// is nobody to tell.
void TellPeerOfFailure(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (k.ErrorSent || k.PeerFailed || rec.ProtocolStatus == psAbortNoCarrier || rec.Dispatcher == nullptr) return;
    SendError(rec, "Transfer failed");
}

void DropInput(ProtocolRecord& rec) {
    Km(rec).Reader.Reset();
    ProtocolDropInput(rec);
}

enum class Input { Nothing, Packet, Bad, Timeout };

// Reads waiting characters until a packet (good or bad) completes.
Input ReadPacket(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.TimeoutTrigger)) return Input::Timeout;
    KermitPart& k = Km(rec);
    while (rec.Held.Refill(ProtocolLine(rec))) {
        size_t used = 0;
        PacketReader::Event e = k.Reader.Feed(rec.Held.Data(), rec.Held.Left(), used);
        rec.Held.Take(used);
        if (e == PacketReader::Event::Packet) return Input::Packet;
        if (e == PacketReader::Event::Bad) {
            rec.ProtocolStatus =
                k.Reader.LastFault() == PacketReader::Fault::Length ? psLongPacket : psBlockCheckError;
            return Input::Bad;
        }
    }
    return Input::Nothing;
}

std::string PacketText(const KermitPart& k) {
    return std::string(reinterpret_cast<const char*>(k.Reader.Data()), k.Reader.DataLen());
}

// Counts an error; false (reported) once there were more than HandshakeRetry in a row.
bool CountError(ProtocolRecord& rec) {
    ++rec.BlockErrors;
    ++rec.TotalErrors;
    rec.ForceStatus = true;
    if (rec.BlockErrors <= rec.HandshakeRetry) return true;
    if (rec.ProtocolError == 0) ReportError(rec, ecProtocolError);
    return false;
}

void GoodPacket(ProtocolRecord& rec) {
    rec.BlockErrors = 0;
    if (rec.ProtocolStatus == psBlockCheckError || rec.ProtocolStatus == psLongPacket ||
        rec.ProtocolStatus == psTimeout || rec.ProtocolStatus == psProtocolHandshake) {
        rec.ProtocolStatus = psOK;
    }
}

// The peer's "E" packet ends the transfer as a failure.
void PeerFailed(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    k.PeerFailed = true;
    k.PeerError = PacketText(k);
    rec.ProtocolStatus = psProtocolError;
}

// Entering the error state without a reason leaves one: a failure is never reported as success.
void EnsureFailure(ProtocolRecord& rec) {
    if (rec.ProtocolError == 0 && ProtocolStatusError(rec.ProtocolStatus) == 0) {
        rec.ProtocolStatus = psProtocolError;
    }
}

// ---- negotiation ----

void ApplyAgreed(ProtocolRecord& rec, const Params& agreed) {
    KermitPart& k = Km(rec);
    k.RepeatQuoting = agreed.Rept != ' ';
    k.HighBitQuoting = IsPrefixChar(agreed.Qbin);
    k.Peer.Qbin = agreed.Qbin;
    k.LongPackets = (agreed.Capas & CapaLong) != 0;
    k.CheckType = CheckTypeOf(agreed.Chkt);
    k.WindowCount = std::max(agreed.Windo, 1);
    k.WindowsInUse = k.WindowCount;
    rec.BlockCheckMethod = MethodOf(k.CheckType);
    rec.TurnDelay = k.WindowCount > 1 ? k.SWCTurnDelay : 0;
    rec.BlockLen = k.LongPackets ? agreed.MaxLx : agreed.MaxL;
    k.Reader.SetCheckType(k.CheckType);
    k.Reader.SetLongLimit(LongLimit(rec, k));
}

Params OwnBlock(const ProtocolRecord& rec, const KermitPart& k) {
    Params own = k.Own;
    own.Capas = 0;
    if (rec.Options & kKermitOptionLong) own.Capas |= CapaLong;
    if (rec.Options & kKermitOptionWindows) own.Capas |= CapaWindows;
    if (!(rec.Options & kKermitOptionWindows)) own.Windo = 0;
    if (!(rec.Options & kKermitOptionLong)) own.MaxLx = 0;
    return own;
}

// Takes the peer's Send-Init fields (from the packet just read); the agreed block.
Params Negotiate(ProtocolRecord& rec, bool receiving) {
    KermitPart& k = Km(rec);
    k.Peer = PeerDefaults();
    DecodeParams(k.Reader.Data(), k.Reader.DataLen(), k.Peer);
    Params agreed = KermitNegotiate(OwnBlock(rec, k), k.Peer, receiving, (rec.Options & kKermitOptionLong) != 0,
                                    (rec.Options & kKermitOptionWindows) != 0);
    ApplyAgreed(rec, agreed);
    return agreed;
}

// ---- windows ----

void ClearWindow(KermitPart& k) {
    for (auto& slot : k.Slots) {
        slot.InUse = slot.Acked = false;
        slot.Retries = 0;
    }
}

int InFlight(const KermitPart& k) { return Distance(k.Base, k.Seq); }

bool InTable(const KermitPart& k, int seq) { return Distance(k.Base, seq) < InFlight(k); }

// Frees acknowledged slots from the oldest on.
void Slide(KermitPart& k) {
    while (k.Base != k.Seq && k.Slots[k.Base].Acked) {
        k.Slots[k.Base].InUse = false;
        k.Base = (k.Base + 1) & 63;
    }
}

// ---- sender: file data ----

// Encodes the next data field from the file into `out`; false at the end of the file.
bool EncodeNext(ProtocolRecord& rec, std::vector<uint8_t>& out) {
    KermitPart& k = Km(rec);
    size_t room = static_cast<size_t>(std::max(rec.BlockLen - 5, 5));
    Prefixing p = SendPrefixing(k);
    out.clear();
    while (out.size() < room) {
        if (k.FilePos >= k.FileLen) {
            if (k.SourceEnd) break;
            // Keep a partial run at the end of the buffer with the bytes that follow it.
            int32_t count = static_cast<int32_t>(k.FileData.size());
            k.SourceEnd = rec.ReadProtocolBlock(rec, k.FileData.data(), count);
            if (rec.ProtocolError != 0) return false;
            rec.FilePos += count;
            k.FilePos = 0;
            k.FileLen = static_cast<size_t>(std::max(count, 0));
            if (k.FileLen == 0) k.SourceEnd = true;
        }
        size_t before = out.size();
        size_t used = EncodeField(k.FileData.data() + k.FilePos, k.FileLen - k.FilePos, room - out.size(), p, out);
        if (used == 0 && out.size() == before) break;  // the next item does not fit
        k.FilePos += used;
        rec.BytesTransferred += static_cast<int64_t>(used);
        rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - static_cast<int64_t>(used));
    }
    if (out.empty() && k.SourceEnd && k.FilePos >= k.FileLen) rec.ProtocolStatus = psEndFile;
    return !out.empty();
}

// ---- receiver: file data ----

bool FlushWrite(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (k.FileLen == 0) return true;
    bool failed = rec.WriteProtocolBlock(rec, k.FileData.data(), static_cast<int32_t>(k.FileLen));
    rec.FilePos += static_cast<int64_t>(k.FileLen);
    k.FileLen = 0;
    return !failed && rec.ProtocolError == 0;
}

// Decodes a stored field into the file; false on a bad field or a write failure.
bool WriteField(ProtocolRecord& rec, const std::vector<uint8_t>& field) {
    KermitPart& k = Km(rec);
    bool ok = true;
    bool decoded = DecodeField(field.data(), field.size(), ReceivePrefixing(k), [&](uint8_t b, int count) {
        rec.BytesTransferred += count;
        if (count == 1 && k.FileLen + 1 < k.FileData.size()) {
            k.FileData[k.FileLen++] = b;
            return;
        }
        while (count-- > 0 && ok) {
            k.FileData[k.FileLen++] = b;
            if (k.FileLen == k.FileData.size()) ok = FlushWrite(rec);
        }
    });
    if (!decoded) rec.ProtocolStatus = psProtocolError;
    return ok && decoded;
}

// ---- sender states ----

void SendInit(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    DropInput(rec);
    SendPacket(rec, 'S', k.Seq, EncodeParams(OwnBlock(rec, k)));
    ProtocolArmTimeout(rec, rec.HandshakeWait);
}

StepResult TxInit(ProtocolRecord& rec) {
    rec.ProtocolStatus = psProtocolHandshake;
    SendInit(rec);
    return Next(rec, tkInitReply, StepResult::LoopWhileChar);
}

// After a packet that wants an answer: the wait for it starts in `replyState`.
StepResult AwaitAnswer(ProtocolRecord& rec, uint8_t replyState) {
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, replyState, StepResult::LoopWhileChar);
}

// Resends after a time-out, a NAK or a bad answer while error count allows.
StepResult Retry(ProtocolRecord& rec, Input in, uint8_t resendState) {
    if (in == Input::Timeout) rec.ProtocolStatus = psTimeout;
    if (!CountError(rec)) return Next(rec, tkError);
    return Next(rec, resendState);
}

// What every sender state waiting for an answer does first: with nothing
// whole it waits, a time-out or a bad packet is a retry of `resendState`, and
// the receiver's "E" ends the transfer. Empty when a packet came for the state.
std::optional<StepResult> ReadAnswer(ProtocolRecord& rec, uintptr_t trigger, uint8_t resendState) {
    Input in = ReadPacket(rec, trigger);
    if (in == Input::Nothing) return StepResult::Return;
    if (in != Input::Packet) return Retry(rec, in, resendState);
    if (Km(rec).Reader.Type() != 'E') return std::nullopt;
    PeerFailed(rec);
    return Next(rec, tkError);
}

StepResult TxInitReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadAnswer(rec, trigger, tkInit)) return *done;
    KermitPart& k = Km(rec);
    if (k.Reader.Type() == 'Y' && k.Reader.Seq() == k.Seq) {
        Negotiate(rec, false);
        k.CheckNegotiated = true;
        GoodPacket(rec);
        k.Seq = (k.Seq + 1) & 63;
        return Next(rec, tkOpenFile);
    }
    return Retry(rec, Input::Packet, tkInit);
}

// Opens the next file of the batch; false when there is none.
bool OpenNextFile(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (!rec.NextFile(rec)) return false;
    rec.BytesTransferred = 0;
    rec.BlockErrors = 0;
    rec.PrepareReading(rec);
    k.FilePos = k.FileLen = 0;
    k.SourceEnd = false;
    rec.FilePos = 0;
    return true;
}

StepResult TxOpenFile(ProtocolRecord& rec) {
    // No name with an error (the question went unanswered) is a failure: the
    // break would tell the receiver that the batch is whole.
    if (!OpenNextFile(rec)) return Next(rec, rec.ProtocolError != 0 ? tkError : tkSendBreak);
    if (rec.ProtocolError != 0) return Next(rec, tkError);
    rec.FileStarted = true;
    rec.LogFile(rec, lfTransmitStart);
    rec.ForceStatus = true;
    return Next(rec, tkSendFile);
}

StepResult TxSendFile(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    std::string name = WireFileName(rec.PathName, (rec.Options & apIncludeDirectory) != 0, false);
    std::vector<uint8_t> field;
    size_t room = static_cast<size_t>(std::max(rec.BlockLen - 5, 5));
    EncodeField(reinterpret_cast<const uint8_t*>(name.data()), name.size(), room, SendPrefixing(k), field);
    Put(rec, Packet(rec, 'F', k.Seq, field.data(), field.size()));
    return AwaitAnswer(rec, tkFileReply);
}

// An answer of the receiver that stops the file: "E", or an ACK asking to stop.
bool Stopped(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (k.Reader.Type() == 'E') {
        PeerFailed(rec);
        return true;
    }
    if (k.Reader.Type() == 'Y' && k.Reader.DataLen() > 0) {
        uint8_t c = k.Reader.Data()[0];
        if (c == 'X' || c == 'Z' || c == 'D') {
            rec.ProtocolStatus = psCancelRequested;
            return true;
        }
    }
    return false;
}

// An ACK of `seq`, or a NAK of the one after it.
bool Acknowledges(const KermitPart& k, int seq) {
    return (k.Reader.Type() == 'Y' && k.Reader.Seq() == seq) ||
           (k.Reader.Type() == 'N' && k.Reader.Seq() == ((seq + 1) & 63));
}

StepResult TxFileReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadAnswer(rec, trigger, tkSendFile)) return *done;
    KermitPart& k = Km(rec);
    // The ACK of "F" may carry the name the receiver stores under: only "E" and "Z" stop here.
    if (k.Reader.Type() == 'Z') return Next(rec, tkError);
    if (Acknowledges(k, k.Seq)) {
        GoodPacket(rec);
        k.Seq = (k.Seq + 1) & 63;
        k.Base = k.Seq;
        ClearWindow(k);
        ProtocolStartTiming(rec);
        return Next(rec, tkCheckTable);
    }
    // An ACK of an earlier packet: a late answer, not a fault.
    if (k.Reader.Type() == 'Y') return StepResult::LoopWhileChar;
    return Retry(rec, Input::Packet, tkSendFile);
}

bool SendSlot(ProtocolRecord& rec, int seq) {
    KermitSlot& slot = Km(rec).Slots[seq];
    Put(rec, Packet(rec, 'D', seq, slot.Data.data(), slot.Data.size()));
    return true;
}

// Data packets of one pass through the window go out in one write: the line
// then wakes once for them, not once a packet. Room for them was checked as
// each was added, and nothing else is written before they go.
constexpr size_t kPendingMax = 16384;

void FlushPending(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (k.Pending.empty()) return;
    ProtocolLine(rec).PutBlock(k.Pending.data(), static_cast<uint32_t>(k.Pending.size()));
    k.Pending.clear();
}

StepResult TxCheckTable(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (InFlight(k) >= k.WindowCount) return Next(rec, tkBlockReply, StepResult::LoopWhileChar);
    KermitSlot& slot = k.Slots[k.Seq];
    if (!EncodeNext(rec, slot.Data)) {
        if (rec.ProtocolError != 0) return Next(rec, tkError);
        if (InFlight(k) == 0) return Next(rec, tkSendEof);
        return Next(rec, tkBlockReply, StepResult::LoopWhileChar);
    }
    slot.InUse = true;
    slot.Acked = false;
    slot.Retries = 0;
    return Next(rec, tkSendData);
}

// Sends the slot just filled once the output buffer has room for it.
StepResult TxSendData(ProtocolRecord& rec, uintptr_t trigger) {
    KermitPart& k = Km(rec);
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, tkError);
    }
    uint32_t needed = static_cast<uint32_t>(k.Pending.size() + k.Slots[k.Seq].Data.size() + 32 + k.Peer.NPad);
    if (ProtocolLine(rec).OutBuffFree() < needed) {
        if (!k.Pending.empty()) {
            FlushPending(rec);
            return StepResult::Loop;
        }
        ProtocolAwaitRoom(rec, needed);
        return StepResult::Return;
    }
    const KermitSlot& slot = k.Slots[k.Seq];
    AppendPacket(k.Pending, 'D', k.Seq, slot.Data.data(), slot.Data.size(), FramingFor(k, 'D'));
    if (k.Pending.size() >= kPendingMax) FlushPending(rec);
    k.Seq = (k.Seq + 1) & 63;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    // Answers already waiting free slots before more data goes out.
    return Next(rec, ProtocolInputWaiting(rec) ? tkBlockReply : tkCheckTable);
}

// The oldest slot still waiting goes again; false once it went too often.
bool ResendSlot(ProtocolRecord& rec, int seq) {
    KermitSlot& slot = Km(rec).Slots[seq];
    if (++slot.Retries > rec.HandshakeRetry) {
        if (rec.ProtocolError == 0) ReportError(rec, ecProtocolError);
        return false;
    }
    SendSlot(rec, seq);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return true;
}

StepResult TxBlockAnswer(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    if (Stopped(rec)) return Next(rec, tkError);
    int seq = k.Reader.Seq();
    if (k.Reader.Type() == 'Y') {
        if (InTable(k, seq)) {
            k.Slots[seq].Acked = true;
            GoodPacket(rec);
            Slide(k);
        }
        return Next(rec, tkCheckTable);
    }
    if (k.Reader.Type() == 'N') {
        if (InTable(k, seq)) {
            if (!CountError(rec) || !ResendSlot(rec, seq)) return Next(rec, tkError);
            return StepResult::LoopWhileChar;
        }
        if (seq == k.Seq && InFlight(k) > 0) {
            // The receiver waits for the packet after the last one sent: it has them all.
            for (int s = k.Base; s != k.Seq; s = (s + 1) & 63) k.Slots[s].Acked = true;
            Slide(k);
            return Next(rec, tkCheckTable);
        }
    }
    return StepResult::LoopWhileChar;
}

StepResult TxBlockReply(ProtocolRecord& rec, uintptr_t trigger) {
    KermitPart& k = Km(rec);
    Input in = ReadPacket(rec, trigger);
    if (in == Input::Packet) return TxBlockAnswer(rec);
    if (in == Input::Nothing) {
        if (InFlight(k) < k.WindowCount && !(k.SourceEnd && k.FilePos >= k.FileLen)) return Next(rec, tkCheckTable);
        if (InFlight(k) == 0) return Next(rec, tkCheckTable);
        return StepResult::Return;
    }
    if (in == Input::Timeout) rec.ProtocolStatus = psTimeout;
    if (!CountError(rec)) return Next(rec, tkError);
    if (in == Input::Timeout) {
        int oldest = k.Base;
        while (oldest != k.Seq && k.Slots[oldest].Acked) oldest = (oldest + 1) & 63;
        if (oldest != k.Seq && !ResendSlot(rec, oldest)) return Next(rec, tkError);
    }
    return StepResult::LoopWhileChar;
}

StepResult TxSendEof(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    std::string data = k.Discard ? "D" : "";
    SendPacket(rec, 'Z', k.Seq, data);
    return AwaitAnswer(rec, tkEofReply);
}

StepResult TxEofReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadAnswer(rec, trigger, tkSendEof)) return *done;
    KermitPart& k = Km(rec);
    if (Acknowledges(k, k.Seq)) {
        GoodPacket(rec);
        k.Seq = (k.Seq + 1) & 63;
        rec.FinishReading(rec);
        rec.ProtocolStatus = psOK;
        rec.LogFile(rec, lfTransmitOk);
        rec.FileStarted = false;
        return Next(rec, tkOpenFile);
    }
    if (k.Reader.Type() == 'Y') return StepResult::LoopWhileChar;
    return Retry(rec, Input::Packet, tkSendEof);
}

StepResult TxSendBreak(ProtocolRecord& rec) {
    SendPacket(rec, 'B', Km(rec).Seq);
    return AwaitAnswer(rec, tkBreakReply);
}

StepResult TxBreakReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadAnswer(rec, trigger, tkSendBreak)) return *done;
    KermitPart& k = Km(rec);
    if (Acknowledges(k, k.Seq)) {
        rec.ProtocolError = 0;
        rec.ProtocolStatus = psOK;
        return Next(rec, tkComplete);
    }
    if (k.Reader.Type() != 'Y' && k.Reader.Type() != 'N') return Next(rec, tkError);
    if (k.Reader.Type() == 'Y') return StepResult::LoopWhileChar;
    return Retry(rec, Input::Packet, tkSendBreak);
}

StepResult TxError(ProtocolRecord& rec) {
    EnsureFailure(rec);
    TellPeerOfFailure(rec);
    if (rec.FileStarted) {
        rec.FinishReading(rec);
        rec.LogFile(rec, lfTransmitFail);
        rec.FileStarted = false;
    }
    return Next(rec, tkComplete);
}

StepResult Complete(ProtocolRecord& rec) {
    FlushPending(rec);
    DropInput(rec);
    return EndMachine(rec);
}

StepResult TransmitStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    if (Fired(trigger, rec.StatusTrigger)) return StepResult::Return;
    switch (Km(rec).KState) {
    case tkInit: return TxInit(rec);
    case tkInitReply:
    case tkCollInit: return TxInitReply(rec, trigger);
    case tkOpenFile: return TxOpenFile(rec);
    case tkSendFile: return TxSendFile(rec);
    case tkFileReply:
    case tkCollFile: return TxFileReply(rec, trigger);
    case tkCheckTable: return TxCheckTable(rec);
    case tkSendData: return TxSendData(rec, trigger);
    case tkBlockReply:
    case tkCollBlock: return TxBlockReply(rec, trigger);
    case tkSendEof: return TxSendEof(rec);
    case tkEofReply:
    case tkCollectEof: return TxEofReply(rec, trigger);
    case tkSendBreak: return TxSendBreak(rec);
    case tkBreakReply:
    case tkCollBreak: return TxBreakReply(rec, trigger);
    case tkWaitCancel: return Next(rec, tkError);
    case tkError: return TxError(rec);
    case tkComplete: return Complete(rec);
    default: return StepResult::Return;
    }
}

// ---- receiver states ----

void Answer(ProtocolRecord& rec, uint8_t type, int seq, const std::string& data = {}) {
    KermitPart& k = Km(rec);
    std::vector<uint8_t> bytes = Packet(rec, type, seq, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Put(rec, bytes);
    if (type == 'Y') k.LastAnswer = std::move(bytes);
}

void Nak(ProtocolRecord& rec, int seq) { SendPacket(rec, 'N', seq); }

// Counts a packet the receiver already answered; past HandshakeRetry the peer is told it is lost.
bool TooManyRepeats(ProtocolRecord& rec) {
    if (++Km(rec).Repeats <= rec.HandshakeRetry) return false;
    SendError(rec, kSyncText);
    rec.ProtocolStatus = psProtocolError;
    return true;
}

// A packet the receiver already answered: its answer goes again, a few times.
StepResult Repeated(ProtocolRecord& rec, uint8_t stay) {
    KermitPart& k = Km(rec);
    if (TooManyRepeats(rec)) return Next(rec, rkError);
    Put(rec, k.LastAnswer);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, stay, StepResult::LoopWhileChar);
}

// A time-out or a bad packet: NAK the expected sequence, count the error.
StepResult RxFault(ProtocolRecord& rec, Input in, uint8_t stay, bool nak = true) {
    if (in == Input::Timeout) rec.ProtocolStatus = psTimeout;
    if (!CountError(rec)) return Next(rec, rkError);
    if (nak) Nak(rec, Km(rec).Seq);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, stay, StepResult::LoopWhileChar);
}

// What every receiver state waiting for a packet does first: with nothing
// whole it waits, a time-out or a bad packet is a fault (NAKed after a
// time-out, or when `nakBad`), and the sender's "E" ends the transfer. Empty
// when a packet came for the state.
std::optional<StepResult> ReadSenderPacket(ProtocolRecord& rec, uintptr_t trigger, uint8_t stay, bool nakBad = true) {
    Input in = ReadPacket(rec, trigger);
    if (in == Input::Nothing) return StepResult::Return;
    if (in != Input::Packet) return RxFault(rec, in, stay, in == Input::Timeout || nakBad);
    if (Km(rec).Reader.Type() != 'E') return std::nullopt;
    PeerFailed(rec);
    return Next(rec, rkError);
}

StepResult RxInit(ProtocolRecord& rec) {
    Km(rec).Seq = 0;
    rec.ProtocolStatus = psProtocolHandshake;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rkGetInit, StepResult::LoopWhileChar);
}

void AnswerInit(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    Params agreed = Negotiate(rec, true);
    agreed.Time = k.Own.Time;
    agreed.NPad = k.Own.NPad;
    agreed.PadC = k.Own.PadC;
    agreed.Eol = k.Own.Eol;
    agreed.Qctl = k.Own.Qctl;
    k.CheckNegotiated = false;  // the answer to "S" goes with check type 1
    Answer(rec, 'Y', k.Reader.Seq(), EncodeParams(agreed));
    k.CheckNegotiated = true;
}

StepResult RxGetInit(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadSenderPacket(rec, trigger, rkGetInit)) return *done;
    KermitPart& k = Km(rec);
    switch (k.Reader.Type()) {
    case 'S':
        AnswerInit(rec);
        GoodPacket(rec);
        k.Seq = (k.Reader.Seq() + 1) & 63;
        ProtocolArmTimeout(rec, rec.HandshakeWait);
        return Next(rec, rkGetFile, StepResult::LoopWhileChar);
    default: return StepResult::LoopWhileChar;
    }
}

StepResult StartFile(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    std::string name;
    DecodeField(k.Reader.Data(), k.Reader.DataLen(), ReceivePrefixing(k), [&](uint8_t b, int count) {
        if (name.size() + static_cast<size_t>(count) <= kMaxPathLen) name.append(static_cast<size_t>(count), static_cast<char>(b));
    });
    bool honor = (rec.Options & apHonorDirectory) != 0;
    if (!honor) {
        size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    name = KermitLocalName(name);
    std::string placed;
    bool inside = ProtocolResolvePeerName(rec.DestDir, name, honor, placed);
    rec.PathName = inside ? placed : name;
    rec.FileSize = 0;
    rec.BytesTransferred = 0;
    rec.BytesRemaining = 0;
    rec.FilePos = 0;
    rec.ProtocolError = 0;
    rec.ProtocolStatus = psOK;
    k.Discard = false;
    k.FileLen = 0;
    rec.LogFile(rec, lfReceiveStart);
    // F11: a name that would leave the destination directory is refused.
    if (!inside || !rec.AcceptFile(rec)) {
        rec.ProtocolStatus = psFileRejected;
        k.Refused = true;
        SendPacket(rec, 'Y', k.Seq, "Z");
        SendError(rec, "File refused");
        return Next(rec, rkError);
    }
    rec.PrepareWriting(rec);
    if (rec.ProtocolError != 0 || rec.ProtocolStatus == psCantWriteFile) {
        SendError(rec, kFileText);
        return Next(rec, rkError);
    }
    rec.FileStarted = true;
    Answer(rec, 'Y', k.Reader.Seq());
    k.Seq = (k.Reader.Seq() + 1) & 63;
    k.Highest = (k.Seq - 1) & 63;
    ClearWindow(k);
    k.Repeats = 0;
    ProtocolStartTiming(rec);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rkGetData, StepResult::LoopWhileChar);
}

StepResult RxGetFile(ProtocolRecord& rec, uintptr_t trigger) {
    if (auto done = ReadSenderPacket(rec, trigger, rkGetFile)) return *done;
    KermitPart& k = Km(rec);
    uint8_t type = k.Reader.Type();
    int seq = k.Reader.Seq();
    if (type == 'X') return StepResult::LoopWhileChar;
    if (type == 'S') {
        // The parameter ACK was lost: answered again, with check type 1.
        if (TooManyRepeats(rec)) return Next(rec, rkError);
        AnswerInit(rec);
        k.Seq = (seq + 1) & 63;
        return StepResult::LoopWhileChar;
    }
    if (seq != k.Seq) {
        if (seq == ((k.Seq - 1) & 63)) return Repeated(rec, rkGetFile);
        return StepResult::LoopWhileChar;
    }
    k.Repeats = 0;
    GoodPacket(rec);
    switch (type) {
    case 'F': return StartFile(rec);
    case 'B':
        Answer(rec, 'Y', seq);
        rec.ProtocolError = 0;
        rec.ProtocolStatus = psOK;
        return Next(rec, rkComplete);
    default: rec.ProtocolStatus = psProtocolError; return Next(rec, rkError);
    }
}

// Writes the slots the window has passed, oldest first.
bool WriteReady(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    while (k.Slots[k.Seq].InUse) {
        KermitSlot& slot = k.Slots[k.Seq];
        slot.InUse = false;
        if (!WriteField(rec, slot.Data)) return false;
        k.Seq = (k.Seq + 1) & 63;
    }
    return true;
}

void CancelReceive(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    SendPacket(rec, 'Y', k.Seq, "Z");
    SendError(rec, kCancelText);
}

StepResult RxData(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    int seq = k.Reader.Seq();
    int ahead = Distance(k.Seq, seq);
    if (ahead >= k.WindowCount) {
        // A packet of the window already passed lost its ACK; anything further is not answered.
        if (ahead >= 64 - std::max(k.WindowCount, 1)) SendPacket(rec, 'Y', seq);
        return StepResult::LoopWhileChar;
    }
    KermitSlot& slot = k.Slots[seq];
    if (!slot.InUse) {
        slot.Data.assign(k.Reader.Data(), k.Reader.Data() + k.Reader.DataLen());
        slot.InUse = true;
    }
    GoodPacket(rec);
    // Highest is the furthest sequence seen in this window; behind the window it means none.
    int furthest = Distance(k.Seq, k.Highest);
    bool none = furthest >= k.WindowCount;
    if (none || ahead > furthest) {
        // Each sequence this packet skipped is asked for once.
        for (int s = none ? k.Seq : (k.Highest + 1) & 63; s != seq; s = (s + 1) & 63) {
            if (!k.Slots[s].InUse) Nak(rec, s);
        }
        k.Highest = seq;
    }
    SendPacket(rec, 'Y', seq);
    if (!WriteReady(rec)) {
        if (rec.ProtocolError == 0 && rec.ProtocolStatus != psProtocolError) rec.ProtocolStatus = psCantWriteFile;
        CancelReceive(rec);
        return Next(rec, rkError);
    }
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::LoopWhileChar;
}

StepResult RxEndOfFile(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    int seq = k.Reader.Seq();
    if (k.Reader.DataLen() > 0 && k.Reader.Data()[0] == 'D') {
        // A cancelling sender does not wait for the window to fill first.
        k.Discard = true;
        rec.ProtocolStatus = psCancelRequested;
        SendPacket(rec, 'Y', seq);
        return Next(rec, rkError);
    }
    if (seq != k.Seq) {
        if (Distance(k.Seq, seq) < k.WindowCount) {
            // End of file with packets of the window still missing.
            ReportError(rec, ecTableFull);
            SendError(rec, "Kermit window table is full");
            return Next(rec, rkError);
        }
        return StepResult::LoopWhileChar;
    }
    if (!FlushWrite(rec)) {
        SendError(rec, kFileText);
        return Next(rec, rkError);
    }
    rec.FinishWriting(rec);
    rec.FileStarted = false;
    if (rec.ProtocolError != 0) {
        SendError(rec, kFileText);
        return Next(rec, rkError);
    }
    rec.ProtocolStatus = psEndFile;
    rec.LogFile(rec, lfReceiveOk);
    Answer(rec, 'Y', seq);
    k.Seq = (seq + 1) & 63;
    k.Repeats = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rkGetFile, StepResult::LoopWhileChar);
}

StepResult RxGetData(ProtocolRecord& rec, uintptr_t trigger) {
    KermitPart& k = Km(rec);
    if (auto done = ReadSenderPacket(rec, trigger, rkGetData, k.WindowCount == 1)) return *done;
    switch (k.Reader.Type()) {
    case 'D': return RxData(rec);
    case 'Z': return RxEndOfFile(rec);
    case 'X': return StepResult::LoopWhileChar;
    case 'F':
        if (k.Reader.Seq() == ((k.Seq - 1) & 63)) return Repeated(rec, rkGetData);
        return StepResult::LoopWhileChar;
    default: rec.ProtocolStatus = psProtocolError; return Next(rec, rkError);
    }
}

StepResult RxError(ProtocolRecord& rec) {
    KermitPart& k = Km(rec);
    EnsureFailure(rec);
    TellPeerOfFailure(rec);
    if (rec.FileOpen) {
        FlushWrite(rec);
        rec.FinishWriting(rec);
    }
    if (rec.FileStarted || k.Refused) rec.LogFile(rec, k.Refused ? lfReceiveSkip : lfReceiveFail);
    rec.FileStarted = false;
    return Next(rec, rkComplete);
}

StepResult ReceiveStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    if (Fired(trigger, rec.StatusTrigger)) return StepResult::Return;
    switch (Km(rec).KState) {
    case rkInit: return RxInit(rec);
    case rkGetInit:
    case rkCollInit: return RxGetInit(rec, trigger);
    case rkGetFile:
    case rkCollFile: return RxGetFile(rec, trigger);
    case rkGetData:
    case rkCollData: return RxGetData(rec, trigger);
    case rkWaitCancel: return Next(rec, rkError);
    case rkError: return RxError(rec);
    case rkComplete: return Complete(rec);
    default: return StepResult::Return;
    }
}

// ---- the frame ----

uint8_t* StateOf(ProtocolRecord& rec) { return rec.Part != nullptr ? &Km(rec).KState : nullptr; }

bool TxStop(ProtocolRecord& rec, bool sendCancel) {
    KermitPart& k = Km(rec);
    k.Pending.clear();
    if (sendCancel && rec.Dispatcher != nullptr) {
        ProtocolLine(rec).FlushOutBuffer();
        SendPacket(rec, 'Z', k.Seq, "D");
        SendError(rec, kCancelText);
    }
    return false;
}

bool RxStop(ProtocolRecord& rec, bool sendCancel) {
    if (sendCancel && rec.Dispatcher != nullptr) CancelReceive(rec);
    return false;
}

StepResult TransmitBlockStep(ProtocolRecord& rec, uint32_t msg, uintptr_t trigger) {
    StepResult r = TransmitStep(rec, msg, trigger);
    uint8_t state = Km(rec).KState;
    // While answers already read are taken, the packets they let go wait and
    // leave together once the sender would wait again.
    bool batching = state == tkCheckTable || state == tkSendData || state == tkBlockReply;
    if (r != StepResult::Loop || !batching) FlushPending(rec);
    return r;
}
StepResult ReceiveBlockStep(ProtocolRecord& rec, uint32_t msg, uintptr_t trigger) {
    StepResult r = ReceiveStep(rec, msg, trigger);
    if (r != StepResult::Loop && !(r == StepResult::LoopWhileChar && ProtocolInputWaiting(rec))) FlushPending(rec);
    return r;
}

const EngineFrame kTransmitFrame{StateOf, tkDone, tkError, TxStop, TransmitBlockStep};
const EngineFrame kReceiveFrame{StateOf, rkDone, rkError, RxStop, ReceiveBlockStep};

// The write-finish hook: after the normal finish, a file the sender asked to
// discard is deleted, but only when this transfer created it.
void DiscardingWriteFinish(ProtocolRecord& rec) {
    WriteFinish(rec);
    KermitPart* k = KermitPartOf(rec);
    if (k != nullptr && k->Discard && rec.WorkFileCreated) {
        ::unlink(LocalFilePath(rec.PathName).c_str());
        rec.WorkFileCreated = false;
    }
}

void Prepare(ProtocolRecord& rec, uint8_t state) {
    KermitPart& k = Km(rec);
    ProtocolResetCounters(rec);
    k.Own.Chkt = ChktOf(rec.BlockCheckMethod);
    k.Peer = PeerDefaults();
    k.Seq = k.Base = 0;
    k.CheckNegotiated = false;
    k.HighBitQuoting = k.RepeatQuoting = k.LongPackets = false;
    k.WindowCount = 1;
    k.WindowsInUse = 0;
    k.Discard = k.Refused = false;
    k.ErrorSent = k.PeerFailed = false;
    k.Pending.clear();
    k.Repeats = 0;
    k.PeerError.clear();
    k.FilePos = k.FileLen = 0;
    k.SourceEnd = false;
    ClearWindow(k);
    k.Reader.Reset();
    k.Reader.SetCheckType(1);
    k.Reader.SetLongLimit(LongLimit(rec, k));
    rec.ForceStatus = true;
    rec.ProtocolStatus = psProtocolHandshake;
    rec.Timing = false;
    rec.ProtocolError = 0;
    ProtocolShowFirstStatus(rec);
    k.KState = state;
}

int Check(ProtocolRecord& rec) { return KermitPartOf(rec) != nullptr && rec.ProtocolType == ptKermit ? ecOK : ecBadProtocolFunction; }

}  // namespace

// ---- public ----

KermitPart* KermitPartOf(ProtocolRecord& rec) { return dynamic_cast<KermitPart*>(rec.Part.get()); }

Params KermitNegotiate(const Params& own, const Params& peer, bool receiving, bool offerLong, bool offerWindows) {
    Params agreed = own;
    agreed.MaxL = std::clamp(std::min(own.MaxL, peer.MaxL), kMinPacketLen, kMaxShortLen);
    agreed.Rept = peer.Rept == own.Rept && IsPrefixChar(peer.Rept) ? own.Rept : ' ';
    if (IsPrefixChar(peer.Qbin)) agreed.Qbin = peer.Qbin;
    else if (IsPrefixChar(own.Qbin) && peer.Qbin == 'Y') agreed.Qbin = own.Qbin;
    else agreed.Qbin = 'N';
    agreed.Capas = 0;
    agreed.MaxLx = 0;
    agreed.Windo = 0;
    if (offerLong && (peer.Capas & CapaLong) != 0) {
        agreed.Capas |= CapaLong;
        int len = peer.MaxLx == 0 ? own.MaxL : peer.MaxLx > kMaxLongLen ? kLongFallback : peer.MaxLx;
        agreed.MaxLx = std::max(len, kMinPacketLen);
    }
    if (offerWindows && (peer.Capas & CapaWindows) != 0) {
        agreed.Capas |= CapaWindows;
        agreed.Windo = std::max(std::min(own.Windo, peer.Windo & 31), 1);
    }
    bool known = peer.Chkt >= '1' && peer.Chkt <= '3';
    if (receiving) agreed.Chkt = known ? peer.Chkt : '1';
    else agreed.Chkt = peer.Chkt == own.Chkt ? own.Chkt : '1';
    return agreed;
}

int KermitInit(ProtocolRecord& rec) {
    auto part = std::make_unique<KermitPart>();
    part->Own = Params{};
    rec.Part = std::move(part);
    rec.ProtocolType = ptKermit;
    rec.BatchProtocol = true;
    rec.FilePos = 0;
    rec.Options &= ~(kKermitOptionLong | kKermitOptionWindows);
    rec.BlockLen = kShortDefault;
    rec.BlockCheckMethod = bcmChecksum;
    rec.TurnDelay = 0;
    rec.Overhead = 10;
    rec.FinishWriting = DiscardingWriteFinish;
    return ecOK;
}

void KermitDone(ProtocolRecord& rec) {
    if (KermitPartOf(rec) == nullptr) return;
    rec.Part.reset();
    rec.FinishWriting = WriteFinish;
}

int KermitSetMaxLen(ProtocolRecord& rec, int32_t len) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (len > kMaxShortLen || len < kMinPacketLen) return ecBadArgument;
    Km(rec).Own.MaxL = len;
    if (!(rec.Options & kKermitOptionLong)) rec.BlockLen = len;
    return ecOK;
}

int KermitSetLongLen(ProtocolRecord& rec, int32_t len) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (len > kMaxLongLen) return ecBadArgument;
    KermitPart& k = Km(rec);
    if (len <= 0) {
        SetOption(rec, kKermitOptionLong, false);
        k.Own.MaxLx = 0;
        rec.BlockLen = k.Own.MaxL;
        return ecOK;
    }
    SetOption(rec, kKermitOptionLong, true);
    k.Own.MaxLx = std::max(len, kMinPacketLen);
    rec.BlockLen = k.Own.MaxLx;
    if (rec.BlockCheckMethod == bcmChecksum) rec.BlockCheckMethod = bcmChecksum2;
    k.Own.Chkt = ChktOf(rec.BlockCheckMethod);
    return ecOK;
}

int KermitSetWindows(ProtocolRecord& rec, int32_t count) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (count > kMaxWindows || count < 0) return ecBadArgument;
    SetOption(rec, kKermitOptionWindows, count > 0);
    Km(rec).Own.Windo = count & 31;
    return ecOK;
}

int KermitSetTimeoutSecs(ProtocolRecord& rec, int32_t seconds) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (seconds < 0 || seconds > 94) return ecBadArgument;
    Km(rec).Own.Time = seconds;
    return ecOK;
}

int KermitSetPadding(ProtocolRecord& rec, int32_t count, char pad) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (count < 0 || count > 94) return ecBadArgument;
    Km(rec).Own.NPad = count;
    Km(rec).Own.PadC = static_cast<uint8_t>(pad);
    return ecOK;
}

int KermitSetTerminator(ProtocolRecord& rec, char eol) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (static_cast<uint8_t>(eol) > 94) return ecBadArgument;
    Km(rec).Own.Eol = static_cast<uint8_t>(eol);
    return ecOK;
}

int KermitSetCtlPrefix(ProtocolRecord& rec, char prefix) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (!IsPrefixChar(static_cast<uint8_t>(prefix))) return ecBadArgument;
    Km(rec).Own.Qctl = static_cast<uint8_t>(prefix);
    return ecOK;
}

int KermitSetHighbitPrefix(ProtocolRecord& rec, char prefix) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    auto c = static_cast<uint8_t>(prefix);
    if (!IsPrefixChar(c) && c != 'Y' && c != 'N') return ecBadArgument;
    Km(rec).Own.Qbin = c;
    return ecOK;
}

int KermitSetRepeatPrefix(ProtocolRecord& rec, char prefix) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    auto c = static_cast<uint8_t>(prefix);
    if (!IsPrefixChar(c) && c != ' ') return ecBadArgument;
    Km(rec).Own.Rept = c;
    return ecOK;
}

int KermitSetSWCTurnDelay(ProtocolRecord& rec, int32_t delay) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    Km(rec).SWCTurnDelay = delay;
    return ecOK;
}

int KermitSetCheckType(ProtocolRecord& rec, int32_t type) {
    if (int rc = Check(rec); rc != ecOK) return rc;
    if (type < 1 || type > 3) return ecBadArgument;
    rec.BlockCheckMethod = MethodOf(type);
    Km(rec).Own.Chkt = ChktOf(rec.BlockCheckMethod);
    return ecOK;
}

int32_t KermitWindowsInUse(ProtocolRecord& rec) {
    KermitPart* k = KermitPartOf(rec);
    return k != nullptr ? k->WindowsInUse.load() : 0;
}

std::string KermitLocalName(std::string_view name) {
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::string local(name);
    if (std::none_of(local.begin(), local.end(), isLower) && std::any_of(local.begin(), local.end(), isUpper)) {
        for (char& c : local) c = isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return local;
}

void KermitPrepareTransmit(ProtocolRecord& rec) { Prepare(rec, tkInit); }

// Input already waiting is kept: a sender that started first has its Send-Init there.
void KermitPrepareReceive(ProtocolRecord& rec) { Prepare(rec, rkInit); }

int KermitTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kTransmitFrame, msg, trigger, lParam);
}

int KermitReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kReceiveFrame, msg, trigger, lParam);
}
