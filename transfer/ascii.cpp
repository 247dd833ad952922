/*
 * Moves plain text with two state machines, one sending and one receiving, which
 * RunProtocolMachine steps through shared callbacks. Progress is kept in the ProtocolRecord and
 * its AsciiPart, so a step can return at any wait and go on at the next trigger. Sending reads a
 * block, waits for room, translates and paces it, then drains the line; receiving collects
 * translated bytes, writes them by the block and ends on Ctrl-Z or silence. AsciiInit comes first,
 * then any setters, then a Prepare call that sets the start state.
 */
#include "transfer/ascii.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_frame.h"

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int32_t kAsciiBlockLen = 60;
constexpr int32_t kAsciiBufferSize = 1024;
constexpr int32_t kDefaultEofTicks = 364;
constexpr uint8_t kDispatchLogType = 16;

// Dereferences without a test, so the record must already hold an AsciiPart; the setters make sure
// of it through CheckType.
AsciiPart& As(ProtocolRecord& rec) { return *AsciiPartOf(rec); }

// Rounds up, so a short delay never becomes zero ticks: were a tick 55 ms, 1 ms would give 1 tick
// and 56 ms would give 2.
int32_t MsToTicks(int32_t ms) { return ms <= 0 ? 0 : (ms + static_cast<int32_t>(kTickMs) - 1) / static_cast<int32_t>(kTickMs); }

// Blocks the calling thread. The clock is read again after each slice, so sleeps that run long do
// not add up.
void WaitOnClock(int32_t ms) {
    const int64_t deadline = platform::NowMs() + ms;
    while (platform::NowMs() < deadline) {
        int64_t slice = platform::WaitSliceMs(deadline);
        if (slice <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

// Looks at the status as well as the error, because some paths, such as a refused file in
// RaInitial, set only the status.
bool Failed(const ProtocolRecord& rec) {
    return rec.ProtocolError != 0 || ProtocolStatusError(rec.ProtocolStatus) != 0;
}

// ---- sending ----

// The bytes a character goes out as: none, itself, or CR LF.
int Translate(const AsciiPart& a, uint8_t c, uint8_t out[2]) {
    if (c == kLF) {
        if (a.LFTranslation == aetStrip) return 0;
        if (a.LFTranslation == aetAddCRBefore) {
            out[0] = kCR;
            out[1] = kLF;
            return 2;
        }
    } else if (c == kCR) {
        if (a.CRTranslation == aetStrip) return 0;
        if (a.CRTranslation == aetAddLFAfter) {
            out[0] = kCR;
            out[1] = kLF;
            return 2;
        }
    }
    // Any other character, and a CR or LF whose setting neither strips nor extends it, goes out as
    // it is.
    out[0] = c;
    return 1;
}

// Characters translated but not yet handed to the line.
struct Pending {
    // Room for the worst case, a full 1024-byte block in which each byte becomes a CR LF pair.
    uint8_t bytes[2 * kAsciiBufferSize];
    uint32_t count = 0;
};

bool Flush(ProtocolRecord& rec, Pending& pending) {
    if (pending.count == 0) return true;
    int rc = ProtocolLine(rec).PutBlock(pending.bytes, pending.count);
    // Emptied before the result is tested, so bytes of a failed write are not offered again.
    pending.count = 0;
    if (rc < 0) {
        ReportError(rec, rc);
        return false;
    }
    return true;
}

// A delay after a character: on the spot while the call's sum stays under
// MaxBurstDelay, else by the timer (false).
bool Pace(ProtocolRecord& rec, Pending& pending, int32_t& sum, int32_t ms, int32_t ticks) {
    AsciiPart& a = As(rec);
    // True even when the write failed, since false is kept for a timer wait; the caller finds the
    // failure in ProtocolError.
    if (!Flush(rec, pending)) return true;
    // With the default limit of 250 and a delay of 100 ms, two waits run on the spot (sum 200) and
    // the third, reaching 300, goes to the timer.
    if (sum + ms >= a.MaxBurstDelay) {
        ProtocolArmTimeout(rec, ticks);
        // Set here rather than through Next, because TaSendBlock merely returns when it is told
        // false.
        a.AState = taSendDelay;
        return false;
    }
    a.SpotWait(ms);
    sum += ms;
    return true;
}

// ---- transmitter ----

StepResult TaInitial(ProtocolRecord& rec) {
    rec.LogFile(rec, lfTransmitStart);
    rec.PrepareReading(rec);
    if (rec.ProtocolError != 0) return Next(rec, taFinished);
    ProtocolArmTimeout(rec, rec.TransmitTimeout);
    ProtocolStartTiming(rec);
    return Next(rec, taGetBlock);
}

StepResult TaGetBlock(ProtocolRecord& rec) {
    rec.BlockBytes = rec.BlockLen;
    // BlockBytes goes in as the size wanted and comes back as the size read.
    rec.LastBlock = rec.ReadProtocolBlock(rec, rec.BlockBuffer.data(), rec.BlockBytes);
    if (rec.ProtocolError != 0 || rec.BlockBytes <= 0) return Next(rec, taFinished);
    As(rec).BlockIndex = 0;
    // Translation may double a block.
    const uint32_t needed = static_cast<uint32_t>(2 * rec.BlockBytes + 1);
    // A full 60-byte block asks for 121 free bytes, so AsciiSendBlock need not check for room
    // itself.
    if (ProtocolLine(rec).OutBuffFree() >= needed) return Next(rec, taSendBlock);
    ProtocolAwaitRoom(rec, needed);
    return Next(rec, taWaitFrSpc);
}

StepResult TaWaitFreeSpace(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.OutFreeTrigger)) return Next(rec, taSendBlock);
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, taFinished);
    }
    return StepResult::Return;
}

StepResult TaSendBlock(ProtocolRecord& rec) {
    if (!AsciiSendBlock(rec)) return StepResult::Return;  // a delay by the timer: state 4
    if (rec.ProtocolError != 0) return Next(rec, taFinished);
    ++rec.BlockNum;
    rec.FilePos += rec.BlockLen;
    if (rec.Timing) rec.ElapsedTicks = ElapsedTicks(rec.Timer);
    rec.ForceStatus = true;
    if (!rec.LastBlock) return Next(rec, taGetBlock);
    // The last bytes are queued but may not have left yet, so the machine waits for the line
    // before it reports the end of the file.
    ProtocolAwaitDrain(rec, rec.TransmitTimeout);
    return Next(rec, taFinDrain);
}

StepResult TaSendDelay(ProtocolRecord& rec, uintptr_t trigger) {
    // No new block is read: BlockIndex still points behind the last character handled, and sending
    // resumes there.
    return Fired(trigger, rec.TimeoutTrigger) ? Next(rec, taSendBlock) : StepResult::Return;
}

StepResult TaFinishDrain(ProtocolRecord& rec, uintptr_t trigger) {
    if (Fired(trigger, rec.OutUsedTrigger)) {
        rec.ProtocolStatus = psEndFile;
        return Next(rec, taFinished);
    }
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, taFinished);
    }
    return StepResult::Return;
}

StepResult TaFinished(ProtocolRecord& rec) {
    // Taken before FinishReading, so the logged outcome is that of the transfer and not of closing
    // the file.
    bool failed = Failed(rec);
    if (failed) ProtocolDropInput(rec);
    rec.FinishReading(rec);
    rec.LogFile(rec, failed ? lfTransmitFail : lfTransmitOk);
    return EndMachine(rec);
}

// ---- receiver ----

StepResult RaInitial(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    if (rec.PathName.empty()) {
        // Ends at once, past raFinished, as no file has been prepared and no start logged.
        ReportError(rec, ecNoFilename);
        return EndMachine(rec);
    }
    rec.LogFile(rec, lfReceiveStart);
    if (!rec.AcceptFile(rec)) {
        ProtocolLine(rec).FlushOutBuffer();
        rec.ProtocolStatus = psFileRejected;
        // raFinished calls FinishWriting even though PrepareWriting has not run, so that hook must
        // cope with a file that was never prepared.
        return Next(rec, raFinished);
    }
    rec.PrepareWriting(rec);
    if (rec.ProtocolError != 0 || rec.ProtocolStatus == psCantWriteFile) {
        ProtocolLine(rec).FlushOutBuffer();
        return Next(rec, raFinished);
    }
    rec.FilePos = 0;
    rec.BlockNum = 1;
    rec.BlockPos = 0;
    rec.ForceStatus = true;
    // Armed before the first byte, so a sender that stays silent from the start also ends the
    // reception.
    ProtocolArmTimeout(rec, rec.ReceiveTimeout);
    a.FirstChar = true;
    return Next(rec, raCollBlock);
}

StepResult RaCollectBlock(ProtocolRecord& rec, uintptr_t trigger) {
    AsciiPart& a = As(rec);
    if (Fired(trigger, rec.TimeoutTrigger)) {
        // Set though no Ctrl-Z came, so that RaProcessBlock writes the partial block, if any, and
        // then finishes instead of collecting again.
        a.CtrlZSeen = true;  // the quiet end of the text
        return Next(rec, raProcBlock);
    }
    if (!DataWaiting(rec, trigger)) return StepResult::Return;
    AsciiCollect(rec);
    // The quiet period counts from the last byte.
    ProtocolArmTimeout(rec, rec.ReceiveTimeout);
    if (a.CtrlZSeen || rec.BlockPos >= rec.BlockLen) return Next(rec, raProcBlock);
    return StepResult::Return;
}

StepResult RaProcessBlock(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    int32_t count = rec.BlockPos;
    // The text ends behind the first Ctrl-Z, wherever it lies.
    auto end = rec.BlockBuffer.begin() + count;
    // For "AB" and a Ctrl-Z the count is 3. An empty buffer finds nothing and leaves the count at
    // 0.
    auto ctrlZ = std::find(rec.BlockBuffer.begin(), end, kCtrlZ);
    if (ctrlZ != end) {
        count = static_cast<int32_t>(ctrlZ - rec.BlockBuffer.begin()) + 1;
        a.CtrlZSeen = true;
    }
    rec.BytesTransferred += count;
    if (rec.Timing) rec.ElapsedTicks = ElapsedTicks(rec.Timer);
    // True from the write hook means stop; FilePos then keeps its value from before this block.
    if (rec.WriteProtocolBlock(rec, rec.BlockBuffer.data(), count)) return Next(rec, raFinished);
    rec.FilePos += count;
    // Armed afresh so that time spent writing does not count as silence from the sender.
    ProtocolArmTimeout(rec, rec.ReceiveTimeout);
    rec.ForceStatus = true;
    rec.BlockPos = 0;
    return a.CtrlZSeen ? Next(rec, raFinished) : Next(rec, raCollBlock);
}

StepResult RaFinished(ProtocolRecord& rec) {
    rec.FinishWriting(rec);
    // Evaluated after FinishWriting, so an error raised while finishing the file is logged as a
    // failed reception.
    rec.LogFile(rec, Failed(rec) ? lfReceiveFail : lfReceiveOk);
    return EndMachine(rec);
}

StepResult Step(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    AsciiPart& a = As(rec);
    // The logged value is 0xE5 plus the state, so reordering AsciiState changes the log:
    // raInitial, state 8, shows as 0xED.
    if (ProtocolLine(rec).LogOn()) ProtocolLine(rec).AddDispatchEntry(kDispatchLogType, 0xE5 + a.AState, 0, nullptr, 0);
    switch (a.AState) {
    case taInitial: return TaInitial(rec);
    case taGetBlock: return TaGetBlock(rec);
    case taWaitFrSpc: return TaWaitFreeSpace(rec, trigger);
    case taSendBlock: return TaSendBlock(rec);
    case taSendDelay: return TaSendDelay(rec, trigger);
    case taFinDrain: return TaFinishDrain(rec, trigger);
    case taFinished: return TaFinished(rec);
    case raInitial: return RaInitial(rec);
    case raCollBlock: return RaCollectBlock(rec, trigger);
    case raProcBlock: return RaProcessBlock(rec);
    case raFinished: return RaFinished(rec);
    default: return StepResult::Return;
    }
}

// States that act without input run at once; the collecting state runs
// while a character waits.
StepResult After(uint8_t state) {
    switch (state) {
    case taGetBlock:
    case taSendBlock:
    case taFinished:
    case raProcBlock:
    case raFinished: return StepResult::Loop;
    case raCollBlock: return StepResult::LoopWhileChar;
    // The remaining states go back to the caller; the waiting ones move on only when their trigger
    // fires.
    default: return StepResult::Return;
    }
}

uint8_t* StateOf(ProtocolRecord& rec) {
    AsciiPart* a = AsciiPartOf(rec);
    // Null when the record holds no ASCII part, so the frame can tell that there is no state to
    // run.
    return a != nullptr ? &a->AState : nullptr;
}

// What is still queued for the line is dropped; ASCII has no cancel sequence.
bool Stop(ProtocolRecord& rec, bool) {
    ProtocolLine(rec).FlushOutBuffer();
    return false;
}

// Both directions share every callback and differ only in their done and finishing states.
const EngineFrame kTransmitFrame{StateOf, taDone, taFinished, Stop, Step, After};
const EngineFrame kReceiveFrame{StateOf, raDone, raFinished, Stop, Step, After};

int CheckType(ProtocolRecord& rec) {
    // Both tests are needed: AsciiDone removes the part but leaves ProtocolType as it was.
    return rec.ProtocolType == ptAscii && AsciiPartOf(rec) != nullptr ? ecOK : ecBadProtocolFunction;
}

}  // namespace

bool AsciiSendBlock(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    Pending pending;
    // Starts at zero on each call, so the burst limit applies afresh after every timer wait.
    int32_t sum = 0;
    while (a.BlockIndex < rec.BlockBytes) {
        // The index moves on before any delay, so a call resumed after the timer does not send
        // this character twice.
        const uint8_t c = rec.BlockBuffer[a.BlockIndex++];
        if (c == kCtrlZ) continue;  // never sent; the rest of the block goes on
        int n = Translate(a, c, pending.bytes + pending.count);
        pending.count += static_cast<uint32_t>(n);
        rec.BytesTransferred += n;
        // Held at zero because added CRs or LFs can make the output longer than the expected
        // count.
        rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - n);
        // Compares the character as read, so the line delay applies even if translation strips it.
        // If both waits fit on the spot, a line delay of 50 and a character delay of 10 give 60
        // ms.
        if (c == a.EOLChar && a.LineDelayMs > 0 && !Pace(rec, pending, sum, a.LineDelayMs, a.LineDelayTicks)) {
            return false;
        }
        if (a.CharDelayMs > 0 && !Pace(rec, pending, sum, a.CharDelayMs, a.CharDelayTicks)) return false;
        if (rec.ProtocolError != 0) return true;
    }
    // Without delays the whole block goes out here in one write; with a character delay Pace has
    // already sent it piece by piece.
    Flush(rec, pending);
    return true;
}

void AsciiCollect(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    // With the option set, a Ctrl-Z is dropped and collecting goes on; without it, the Ctrl-Z is
    // stored and ends the text.
    const bool keepCtrlZ = (rec.Options & apAsciiSuppressCtrlZ) == 0;
    // A pair may pass BlockLen by one: at position 59 of 60, a CR stored as CR LF leaves BlockPos
    // at 61. The buffer must therefore be larger than BlockLen.
    while (rec.BlockPos < rec.BlockLen && !a.CtrlZSeen) {
        int got = ProtocolReadByte(rec);
        if (got < 0) break;
        if (a.FirstChar) {
            // Timing runs from the first byte, so the wait for the sender to begin is left out.
            ProtocolStartTiming(rec);
            a.FirstChar = false;
        }
        const auto c = static_cast<uint8_t>(got);
        uint8_t* at = rec.BlockBuffer.data() + rec.BlockPos;
        if (c == kLF && a.LFTranslation == aetAddCRBefore) {
            at[0] = kCR;
            at[1] = kLF;
            rec.BlockPos += 2;
        } else if (c == kCR && a.CRTranslation == aetAddLFAfter) {
            at[0] = kCR;
            at[1] = kLF;
            rec.BlockPos += 2;
        } else if ((c == kLF && a.LFTranslation == aetStrip) || (c == kCR && a.CRTranslation == aetStrip)) {
            // dropped
        } else if (c == kCtrlZ) {
            if (keepCtrlZ) {
                at[0] = c;
                ++rec.BlockPos;
                a.CtrlZSeen = true;
            }
        } else {
            at[0] = c;
            ++rec.BlockPos;
        }
    }
}

// ---- set-up ----

AsciiPart* AsciiPartOf(ProtocolRecord& rec) { return dynamic_cast<AsciiPart*>(rec.Part.get()); }

int AsciiInit(ProtocolRecord& rec) {
    auto part = std::make_unique<AsciiPart>();
    part->SpotWait = WaitOnClock;
    // Replaces whatever part the record held, so earlier delays and translations return to their
    // defaults.
    rec.Part = std::move(part);
    rec.ProtocolType = ptAscii;
    rec.BlockLen = kAsciiBlockLen;
    rec.BlockCheckMethod = bcmNone;
    rec.ReceiveTimeout = kDefaultEofTicks;
    rec.BlockBuffer.assign(kAsciiBufferSize, 0);
    ProtocolResetHooks(rec);
    return ecOK;
}

void AsciiDone(ProtocolRecord& rec) {
    // Leaves another engine's part and buffer alone.
    if (AsciiPartOf(rec) == nullptr) return;
    rec.Part.reset();
    rec.BlockBuffer.clear();
    rec.BlockBuffer.shrink_to_fit();
}

int AsciiSetDelays(ProtocolRecord& rec, int32_t charMs, int32_t lineMs) {
    if (int rc = CheckType(rec); rc != ecOK) return rc;
    AsciiPart& a = As(rec);
    a.CharDelayMs = std::max(charMs, 0);
    a.LineDelayMs = std::max(lineMs, 0);
    // Milliseconds serve the wait on the spot and ticks the timer, so both forms must be set
    // together.
    a.CharDelayTicks = MsToTicks(a.CharDelayMs);
    a.LineDelayTicks = MsToTicks(a.LineDelayMs);
    return ecOK;
}

int AsciiSetEOLChar(ProtocolRecord& rec, uint8_t c) {
    if (int rc = CheckType(rec); rc != ecOK) return rc;
    As(rec).EOLChar = c;
    return ecOK;
}

int AsciiSetTranslation(ProtocolRecord& rec, uint8_t cr, uint8_t lf) {
    if (int rc = CheckType(rec); rc != ecOK) return rc;
    // Values are stored unchecked. One that does not suit its character, such as aetAddCRBefore
    // for CR, leaves that character unchanged.
    As(rec).CRTranslation = cr;
    As(rec).LFTranslation = lf;
    return ecOK;
}

int AsciiSetEOFTimeout(ProtocolRecord& rec, int32_t ticks) {
    if (int rc = CheckType(rec); rc != ecOK) return rc;
    // The same limit covers the wait for the first byte and each later gap.
    rec.ReceiveTimeout = ticks;
    return ecOK;
}

void AsciiPrepareTransmit(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    rec.FindFirst = true;
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    if (!rec.NextFile(rec)) {
        // An error already set by NextFile is kept; only a plain lack of files is reported as
        // ecNoMatchingFiles.
        if (rec.ProtocolError == 0) ReportError(rec, ecNoMatchingFiles);
        a.AState = taDone;
        ProtocolShowLastStatus(rec);
        return;
    }
    a.CtrlZSeen = false;
    rec.BlockNum = 0;
    rec.ForceStatus = true;
    a.AState = taInitial;
    rec.ProtocolError = 0;
    rec.LastBlock = false;
    if (rec.BlockBuffer.size() < static_cast<size_t>(kAsciiBufferSize)) rec.BlockBuffer.assign(kAsciiBufferSize, 0);
}

void AsciiPrepareReceive(ProtocolRecord& rec) {
    AsciiPart& a = As(rec);
    a.AState = raInitial;
    a.CtrlZSeen = false;
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    rec.ProtocolError = 0;
    rec.ForceStatus = false;
    // Keeps RaProcessBlock from working out elapsed time before the first byte has started the
    // timer.
    rec.Timing = false;
    if (rec.BlockBuffer.size() < static_cast<size_t>(kAsciiBufferSize)) rec.BlockBuffer.assign(kAsciiBufferSize, 0);
}

int AsciiTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    // Step chooses by AState alone, so AsciiPrepareTransmit must have set the start state first.
    return RunProtocolMachine(kTransmitFrame, msg, trigger, lParam);
}

int AsciiReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kReceiveFrame, msg, trigger, lParam);
}
