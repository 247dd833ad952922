/*
 * Sends and receives files in numbered blocks of 128 or 1024 bytes, as two state machines over one
 * ProtocolRecord. XmodemPrepareTransmit or XmodemPrepareReceive must set the first state before
 * XmodemTransmit or XmodemReceive passes triggers to RunProtocolMachine. A step function handles
 * the current state and names the next through Next, and After tells whether that one runs at once
 * or waits. The record carries buffer, counters and status from call to call. Failures during a
 * transfer lead to the finishing state, which calls the file's finish hook, logs the result and
 * frees the buffer.
 */
#include "transfer/xmodem.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "transfer/protocol_frame.h"

namespace {

constexpr int32_t kTxBufferSize = 1024;
// Must hold the largest block without its start byte: number, complement, 1024 data bytes and two
// CRC bytes make 1028.
constexpr int32_t kRxBufferSize = 1029;
// One minute at 18.2 ticks per second.
constexpr int32_t kDrainWaitTicks = 1092;
// Three cCAN in a row are what RxWaitBlockStart needs to accept a cancel.
constexpr uint8_t kCancelSequence[] = {cCAN, cCAN, cCAN, cBS, cBS, cBS};

bool IsYmodemType(uint8_t type) { return type == ptYmodem || type == ptYmodemG; }

// Derives the type from the mode flags and must follow any change of them. A Ymodem type stays
// within its pair. For Xmodem, streaming counts when CRC and 1K are both on; CRC without 1K gives
// ptXmodemCRC whatever GMode says.
void RecomputeType(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    if (IsYmodemType(rec.ProtocolType)) {
        rec.ProtocolType = x.GMode ? ptYmodemG : ptYmodem;
    } else if (!x.CrcMode || !x.OneKMode) {
        rec.ProtocolType = x.CrcMode ? ptXmodemCRC : ptXmodem;
    } else {
        rec.ProtocolType = x.GMode ? ptXmodem1KG : ptXmodem1K;
    }
}

// Relies on the block protocols having consecutive type numbers.
bool IsBlockType(uint8_t type) { return type >= ptXmodem && type <= ptYmodemG; }

// Keeps the flag that drives the framing and the method shown in the status in step.
void SetCrcMode(ProtocolRecord& rec, bool on) {
    rec.Xm.CrcMode = on;
    rec.BlockCheckMethod = on ? bcmCrc16 : bcmChecksum;
}

void SetStreaming(ProtocolRecord& rec, bool on) {
    XmodemPart& x = rec.Xm;
    x.GMode = on;
    x.WaitForAck = !on;
    rec.TurnDelay = on ? 0 : 1000;
    // Switching on leaves the limit alone, so the handshake keeps its retries; TxHandshake and
    // RxWaitBlockStart set it to 0 once streaming really begins.
    if (!on) x.MaxBlockErrors = 5;
}

void FreeBlockBuffer(ProtocolRecord& rec) {
    rec.BlockBuffer.clear();
    // clear() alone would keep the memory reserved.
    rec.BlockBuffer.shrink_to_fit();
}

// Ends the transfer, or only reports status when a batch engine drives it.
StepResult FinishTransfer(ProtocolRecord& rec, uint32_t msg) {
    // When driven, the machine goes to its Done state and returns, so the batch engine can go on
    // with the next step.
    if (msg != kMsgProtocolDriven) return EndMachine(rec);
    rec.ShowStatus(rec, 0);
    return Next(rec, rec.Machine->Done, StepResult::Return);
}

// ---- transmitter ----

void BlockDelivered(ProtocolRecord& rec) {
    rec.ProtocolStatus = psOK;
    // Refusals are allowed per block: a file sent over a line that garbles a
    // block now and then must not fail once their sum passes the limit.
    rec.BlockErrors = 0;
    // The full block length counts even if the file filled less of it. With 100 bytes left and a
    // block of 128 the remainder would be -28, hence the floor of 0.
    rec.BytesTransferred += rec.BlockLen;
    rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - rec.BlockLen);
    ++rec.BlockNum;
    rec.FilePos += rec.BlockLen;
}

// Sends the block in BlockBuffer; false (reported) on failure.
bool SendBlock(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    // With a limit of 5 the sixth error of a block trips this test.
    if (rec.BlockErrors > x.MaxBlockErrors) {
        if (!(x.OneKMode && rec.BlockLen == 1024)) {
            XmodemCancel(rec);
            ReportError(rec, ecTooManyErrors);
            return false;
        }
        // One drop to short blocks: the first 128 bytes of this block go now.
        rec.BlockLen = 128;
        x.StartChar = cSOH;
        rec.BlockErrors = 0;
        // If the final 1K block held 500 bytes, 128 go now and 372 are still to come, so it is no
        // longer the last. BlockDelivered moves FilePos on by the shortened length.
        if (rec.BlockBytes > 128) rec.LastBlock = false;
        rec.BlockBytes = std::min(rec.BlockBytes, 128);
    }
    // The wire carries the low byte of the block number: block 256 is sent as 0.
    return XmodemSendFrame(rec, x.StartChar, static_cast<uint8_t>(rec.BlockNum), rec.BlockBuffer.data(), rec.BlockLen,
                           x.CrcMode);
}

void SendEot(ProtocolRecord& rec, bool first) {
    rec.ProtocolStatus = psOK;
    // Repeats keep both counts, so the limits in TxRestEot and TxEotReply hold across all the EOTs
    // of one file.
    if (first) {
        rec.BlockErrors = 0;
        rec.Xm.EotNakCount = 0;
    }
    // A late reply to an earlier block must not be taken for the answer to this EOT.
    ProtocolDropInput(rec);
    ProtocolLine(rec).PutChar(cEOT);
}

// Room for a block in the output buffer: send now, or wait for it.
StepResult RoomCheck(ProtocolRecord& rec) {
    // The five extra bytes are start, number, complement and a two-byte CRC, so a 1024-byte block
    // needs 1029. A checksum frame needs one less.
    uint32_t needed = static_cast<uint32_t>(rec.BlockLen + 5);
    if (ProtocolLine(rec).OutBuffFree() < needed) {
        ProtocolAwaitRoom(rec, needed);
        return Next(rec, txWtFreeSpc);
    }
    return Next(rec, txSendBlock);
}

StepResult TxInitial(ProtocolRecord& rec, uint32_t msg) {
    rec.BlockBuffer.assign(kTxBufferSize, 0);
    rec.LogFile(rec, lfTransmitStart);
    rec.ProtocolStatus = psProtocolHandshake;
    rec.ForceStatus = true;
    // A batch engine opened the file to announce it: it is read from that handle.
    if (!(msg == kMsgProtocolDriven && rec.FileOpen)) rec.PrepareReading(rec);
    if (rec.ProtocolError != 0) {
        XmodemCancel(rec);  // the receiver may already ask for blocks: it stops at once
        return Next(rec, txFinished);
    }
    rec.BlockNum = 1;
    rec.RetryCount = 0;
    // The first call arms the handshake timer without counting an error.
    if (!XmodemCheckRetry(rec)) return Next(rec, txFinished);
    StepResult next = Next(rec, txHandshake);
    // A request already caught by XmodemPrepareTransmit sends no new character trigger, so the
    // handshake must run at once.
    return rec.Xm.PendingRequest >= 0 ? StepResult::Loop : next;
}

StepResult TxHandshake(ProtocolRecord& rec, uintptr_t trigger) {
    XmodemPart& x = rec.Xm;
    StepResult step;
    // The exchange takes the pending request out, so it is used once and a retry waits for real
    // input.
    int c = XmodemAwaitRequest(rec, trigger, std::exchange(x.PendingRequest, -1), step);
    if (c < 0) return step;
    // The receiver's request decides the mode: cNAK asks for checksums, the other two for CRC, and
    // a stream request also switches to 1K blocks. This can override what the sender was set to.
    SetCrcMode(rec, c != cNAK);
    SetStreaming(rec, c == cStreamRequest);
    if (c == cStreamRequest) XmodemSet1K(rec, true);
    RecomputeType(rec);
    rec.FilePos = 0;
    rec.TotalErrors = 0;
    // A streamed block cannot be sent again, so no error is tolerated.
    if (x.GMode) x.MaxBlockErrors = 0;
    return Next(rec, txGetBlock);
}

StepResult TxGetBlock(ProtocolRecord& rec) {
    // Asks for a full block. TxSendBlock takes a BlockBytes of 0 or less as the end of the data.
    rec.BlockBytes = rec.BlockLen;
    rec.LastBlock = rec.ReadProtocolBlock(rec, rec.BlockBuffer.data(), rec.BlockBytes);
    return RoomCheck(rec);
}

StepResult TxWaitFreeSpace(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.OutFreeTrigger)) return Next(rec, txSendBlock);
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, txFinished);
    }
    // A streaming sender reads no replies block by block, so it looks for a cancel while it waits
    // for room; other bytes are discarded.
    if (rec.Xm.GMode && trigger == 0) {
        for (int c = ProtocolReadByte(rec); c >= 0; c = ProtocolReadByte(rec)) {
            if (c == cCAN) {
                rec.ProtocolStatus = psCancelRequested;
                return Next(rec, txFinished);
            }
        }
    }
    return StepResult::Return;
}

// The final wait of a streaming sender: long enough for the whole output
// buffer to leave at the line's rate, and for the receiver to answer.
int64_t StreamEndWait(ProtocolRecord& rec) {
    // A wait that was set explicitly replaces the calculation.
    if (rec.FinishWait != 0) return rec.FinishWait;
    // Used plus free space is the size of the whole buffer.
    int64_t buffered = ProtocolLine(rec).OutBuffUsed() + ProtocolLine(rec).OutBuffFree();
    // 8192 bytes at 960 per second give 8 whole seconds, or 145 ticks. With a block wait of 91 the
    // function returns 472. An unknown rate of 0 adds no line time.
    int64_t lineTicks = rec.ActualCPS > 0 ? buffered / rec.ActualCPS * 182 / 10 : 0;
    return (lineTicks + rec.Xm.XYmodemBlockWait) * 2;
}

StepResult TxSendBlock(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    if (rec.ProtocolError != 0) {
        XmodemCancel(rec);
        return Next(rec, txFinished);
    }
    // An empty file comes here with its first read and goes straight to EOT.
    if (rec.BlockBytes <= 0) return Next(rec, txFirstEOT);
    if (!SendBlock(rec)) return Next(rec, txFinished);
    rec.ForceStatus = true;
    if (!x.GMode) {
        // The reply timer starts after the block has left, or a slow line would use up the wait
        // while still sending.
        ProtocolAwaitDrain(rec, kDrainWaitTicks);
        return Next(rec, txDraining);
    }
    // Nothing acknowledges a streamed block, so it counts as delivered once it is queued.
    BlockDelivered(rec);
    int c = ProtocolReadByte(rec);
    // A cNAK ends a streamed send just as cCAN does, since earlier blocks are not kept for
    // resending.
    if (c == cCAN || c == cNAK) {
        rec.ProtocolStatus = psCancelRequested;
        ProtocolLine(rec).FlushOutBuffer();
        return Next(rec, txFinished);
    }
    if (!rec.LastBlock) return Next(rec, txGetBlock);
    ProtocolAwaitDrain(rec, StreamEndWait(rec));
    return Next(rec, txEndDrain);
}

StepResult TxDraining(ProtocolRecord& rec, uintptr_t trigger) { return XmodemDrained(rec, trigger, txRplyPnding); }

StepResult TxReplyPending(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.TimeoutTrigger)) {
        // Silent: send again. The wait counts as an error of the block, so a
        // receiver that never answers ends the send (SendBlock's limit).
        ProtocolCountError(rec);
        rec.ProtocolStatus = psTimeout;
        return RoomCheck(rec);
    }
    if (!DataWaiting(rec, trigger)) return StepResult::Return;
    int c = ProtocolReadByte(rec);
    if (c == cACK) {
        BlockDelivered(rec);
        return Next(rec, rec.LastBlock ? txFirstEOT : txGetBlock);
    }
    if (c == cCAN) {
        rec.ProtocolStatus = psCancelRequested;
        ProtocolLine(rec).FlushOutBuffer();
        return Next(rec, txFinished);
    }
    // Anything but an ACK or a cancel leads to a resend. BlockBuffer still holds the block, so the
    // file is not read again, and SendBlock checks the error count.
    ProtocolCountError(rec);
    rec.ProtocolStatus = c == cNAK ? psBlockCheckError : psProtocolError;
    return RoomCheck(rec);
}

StepResult TxEndDrain(ProtocolRecord& rec, uintptr_t trigger) {
    // Goes on to EOT when the output is empty or the wait has run out.
    return DrainedOrTimedOut(rec, trigger) ? Next(rec, txFirstEOT) : StepResult::Return;
}

StepResult TxFirstEot(ProtocolRecord& rec) {
    SendEot(rec, true);
    ProtocolArmTimeout(rec, rec.TransmitTimeout);
    return Next(rec, txEotReply);
}

StepResult TxRestEot(ProtocolRecord& rec) {
    SendEot(rec, false);
    ProtocolArmTimeout(rec, rec.Xm.XYmodemBlockWait);
    // Tested after the EOT has gone out. In streaming mode the limit is 0, so the first unanswered
    // EOT brings one more and then the end.
    if (rec.BlockErrors > rec.Xm.MaxBlockErrors) {
        ReportError(rec, ecTooManyErrors);
        return Next(rec, txFinished);
    }
    return Next(rec, txEotReply);
}

StepResult TxEotReply(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ProtocolCountError(rec);  // a receiver that never answers EOT ends the send (TxRestEot's limit)
        return Next(rec, txRestEOT);
    }
    if (!DataWaiting(rec, trigger)) return StepResult::Return;
    int c = ProtocolReadByte(rec);
    if (c == cACK) {
        rec.ProtocolStatus = psEndFile;
        return Next(rec, txFinished);
    }
    if (c == cCAN) {
        rec.ProtocolStatus = psCancelRequested;
        return Next(rec, txFinished);
    }
    if (c == cNAK) {
        // Refusals have their own count because one is normal: this file's receiver answers the
        // first EOT with cNAK. The third ends the send.
        if (++rec.Xm.EotNakCount >= 3) {
            XmodemCancel(rec);
            ReportError(rec, ecTooManyErrors);
            return Next(rec, txFinished);
        }
    } else {
        ProtocolCountError(rec);
        rec.ProtocolStatus = psProtocolError;
    }
    return Next(rec, txRestEOT);
}

StepResult TxFinished(ProtocolRecord& rec, uint32_t msg) {
    // Success needs both a confirmed EOT and no recorded error; a cancel leaves another status and
    // is logged as a failure.
    bool ok = rec.ProtocolStatus == psEndFile && rec.ProtocolError == 0;
    if (!ok) ProtocolDropInput(rec);
    rec.FinishReading(rec);
    rec.LogFile(rec, ok ? lfTransmitOk : lfTransmitFail);
    FreeBlockBuffer(rec);
    return FinishTransfer(rec, msg);
}

StepResult TransmitStep(ProtocolRecord& rec, uint32_t msg, uintptr_t trigger) {
    switch (rec.Xm.XState) {
    case txInitial: return TxInitial(rec, msg);
    case txHandshake: return TxHandshake(rec, trigger);
    case txGetBlock: return TxGetBlock(rec);
    case txWtFreeSpc: return TxWaitFreeSpace(rec, trigger);
    case txSendBlock: return TxSendBlock(rec);
    case txDraining: return TxDraining(rec, trigger);
    case txRplyPnding: return TxReplyPending(rec, trigger);
    case txEndDrain: return TxEndDrain(rec, trigger);
    case txFirstEOT: return TxFirstEot(rec);
    case txRestEOT: return TxRestEot(rec);
    case txEotReply: return TxEotReply(rec, trigger);
    case txFinished: return TxFinished(rec, msg);
    default: return StepResult::Return;
    }
}

// ---- receiver ----

void SendReply(ProtocolRecord& rec, uint8_t reply) {
    // A streaming sender expects no ACK for a block, but a cNAK still goes out.
    if (reply == cACK && rec.Xm.GMode) return;
    ProtocolLine(rec).PutChar(reply);
}

StepResult RxInitial(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    rec.BlockBuffer.assign(kRxBufferSize, 0);
    if (rec.PathName.empty()) {
        ReportError(rec, ecNoFilename);
        XmodemCancel(rec);
        FreeBlockBuffer(rec);
        // Ends directly, without the finishing state, because no file has been prepared for
        // writing yet.
        return EndMachine(rec);
    }
    rec.LogFile(rec, lfReceiveStart);
    if (!rec.AcceptFile(rec)) {
        XmodemCancel(rec);
        rec.ProtocolStatus = psFileRejected;
        return Next(rec, rxFinSkip);
    }
    rec.PrepareWriting(rec);
    if (rec.ProtocolStatus == psCantWriteFile) ReportError(rec, ecCantWriteFile);
    if (rec.ProtocolError != 0) {
        XmodemCancel(rec);
        return Next(rec, rxFinSkip);
    }
    rec.FilePos = 0;
    // Kept in ReplyChar so that a timeout can repeat the same request.
    x.ReplyChar = XmodemHandshakeChar(rec);
    ProtocolLine(rec).PutChar(x.ReplyChar);
    rec.BlockNum = 1;
    x.EotCount = x.CanCount = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    // Number and complement, plus two CRC bytes or one checksum byte.
    x.ExtraBytes = x.CrcMode ? 4 : 3;
    return Next(rec, rxWtFrHSRply);
}

StepResult RxWaitHandshakeReply(ProtocolRecord& rec, uintptr_t trigger) {
    XmodemPart& x = rec.Xm;
    if (DataWaiting(rec, trigger)) return Next(rec, rxWtFrBlStrt);
    if (!Fired(trigger, rec.TimeoutTrigger)) return StepResult::Return;
    if (!XmodemCountError(rec)) return Next(rec, rxFinished);
    // The fourth silent wait switches from CRC to checksum. The error count starts again, so the
    // new request gets its full number of tries, and the check shrinks by one byte.
    if (x.ReplyChar == cCrcRequest && rec.BlockErrors > 3) {
        // The sender does not know CRC: ask for the checksum instead.
        rec.BlockErrors = 0;
        SetCrcMode(rec, false);
        x.ReplyChar = cNAK;
        x.ExtraBytes -= 1;
        RecomputeType(rec);
    }
    ProtocolLine(rec).PutChar(x.ReplyChar);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::Return;
}

StepResult RxBlockStartTimeout(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    // One EOT followed by silence is taken as the end of the file, which is why this test comes
    // before an error is counted.
    if (x.EotCount == 1) {
        ProtocolLine(rec).PutChar(cACK);
        rec.ProtocolStatus = psEndFile;
        return Next(rec, rxFinished);
    }
    if (!XmodemCountError(rec)) return Next(rec, rxFinished);
    // One or two cCAN followed by silence count as a cancel.
    if (x.CanCount > 0) {
        rec.ProtocolStatus = psCancelRequested;
        return Next(rec, rxFinished);
    }
    ProtocolLine(rec).PutChar(x.ReplyChar);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rxWtFrHSRply);
}

StepResult RxWaitBlockStart(ProtocolRecord& rec, uintptr_t trigger) {
    XmodemPart& x = rec.Xm;
    if (Fired(trigger, rec.TimeoutTrigger)) return RxBlockStartTimeout(rec);
    if (!DataWaiting(rec, trigger)) return StepResult::Return;
    // The clock starts with the sender's first byte, so the wait for the handshake does not lower
    // the rate.
    if (!rec.Timing) {
        ProtocolStartTiming(rec);
        if (x.GMode) x.MaxBlockErrors = 0;
    }
    for (int c = ProtocolReadByte(rec); c >= 0; c = ProtocolReadByte(rec)) {
        ProtocolArmTimeout(rec, x.XYmodemBlockWait);
        if (c == cSOH || c == cSTX) {
            rec.BlockLen = c == cSOH ? 128 : 1024;
            rec.BlockPos = 0;
            // From here on a timeout repeats cNAK instead of the handshake request, until
            // XmodemCheckBlock sets another reply.
            x.ReplyChar = cNAK;
            return Next(rec, rxCollBlock);
        }
        if (c == cEOT) {
            x.CanCount = 0;
            // The first EOT is refused, since a data byte damaged on the line can look like one;
            // the second is believed.
            if (++x.EotCount == 1) {
                ProtocolLine(rec).PutChar(cNAK);
                continue;
            }
            // Acknowledged even when streaming: the sender waits for it.
            ProtocolLine(rec).PutChar(cACK);
            rec.ProtocolStatus = psEndFile;
            return Next(rec, rxFinished);
        }
        if (c == cCAN) {
            x.EotCount = 0;
            // Three are needed for the same reason, and they must come in a row: an EOT or a stray
            // byte sets the count back to 0.
            if (++x.CanCount >= 3) {
                XmodemCancel(rec);
                rec.ProtocolStatus = psCancelRequested;
                return Next(rec, rxFinished);
            }
            continue;
        }
        rec.ProtocolStatus = psProtocolError;
        x.EotCount = x.CanCount = 0;
    }
    return StepResult::Return;
}

StepResult RxCollectBlock(ProtocolRecord& rec, uintptr_t trigger) {
    XmodemPart& x = rec.Xm;
    if (Fired(trigger, rec.TimeoutTrigger)) {
        // The partial block is given up; the next start byte resets BlockPos, so its bytes are
        // overwritten.
        ProtocolLine(rec).PutChar(cNAK);
        rec.ProtocolStatus = psTimeout;
        ProtocolArmTimeout(rec, x.XYmodemBlockWait);
        return Next(rec, rxWtFrBlStrt);
    }
    const int32_t wanted = rec.BlockLen + x.ExtraBytes;  // number, complement, data, check
    while (rec.BlockPos < wanted) {
        int c = ProtocolReadByte(rec);
        // BlockPos lives in the record, so the next call goes on where the input ran dry.
        if (c < 0) return StepResult::Return;
        rec.BlockBuffer[rec.BlockPos++] = static_cast<uint8_t>(c);
    }
    return Next(rec, rxProcBlck);
}

StepResult RxProcessBlock(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    XmodemCheckBlock(rec);
    if (rec.ProtocolError == 0) SendReply(rec, x.ReplyChar);
    if (rec.ProtocolError == 0 && rec.ProtocolStatus == psOK) {
        // The data starts after the number and its complement. A true result stops the transfer,
        // and FilePos stays at the last block written.
        if (rec.WriteProtocolBlock(rec, rec.BlockBuffer.data() + 2, rec.BlockBytes)) {
            XmodemCancel(rec);
            return Next(rec, rxFinished);
        }
        rec.FilePos += rec.BlockBytes;
        ProtocolArmTimeout(rec, x.XYmodemBlockWait);
        return Next(rec, rxWtFrBlStrt);
    }
    // A damaged block waits here for its resend. So does a duplicate, which has been acknowledged
    // but is not written twice.
    if (rec.ProtocolError == 0 && !x.GMode) {
        ProtocolArmTimeout(rec, rec.HandshakeWait);
        return Next(rec, rxWtFrHSRply);
    }
    // Reached on an error, or when a streamed block was not good: streaming has no way to ask for
    // it again.
    XmodemCancel(rec);
    return Next(rec, rxFinished);
}

StepResult RxFinish(ProtocolRecord& rec, uint32_t msg, uint16_t logCode, bool whole) {
    rec.FinishWriting(rec);
    // The hook runs for a complete file, after writing is finished, and its refusal turns the log
    // entry into a failure.
    if (whole && rec.Xm.SettleFile != nullptr && !rec.Xm.SettleFile(rec)) logCode = lfReceiveFail;
    rec.LogFile(rec, logCode);
    FreeBlockBuffer(rec);
    return FinishTransfer(rec, msg);
}

StepResult ReceiveStep(ProtocolRecord& rec, uint32_t msg, uintptr_t trigger) {
    switch (rec.Xm.XState) {
    case rxInitial: return RxInitial(rec);
    case rxWtFrHSRply: return RxWaitHandshakeReply(rec, trigger);
    case rxWtFrBlStrt: return RxWaitBlockStart(rec, trigger);
    case rxCollBlock: return RxCollectBlock(rec, trigger);
    case rxProcBlck: return RxProcessBlock(rec);
    case rxFinSkip: return RxFinish(rec, msg, lfReceiveSkip, false);
    case rxFinished: {
        bool ok = rec.ProtocolStatus == psEndFile && rec.ProtocolError == 0;
        return RxFinish(rec, msg, ok ? lfReceiveOk : lfReceiveFail, ok);
    }
    default: return StepResult::Return;
    }
}

// How the frame goes on after a state: states that act without input run at
// once, states that read input run while a character waits, waits return.
StepResult After(uint8_t state) {
    switch (state) {
    case txGetBlock:
    case txSendBlock:
    case txFirstEOT:
    case txRestEOT:
    case txFinished:
    case rxProcBlck:
    case rxFinSkip:
    case rxFinished: return StepResult::Loop;
    case txHandshake:
    case txDraining:
    case txRplyPnding:
    case txEotReply:
    case rxWtFrHSRply:
    case rxWtFrBlStrt:
    case rxCollBlock: return StepResult::LoopWhileChar;
    // States such as txWtFreeSpc and txEndDrain come here: they wait for a trigger, not for a
    // character.
    default: return StepResult::Return;
    }
}

// Returns the address, so the shared frame can both read and change the state.
uint8_t* StateOf(ProtocolRecord& rec) { return &rec.Xm.XState; }

bool Stop(ProtocolRecord& rec, bool sendCancel) {
    if (sendCancel) XmodemCancel(rec);
    return false;
}

const EngineFrame kTransmitFrame{StateOf, txDone, txFinished, Stop, TransmitStep, After};
const EngineFrame kReceiveFrame{StateOf, rxDone, rxFinished, Stop, ReceiveStep, After};

}  // namespace

// ---- set-up ----

void XmodemInit(ProtocolRecord& rec, bool crc, bool oneK, bool g) {
    // The type must be set first, because the three setters refuse a type outside the block
    // protocols. Streaming comes last and overrides the others: crc and oneK false with g true
    // still end as ptXmodem1KG.
    rec.ProtocolType = ptXmodem;
    rec.Xm = XmodemPart{};
    XmodemSetCrc(rec, crc);
    XmodemSet1K(rec, oneK);
    XmodemSetG(rec, g);
    // Five seconds at 18.2 ticks per second.
    rec.Xm.XYmodemBlockWait = 91;
    rec.Xm.MaxBlockErrors = 5;
    rec.Overhead = 5;
    rec.FinishWait = 0;
    ProtocolResetHooks(rec);
}

int XmodemSetCrc(ProtocolRecord& rec, bool on) {
    if (!IsBlockType(rec.ProtocolType)) return ecBadProtocolFunction;
    // The types from 1K upwards keep CRC on, even when it is switched off here.
    bool forced = rec.ProtocolType >= ptXmodem1K;
    SetCrcMode(rec, on || forced);
    RecomputeType(rec);
    return ecOK;
}

int XmodemSet1K(ProtocolRecord& rec, bool on) {
    if (!IsBlockType(rec.ProtocolType)) return ecBadProtocolFunction;
    rec.Xm.OneKMode = on;
    rec.BlockLen = on ? 1024 : 128;
    rec.Xm.StartChar = on ? cSTX : cSOH;
    // Switching 1K on brings CRC with it; switching it off leaves CRC as it was.
    if (on) SetCrcMode(rec, true);
    RecomputeType(rec);
    return ecOK;
}

int XmodemSetG(ProtocolRecord& rec, bool on) {
    if (!IsBlockType(rec.ProtocolType)) return ecBadProtocolFunction;
    // Streaming implies 1K blocks and CRC, and both remain when it is switched off again.
    if (on) XmodemSet1K(rec, true);
    SetStreaming(rec, on);
    RecomputeType(rec);
    return ecOK;
}

// ---- helpers ----

int XmodemAwaitRequest(ProtocolRecord& rec, uintptr_t trigger, int pending, StepResult& step) {
    const EngineFrame& machine = *rec.Machine;
    // A pending request is handled as if it had just been read. Without one or any input, a call
    // that is not a timeout leaves with -1 and changes nothing.
    if (pending < 0 && !DataWaiting(rec, trigger)) {
        step = StepResult::Return;
        if (!Fired(trigger, rec.TimeoutTrigger)) return -1;
    } else {
        int c = pending >= 0 ? pending : ProtocolReadByte(rec);
        if (c == cNAK || c == cCrcRequest || c == cStreamRequest) {
            ProtocolStartTiming(rec);
            rec.BlockErrors = 0;
            rec.ProtocolStatus = psOK;
            return c;
        }
        if (c == cCAN) {
            rec.ProtocolStatus = psCancelRequested;
            step = Next(rec, machine.Finishing);
            return -1;
        }
        rec.ProtocolStatus = psProtocolError;
    }
    // A timeout or an unexpected character uses up one try and stays in the current state, read
    // through the machine so that other engines can share this helper.
    step = XmodemCheckRetry(rec) ? Next(rec, *machine.State(rec)) : Next(rec, machine.Finishing);
    return -1;
}

StepResult XmodemDrained(ProtocolRecord& rec, uintptr_t trigger, uint8_t replyState) {
    // A reply that is already there ends the wait for the output as well.
    if (!DrainedOrTimedOut(rec, trigger) && !DataWaiting(rec, trigger)) return StepResult::Return;
    ProtocolArmTimeout(rec, rec.Xm.XYmodemBlockWait);
    return Next(rec, replyState);
}

bool XmodemSendFrame(ProtocolRecord& rec, uint8_t start, uint8_t number, const uint8_t* data, int32_t len, bool crc) {
    std::vector<uint8_t> frame;
    frame.reserve(len + 5);
    frame.push_back(start);
    frame.push_back(number);
    // Lets the receiver check the number by itself: block 3 carries 252.
    frame.push_back(static_cast<uint8_t>(255 - number));
    frame.insert(frame.end(), data, data + len);
    if (crc) {
        // The check covers the data, not the three bytes before it.
        uint16_t check = BlockCrc16(data, static_cast<uint32_t>(len));
        // High byte first, the order XmodemCheckBlock reads it in.
        frame.push_back(static_cast<uint8_t>(check >> 8));
        frame.push_back(static_cast<uint8_t>(check));
    } else {
        frame.push_back(BlockChecksum(data, static_cast<uint32_t>(len)));
    }
    int rc = ProtocolLine(rec).PutBlock(frame.data(), static_cast<uint32_t>(frame.size()));
    if (rc < 0) {
        // Whatever is still queued is dropped before the failure is reported.
        ProtocolLine(rec).FlushOutBuffer();
        ReportError(rec, rc);
        return false;
    }
    return true;
}

uint8_t XmodemHandshakeChar(const ProtocolRecord& rec) {
    if (rec.Xm.GMode) return cStreamRequest;
    return rec.Xm.CrcMode ? cCrcRequest : cNAK;
}

void XmodemCancel(ProtocolRecord& rec) {
    // Without the flush the cancel would wait behind blocks still queued.
    ProtocolLine(rec).FlushOutBuffer();
    ProtocolLine(rec).PutBlock(kCancelSequence, sizeof kCancelSequence);
    rec.ForceStatus = true;
}

bool XmodemCountError(ProtocolRecord& rec) {
    ProtocolCountError(rec);
    if (rec.BlockErrors > rec.Xm.MaxBlockErrors) {
        ReportError(rec, ecTooManyErrors);
        rec.ProtocolStatus = psProtocolError;
        return false;
    }
    return true;
}

bool XmodemCheckRetry(ProtocolRecord& rec) {
    // With a HandshakeRetry of 10 the eleventh call fails. The first call starts the wait and
    // counts no error; later ones do.
    if (++rec.RetryCount > rec.HandshakeRetry) {
        ReportError(rec, ecTimeout);
        return false;
    }
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    if (rec.RetryCount > 1) {
        ProtocolCountError(rec);
        rec.ForceStatus = true;
    }
    return true;
}

void XmodemCheckBlock(ProtocolRecord& rec) {
    XmodemPart& x = rec.Xm;
    const uint8_t* block = rec.BlockBuffer.data();
    uint8_t number = block[0];
    const uint8_t* data = block + 2;
    const uint8_t* check = data + rec.BlockLen;
    // A number that fails its complement cannot be trusted to place the block, so this is reported
    // as an error and ends the transfer instead of asking for a resend.
    if (block[1] != static_cast<uint8_t>(255 - number)) {
        ProtocolCountError(rec);
        rec.ProtocolStatus = psSequenceError;
        ReportError(rec, ecSequenceError);
        return;
    }
    bool intact = x.CrcMode ? BlockCrc16(data, rec.BlockLen) == ((check[0] << 8) | check[1])
                            : BlockChecksum(data, rec.BlockLen) == check[0];
    if (!intact) {
        ProtocolCountError(rec);
        // The rest of a garbled block could contain a byte that looks like a new block start.
        ProtocolDropInput(rec);
        rec.ProtocolStatus = psBlockCheckError;
        x.ReplyChar = cNAK;
        return;
    }
    // The sender repeats a block when the ACK was lost, so it is acknowledged again without moving
    // the counters. The test for 0 keeps number 255 from passing as the block before block 0.
    if (rec.BlockNum != 0 && number == static_cast<uint8_t>(rec.BlockNum - 1)) {
        x.ReplyChar = cACK;
        rec.BlockErrors = 0;
        rec.ProtocolStatus = psDuplicateBlock;
        return;
    }
    // Compared in one byte, so block 256 matches the number 0. BlockNum then names the next block
    // expected.
    if (number == static_cast<uint8_t>(rec.BlockNum)) {
        x.ReplyChar = cACK;
        ++rec.BlockNum;
        rec.BytesTransferred += rec.BlockLen;
        rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - rec.BlockLen);
        rec.BlockErrors = 0;
        rec.ProtocolStatus = psOK;
        rec.ForceStatus = true;
        rec.BlockBytes = rec.BlockLen;
        return;
    }
    // Any other number means that a block is missing, and the sender cannot go back to it.
    rec.ProtocolStatus = psSequenceError;
    ReportError(rec, ecSequenceError);
}

// ---- engine entries ----

void XmodemPrepareTransmit(ProtocolRecord& rec) {
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    if (!rec.NextFile(rec)) {
        // Nothing to send: the transfer ends with the mask search's error.
        if (rec.ProtocolError == 0) ReportError(rec, ecNoMatchingFiles);
        // With the state at txDone the finishing state is skipped, as no file was taken up.
        rec.Xm.XState = txDone;
        ProtocolShowLastStatus(rec);
        return;
    }
    rec.Timing = false;
    rec.ForceStatus = true;
    rec.Xm.XState = txInitial;
    FreeBlockBuffer(rec);
    // The receiver may have asked before the send began. The old input is flushed but that request
    // is kept, which saves waiting for it to be repeated.
    rec.Xm.PendingRequest = FlushInputKeepingRequest(rec);
}

void XmodemPrepareReceive(ProtocolRecord& rec) {
    rec.Xm.XState = rxInitial;
    FreeBlockBuffer(rec);
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    rec.ForceStatus = false;
    // RxWaitBlockStart starts the timing when it finds this false.
    rec.Timing = false;
}

int XmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kTransmitFrame, msg, trigger, lParam);
}

int XmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kReceiveFrame, msg, trigger, lParam);
}
