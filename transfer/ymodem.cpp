/*
 * Moves batches of files by YMODEM: a block 0 carries a file's name, size and date, the XMODEM
 * machine moves its data, and an all-zero block 0 ends the batch. Each direction is a state
 * machine: TransmitStep or ReceiveStep picks a step from YState, and the step names the next
 * state. The inner machine works on the same record, so values that must outlast the header block
 * are kept in the YMODEM part. YmodemInit comes first, then a Prepare call, which sets the first
 * state, then YmodemTransmit or YmodemReceive for the triggers.
 */
#include "transfer/ymodem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "transfer/protocol_frame.h"
#include "transfer/xmodem.h"

namespace {

// Holds the larger block as it is received: 2 number bytes, 1024 data bytes and 2 CRC bytes make
// 1028. The start character is not stored.
constexpr int32_t kHeaderBufferSize = 1029;
constexpr int32_t kHeaderDrainTicks = 1092;
constexpr int32_t kHandshakeDelayTicks = 9;
constexpr size_t kMaxHeaderName = 254;
constexpr size_t kMaxHeaderField = 255;
// A header is the batch's end when this many data bytes are 0 (senders may
// leave bytes after them).
constexpr size_t kEndCheckLen = 117;
constexpr int32_t kDefaultBlockErrors = 5;
constexpr uint8_t kDispatchLogType = 13;

// For records set up by YmodemInit, since the pointer is used without a test. Code that must cope
// with other records calls YmodemPartOf and checks for null.
YmodemPart& Ym(ProtocolRecord& rec) { return *YmodemPartOf(rec); }


// Sends `len` bytes of HeaderBuffer as block 0 with CRC-16; false (reported) on failure.
bool SendHeaderBlock(ProtocolRecord& rec, int32_t len) {
    // The start character alone tells the receiver the length, so `len` must be 128 or 1024.
    return XmodemSendFrame(rec, len == 1024 ? cSTX : cSOH, 0, Ym(rec).HeaderBuffer.data(), len, true);
}

// ---- transmitter ----

StepResult TyInitial(ProtocolRecord& rec) {
    // Runs before each header, so a slow start of one file does not use up the retries of the
    // next. It also runs after the last file, because the end block too answers a request.
    rec.RetryCount = 0;
    return XmodemCheckRetry(rec) ? Next(rec, tyHandshake) : Next(rec, tyFinishd);
}

StepResult TyHandshake(ProtocolRecord& rec, uintptr_t trigger) {
    StepResult step;
    int c = XmodemAwaitRequest(rec, trigger, -1, step);
    if (c < 0) return step;
    // Streams only for a receiver that asks for it.
    XmodemSetG(rec, c == cStreamRequest);
    // A streamed block cannot be repeated: with a limit of 0 the first error is already one too
    // many.
    if (rec.Xm.GMode) rec.Xm.MaxBlockErrors = 0;
    return Next(rec, tyGetFlName);
}

// The end of the file list and a failed PrepareReading both lead to tyFinishd, where ProtocolError
// tells them apart.
StepResult TyGetFileName(ProtocolRecord& rec) {
    YmodemPart& y = Ym(rec);
    if (!rec.NextFile(rec)) return Next(rec, tyFinishd);
    rec.PrepareReading(rec);
    if (rec.ProtocolError != 0) return Next(rec, tyFinishd);
    // The header block borrows PathName, FileSize and BytesRemaining for its own progress, so the
    // file's values are kept here until TyPrepareXmodem puts them back.
    y.SavedName = rec.PathName;
    y.SavedSize = rec.FileSize;
    std::vector<uint8_t> data = YmodemHeaderData(rec.PathName, rec.FileSize, FileDateToUnix(rec.FileDate),
                                                 (rec.Options & apIncludeDirectory) != 0);
    std::copy(data.begin(), data.end(), y.HeaderBuffer.begin());
    rec.BlockLen = static_cast<int32_t>(data.size());
    rec.Xm.OneKMode = rec.BlockLen == 1024;
    rec.Xm.StartChar = rec.Xm.OneKMode ? cSTX : cSOH;
    rec.FileSize = rec.BytesRemaining = rec.BlockLen;
    rec.BytesTransferred = rec.ElapsedTicks = 0;
    rec.PathName.clear();
    return Next(rec, tySndFlName);
}

StepResult TySendFileName(ProtocolRecord& rec) {
    rec.BlockNum = 0;
    if (!SendHeaderBlock(rec, rec.BlockLen)) return Next(rec, tyFinishd);
    // From here on the receiver may know of a file, so TyFinished has to close the batch with an
    // end block or a cancel.
    rec.FileStarted = true;
    ProtocolAwaitDrain(rec, kHeaderDrainTicks);
    return Next(rec, tyDraining);
}

StepResult TyDraining(ProtocolRecord& rec, uintptr_t trigger) { return XmodemDrained(rec, trigger, tyRplyPndng); }

// An ACK leads on to the data and a single CAN ends the batch. A time-out, a NAK or any other
// character counts as an error and sends the header again; with a limit of 5, the sixth counted
// error ends the batch.
StepResult TyReplyPending(ProtocolRecord& rec, uintptr_t trigger) {
    if (!Fired(trigger, rec.TimeoutTrigger)) {
        if (!DataWaiting(rec, trigger)) return StepResult::Return;
        // A streaming receiver does not acknowledge block 0: what it sends
        // is the handshake of the file's data, read there.
        if (rec.Xm.GMode) return Next(rec, tyPrpXmdm);
        int c = ProtocolReadByte(rec);
        if (c == cACK) return Next(rec, tyPrpXmdm);
        if (c == cCAN) {
            rec.ProtocolStatus = psCancelRequested;
            return Next(rec, tyFinishd);
        }
    }
    if (!XmodemCountError(rec)) return Next(rec, tyFinishd);
    rec.ProtocolStatus = Fired(trigger, rec.TimeoutTrigger) ? psTimeout : psBlockCheckError;
    return Next(rec, tySndFlName);
}

// Turns the record from the header back to the file. The inner machine must start at txInitial
// with an empty BlockBuffer, or it would go on from where the previous file left it.
StepResult TyPrepareXmodem(ProtocolRecord& rec) {
    YmodemPart& y = Ym(rec);
    rec.BytesTransferred = rec.ElapsedTicks = 0;
    // The local path as given; only the name on the wire changes case.
    rec.PathName = y.SavedName;
    rec.FileSize = rec.BytesRemaining = y.SavedSize;
    // A short header went out as a 128-byte block and cleared OneKMode; the data starts in 1K mode
    // whatever the header's length was.
    XmodemSet1K(rec, true);
    rec.BlockCheckMethod = bcmCrc16;
    rec.ForceStatus = true;
    rec.Xm.XState = txInitial;
    rec.BlockBuffer.clear();
    return Next(rec, tySndXmdm);
}

// XmodemTransmit gives 1 once its machine has ended; until then this state stays and hands on the
// triggers. Only psEndFile without an error counts as a file sent, and the next header then waits
// for a new request.
StepResult TySendXmodem(ProtocolRecord& rec, uintptr_t trigger) {
    if (XmodemTransmit(kMsgProtocolDriven, trigger, MachineParam(rec)) != 1) return StepResult::Return;
    if (rec.ProtocolError != 0 || rec.ProtocolStatus != psEndFile) return Next(rec, tyFinishd);
    return Next(rec, tyInitial);
}

// If no file was started or the peer cancelled, nothing more is sent. After a good batch the end
// block goes out, and only its draining is awaited, not its ACK.
StepResult TyFinished(ProtocolRecord& rec) {
    rec.FinishReading(rec);
    if (rec.FileStarted && rec.ProtocolStatus != psCancelRequested && rec.ProtocolError != 0) {
        // The end block would tell the receiver that the batch is whole: a
        // sender that failed cancels instead, so neither side reports success.
        XmodemCancel(rec);
    } else if (rec.FileStarted && rec.ProtocolStatus != psCancelRequested) {
        YmodemPart& y = Ym(rec);
        // The buffer still holds the last file's header; remains of it would make the end block
        // look like one more file.
        std::fill(y.HeaderBuffer.begin(), y.HeaderBuffer.end(), 0);
        rec.BlockNum = 0;
        if (SendHeaderBlock(rec, 128)) {
            ProtocolAwaitDrain(rec, rec.FinishWait);
            return Next(rec, tyFinDrain);
        }
    }
    return EndMachine(rec);
}

StepResult TyFinishDrain(ProtocolRecord& rec, uintptr_t trigger) {
    if (!DrainedOrTimedOut(rec, trigger)) return StepResult::Return;
    return EndMachine(rec);
}

// Called before the step, so an entry names the state about to run, not the one it leads to.
void LogState(ProtocolRecord& rec) {
    if (ProtocolLine(rec).LogOn()) ProtocolLine(rec).AddDispatchEntry(kDispatchLogType, 0x8A + Ym(rec).YState, 0, nullptr, 0);
}

StepResult TransmitStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    LogState(rec);
    switch (Ym(rec).YState) {
    case tyInitial: return TyInitial(rec);
    case tyHandshake: return TyHandshake(rec, trigger);
    case tyGetFlName: return TyGetFileName(rec);
    case tySndFlName: return TySendFileName(rec);
    case tyDraining: return TyDraining(rec, trigger);
    case tyRplyPndng: return TyReplyPending(rec, trigger);
    case tyPrpXmdm: return TyPrepareXmodem(rec);
    case tySndXmdm: return TySendXmodem(rec, trigger);
    case tyFinishd: return TyFinished(rec);
    case tyFinDrain: return TyFinishDrain(rec, trigger);
    // A state without a step of its own, such as tyDone, ignores the trigger.
    default: return StepResult::Return;
    }
}

// ---- receiver ----

StepResult RyInitial(ProtocolRecord& rec) {
    // Starts a header from nothing, both for the next file and after a time-out, so no name, size
    // or block mode of the last attempt carries over.
    YmodemPart& y = Ym(rec);
    rec.FileSize = rec.BytesRemaining = rec.BytesTransferred = rec.ElapsedTicks = 0;
    rec.BlockNum = 0;
    rec.PathName.clear();
    std::fill(y.HeaderBuffer.begin(), y.HeaderBuffer.end(), 0);
    rec.Xm.OneKMode = false;
    rec.Xm.CrcMode = true;
    rec.BlockCheckMethod = bcmCrc16;
    rec.Xm.ExtraBytes = 4;
    // Waiting for a header is a handshake, not streamed data: it gets retries.
    rec.Xm.MaxBlockErrors = kDefaultBlockErrors;
    ProtocolArmTimeout(rec, kHandshakeDelayTicks);
    return Next(rec, ryDelay);
}

// Only the timer counts here: characters that arrive during the delay stay unread for the states
// that follow.
StepResult RyDelay(ProtocolRecord& rec, uintptr_t trigger) {
    if (!Fired(trigger, rec.TimeoutTrigger)) return StepResult::Return;
    // Kept in ReplyChar because RyWaitHandshakeReply repeats the same request after a time-out.
    rec.Xm.ReplyChar = XmodemHandshakeChar(rec);
    ProtocolLine(rec).PutChar(rec.Xm.ReplyChar);
    rec.Xm.EotCount = rec.Xm.CanCount = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, ryWtFrHSRply);
}

// Leaves the character unread, since it may be the block's start. Input is tested before the
// time-out, so a header arriving just as the wait runs out is not answered with a second request.
StepResult RyWaitHandshakeReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (DataWaiting(rec, trigger)) {
        // The sender has begun to stream, so the retries granted by RyInitial end here.
        if (rec.Xm.GMode) rec.Xm.MaxBlockErrors = 0;
        rec.Timing = false;
        return Next(rec, ryWtFBlkStrt);
    }
    if (!Fired(trigger, rec.TimeoutTrigger)) return StepResult::Return;
    if (!XmodemCountError(rec)) return Next(rec, ryFinished);
    ProtocolLine(rec).PutChar(rec.Xm.ReplyChar);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::Return;
}

// Noise before the start character is passed over. CanCount outlives the call, because the two
// CANs that cancel may come with separate triggers; noise or an EOT between them, as in CAN, 'x',
// CAN, starts the count again.
StepResult RyWaitBlockStart(ProtocolRecord& rec, uintptr_t trigger) {
    YmodemPart& y = Ym(rec);
    XmodemPart& x = rec.Xm;
    if (Fired(trigger, rec.TimeoutTrigger)) return XmodemCountError(rec) ? Next(rec, ryInitial) : Next(rec, ryFinished);
    if (!DataWaiting(rec, trigger)) return StepResult::Return;
    if (!rec.Timing) {
        ProtocolStartTiming(rec);
    }
    for (int c = ProtocolReadByte(rec); c >= 0; c = ProtocolReadByte(rec)) {
        if (c == cSOH || c == cSTX) {
            y.HeaderLen = c == cSOH ? 128 : 1024;
            rec.BlockLen = y.HeaderLen;
            y.HeaderPos = 0;
            // One wait covers the whole block, as RyCollectBlock does not arm it again while
            // characters come in.
            ProtocolArmTimeout(rec, x.XYmodemBlockWait);
            return Next(rec, ryCollBlck);
        }
        if (c == cEOT) {
            // The last file's EOT again: our ACK was lost. Answer it and wait on.
            x.CanCount = 0;
            ProtocolLine(rec).PutChar(cACK);
            continue;
        }
        if (c == cCAN) {
            if (++x.CanCount >= 2) {
                rec.ProtocolStatus = psCancelRequested;
                return Next(rec, ryFinished);
            }
            continue;
        }
        x.CanCount = 0;
        rec.ProtocolStatus = psProtocolError;
    }
    return StepResult::Return;
}

// HeaderPos keeps the place between calls, so a block split over several triggers is continued,
// not restarted. A 128-byte header is complete at 132 bytes, a 1K one at 1028. A time-out gives up
// the part collected and starts over with a new request.
StepResult RyCollectBlock(ProtocolRecord& rec, uintptr_t trigger) {
    YmodemPart& y = Ym(rec);
    if (Fired(trigger, rec.TimeoutTrigger)) return XmodemCountError(rec) ? Next(rec, ryInitial) : Next(rec, ryFinished);
    const int32_t wanted = y.HeaderLen + rec.Xm.ExtraBytes;  // number, complement, data, CRC
    while (y.HeaderPos < wanted) {
        int c = ProtocolReadByte(rec);
        if (c < 0) return StepResult::Return;
        y.HeaderBuffer[y.HeaderPos++] = static_cast<uint8_t>(c);
    }
    return Next(rec, ryProcBlck);
}

// Accepts only block 0, whose complement is 0xFF. The CRC comes high byte first: check bytes 0x12
// 0x34 stand for 0x1234.
bool HeaderBlockIntact(const YmodemPart& y) {
    const uint8_t* block = y.HeaderBuffer.data();
    const uint8_t* data = block + 2;
    const uint8_t* check = data + y.HeaderLen;
    return block[0] == 0 && block[1] == 0xFF &&
           BlockCrc16(data, static_cast<uint32_t>(y.HeaderLen)) == ((check[0] << 8) | check[1]);
}

// Takes a good header's name, size and date; false (the file refused) for a
// name that would leave the destination directory.
bool TakeHeader(ProtocolRecord& rec, const YmodemHeader& header) {
    YmodemPart& y = Ym(rec);
    std::string placed;
    // Resolved into a local string first, so a refused name never reaches rec.PathName.
    if (!ProtocolResolvePeerName(rec.DestDir, header.Name, (rec.Options & apHonorDirectory) != 0, placed)) {
        return false;
    }
    rec.PathName = placed;
    y.SavedSize = header.Size;
    y.SizeKnown = header.SizeKnown;
    y.HeaderDate = header.Date;
    rec.BytesRemaining = header.Size;
    // A date field that yields 0 does not refuse the file. The status is shown at once because
    // RyPrepareXmodem overwrites it, and SettleReceivedFile later leaves the file's date alone.
    if (header.DateGiven && header.Date == 0) {
        rec.ProtocolStatus = psInvalidDate;
        rec.ShowStatus(rec, 0);
    }
    rec.BytesTransferred = rec.ElapsedTicks = 0;
    rec.Xm.OneKMode = true;
    rec.BlockCheckMethod = bcmCrc16;
    rec.BlockLen = 1024;
    return true;
}

StepResult RyProcessBlock(ProtocolRecord& rec) {
    YmodemPart& y = Ym(rec);
    if (!HeaderBlockIntact(y)) {
        // The rest of the damaged block goes before the NAK is sent; the other way round, the
        // start of the repeated header could be dropped with it.
        ProtocolDropInput(rec);
        ProtocolLine(rec).PutChar(cNAK);
        rec.ProtocolStatus = psBlockCheckError;
        // A streaming receiver cannot ask again: any error ends it.
        if (rec.Xm.GMode || !XmodemCountError(rec)) {
            XmodemCancel(rec);
            // GMode skips XmodemCountError, which would have reported the failure, so it is
            // reported here. The test keeps an error already set from being reported twice.
            if (rec.ProtocolError == 0) ReportError(rec, ecTooManyErrors);
            return Next(rec, ryFinished);
        }
        // The wait resumes without passing through ryInitial, so the NAK is not followed by a new
        // request unless the sender stays silent.
        ProtocolArmTimeout(rec, rec.HandshakeWait);
        return Next(rec, ryWtFrHSRply);
    }
    // The ACK says only that the block arrived whole. Its content is judged afterwards, and an
    // unreadable header or a refused name is answered with a cancel.
    if (!rec.Xm.GMode) ProtocolLine(rec).PutChar(cACK);
    YmodemHeader header;
    if (!YmodemReadHeader(y.HeaderBuffer.data() + 2, static_cast<size_t>(y.HeaderLen), header)) {
        XmodemCancel(rec);
        ReportError(rec, ecProtocolError);
        return Next(rec, ryFinished);
    }
    if (header.EndOfBatch) {
        // Without this mark RyFinished takes the batch as cut short.
        y.BatchEnded = true;
        rec.ProtocolStatus = psOK;
        return Next(rec, ryFinished);
    }
    if (!TakeHeader(rec, header)) {
        XmodemCancel(rec);
        rec.ProtocolStatus = psFileRejected;
        return Next(rec, ryFinished);
    }
    return Next(rec, ryPrepXmdm);
}

StepResult RyPrepareXmodem(ProtocolRecord& rec) {
    // The inner machine starts afresh for each file. FileSize, which RyInitial set to 0, gets the
    // header's size below and stays 0 when the header gave none.
    rec.Xm.XState = rxInitial;
    rec.BlockBuffer.clear();
    ProtocolResetCounters(rec);
    rec.ProtocolStatus = psProtocolHandshake;
    rec.FileSize = Ym(rec).SavedSize;
    return Next(rec, ryRcvXmodem);
}

// Cuts the received file back to the header's size, gives it the header's
// date and takes its own length as the file's size; false (reported) when
// the file cannot be opened or cut, or is shorter than its header announced
// (blocks were lost on the way, though every one that came was good).
bool SettleReceivedFile(ProtocolRecord& rec) {
    YmodemPart& y = Ym(rec);
    int fd = ::open(LocalFilePath(rec.PathName).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportError(rec, -SystemErrorNumber(errno));
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    int64_t size = info.st_size;
    // A file of 3000 bytes sent in 1K blocks arrives as 3072 bytes, and the 72 bytes of padding
    // are cut off here.
    if (ok && YmodemCutsTo(size, y.SizeKnown, y.SavedSize)) {
        ok = ::ftruncate(fd, y.SavedSize) == 0;
        size = y.SavedSize;
    }
    if (!ok) {
        // errno is read before close, which may change it.
        ReportError(rec, -SystemErrorNumber(errno));
        ::close(fd);
        return false;
    }
    if (y.HeaderDate != 0) {
        // A date the file system cannot hold leaves the file its own.
        struct timespec times[2] = {{static_cast<time_t>(y.HeaderDate), 0}, {static_cast<time_t>(y.HeaderDate), 0}};
        ::futimens(fd, times);
    }
    ::close(fd);
    rec.FileSize = size;
    // Padding must not count as data: 3072 bytes transferred become 3000 for a file cut to that
    // size.
    rec.BytesTransferred = std::min(rec.BytesTransferred, size);
    // Tested last, so a short file is reported with its real length and already has the header's
    // date.
    if (y.SizeKnown && size < y.SavedSize) {
        ReportError(rec, ecProtocolError);
        return false;
    }
    return true;
}

// Installed as Xm.SettleFile by YmodemInit. A record without a YMODEM part has no header to settle
// by, so its file counts as settled unchanged.
bool SettleFileHook(ProtocolRecord& rec) { return YmodemPartOf(rec) == nullptr || SettleReceivedFile(rec); }

// XmodemReceive gives 1 once its machine has ended. A file that ended well leads back to ryInitial
// for the next header; any other result ends the batch.
StepResult RyReceiveXmodem(ProtocolRecord& rec, uintptr_t trigger) {
    if (XmodemReceive(kMsgProtocolDriven, trigger, MachineParam(rec)) != 1) return StepResult::Return;
    if (rec.ProtocolError != 0 && rec.ProtocolStatus == psEndFile) {
        // The file ended but could not be settled: the sender, which goes on
        // to its next file, is told to stop.
        XmodemCancel(rec);
    }
    if (rec.ProtocolError != 0 || rec.ProtocolStatus != psEndFile) return Next(rec, ryFinished);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    rec.ForceStatus = true;
    return Next(rec, ryInitial);
}

// An error already set, or a status that stands for one, is left as it is, so the first cause is
// not replaced by the general protocol error.
StepResult RyFinished(ProtocolRecord& rec) {
    // A transfer cut short while a file was open still closes it.
    if (rec.FileOpen) rec.FinishWriting(rec);
    // Whatever ends the batch before its end block is a failure, also the
    // block errors a streaming receiver cannot ask again for.
    if (rec.ProtocolError == 0 && !Ym(rec).BatchEnded && ProtocolStatusError(rec.ProtocolStatus) == 0) {
        ReportError(rec, ecProtocolError);
    }
    return EndMachine(rec);
}

StepResult ReceiveStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    LogState(rec);
    switch (Ym(rec).YState) {
    case ryInitial: return RyInitial(rec);
    case ryDelay: return RyDelay(rec, trigger);
    case ryWtFrHSRply: return RyWaitHandshakeReply(rec, trigger);
    case ryWtFBlkStrt: return RyWaitBlockStart(rec, trigger);
    case ryCollBlck: return RyCollectBlock(rec, trigger);
    case ryProcBlck: return RyProcessBlock(rec);
    case ryPrepXmdm: return RyPrepareXmodem(rec);
    case ryRcvXmodem: return RyReceiveXmodem(rec, trigger);
    case ryFinished: return RyFinished(rec);
    default: return StepResult::Return;
    }
}

// States that act without input run at once (the sub-machines start at
// once too); states that read input run while a character waits.
StepResult After(uint8_t state) {
    switch (state) {
    case tyInitial:
    case tyGetFlName:
    case tySndFlName:
    case tyPrpXmdm:
    case tySndXmdm:
    case tyFinishd:
    case ryInitial:
    case ryProcBlck:
    case ryPrepXmdm:
    case ryRcvXmodem:
    case ryFinished: return StepResult::Loop;
    case tyHandshake:
    case tyDraining:
    case tyRplyPndng:
    case ryWtFrHSRply:
    case ryWtFBlkStrt:
    case ryCollBlck: return StepResult::LoopWhileChar;
    // ryDelay and tyFinDrain read no input, so a waiting character is no reason to run them again;
    // they wait for the next trigger.
    default: return StepResult::Return;
    }
}

uint8_t* StateOf(ProtocolRecord& rec) {
    YmodemPart* y = YmodemPartOf(rec);
    return y != nullptr ? &y->YState : nullptr;
}

// A stop between files fails the batch, not the file that came before it
// whole (a failed receive's file may be deleted by the history log).
bool TxStop(ProtocolRecord& rec, bool sendCancel) {
    if (sendCancel) XmodemCancel(rec);
    if (rec.FileOpen) rec.LogFile(rec, lfTransmitFail);
    return false;
}

// The open file is only logged here; closing it is left to RyFinished, which looks at FileOpen.
bool RxStop(ProtocolRecord& rec, bool sendCancel) {
    if (sendCancel) XmodemCancel(rec);
    if (rec.FileOpen) rec.LogFile(rec, lfReceiveFail);
    return false;
}

// Both frames share StateOf and After, because one YState serves both directions. The ty and ry
// states therefore need distinct values.
const EngineFrame kTransmitFrame{StateOf, tyDone, tyFinishd, TxStop, TransmitStep, After};
const EngineFrame kReceiveFrame{StateOf, ryDone, ryFinished, RxStop, ReceiveStep, After};

// A blank- or 0x00-ended field from `pos`, at most 255 characters.
std::string HeaderField(const uint8_t* data, size_t len, size_t& pos) {
    std::string field;
    // `pos` is left on the character that stopped the field, so the caller can tell a blank, after
    // which another field follows, from the 0x00 that ends the list.
    while (pos < len && data[pos] != ' ' && data[pos] != 0 && field.size() < kMaxHeaderField) {
        field.push_back(static_cast<char>(data[pos++]));
    }
    return field;
}

}  // namespace

// ---- block 0 ----

std::vector<uint8_t> YmodemHeaderData(std::string_view path, int64_t size, int64_t date, bool includeDirectory) {
    // The layout is name, 0x00, decimal size, blank, octal date. For the wire name a.txt, size
    // 1000 and date 8 that is "a.txt", 0x00, "1000 10": 13 bytes, which fit a 128-byte block.
    std::string content = WireFileName(path, includeDirectory, true);
    content.push_back('\0');
    content += std::to_string(std::max<int64_t>(size, 0));
    if (date > 0) content += " " + OctalText(static_cast<uint64_t>(date));
    // The zeros behind the content end its last field. Content of 129 bytes already takes a 1K
    // block, and whatever passes 1024 is cut off.
    std::vector<uint8_t> data(content.size() <= 128 ? 128 : 1024, 0);
    std::copy_n(content.begin(), std::min(content.size(), data.size()), data.begin());
    return data;
}

bool YmodemReadHeader(const uint8_t* data, size_t len, YmodemHeader& header) {
    header = YmodemHeader{};
    // An empty name alone does not end the batch: if the first byte is 0 but a later one of the
    // 117 is not, the block is read as a header with an empty name.
    if (std::all_of(data, data + std::min(len, kEndCheckLen), [](uint8_t b) { return b == 0; })) {
        header.EndOfBatch = true;
        return true;
    }
    // The 0x00 must lie within the first 255 bytes, which allows a name of 254 characters. Without
    // it there is no telling where the size begins, so the header is refused.
    const uint8_t* nameEnd = data + std::min(len, kMaxHeaderName + 1);
    const uint8_t* nul = std::find(data, nameEnd, 0);
    if (nul == nameEnd) return false;
    header.Name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
    size_t pos = static_cast<size_t>(nul - data) + 1;
    std::string size = HeaderField(data, len, pos);
    // Eighteen digits fit in 64 bits, so stoll cannot overflow. An empty, longer or non-decimal
    // field leaves the size unknown, and the file then keeps the length it arrives with.
    if (!size.empty() && size.size() <= 18 && size.find_first_not_of("0123456789") == std::string::npos) {
        header.SizeKnown = true;
        header.Size = std::stoll(size);
    }
    if (pos < len && data[pos] == ' ') {
        ++pos;
        std::string date = HeaderField(data, len, pos);
        header.DateGiven = !date.empty();
        uint64_t value = OctalValue(date);
        // A value above INT64_MAX would turn negative in the cast, so it becomes 0, which sets no
        // date.
        header.Date = value <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value) : 0;
    }
    return true;
}

// Padding only fills up the last block, so it stays under 1024 bytes. With a header size of 3000,
// a file of 3072 bytes is cut, but one of 4096 has 1096 bytes too many and is left whole.
bool YmodemCutsTo(int64_t fileSize, bool sizeKnown, int64_t headerSize) {
    return sizeKnown && fileSize > headerSize && fileSize - headerSize < 1024;
}

// ---- set-up ----

YmodemPart* YmodemPartOf(ProtocolRecord& rec) { return dynamic_cast<YmodemPart*>(rec.Part.get()); }

int YmodemInit(ProtocolRecord& rec, bool oneK, bool g) {
    auto part = std::make_unique<YmodemPart>();
    part->HeaderBuffer.assign(kHeaderBufferSize, 0);
    rec.Part = std::move(part);
    // Has to come before the setters and the hook below, or it would wipe what they store.
    rec.Xm = XmodemPart{};
    rec.ProtocolType = ptYmodem;
    XmodemSetCrc(rec, true);
    XmodemSet1K(rec, oneK);
    XmodemSetG(rec, g);
    rec.Xm.WaitForAck = false;
    rec.Xm.SettleFile = SettleFileHook;
    rec.BatchProtocol = true;
    // The start character, number, complement and two CRC bytes around the data of each block.
    rec.Overhead = 5;
    ProtocolResetHooks(rec);
    return ecOK;
}

void YmodemDone(ProtocolRecord& rec) {
    // The part of another protocol is left in place.
    if (YmodemPartOf(rec) != nullptr) rec.Part.reset();
}

void YmodemPrepareTransmit(ProtocolRecord& rec) {
    ProtocolResetCounters(rec);
    rec.ProtocolStatus = psProtocolHandshake;
    ProtocolShowFirstStatus(rec);
    rec.ForceStatus = false;
    rec.Timing = false;
    Ym(rec).YState = tyInitial;
    // Characters that came before the start are dropped, so an old one is not taken for the
    // receiver's request.
    ProtocolDropInput(rec);
}

void YmodemPrepareReceive(ProtocolRecord& rec) {
    ProtocolResetCounters(rec);
    rec.ProtocolError = 0;
    ProtocolShowFirstStatus(rec);
    rec.ForceStatus = false;
    rec.Timing = false;
    // A mark left by an earlier batch would let RyFinished pass a batch that broke off.
    Ym(rec).BatchEnded = false;
    Ym(rec).YState = ryInitial;
}

// Called again for each event, not once for a batch: a step with nothing to do returns, and YState
// carries the batch on to the next call.
int YmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kTransmitFrame, msg, trigger, lParam);
}

int YmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kReceiveFrame, msg, trigger, lParam);
}
