/*
 * Runs both directions of a B Plus file transfer: the auto-start dialogue in which the host names
 * a file, then a download or an upload machine that moves it. During start-up, BPlusProcessChar
 * feeds line bytes to the part's Reader and hands its events to StartUpEvent, which settles the
 * parameters and opens the file. BPlusPrepareReceive or BPlusPrepareTransmit then sets the first
 * state, and RunProtocolMachine drives DownloadStep or UploadStep through a frame table. All of
 * them share the BPlusPart in rec.Part: one sequence counter for both directions, two send slots
 * of which slot 0 is the oldest, and the check and quoting in force. BPlusInit must come first,
 * because it creates that part.
 */
#include "transfer/bplus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "transfer/protocol_frame.h"

using namespace bplus;

namespace {

// The data of failure packets, sent exactly as written. The first letter belongs to the packet and
// the readable text starts behind it, so the doubled "A" in "AAborted" is intended.
constexpr const char* kAborted = "AAborted by user";
constexpr const char* kFileError = "AFile Error";
constexpr const char* kFileRejected = "AFile rejected";
constexpr const char* kTimeoutText = "ATimeout";
constexpr const char* kCannotCreate = "CCannot create file";
constexpr const char* kReadFailure = "EFile read failure";
constexpr const char* kOutputTimeout = "ETimeout waiting for output buffer space";
constexpr const char* kTooManyErrors = "EToo many errors";
constexpr const char* kWriteFailure = "EWrite failure";
constexpr const char* kInvalidT = "NInvalid T Packet";
constexpr const char* kBadFileType = "NUnimplemented File Type";
constexpr const char* kBadFunction = "NUnimplemented Transfer Function";
constexpr const char* kUnknownType = "NUnknown packet type";

constexpr int kUploadBlock = 1024;
constexpr int32_t kStatusHostBusy = 24;  // DLE ";": the other side is still busy
constexpr int64_t kResumeBusyMs = 10000;

// The cast is unchecked, so rec.Part must already hold a BPlusPart. The auto-start entries make
// sure of it with RequireBPlus before they come here.
BPlusPart& Bp(ProtocolRecord& rec) { return *static_cast<BPlusPart*>(rec.Part.get()); }
// The CRC starts at 0xFFFF and the checksum at 0. Both flags must be set for the CRC, so packets
// that travel before the parameters are agreed carry the checksum.
uint16_t InitialCheck(const BPlusPart& p) { return (p.CrcInUse && p.ParamsInForce) ? 0xFFFF : 0; }

// The reader checks what comes in with the check now in force.
void SyncReader(BPlusPart& p) {
    // The reader keeps its own copy of the check settings. Whoever changes CrcInUse or
    // ParamsInForce has to call this again, or incoming packets are tested with the old check.
    p.In.crc = p.CrcInUse && p.ParamsInForce;
    p.In.initial = InitialCheck(p);
}

// The table is cleared first, so no byte stays quoted on account of an earlier negotiation. With
// the host's set added, a byte is quoted when either side asks for it.
void RebuildQuotes(BPlusPart& p, bool withHost) {
    p.Quotes.fill(0);
    AddQuoteSet(p.Quotes, p.OurQuoteSet);
    if (withHost) AddQuoteSet(p.Quotes, p.HostQuoteSet);
}

// Acknowledges whatever LastSequence holds: 7 goes out as DLE "7". A caller answering a packet
// must therefore store that packet's sequence first.
void SendAck(ProtocolRecord& rec) {
    const uint8_t ack[] = {cDLE, static_cast<uint8_t>('0' + Bp(rec).LastSequence)};
    ProtocolLine(rec).PutBlock(ack, sizeof ack);
}

// Slots hold the plain data and the wire form is built anew on each write, so a resend keeps its
// sequence number but uses the quoting and check in force at that moment.
void WritePacket(ProtocolRecord& rec, const BPlusSlot& slot) {
    BPlusPart& p = Bp(rec);
    const std::vector<uint8_t> wire = EncodePacket(slot.Sequence, slot.Type, slot.Buffer.data(), slot.Length,
                                                   p.Quotes, p.CrcInUse && p.ParamsInForce, InitialCheck(p));
    ProtocolLine(rec).PutBlock(wire.data(), static_cast<uint32_t>(wire.size()));
}

// Queues a packet in the next send slot and writes it.
void SendPacket(ProtocolRecord& rec, uint8_t type, const uint8_t* data, int count) {
    // With nothing waiting the packet goes to slot 0, with one waiting to slot 1. Callers keep to
    // the window limit before they queue.
    BPlusPart& p = Bp(rec);
    BPlusSlot& slot = p.Slots[size_t(std::min(p.Waiting, 1))];
    // Sequence numbers are one decimal digit, so 9 is followed by 0. The counter also takes over
    // the numbers of received packets, which makes our next packet follow the host's last one.
    p.LastSequence = static_cast<uint8_t>((p.LastSequence + 1) % 10);
    slot.Sequence = p.LastSequence;
    slot.Type = type;
    // Data beyond kMaxData is cut off, not split into a second packet.
    slot.Length = std::min(count, kMaxData);
    slot.Buffer.assign(data, data + slot.Length);
    WritePacket(rec, slot);
    p.Waiting = std::min(p.Waiting + 1, 2);
}

void SendPacket(ProtocolRecord& rec, uint8_t type, std::string_view text) {
    SendPacket(rec, type, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// The oldest waiting packet leaves the window.
void TakeOldest(ProtocolRecord& rec) {
    // Progress is counted here, when the host has acknowledged a packet, and only for "N" packets,
    // which carry file data. Bytes sent but not yet confirmed do not show as transferred.
    BPlusPart& p = Bp(rec);
    if (p.Waiting == 0) return;
    const BPlusSlot& done = p.Slots[0];
    if (done.Type == 'N') {
        rec.BytesTransferred += done.Length;
        rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - done.Length);
        rec.ForceStatus = true;
    }
    // The younger packet moves to slot 0, which must hold the oldest one. Swapping exchanges the
    // buffers without copying and leaves the freed one ready for the next block.
    if (p.Waiting == 2) std::swap(p.Slots[0], p.Slots[1]);
    --p.Waiting;
    // Each confirmed packet works off one point of the penalty that Recover adds in threes, and
    // clears the error count, so kMaxErrors limits errors in a row and not those of the whole
    // transfer.
    p.Penalty = std::max(0, p.Penalty - 1);
    rec.BlockErrors = 0;
}

// Sends oldest first with unchanged sequence numbers, so the host can recognise a packet it
// already has.
void ResendWaiting(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    for (int i = 0; i < p.Waiting; ++i) WritePacket(rec, p.Slots[size_t(i)]);
}

// A failure packet: the window is reset and from now on only its
// acknowledgement is awaited.
void SendFailure(ProtocolRecord& rec, std::string_view text, int code, uint8_t failWaitState) {
    // Emptying the window first puts the failure packet in slot 0 and drops unconfirmed data. A
    // code of 0 records no error, and an error already in ProtocolError is kept, so the first
    // cause is the one reported.
    BPlusPart& p = Bp(rec);
    p.Waiting = 0;
    SendPacket(rec, 'F', text);
    p.Failing = true;
    p.SawError = true;
    if (code != 0 && rec.ProtocolError == 0) ReportError(rec, code);
    p.State = failWaitState;
    // The wait for this last answer uses FinishWait, which BPlusInit sets to half of
    // HandshakeWait.
    ProtocolArmTimeout(rec, rec.FinishWait);
}

// The name part of a path gets "$" as its first character.
void DollarName(std::string& path) {
    // The first character is overwritten, not pushed along: "in/data.txt" becomes "in/$ata.txt". A
    // path that ends in a slash has no name part and stays as it is.
    const size_t slash = path.find_last_of('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    if (at < path.size()) path[at] = '$';
}

// ---- download file ----

TWriteFailAction AskWriteFailAction(ProtocolRecord& rec) {
    // The preset action is the proposal sent to the window, and it also stands when there is no
    // window to ask. Only the low byte of the answer counts.
    auto action = static_cast<TWriteFailAction>(rec.WriteFailAction);
    if (rec.NotifyWindow == 0) return action;
    platform::LResult answer = 0;
    // A late or failed answer keeps the proposed action.
    if (platform::SendTimeout(rec.NotifyWindow, kMsgProtocolResume, action, 0, kProtocolSendTimeoutMs, &answer))
        action = static_cast<TWriteFailAction>(answer & 0xFF);
    return action;
}

// Creates (or empties) the download file at PathName; false after the failure packet.
bool CreateDownloadFile(ProtocolRecord& rec, uint8_t failWaitState) {
    // PrepareWriting is made to overwrite for this one call, and the user's setting is put back
    // before any return, because a refused resume looks at it later.
    const uint8_t kept = rec.WriteFailAction;
    rec.WriteFailAction = wfWriteAnyway;  // what to do with an existing file is settled by now
    rec.PrepareWriting(rec);
    rec.WriteFailAction = kept;
    if (rec.ProtocolError != 0 || !rec.FileOpen) {
        SendFailure(rec, kCannotCreate, rec.ProtocolError != 0 ? rec.ProtocolError : ecCantWriteFile,
                    failWaitState);
        return false;
    }
    rec.FilePos = 0;
    rec.BytesTransferred = 0;
    // Remembered in the part because the machine starts later: BPlusPrepareReceive copies it back
    // into the record.
    Bp(rec).CreatedFile = rec.WorkFileCreated;
    return true;
}

// Opens an existing file for appending: the resume writes behind its end.
bool OpenForResume(ProtocolRecord& rec, int64_t size) {
    // Neither O_CREAT nor O_TRUNC is given: the file must exist, and the part already received
    // must survive.
    const std::string path = LocalFilePath(rec.PathName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportError(rec, -SystemErrorNumber(errno));
        return false;
    }
    rec.FileBuffer.assign(kWriteBufferSize, 0);
    rec.WorkFile = fd;
    // The file was there before this transfer, so it must not count as made by it.
    rec.WorkFileCreated = false;
    rec.FileOpen = true;
    // The write buffer begins at the old end of the file. With 5000 bytes present, FilePos,
    // BufferStart and LastPos are all 5000 and the first new byte belongs there.
    rec.FilePos = rec.BufferStart = rec.LastPos = size;
    rec.BufferEnd = size + kWriteBufferSize;
    return true;
}

// The check of the whole existing file, with a "busy" to the host every 10 seconds.
bool ResumeCheck(ProtocolRecord& rec, uint16_t& check, int64_t& size) {
    BPlusPart& p = Bp(rec);
    const std::string path = LocalFilePath(rec.PathName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The check has to match the one the host computes over its own copy of the same bytes, so it
    // follows the negotiated method. An empty file yields size 0 and the bare initial value.
    const bool crc = p.CrcInUse;
    check = crc ? 0xFFFF : 0;
    size = 0;
    uint8_t block[512];
    int64_t lastBusy = platform::NowMs();
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) check = crc ? CrcStep(check, block[i]) : ChecksumStep(check, block[i]);
        // The size is the count of bytes that went into the check, not a separate stat, so the two
        // numbers sent to the host describe the same data.
        size += got;
        // The clock is looked at after each 512-byte read. Without the sign of life, a long file
        // could outlast the host's patience while nothing else is sent.
        if (platform::NowMs() - lastBusy >= kResumeBusyMs) {
            const uint8_t busy[] = {cDLE, ';'};
            ProtocolLine(rec).PutBlock(busy, sizeof busy);
            rec.ProtocolStatus = psTryResume;
            lastBusy = platform::NowMs();
        }
    }
    ::close(fd);
    return true;
}

// Opens the file the host will send; false (after a failure packet) when it cannot.
bool OpenDownloadFile(ProtocolRecord& rec) {
    // Only a regular file raises the question of what to do. If stat fails or finds something
    // else, the plain create path is taken and reports its own error.
    struct stat info {};
    const bool exists = ::stat(LocalFilePath(rec.PathName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    TWriteFailAction action = exists ? AskWriteFailAction(rec) : wfWriteAnyway;
    if (action == wfWriteFail) {
        // The file is left as it is; the transfer ends as a refused write.
        rec.ProtocolStatus = psCantWriteFile;
        SendFailure(rec, kAborted, ecCantWriteFile, suFailAck);
        rec.LogFile(rec, lfReceiveFail);
        return false;
    }
    if (action == wfWriteResume) {
        BPlusPart& p = Bp(rec);
        rec.ProtocolStatus = psTryResume;
        uint16_t check = 0;
        int64_t size = 0;
        // The file is read to its end first and reopened for writing at exactly the size that was
        // checked.
        if (!ResumeCheck(rec, check, size) || !OpenForResume(rec, size)) {
            SendFailure(rec, kAborted, rec.ProtocolError != 0 ? rec.ProtocolError : ecCantWriteFile, suFailAck);
            rec.LogFile(rec, lfReceiveFail);
            return false;
        }
        p.Resuming = true;
        // The old part is kept in InitFilePos, apart from BytesTransferred, which counts only what
        // this transfer brings.
        rec.InitFilePos = size;
        rec.BytesTransferred = 0;
        // This packet takes the place of the plain acknowledgement. For 5000 bytes with check 1234
        // it carries "r5000 1234 ". If the host refuses, its "f" packet reaches DownloadPacket,
        // which starts the file anew.
        SendPacket(rec, 'T', "r" + std::to_string(size) + " " + std::to_string(check) + " ");
        rec.ProtocolStatus = psHostResume;
        return true;
    }
    // Fail and resume have returned by now, so whatever is left other than overwriting means a new
    // name.
    if (action != wfWriteAnyway) {
        DollarName(rec.PathName);
        rec.ProtocolStatus = psFileRenamed;
    }
    if (!CreateDownloadFile(rec, suFailAck)) {
        rec.LogFile(rec, lfReceiveFail);
        return false;
    }
    // The acknowledgement lets the host start sending, so it goes out only once the file is open.
    SendAck(rec);
    return true;
}

// ---- start-up ----

// Applies the host's parameters once it acknowledged ours.
void ApplyHostParams(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    const std::vector<uint8_t>& h = p.HostParams;
    // A short parameter packet reads as zeros behind its end. That gives a window of one packet, 4
    // block units and the checksum.
    auto at = [&h](size_t i) -> uint8_t { return i < h.size() ? h[i] : 0; };
    p.Window = std::min<int>(at(0), 2);
    p.WindowLimit = p.Window != 0 ? 2 : 1;
    // The smaller wish wins: 8 units from the host against 4 of ours give 4, and a block of 4 *
    // 128 = 512 bytes. A zero from the host is replaced by 4, so the block length is never zero on
    // its account.
    int units = std::min<int>(at(2), p.BlockUnits);
    if (units == 0) units = 4;
    p.BlockUnits = units;
    rec.BlockLen = units * 128;
    p.CrcInUse = at(3) != 0;
    rec.BlockCheckMethod = p.CrcInUse ? bcmCrc16 : bcmChecksum;
    p.HostByte1 = at(1);
    p.HostByte14 = at(14);
    p.HostByte16 = at(16);
    // The quote set is bytes 6 to 13, so at least 14 bytes must have come. Otherwise the host's
    // set is left out of the table.
    if (h.size() > 13) std::copy(h.begin() + 6, h.begin() + 14, p.HostQuoteSet.begin());
    RebuildQuotes(p, h.size() > 13);
    // The flag goes up after the values are stored, and the reader is synchronised last, because
    // both the check method and its initial value depend on this flag.
    p.ParamsInForce = true;
    SyncReader(p);
}

void SendOurParams(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    // Same layout as ApplyHostParams reads: the block units in byte 2, the check method in byte 3,
    // the quote set from byte 6.
    std::vector<uint8_t> data = {1, 2, static_cast<uint8_t>(p.BlockUnits), 1, 1, 0};
    data.insert(data.end(), p.OurQuoteSet.begin(), p.OurQuoteSet.end());
    data.insert(data.end(), {1, 0, 1});
    // Every control character is quoted while our parameters go out.
    const QuoteTable kept = p.Quotes;
    p.Quotes.fill(0);
    AddQuoteSet(p.Quotes, kAllQuoteSet);
    // Puts the packet in slot 0, where StartUpEvent looks for the sequence number the host must
    // acknowledge.
    p.Waiting = 0;
    SendPacket(rec, '+', data.data(), static_cast<int>(data.size()));
    p.Quotes = kept;
}

// The first two bytes are direction and file type and are skipped. The data must hold at least
// these two, which HandleTransferRequest has checked.
std::string RequestedName(ProtocolRecord& rec, const std::vector<uint8_t>& data) {
    std::string name(data.begin() + 2, data.end());
    if (rec.UpcaseFileNames)
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Places a host's name under the destination directory; false for a name that would leave it.
bool PlaceName(ProtocolRecord& rec, std::string name) {
    // Without apHonorDirectory just the last part of the name is kept, with both kinds of slash as
    // separators: "pub\new/a.txt" becomes "a.txt".
    const bool honor = (rec.Options & apHonorDirectory) != 0;
    if (!honor) {
        const size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    std::string placed;
    const bool ok = ProtocolResolvePeerName(rec.DestDir, name, honor, placed);
    // PathName is set even when the name is refused, so callers have to go by the result and not
    // by the path.
    rec.PathName = placed;
    return ok;
}

// The host's transfer request; 0, or the error after a failure packet went out.
void HandleTransferRequest(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    const std::vector<uint8_t>& d = p.In.data;
    // The direction is the host's view of us: "D" makes us receive, "U" makes us send. An unusable
    // request is answered with a failure packet, and the start-up then waits for its
    // acknowledgement.
    if (d.empty() || (d[0] != 'D' && d[0] != 'U')) {
        SendFailure(rec, kBadFunction, ecProtocolError, suFailAck);
        p.StartState = suFailAck;
        return;
    }
    if (d.size() < 2 || (d[1] != 'A' && d[1] != 'B')) {
        SendFailure(rec, kBadFileType, ecProtocolError, suFailAck);
        p.StartState = suFailAck;
        return;
    }
    p.Upload = d[0] == 'U';
    rec.ProtocolType = ptBPlus;
    const bool placed = PlaceName(rec, RequestedName(rec, d));
    bool ok = false;
    if (p.Upload) {
        rec.LogFile(rec, lfTransmitStart);
        // The file is opened only for a name that was placed, and the request is acknowledged only
        // if opening left no error, since the host expects data after that.
        if (placed) rec.PrepareReading(rec);
        ok = placed && rec.ProtocolError == 0 && rec.FileOpen;
        if (!ok) {
            SendFailure(rec, kFileError, rec.ProtocolError != 0 ? rec.ProtocolError : ecFileNotFound, suFailAck);
            rec.LogFile(rec, lfTransmitFail);
        } else {
            SendAck(rec);
        }
    } else {
        rec.LogFile(rec, lfReceiveStart);
        // The name test comes first, so AcceptFile is not asked about a refused name.
        if (!placed || !rec.AcceptFile(rec)) {
            rec.ProtocolStatus = psFileRejected;
            SendFailure(rec, kFileRejected, ecFileRejected, suFailAck);
            rec.LogFile(rec, lfReceiveFail);
        } else {
            // Sends its own answer, an acknowledgement, a resume request or a failure, so none
            // follows here.
            ok = OpenDownloadFile(rec);
        }
    }
    if (ok) {
        // The one place that releases a transfer. BPlusProcessChar passes the flag on to its
        // caller when the start-up ends.
        p.StartTransfer = true;
        p.StartState = suEnded;
    } else {
        p.StartState = suFailAck;
    }
}

void EndStartUp(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    if (p.StartTimer != 0 && rec.Dispatcher != nullptr) rec.Dispatcher->RemoveTrigger(p.StartTimer);
    p.StartTimer = 0;
    // suFailAck is left standing, because BPlusProcessChar reads it after this call to tell a
    // failed start-up from a finished one.
    if (p.StartState != suFailAck) p.StartState = suEnded;
}

// One event of the start-up; true when the start-up is over.
bool StartUpEvent(ProtocolRecord& rec, EventKind ev) {
    BPlusPart& p = Bp(rec);
    switch (p.StartState) {
    case suWaitDle:
    case suPacket:
        if (ev == EventKind::Packet) {
            // A damaged packet is answered with NAK and the start-up goes on, until more than
            // kMaxErrors have come in a row.
            if (!p.In.checkOk) {
                ProtocolCountError(rec);
                rec.ProtocolStatus = psBlockCheckError;
                ProtocolLine(rec).PutChar(cNAK);
                return rec.BlockErrors > kMaxErrors;
            }
            // Taking over the host's number serves both answers: after packet 3, SendAck sends DLE
            // "3" and SendPacket numbers its packet 4.
            p.LastSequence = p.In.sequence;
            if (p.In.type == '+') {
                p.Waiting = 0;
                // The host's values are only stored. They take effect in ApplyHostParams after the
                // host has acknowledged ours, so both sides change over at the same point.
                p.HostParams = p.In.data;
                SendOurParams(rec);
                p.StartState = suWaitParamAck;
                return false;
            }
            if (p.In.type == 'T') {
                HandleTransferRequest(rec);
                return p.StartState == suEnded;
            }
            return true;
        }
        if (ev == EventKind::ReAck) {
            SendAck(rec);
            return false;
        }
        return ev != EventKind::None;
    case suWaitParamAck:
        // Only the digit of our own parameter packet counts. Any other acknowledgement is ignored
        // and the wait goes on.
        if (ev == EventKind::Ack && p.Waiting > 0 && p.In.digit == p.Slots[0].Sequence) {
            p.Waiting = 0;
            ApplyHostParams(rec);
            return true;  // collecting ends; the transfer request comes in a packet of its own
        }
        if (ev == EventKind::Nak) WritePacket(rec, p.Slots[0]);
        return false;
    // The host's acknowledgement of the failure packet ends the start-up; other events are passed
    // over.
    case suFailAck: return ev == EventKind::Ack;
    case suEnded: return true;
    }
    return true;
}

int RequireBPlus(ProtocolRecord& rec) {
    // The type is tested as well as the part, since the record can serve another protocol. A
    // missing part makes the dynamic_cast give null and is refused in the same way.
    if (rec.ProtocolType != ptBPlus || dynamic_cast<BPlusPart*>(rec.Part.get()) == nullptr)
        return ecBadProtocolFunction;
    if (rec.Dispatcher == nullptr) return ecPortNotAssigned;
    return 0;
}

// ---- the machines ----

// Where both machines begin: the first status shown, the transfer timed, no
// error seen yet, `state`, and the reader checking with the check in force.
void StartMachine(ProtocolRecord& rec, uint8_t state) {
    // LastSequence, Waiting and the slots are left as the start-up had them: numbering goes on
    // without a break, and a resume request may still be waiting for its acknowledgement.
    BPlusPart& p = Bp(rec);
    ProtocolShowFirstStatus(rec);
    rec.ForceStatus = true;
    ProtocolStartTiming(rec);
    p.SawError = false;
    p.State = state;
    SyncReader(p);
}

StepResult FinishMachine(ProtocolRecord& rec, bool upload) {
    BPlusPart& p = Bp(rec);
    if (upload) {
        // The file is finished before the log entry is chosen, so an error recorded while
        // finishing turns the entry into a failure.
        rec.FinishReading(rec);
        rec.LogFile(rec, p.SawError || rec.ProtocolError != 0 ? lfTransmitFail : lfTransmitOk);
    } else {
        rec.FinishWriting(rec);
        rec.LogFile(rec, p.SawError || rec.ProtocolError != 0 ? lfReceiveFail : lfReceiveOk);
    }
    // A failure that left neither an error code nor a status standing for an error still has to be
    // reported as one.
    if (p.SawError && rec.ProtocolError == 0 && ProtocolStatusError(rec.ProtocolStatus) == 0)
        rec.ProtocolError = ecProtocolError;
    // A transfer that ended cleanly is not failed by a fault it recovered from.
    if (!p.SawError && rec.ProtocolError == 0) rec.ProtocolStatus = psOK;
    return EndMachine(rec);
}

// Reads the input into events for a machine; returns the first event that needs it.
template <typename Handle>
StepResult ReadEvents(ProtocolRecord& rec, Handle handle) {
    BPlusPart& p = Bp(rec);
    // The state at entry. When a handler changes it, reading stops at that byte and the rest of
    // the input stays on the line for the new state.
    const uint8_t state = p.State;
    bool any = false;
    for (int c = ProtocolReadByte(rec); c >= 0; c = ProtocolReadByte(rec)) {
        any = true;
        const EventKind ev = p.In.Feed(static_cast<uint8_t>(c));
        if (ev == EventKind::None) continue;
        // Busy is no event for the machines, but its bytes still renew the timeout below, so a
        // host that reports itself busy is not timed out.
        if (ev == EventKind::Busy) {
            rec.ProtocolStatus = kStatusHostBusy;
            continue;
        }
        handle(ev);
        if (p.State != state) return StepResult::Loop;
    }
    // While a failure packet awaits its answer, the timer is left alone; otherwise a host that
    // keeps sending data could put off the end forever.
    if (any && !p.Failing) ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::Return;
}

void DownloadPacket(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    Reader& in = p.In;
    if (!in.checkOk) {
        rec.ProtocolStatus = psBlockCheckError;
        ProtocolCountError(rec);
        if (rec.BlockErrors > kMaxErrors) {
            SendFailure(rec, kTooManyErrors, ecTooManyErrors, bdFailWait);
            return;
        }
        // Once the parameters are in force, a run of damaged packets gets a single NAK. The flag
        // falls when the next expected packet arrives. Before that agreement each damaged packet
        // gets its own.
        if (!p.ParamsInForce || !p.NakSent) ProtocolLine(rec).PutChar(cNAK);
        p.NakSent = true;
        return;
    }
    // Tested before the sequence number, so the host's failure packet ends the transfer whatever
    // number it carries.
    if (in.type == 'F') {
        rec.ProtocolStatus = psCancelRequested;
        p.LastSequence = in.sequence;
        SendAck(rec);
        p.SawError = true;
        p.State = bdFinish;
        return;
    }
    // With LastSequence 9, packet 9 is a repeat whose acknowledgement got lost: it is acknowledged
    // again but not written twice. Packet 0 is the expected one, packet 1 is dropped without an
    // answer, and any other number ends the transfer.
    if (in.sequence == p.LastSequence) {
        rec.ProtocolStatus = psDuplicateBlock;
        SendAck(rec);
        return;
    }
    if (in.sequence == (p.LastSequence + 2) % 10) return;  // one ahead: the host sends it again
    if (in.sequence != (p.LastSequence + 1) % 10) {
        rec.ProtocolStatus = psSequenceError;
        ReportError(rec, ecSequenceError);
        p.SawError = true;
        p.State = bdFinish;
        return;
    }
    // From here on the packet is the expected one. Its number is stored before the type is
    // examined, so an acknowledgement carries it and a failure packet takes the next one.
    p.LastSequence = in.sequence;
    p.NakSent = false;
    rec.BlockErrors = 0;
    rec.ProtocolStatus = psOK;
    switch (in.type) {
    case 'N': {
        const auto count = static_cast<int32_t>(in.data.size());
        // A true result means the write failed. The acknowledgement below comes after the write,
        // so the host never gets one for a block that was refused here.
        if (rec.WriteProtocolBlock(rec, in.data.data(), count)) {
            SendFailure(rec, kWriteFailure, rec.ProtocolError != 0 ? rec.ProtocolError : ecCantWriteFile,
                        bdFailWait);
            return;
        }
        rec.FilePos += count;
        rec.BytesTransferred += count;
        rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - count);
        ++rec.BlockNum;
        rec.ForceStatus = true;
        SendAck(rec);
        return;
    }
    case 'T':
        if (!in.data.empty() && in.data[0] == 'C') {
            // "C" closes the file: the host gets its acknowledgement first, then bdFinish
            // completes the local file.
            SendAck(rec);
            p.State = bdFinish;
        } else if (!in.data.empty() && in.data[0] == 'I') {
            std::string digits;
            // The size starts at byte 3 and ends at the first non-digit. At most 18 digits are
            // taken, which fits a 64-bit number, so std::stoll cannot overflow.
            for (size_t i = 3; i < in.data.size() && std::isdigit(in.data[i]) && digits.size() < 18; ++i)
                digits += static_cast<char>(in.data[i]);
            rec.FileSize = digits.empty() ? 0 : std::stoll(digits);
            // On a resume the part already on disk is taken off: 8000 bytes announced, 5000
            // present and none received yet leave 3000.
            rec.BytesRemaining = std::max<int64_t>(0, rec.FileSize - rec.InitFilePos - rec.BytesTransferred);
            SendAck(rec);
        } else if (!in.data.empty() && in.data[0] == 'f') {
            // The host refused the resume: the file is written anew.
            rec.FinishWriting(rec);
            // The old file was closed above, and the resume offset must go back to 0 before the
            // new file starts, or the old part would still be counted.
            p.Resuming = false;
            rec.InitFilePos = 0;
            if (rec.WriteFailAction == wfWriteRename) {
                DollarName(rec.PathName);
                rec.ProtocolStatus = psFileRenamed;
            }
            // On failure the packet is already out and the state is bdFailWait, so there is
            // nothing left to acknowledge.
            if (!CreateDownloadFile(rec, bdFailWait)) return;
            rec.ProtocolStatus = psResumeBad;
            rec.LogFile(rec, lfReceiveStart);
            SendAck(rec);
        } else {
            SendFailure(rec, kInvalidT, ecProtocolError, bdFailWait);
        }
        return;
    default: SendFailure(rec, kUnknownType, ecProtocolError, bdFailWait); return;
    }
}

void DownloadEvent(ProtocolRecord& rec, EventKind ev) {
    BPlusPart& p = Bp(rec);
    switch (ev) {
    case EventKind::Packet: DownloadPacket(rec); break;
    case EventKind::Ack:
        // The acknowledgement of our resume request.
        if (p.Waiting > 0 && p.In.digit == p.Slots[0].Sequence) TakeOldest(rec);
        break;
    case EventKind::ReAck:
    case EventKind::Enq:
        // After a failure packet, LastSequence holds the number of our own packet, so repeating an
        // acknowledgement would name the wrong one.
        if (!p.Failing) SendAck(rec);
        break;
    case EventKind::Nak:
        // In a download this is the resume request or a failure packet.
        if (p.Waiting > 0) ResendWaiting(rec);
        break;
    default: break;
    }
}

StepResult DownloadTimeout(ProtocolRecord& rec) {
    rec.ProtocolStatus = psTimeout;
    ProtocolCountError(rec);
    rec.ForceStatus = true;
    // Timeouts share the error count with damaged packets. Returning Loop lets the machine go
    // straight on to bdFailWait.
    if (rec.BlockErrors > kMaxErrors) {
        SendFailure(rec, kTimeoutText, ecTimeout, bdFailWait);
        return StepResult::Loop;
    }
    // Asks the host to send again what it sent last.
    ProtocolLine(rec).PutChar(cNAK);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::Return;
}

// After a failure was sent: the host's acknowledgement, or the end of the
// wait for it, finishes.
StepResult FailWait(ProtocolRecord& rec, bool timedOut, uint8_t finishState) {
    // Used by both machines, which differ only in the state that follows. Any acknowledgement will
    // do here; its digit is not compared.
    if (timedOut) return Next(rec, finishState);
    return ReadEvents(rec, [&](EventKind ev) {
        if (ev == EventKind::Ack) Bp(rec).State = finishState;
    });
}

StepResult DownloadStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    BPlusPart& p = Bp(rec);
    switch (p.State) {
    case bdWaitPacket:
        if (Fired(trigger, rec.TimeoutTrigger)) return DownloadTimeout(rec);
        return ReadEvents(rec, [&](EventKind ev) { DownloadEvent(rec, ev); });
    case bdFailWait: return FailWait(rec, Fired(trigger, rec.TimeoutTrigger), bdFinish);
    case bdFinish: return FinishMachine(rec, false);
    default: return StepResult::Return;
    }
}

// ---- upload ----

void Recover(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    ProtocolCountError(rec);
    rec.ForceStatus = true;
    // Once a failure packet is out there is nothing more to recover, so the upload finishes
    // instead of sending a second one.
    if (rec.BlockErrors > kMaxErrors || p.Failing) {
        if (p.Failing) {
            p.State = buFinish;
            return;
        }
        SendFailure(rec, kTooManyErrors, ecTooManyErrors, buFailWait);
        return;
    }
    // Asks the host what it received last. Nothing is resent yet: UploadAck compares the digit in
    // the answer with the slots and resends just what is missing.
    const uint8_t enq[] = {cENQ, cENQ};
    ProtocolLine(rec).PutBlock(enq, sizeof enq);
    p.Recovering = true;
    // Four recoveries with no confirmed packet between them bring the penalty from 0 to 12, above
    // 11, and the window shrinks to one packet. Later acknowledgements lower the penalty but do
    // not widen the window again.
    p.Penalty += 3;
    if (p.Penalty > 11) p.WindowLimit = 1;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
}

void UploadAck(ProtocolRecord& rec, uint8_t digit) {
    BPlusPart& p = Bp(rec);
    // With packets 4 and 5 waiting, DLE "4" confirms the first, "5" confirms both, and "3" says
    // neither has arrived. Other digits start a recovery.
    if (p.Waiting > 0 && digit == p.Slots[0].Sequence) {
        TakeOldest(rec);
        rec.ProtocolStatus = psOK;
        // Only the answer to an ENQ triggers a resend. In normal running the second packet may
        // simply still be under way.
        if (p.Recovering) ResendWaiting(rec);
        p.Recovering = false;
    } else if (p.Waiting == 2 && digit == p.Slots[1].Sequence) {
        // The host has both: shown as a sequence fault, but the transfer goes on
        // (stored as the transfer's error it would fail a file that arrived whole).
        rec.ProtocolStatus = psSequenceError;
        rec.ForceStatus = true;
        TakeOldest(rec);
        TakeOldest(rec);
        p.Recovering = false;
    } else if (p.Waiting > 0 && digit == (p.Slots[0].Sequence + 9) % 10) {
        // The digit before the oldest packet, with 0 preceded by 9. Outside a recovery it is a
        // repeated old acknowledgement and is ignored.
        if (p.Recovering) ResendWaiting(rec);
        p.Recovering = false;
    } else if (!p.Failing) {
        Recover(rec);
    }
}

void UploadEvent(ProtocolRecord& rec, EventKind ev) {
    BPlusPart& p = Bp(rec);
    switch (ev) {
    case EventKind::Ack: UploadAck(rec, p.In.digit); break;
    case EventKind::Packet:
        // While our own failure packet awaits its answer, the host's packets no longer matter.
        if (p.Failing) break;
        if (p.In.checkOk && p.In.type == 'F') {
            // The host gave up: acknowledged, and the transfer ends.
            p.LastSequence = p.In.sequence;
            SendAck(rec);
            rec.ProtocolStatus = psCancelRequested;
            p.SawError = true;
            p.State = buFinish;
        }
        break;
    case EventKind::LoneEtx:
        ProtocolCountError(rec);
        if (rec.BlockErrors > kMaxErrors) {
            SendFailure(rec, kTooManyErrors, ecTooManyErrors, buFailWait);
            break;
        }
        ProtocolLine(rec).PutChar(cNAK);
        break;
    case EventKind::Nak: Recover(rec); break;
    default: break;
    }
}

// Reads the next block into the next slot and sends it once the output has room.
StepResult UploadNextBlock(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    if (rec.LastBlock) {
        // The end packet must wait until all data is confirmed, so with packets still waiting the
        // machine collects acknowledgements first.
        p.State = p.Waiting == 0 ? buSendEnd : buAcks;
        return StepResult::Loop;
    }
    if (p.Waiting >= p.WindowLimit) {
        return Next(rec, buAcks);
    }
    // The block is read straight into the next free slot. It does not count as waiting until
    // SendPacket raises Waiting.
    BPlusSlot& slot = p.Slots[size_t(p.Waiting)];
    int32_t count = (rec.Options & apBP2KTransmit) ? rec.BlockLen : kUploadBlock;
    count = std::clamp(count, 1, kMaxData);
    slot.Buffer.resize(size_t(count));
    // The result of ReadProtocolBlock tells only of the end of the file, so a read error is
    // recognised by a change in ProtocolError.
    const int errorBefore = rec.ProtocolError;
    const bool atEnd = rec.ReadProtocolBlock(rec, slot.Buffer.data(), count);
    if (rec.ProtocolError != errorBefore) {
        SendFailure(rec, kReadFailure, rec.ProtocolError, buFailWait);
        return StepResult::Loop;
    }
    rec.LastBlock = atEnd;
    // An empty file has no block to send. With LastBlock set, the next pass goes on to the end of
    // the transfer.
    if (count <= 0) return StepResult::Loop;
    slot.Length = count;
    p.State = buWaitRoom;
    // This timer limits the wait for output space. The wait for the host's answer is armed after
    // the packet has gone out.
    ProtocolArmTimeout(rec, rec.TransmitTimeout);
    return StepResult::Loop;
}

StepResult UploadWaitRoom(ProtocolRecord& rec, uintptr_t trigger) {
    BPlusPart& p = Bp(rec);
    BPlusSlot& slot = p.Slots[size_t(p.Waiting)];
    // Allows two line bytes for each data byte, as quoting can double it, and 10 for the frame: a
    // block of 1024 needs 2058 bytes free.
    const auto room = static_cast<uint32_t>(2 * slot.Length + 10);
    if (ProtocolLine(rec).OutBuffFree() < room) {
        if (Fired(trigger, rec.TimeoutTrigger)) {
            SendFailure(rec, kOutputTimeout, ecTimeout, buFailWait);
            return StepResult::Loop;
        }
        // The trigger wakes the machine when this much room is free; the state stays buWaitRoom
        // and the test is made again.
        ProtocolLine(rec).SetStatusTrigger(rec.OutFreeTrigger, room, true);
        return StepResult::Return;
    }
    // The copy is needed: SendPacket assigns into this same slot, and a vector must not be
    // assigned from its own elements.
    const std::vector<uint8_t> data(slot.Buffer.begin(), slot.Buffer.begin() + slot.Length);
    SendPacket(rec, 'N', data.data(), slot.Length);
    // FilePos moves on at sending, BytesTransferred only at the acknowledgement.
    rec.FilePos += slot.Length;
    ++rec.BlockNum;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    // SendPacket has already raised Waiting, so a window of two allows one more block at once.
    // Input that has arrived is dealt with first, since it may ask for a recovery.
    p.State = (p.Waiting < p.WindowLimit && !ProtocolInputWaiting(rec)) ? buNextBlock : buAcks;
    return StepResult::Loop;
}

StepResult UploadStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    BPlusPart& p = Bp(rec);
    const bool timedOut = Fired(trigger, rec.TimeoutTrigger);
    switch (p.State) {
    case buNextBlock: return UploadNextBlock(rec);
    case buWaitRoom: return UploadWaitRoom(rec, trigger);
    case buAcks:
    case buWaitEndAck: {
        if (timedOut) {
            rec.ProtocolStatus = psTimeout;
            Recover(rec);
            return StepResult::Loop;
        }
        const StepResult r = ReadEvents(rec, [&](EventKind ev) { UploadEvent(rec, ev); });
        // A handler has chosen a new state, such as buFailWait or buFinish, which the tests below
        // must not overwrite.
        if (r == StepResult::Loop) return r;
        // After the last block the machine stays here until the window is empty; before it, any
        // free slot is reason enough to read on.
        if (p.State == buAcks && p.Waiting < p.WindowLimit && !(rec.LastBlock && p.Waiting > 0)) {
            p.State = rec.LastBlock ? buSendEnd : buNextBlock;
            return StepResult::Loop;
        }
        if (p.State == buWaitEndAck && p.Waiting == 0) {
            return Next(rec, buFinish);
        }
        return StepResult::Return;
    }
    case buSendEnd:
        // The end packet goes through the window like data, so buWaitEndAck recovers it in the
        // same way and is done when Waiting is back to 0.
        SendPacket(rec, 'T', "C");
        ProtocolArmTimeout(rec, rec.HandshakeWait);
        return Next(rec, buWaitEndAck);
    case buFailWait: return FailWait(rec, timedOut, buFinish);
    case buFinish: return FinishMachine(rec, true);
    default: return StepResult::Return;
    }
}

// An idle part (no transfer prepared) has no machine running.
uint8_t* StateOf(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    return p.State != bpIdle ? &p.State : nullptr;
}

// A cancel while all is well tells the host and waits for its answer (the
// frame's silence watch reports the time-out before it stops us); anything
// else ends at once as failed.
bool Stop(ProtocolRecord& rec, bool sendCancel, uint8_t failWaitState) {
    BPlusPart& p = Bp(rec);
    if (sendCancel && !p.Failing) {
        // Code 0 keeps ProtocolError as it was, which leaves a plain cancel without an error from
        // here. True means the machine must run on to collect the answer.
        SendFailure(rec, rec.ProtocolError == ecTimeout ? kTimeoutText : kAborted, 0, failWaitState);
        return true;
    }
    p.SawError = true;
    return false;
}

bool DownloadStop(ProtocolRecord& rec, bool sendCancel) { return Stop(rec, sendCancel, bdFailWait); }
bool UploadStop(ProtocolRecord& rec, bool sendCancel) { return Stop(rec, sendCancel, buFailWait); }

// Each direction has its own done, finish and failure-wait states, so the two tables must not be
// mixed.
const EngineFrame kDownloadFrame{StateOf, bdDone, bdFinish, DownloadStop, DownloadStep};
const EngineFrame kUploadFrame{StateOf, buDone, buFinish, UploadStop, UploadStep};

}  // namespace

// ---- set-up ----

BPlusPart* BPlusPartOf(ProtocolRecord& rec) { return dynamic_cast<BPlusPart*>(rec.Part.get()); }

int BPlusInit(ProtocolRecord& rec) {
    rec.ProtocolType = ptBPlus;
    rec.Part = std::make_unique<BPlusPart>();
    BPlusPart& p = Bp(rec);
    for (BPlusSlot& slot : p.Slots) slot.Buffer.reserve(kMaxData);
    p.In.data.reserve(kMaxData);
    rec.BlockCheckMethod = bcmChecksum;
    rec.FinishWait = 273;
    rec.HandshakeWait = 546;
    rec.Overhead = 20;
    rec.TurnDelay = 0;
    p.BlockUnits = BlockUnitsForCps(rec.ActualCPS);
    BPlusReset(rec);
    // BPlusReset has put back 4 units, so the value for the line speed has to be set again after
    // it.
    p.BlockUnits = BlockUnitsForCps(rec.ActualCPS);
    ProtocolResetHooks(rec);
    return 0;
}

void BPlusDone(ProtocolRecord& rec) {
    // A part that belongs to another protocol is left alone, and a second call finds nothing to
    // release.
    if (BPlusPartOf(rec) != nullptr) rec.Part.reset();
}

void BPlusReset(ProtocolRecord& rec) {
    BPlusPart& p = Bp(rec);
    p.LastSequence = 0;
    p.Waiting = 0;
    p.NextSlot = p.OldestSlot = 0;
    p.WindowLimit = 1;
    p.Penalty = 0;
    rec.BlockLen = 512;
    // Back to the state before any agreement: checksum, one packet in the window, our default
    // quoting. The reader is synchronised at the end, once these flags are final.
    p.ParamsInForce = false;
    p.CrcInUse = false;
    rec.BlockCheckMethod = bcmChecksum;
    p.HostParams.clear();
    p.HostQuoteSet.fill(0);
    // A caller that wants units to suit the line speed has to set them after the reset, as
    // BPlusInit and BPlusProcessENQ do.
    p.BlockUnits = 4;
    p.OurQuoteSet = kDefaultQuoteSet;
    RebuildQuotes(p, false);
    p.Failing = p.Resuming = p.NakSent = p.Recovering = false;
    p.In.Restart();
    SyncReader(p);
}

// ---- auto-start entries ----

int BPlusProcessENQ(ProtocolRecord& rec) {
    if (int code = RequireBPlus(rec); code != 0) return code;
    std::lock_guard guard(rec.Lock);
    BPlusReset(rec);
    Bp(rec).BlockUnits = BlockUnitsForCps(rec.ActualCPS);
    // The closing DLE "0" has the form of an acknowledgement and agrees with LastSequence, which
    // the reset has just set to 0.
    const uint8_t answer[] = {cDLE, '+', '+', cDLE, '0'};
    const int rc = ProtocolLine(rec).PutBlock(answer, sizeof answer);
    return rc < 0 ? rc : 0;
}

int BPlusProcessESCI(ProtocolRecord& rec, int first, int second) {
    if (int code = RequireBPlus(rec); code != 0) return code;
    const int rc = ProtocolLine(rec).PutString(IdentificationText(first, second));
    return rc < 0 ? rc : 0;
}

int BPlusProcessDLE(ProtocolRecord& rec, uint32_t& timerHandle) {
    timerHandle = 0;
    if (int code = RequireBPlus(rec); code != 0) return code;
    std::lock_guard guard(rec.Lock);
    BPlusPart& p = Bp(rec);
    rec.ProtocolStatus = psOK;
    rec.ProtocolError = 0;
    // Clears what belongs to one start-up. The negotiated parameters stay, because the transfer
    // request comes in a start-up of its own after the one that agreed them.
    p.StartState = suWaitDle;
    p.StartError = 0;
    p.StartTransfer = false;
    p.Upload = false;
    p.Failing = false;
    p.CreatedFile = false;
    p.In.Restart();
    SyncReader(p);
    if (p.StartTimer != 0) ProtocolLine(rec).RemoveTrigger(p.StartTimer);  // never two timers
    p.StartTimer = 0;
    const int handle = ProtocolLine(rec).AddTimerTrigger();
    // Without a timer the start-up still goes ahead; the caller sees this from a handle of 0.
    if (handle <= 0) return 0;
    p.StartTimer = static_cast<uint32_t>(handle);
    ProtocolLine(rec).SetTimerTrigger(p.StartTimer, rec.HandshakeWait, true);
    timerHandle = p.StartTimer;
    return 0;
}

int BPlusProcessChar(ProtocolRecord& rec, bool start, bool& collecting, bool& upload, bool& startTransfer) {
    collecting = false;
    upload = false;
    startTransfer = false;
    if (int code = RequireBPlus(rec); code != 0) return code;
    std::lock_guard guard(rec.Lock);
    BPlusPart& p = Bp(rec);
    // With start false, no input is read and the start-up is closed at once.
    bool over = !start;
    while (!over) {
        const int c = ProtocolReadByte(rec);
        if (c < 0) break;
        const bool quiet = p.StartState == suWaitDle && p.In.state == Reader::rsIdle && c != cDLE;
        if (quiet) continue;  // waiting for DLE
        const Reader::State before = p.In.state;
        const EventKind ev = p.In.Feed(static_cast<uint8_t>(c));
        // The byte after the first DLE decides. If the reader now expects a sequence number, a
        // packet has begun and the timer starts afresh; if the byte formed an event, StartUpEvent
        // judges it.
        if (p.StartState == suWaitDle && before == Reader::rsDle) {
            if (p.In.state != Reader::rsSeq) {
                over = ev == EventKind::None;  // DLE and anything but "B" ends the start-up
                if (over) break;
            } else {
                p.StartState = suPacket;
                if (p.StartTimer != 0) ProtocolLine(rec).SetTimerTrigger(p.StartTimer, rec.HandshakeWait, true);
                continue;
            }
        }
        if (ev != EventKind::None) over = StartUpEvent(rec, ev);
    }
    if (!over) {
        // The input ran out before a decision. The state stays in the part and the reader, so the
        // next call carries on in the middle of a packet.
        collecting = true;
        return 0;
    }
    EndStartUp(rec);
    // Read after EndStartUp, which preserves suFailAck, and before the state is overwritten.
    const bool failed = p.StartState == suFailAck;
    p.StartState = suEnded;
    if (failed) {
        // A failed start-up must not leave the flag up, or a later one would treat its
        // acknowledgements as belonging to the old failure.
        p.Failing = false;
        return rec.ProtocolError != 0 ? rec.ProtocolError : ecProtocolError;
    }
    startTransfer = p.StartTransfer;
    upload = p.Upload;
    return 0;
}

// ---- the machines ----

void BPlusPrepareReceive(ProtocolRecord& rec) {
    StartMachine(rec, bdWaitPacket);
    // The start-up opened the file; a failed download may delete it only if it made it.
    rec.WorkFileCreated = Bp(rec).CreatedFile;
    // The host sends next, so the wait for its first packet is timed from here.
    ProtocolArmTimeout(rec, rec.HandshakeWait);
}

void BPlusPrepareTransmit(ProtocolRecord& rec) {
    StartMachine(rec, buNextBlock);
    // An upload starts at the beginning of the file, with all of FileSize still to go. No timer is
    // armed here, since UploadNextBlock does that once it has a block.
    rec.LastBlock = false;
    rec.FilePos = 0;
    rec.BytesTransferred = 0;
    rec.BytesRemaining = rec.FileSize;
}

int BPlusReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    // The table is all that sets the two directions apart; messages, triggers and stopping go
    // through the same frame.
    return RunProtocolMachine(kDownloadFrame, msg, trigger, lParam);
}

int BPlusTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kUploadFrame, msg, trigger, lParam);
}
