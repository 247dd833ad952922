/*
 * Moves bytes and line events between one device and the handlers registered with its dispatcher.
 * A pass reads input into a ring, checks status triggers and timers, scans new bytes for patterns,
 * and hands what it finds to Deliver, which calls procedures and then windows with lock_ released.
 * delivering_ keeps a second delivery from starting and lets a reader hold the passes off.
 * Handlers of a data delivery read from a common start, and the ring is freed afterwards. InitPort
 * or InitSocket comes before any traffic; DonePort during a delivery puts the release off.
 */
#include "ports/core/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "ports/core/error_codes.h"

namespace {

// ---- the global dispatcher list ----

struct DispatcherList {
    // Recursive, so a caller holding DispatcherListLock can still call DispatcherAt or
    // FindDispatcher. FindDispatcher takes this lock first and a dispatcher's lock_ second; taking
    // them the other way round could deadlock.
    std::recursive_mutex lock;
    std::vector<TZidiBaseDispatcher*> slots;
    // The last hit of FindDispatcher, tried before the slots. Unregister clears it, or the next
    // search would read a destroyed object.
    TZidiBaseDispatcher* lastFound = nullptr;
};

// Never destroyed, so dispatchers that outlive static destruction still find it.
DispatcherList& List() {
    static DispatcherList* list = new DispatcherList;
    return *list;
}

// The index returned becomes the dispatcher's handle_ and part of the lParam of its messages, so a
// slot never moves: a freed one is reused, otherwise a new one goes at the end.
uint32_t Register(TZidiBaseDispatcher* dispatcher) {
    auto& list = List();
    std::lock_guard guard(list.lock);
    auto empty = std::find(list.slots.begin(), list.slots.end(), nullptr);
    if (empty != list.slots.end()) {
        *empty = dispatcher;
        return static_cast<uint32_t>(empty - list.slots.begin());
    }
    list.slots.push_back(dispatcher);
    return static_cast<uint32_t>(list.slots.size() - 1);
}

void Unregister(TZidiBaseDispatcher* dispatcher) {
    auto& list = List();
    std::lock_guard guard(list.lock);
    // Only empties the slot, since erasing it would shift the indexes of later dispatchers. Empty
    // slots at the end are dropped: {A, null, C} without C shrinks to {A}.
    std::replace(list.slots.begin(), list.slots.end(), dispatcher,
                 static_cast<TZidiBaseDispatcher*>(nullptr));
    while (!list.slots.empty() && list.slots.back() == nullptr) list.slots.pop_back();
    if (list.lastFound == dispatcher) list.lastFound = nullptr;
}

uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

uint32_t RingAdd(uint32_t pos, uint32_t n) { return (pos + n) % kInputRingSize; }

constexpr uint32_t kParityKeep = 5;
constexpr uint32_t kStopBitsKeep = 3;
constexpr uint32_t kDataBitsKeep = 9;
constexpr uint32_t kOldBaudIndex115200 = 0xFEFF;

} // namespace

std::recursive_mutex& DispatcherListLock() { return List().lock; }

// The list lock is released on return. A caller that goes on using the pointer should hold
// DispatcherListLock around both, because the destructor then waits in Unregister.
TZidiBaseDispatcher* DispatcherAt(uint32_t index) {
    auto& list = List();
    std::lock_guard guard(list.lock);
    return index < list.slots.size() ? list.slots[index] : nullptr;
}

// Matches the handle and the exact dynamic type: a dispatcher of a class derived from cls is
// passed over, even with the right handle.
TZidiBaseDispatcher* FindDispatcher(int64_t comHandle, const std::type_info& cls) {
    auto& list = List();
    std::lock_guard guard(list.lock);
    auto matches = [&](TZidiBaseDispatcher* d) {
        return d != nullptr && d->ComHandle() == comHandle && typeid(*d) == cls;
    };
    if (matches(list.lastFound)) return list.lastFound;
    for (auto* d : list.slots) {
        if (matches(d)) {
            list.lastFound = d;
            return d;
        }
    }
    return nullptr;
}

// ---- creation and destruction ----

TZidiBaseDispatcher::TZidiBaseDispatcher(TZidiCustomComPort* owner, std::shared_ptr<DeviceLayer> device)
    : owner_(owner), device_(std::move(device)) {
    device_->Attach(this);
    handle_ = Register(this);
}

TZidiBaseDispatcher::~TZidiBaseDispatcher() {
    // Leaves the list first, so no search finds a dispatcher that is being taken apart.
    Unregister(this);
    if (std::unique_lock guard(lock_); opened_) {
        // ReleasePort stops threads that may be waiting for this lock; holding it here could leave
        // both sides waiting.
        guard.unlock();
        ReleasePort();
    }
}

int64_t TZidiBaseDispatcher::ComHandle() const {
    std::lock_guard guard(lock_);
    return comHandle_;
}

bool TZidiBaseDispatcher::Started() const {
    std::lock_guard guard(lock_);
    return started_;
}

bool TZidiBaseDispatcher::Delivering() const {
    std::lock_guard guard(lock_);
    return delivering_;
}

bool TZidiBaseDispatcher::ClosePending() const {
    std::lock_guard guard(lock_);
    return closePending_;
}

uint32_t TZidiBaseDispatcher::AvailLevel() const {
    std::lock_guard guard(lock_);
    return availLevel_;
}

uint32_t TZidiBaseDispatcher::DispatchOptions() const {
    std::lock_guard guard(lock_);
    return dispatchOptions_;
}

int64_t TZidiBaseDispatcher::OpenTime() const {
    std::lock_guard guard(lock_);
    return openTime_;
}

// ---- opening and closing ----

void TZidiBaseDispatcher::ResetBuffers() {
    inputRing_.assign(kInputRingSize, 0);
    readPos_ = writePos_ = scanPos_ = unscanned_ = 0;
    ringFull_ = false;
    peekOffset_ = maxTaken_ = 0;
    inDataDelivery_ = delivering_ = false;
    handlerRemovalPending_ = closePending_ = outputSent_ = false;
    statusFiredThisPass_ = false;
    totalWritten_ = 0;
    // A count that no total reaches, so the first bytes differ from it and can raise an avail
    // message.
    lastAvailPos_ = UINT64_MAX;
    lineErrors_ = 0;
}

void TZidiBaseDispatcher::FreeBuffers() {
    inputRing_.clear();
    inputRing_.shrink_to_fit();
    readPos_ = writePos_ = scanPos_ = unscanned_ = 0;
    ringFull_ = false;
}

int TZidiBaseDispatcher::InitPort(const std::string& deviceName, uint32_t baud, uint32_t parity,
                                  uint32_t dataBits, uint32_t stopBits, uint32_t inSize, uint32_t outSize) {
    // Recursive, and held to the end, so the device's threads started below cannot run a check on
    // a half-opened port.
    std::lock_guard guard(lock_);
    traceOn_ = logOn_ = false;
    int64_t opened = device_->OpenCom(deviceName, inSize, outSize);
    if (opened < 0) {
        device_->CloseCom();
        return static_cast<int>(opened);
    }
    comHandle_ = opened;
    // Steps after OpenCom that fail go through here, which closes the device and makes the
    // dispatcher look unopened again.
    auto fail = [&](int code) {
        device_->CloseCom();
        FreeBuffers();
        opened_ = false;
        comHandle_ = -1;
        return code;
    };
    if (int rc = device_->SetupCom(inSize, outSize); rc != 0) return fail(rc);
    inSize_ = inSize;
    outSize_ = outSize;
    ResetBuffers();
    device_->GetComState(lineState_);
    // ChangeLine below puts both lines where these flags say, so a port opens with DTR and RTS
    // raised unless automatic flow control drives them.
    dtrState_ = rtsState_ = true;
    availLevel_ = 0;
    timerTriggers_.clear();
    dataTriggers_.clear();
    statusTriggers_.clear();
    // From a zero status, lines already on would count as changes. GetModemStatus(0xF0) reads them
    // and drops the deltas: with CTS on, 0x00 becomes 0x11 and then 0x10.
    modemStatus_ = 0;
    GetModemStatus(0xF0);
    // The base for the request: a baud argument of 0 gives 115200 here, not the rate the device
    // was left at.
    lineState_.Baud = 115200;
    opened_ = true;
    // Applied even when it matches what was read: the device may run at another rate.
    if (int rc = ChangeLine(baud, parity, stopBits, dataBits, true); rc < 0) return fail(rc);
    RefreshDeviceStatus();
    openTime_ = platform::NowMs();
    if (int rc = StartDispatcher(); rc < 0) return fail(rc);
    return ecOK;
}

int TZidiBaseDispatcher::InitSocket(uint32_t inSize, uint32_t outSize) {
    std::lock_guard guard(lock_);
    traceOn_ = logOn_ = false;
    int64_t opened = device_->OpenCom("", inSize, outSize);
    if (opened < 0) return static_cast<int>(opened);
    comHandle_ = opened;
    if (int rc = device_->SetupCom(inSize, outSize); rc != 0) {
        device_->CloseCom();
        comHandle_ = -1;
        return rc;
    }
    inSize_ = inSize;
    outSize_ = outSize;
    ResetBuffers();
    opened_ = true;
    openTime_ = platform::NowMs();
    return StartDispatcher();
}

void TZidiBaseDispatcher::DonePort() {
    FlushOutBuffer();
    {
        std::lock_guard guard(lock_);
        device_->CloseCom();
        // Releasing now could make the delivering thread wait for itself, as ReleasePort stops the
        // device's threads. Until the release, closePending_ stops the checks and keeps the
        // remaining handlers from being called.
        if (delivering_) {
            // The thread that delivers releases the port once the delivery returns.
            closePending_ = true;
            return;
        }
    }
    ReleasePort();
}

void TZidiBaseDispatcher::ReleasePort() {
    // The device's threads take the lock, so they are stopped without it.
    device_->ReleasePort();
    std::lock_guard guard(lock_);
    FreeBuffers();
    opened_ = false;
    started_ = false;
}

int TZidiBaseDispatcher::StartDispatcher() {
    int rc = device_->StartDispatcher();
    if (rc == 0) {
        std::lock_guard guard(lock_);
        started_ = true;
    }
    return rc;
}

int TZidiBaseDispatcher::StopDispatcher() {
    int rc = device_->StopDispatcher();
    std::lock_guard guard(lock_);
    started_ = false;
    return rc;
}

// ---- line control ----

int TZidiBaseDispatcher::ApplyLineState(const LineState& state) {
    int rc = device_->SetComState(state);
    // A refused block leaves lineState_ alone, so the next change starts from the settings held
    // before. Callers hold lock_.
    if (rc == 0) lineState_ = state;
    return rc;
}

void TZidiBaseDispatcher::WaitForOutputDrain(const LineState& current) {
    // Gives up after 5000 polls of 2 ms, about ten seconds, so output held back by flow control
    // cannot block a line change for good.
    for (int polls = 0; polls < 5000 && OutBuffUsed() > 0; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let the characters already in the line's shift register go out:
    // 18 character times, in tenths of a microsecond.
    uint32_t bits = 1 + current.ByteSize + (current.Parity != kParityNone ? 1 : 0) +
                    (current.StopBits == kOneStopBit ? 1 : 2);
    // At 9600 baud, 8 data bits, no parity and 1 stop bit: 10 bits, 1041 * 10 * 18 = 187380
    // tenths, rounded up to 19 ms. The max keeps a rate of 0 from dividing by zero.
    uint64_t tenthsUs = 10000000ull / std::max<uint32_t>(current.Baud, 1) * bits * 18;
    if (tenthsUs < 9999) tenthsUs *= 2;
    uint64_t ms = tenthsUs / 10000 + (tenthsUs % 10000 != 0 ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int TZidiBaseDispatcher::SetLine(uint32_t baud, uint32_t parity, uint32_t stopBits, uint32_t dataBits) {
    return ChangeLine(baud, parity, stopBits, dataBits, false);
}

// Builds the wanted settings from the current ones, waits until output sent under the old settings
// is out, then applies them and sets DTR and RTS again. force skips both the early return for
// equal settings and the wait.
int TZidiBaseDispatcher::ChangeLine(uint32_t baud, uint32_t parity, uint32_t stopBits, uint32_t dataBits,
                                    bool force) {
    std::unique_lock guard(lock_);
    LineState wanted = lineState_;
    if (baud != 0) wanted.Baud = baud == kOldBaudIndex115200 ? 115200 : baud;
    if (parity != kParityKeep) wanted.Parity = static_cast<uint8_t>(parity);
    if (dataBits != kDataBitsKeep) wanted.ByteSize = static_cast<uint8_t>(dataBits);
    if (stopBits != kStopBitsKeep) wanted.StopBits = stopBits <= 1 ? kOneStopBit : kTwoStopBits;
    // Five data bits get 1.5 stop bits whatever was asked. Leaving them with the stop bits kept
    // carries 1.5 into the copy, and the next branch turns it into 2: 5 bits and 1.5 become 8 bits
    // and 2.
    if (wanted.ByteSize == 5) {
        wanted.StopBits = kOne5StopBits;
    } else if (wanted.StopBits == kOne5StopBits) {
        wanted.StopBits = kTwoStopBits;  // 1.5 exists only with 5 data bits
    }
    if (wanted == lineState_ && !force) return ecOK;

    LineState current = lineState_;
    guard.unlock();
    if (!force) WaitForOutputDrain(current);  // at open nothing is on its way out
    guard.lock();
    int rc = ApplyLineState(wanted);
    // The applied block carries its own DTR and RTS modes, which SetDTR and SetRTS do not update.
    // Without setting the lines again, a DTR the caller had lowered could come back up. Under
    // RS-485 RTS is left to the toggling.
    bool dtr = dtrState_, rts = rtsState_, rs485 = rs485Mode_;
    guard.unlock();
    SetDTR(dtr);
    if (!rs485) SetRTS(rts);
    return rc;
}

void TZidiBaseDispatcher::GetLine(uint32_t& baud, uint32_t& parity, uint32_t& dataBits, uint32_t& stopBits) {
    std::lock_guard guard(lock_);
    baud = lineState_.Baud;
    parity = lineState_.Parity;
    dataBits = lineState_.ByteSize;
    stopBits = lineState_.StopBits == kOneStopBit ? 1 : 2;
}

LineState TZidiBaseDispatcher::CurrentLineState() const {
    std::lock_guard guard(lock_);
    return lineState_;
}

// Returns 1 and does nothing while HWFlowOptions has handed DTR to automatic flow control.
// dtrState_ changes only after the device agreed, since ChangeLine and HWFlowOptions restore the
// line from it.
int TZidiBaseDispatcher::SetDTR(bool on) {
    {
        std::lock_guard guard(lock_);
        if (dtrAutoFlow_) return 1;
    }
    if (device_->EscapeComFunction(on ? kEscSetDTR : kEscClrDTR) != 0) return ecBadArgument;
    std::lock_guard guard(lock_);
    dtrState_ = on;
    return ecOK;
}

int TZidiBaseDispatcher::SetRTS(bool on) {
    {
        std::lock_guard guard(lock_);
        if (rtsAutoFlow_) return 1;
    }
    if (device_->EscapeComFunction(on ? kEscSetRTS : kEscClrRTS) != 0) return ecBadArgument;
    std::lock_guard guard(lock_);
    rtsState_ = on;
    return ecOK;
}

// Finds changes by comparing line levels with the last ones seen, so a line that dropped and rose
// between two calls leaves no delta. From 0x10, levels of 0x20 change CTS and DSR: deltas 0x03,
// new status 0x23. Deltas collect until a reader clears them. RI has none of its own; only the end
// of a ring is noted.
void TZidiBaseDispatcher::RefreshModemStatus() {
    std::lock_guard guard(lock_);
    uint8_t lines = device_->GetModemLines();
    uint8_t current = lines & 0xF0;
    uint8_t changed = current ^ (modemStatus_ & 0xF0);
    uint8_t deltas = modemStatus_ & 0x0F;
    if (changed & kMsCTS) deltas |= kMsDeltaCTS;
    if (changed & kMsDSR) deltas |= kMsDeltaDSR;
    if (changed & kMsDCD) deltas |= kMsDeltaDCD;
    if (lines & kMsTrailingRing) deltas |= kMsTrailingRing;
    modemStatus_ = current | deltas;
}

uint8_t TZidiBaseDispatcher::GetModemStatus(uint8_t keepMask) {
    std::lock_guard guard(lock_);
    RefreshModemStatus();
    uint8_t status = modemStatus_;
    // keepMask names the deltas to leave for a later reader; the line levels in the high nibble
    // stay in any case.
    modemStatus_ &= keepMask | 0xF0;
    return status;
}

namespace {
// Reports the line's level, not whether it changed, and clears the delta as read. CheckRing passes
// kMsTrailingRing as both, so one ring is reported once.
bool TakeBit(uint8_t& status, uint8_t line, uint8_t delta) {
    bool on = (status & line) != 0;
    status &= ~delta;
    return on;
}
} // namespace

bool TZidiBaseDispatcher::CheckCTS() {
    std::lock_guard guard(lock_);
    RefreshModemStatus();
    return TakeBit(modemStatus_, kMsCTS, kMsDeltaCTS);
}

bool TZidiBaseDispatcher::CheckDSR() {
    std::lock_guard guard(lock_);
    RefreshModemStatus();
    return TakeBit(modemStatus_, kMsDSR, kMsDeltaDSR);
}

bool TZidiBaseDispatcher::CheckDCD() {
    std::lock_guard guard(lock_);
    RefreshModemStatus();
    return TakeBit(modemStatus_, kMsDCD, kMsDeltaDCD);
}

bool TZidiBaseDispatcher::LineGone() { return device_->LineGone(); }

bool TZidiBaseDispatcher::CheckRing() {
    std::lock_guard guard(lock_);
    RefreshModemStatus();
    return TakeBit(modemStatus_, kMsTrailingRing, kMsTrailingRing);
}

void TZidiBaseDispatcher::RefreshDeviceStatus(uint32_t counts) {
    // The device clears its error bits as it reports them, so they are collected here until
    // GetLineError or CheckLineBreak takes them. counts names the queue counts the caller needs;
    // the other may be out of date. Callers hold lock_.
    lineErrors_ |= device_->GetComErrorFor(deviceStatus_, counts);
}

void TZidiBaseDispatcher::RefreshLineErrors() {
    std::lock_guard guard(lock_);
    RefreshDeviceStatus();
}

int TZidiBaseDispatcher::GetLineError() {
    std::lock_guard guard(lock_);
    RefreshDeviceStatus();
    static constexpr std::pair<uint32_t, int> kPriority[] = {
        {kLineErrRxOverrun, 1}, {kLineErrOverrun, 2}, {kLineErrParity, 3},
        {kLineErrFraming, 4},   {kLineErrBreak, 9}};
    // The first bit in this order wins and the other errors are dropped with it, break excepted.
    // Parity with break (4 | 16) returns 3 and leaves 16, so with no new errors the next call
    // returns 9, and goes on doing so until CheckLineBreak.
    for (auto [bit, code] : kPriority) {
        if (lineErrors_ & bit) {
            lineErrors_ &= kLineErrBreak;  // break stays until CheckLineBreak
            return code;
        }
    }
    return 0;
}

bool TZidiBaseDispatcher::CheckLineBreak() {
    std::lock_guard guard(lock_);
    RefreshDeviceStatus();
    bool arrived = (lineErrors_ & kLineErrBreak) != 0;
    lineErrors_ &= ~kLineErrBreak;
    return arrived;
}

void TZidiBaseDispatcher::SendBreak(int64_t ticks, bool yield) {
    device_->EscapeComFunction(kEscSetBreak);
    DelayTicks(ticks, yield);
    device_->EscapeComFunction(kEscClrBreak);
}

// bufferFull and bufferResume are amounts of input, while the control block wants the free room
// for XOFF: with inSize_ 4096 and bufferFull 3072, XoffLim is 1024. The check keeps that
// subtraction from wrapping. Options 1 and 2 hand over DTR and RTS, 4 and 8 make sending wait for
// DSR and CTS.
int TZidiBaseDispatcher::HWFlowOptions(uint32_t bufferFull, uint32_t bufferResume, uint32_t options) {
    std::lock_guard guard(lock_);
    if (bufferFull < bufferResume || bufferFull > inSize_) return ecBadArgument;
    LineState state = lineState_;
    dtrAutoFlow_ = (options & 1) != 0;
    rtsAutoFlow_ = (options & 2) != 0;
    state.DtrControl = dtrAutoFlow_ ? kLineControlHandshake
                                    : (dtrState_ ? kLineControlEnable : kLineControlDisable);
    if (rtsAutoFlow_) {
        state.RtsControl = kLineControlHandshake;
    } else if (rs485Mode_) {
        state.RtsControl = kLineControlToggle;
    } else {
        state.RtsControl = rtsState_ ? kLineControlEnable : kLineControlDisable;
    }
    state.OutxDsrFlow = (options & 4) != 0;
    state.OutxCtsFlow = (options & 8) != 0;
    state.XoffLim = static_cast<uint16_t>(std::min<uint32_t>(inSize_ - bufferFull, 0xFFFF));
    state.XonLim = static_cast<uint16_t>(std::min<uint32_t>(bufferResume, 0xFFFF));
    return ApplyLineState(state);
}

int TZidiBaseDispatcher::SWFlowEnable(uint32_t bufferFull, uint32_t bufferResume, uint32_t options) {
    std::lock_guard guard(lock_);
    if (bufferFull < bufferResume || bufferFull > inSize_) return ecBadArgument;
    LineState state = lineState_;
    state.InX = (options & 2) != 0;
    state.OutX = (options & 1) != 0;
    // The limits are shared with hardware flow control, so they are left alone unless the receive
    // side uses XON/XOFF.
    if (state.InX) {
        state.XoffLim = static_cast<uint16_t>(std::min<uint32_t>(inSize_ - bufferFull, 0xFFFF));
        state.XonLim = static_cast<uint16_t>(std::min<uint32_t>(bufferResume, 0xFFFF));
    }
    // Sets these characters on each call, so SWFlowChars has to be called after this, not before.
    state.XonChar = 17;
    state.XoffChar = 19;
    return ApplyLineState(state);
}

int TZidiBaseDispatcher::SWFlowDisable() {
    std::lock_guard guard(lock_);
    LineState state = lineState_;
    state.InX = state.OutX = false;
    return ApplyLineState(state);
}

int TZidiBaseDispatcher::SWFlowChars(uint8_t xOn, uint8_t xOff) {
    std::lock_guard guard(lock_);
    LineState state = lineState_;
    state.XonChar = xOn;
    state.XoffChar = xOff;
    return ApplyLineState(state);
}

// On this system no UART base address is read: RTS toggling is the driver's.
void TZidiBaseDispatcher::SetRS485Mode(bool on) {
    std::lock_guard guard(lock_);
    // Only the flag changes here. HWFlowOptions puts the toggle mode into the control block, and
    // ChangeLine stops touching RTS.
    rs485Mode_ = on;
}

bool TZidiBaseDispatcher::RS485Mode() const {
    std::lock_guard guard(lock_);
    return rs485Mode_;
}

// ---- character I/O ----

uint32_t TZidiBaseDispatcher::Unread() const {
    // Equal positions mean an empty ring or a full one; ringFull_ tells which. Otherwise adding
    // the size first keeps the difference from wrapping: read 10, write 4 gives size - 6.
    if (ringFull_) return kInputRingSize;
    return (writePos_ + kInputRingSize - readPos_) % kInputRingSize;
}

// Bytes the device must not overwrite: the unread ones and those not yet scanned.
uint32_t TZidiBaseDispatcher::RetainedCount() const { return std::max(Unread(), unscanned_); }

bool TZidiBaseDispatcher::RingHasRoom() const {
    std::lock_guard guard(lock_);
    return opened_ && !inputRing_.empty() && RetainedCount() < kInputRingSize;
}

uint64_t TZidiBaseDispatcher::BytesReceived() const {
    std::lock_guard guard(lock_);
    return totalWritten_;
}

bool TZidiBaseDispatcher::InputWaitsOnTheLine() {
    std::lock_guard guard(lock_);
    if (!opened_ || inputRing_.empty() || RetainedCount() >= kInputRingSize) return false;
    RefreshDeviceStatus(kCountInput);
    return deviceStatus_.InQueue > 0;
}

// Judges from the count the caller passes in, without asking the device. During a delivery it
// answers true at once, because handlers may still arm or remove triggers.
bool TZidiBaseDispatcher::OutputTriggerDue(uint32_t buffered) const {
    std::lock_guard guard(lock_);
    if (delivering_) return true;
    const uint32_t used = std::min(buffered, outSize_);
    return std::any_of(statusTriggers_.begin(), statusTriggers_.end(), [&](const StatusTriggerRec& t) {
        if (!t.Active) return false;
        switch (t.Kind) {
        case kStatusOutFree: return outSize_ - used >= t.Value;
        case kStatusOutUsed: return used <= t.Value;
        case kStatusOutSent: return true;
        default: return false;
        }
    });
}

// During a data delivery its handlers share one view of the input from the
// same start (PeekOffset). A reader that is not one of them (another thread, or
// the handler's own thread before the message reaches it) reads the ring as
// usual, so no byte is taken twice.
bool TZidiBaseDispatcher::ReadsThroughPeek() const {
    if (!inDataDelivery_) return false;
    if (procHandlerThread_ == std::this_thread::get_id()) return true;
    return deliveringWindow_ != 0 && platform::IsHandlingMessage(deliveringWindow_, deliveringMsg_);
}

uint32_t TZidiBaseDispatcher::InBuffUsed() {
    std::lock_guard guard(lock_);
    uint32_t unread = Unread();
    // A handler that has peeked 4 of 10 bytes sees 6 left, while a thread outside the delivery
    // still counts 10.
    return ReadsThroughPeek() ? unread - std::min(peekOffset_, unread) : unread;
}

bool TZidiBaseDispatcher::CharReady() { return InBuffUsed() > 0; }

uint32_t TZidiBaseDispatcher::InBuffFree() { return kInputRingSize - InBuffUsed(); }

// n counts from 1, the next unread byte. Nothing is taken, so calls can repeat; inside a data
// delivery the count starts after the bytes this handler has already read.
int TZidiBaseDispatcher::PeekChar(uint32_t n) {
    std::lock_guard guard(lock_);
    if (n == 0) return ecBadArgument;
    if (InBuffUsed() < n) return ecBufferIsEmpty;
    uint32_t offset = (ReadsThroughPeek() ? peekOffset_ : 0) + n - 1;
    return inputRing_[RingAdd(readPos_, offset)];
}

int TZidiBaseDispatcher::GetChar() {
    uint8_t c;
    return GetBlock(&c, 1) == ecOK ? c : ecBufferIsEmpty;
}

// All or nothing: with fewer than len bytes left, ecGetBlockFail comes back and none is taken.
int TZidiBaseDispatcher::GetBlock(uint8_t* data, uint32_t len) {
    if (len == 0) return ecOK;
    std::lock_guard guard(lock_);
    uint32_t unread = Unread();
    // Every handler of a data delivery reads the same bytes from the same start.
    const bool peek = ReadsThroughPeek();
    uint32_t offset = peek ? std::min(peekOffset_, unread) : 0;
    if (unread - offset < len) return ecGetBlockFail;
    uint32_t start = RingAdd(readPos_, offset);
    // A block that crosses the ring's end is copied in two parts; 300 bytes from 100 before the
    // end are 100 and then 200 from index 0.
    uint32_t first = std::min(len, kInputRingSize - start);
    std::copy_n(&inputRing_[start], first, data);
    std::copy_n(&inputRing_[0], len - first, data + first);
    if (peek) {
        // readPos_ stays put, so the next handler finds the same bytes; Deliver moves it once the
        // handlers have run.
        peekOffset_ = offset + len;
        return ecOK;
    }
    readPos_ = RingAdd(readPos_, len);
    ringFull_ = false;
    AfterReadOutsideDelivery();
    return ecOK;
}

// Bytes taken outside a delivery (a wait for a string) are never scanned:
// no trigger may fire on bytes somebody has already consumed.
void TZidiBaseDispatcher::AfterReadOutsideDelivery() {
    uint32_t unread = Unread();
    // With 100 unread and 80 unscanned, taking 50 leaves 50 unread, so the scan resumes at those
    // 50 and skips the 30 that are gone.
    if (unscanned_ > unread) {
        unscanned_ = unread;
        scanPos_ = (writePos_ + kInputRingSize - unscanned_) % kInputRingSize;
    }
}

int TZidiBaseDispatcher::PutChar(uint8_t c) { return PutBlock(&c, 1); }

int TZidiBaseDispatcher::PutString(const std::string& s) {
    return PutBlock(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

// Offers the block to the device only if it fits as a whole: with outSize_ 2048 and 2000 waiting,
// 100 bytes are refused before the device sees one. After ecPutBlockFail part of it may already be
// on its way, so sending the whole block again could repeat that part.
int TZidiBaseDispatcher::PutBlock(const uint8_t* data, uint32_t len) {
    if (len == 0) return ecOK;
    std::lock_guard guard(lock_);
    RefreshDeviceStatus(kCountOutput);
    // Capped, because a device reporting more than outSize_ would make the unsigned subtraction
    // wrap into a huge room.
    uint32_t waiting = std::min(deviceStatus_.OutQueue, outSize_);
    uint32_t room = outSize_ - waiting;
    if (len > room) return ecOutputBufferTooSmall;
    int taken = device_->WriteCom(data, static_cast<int>(len));
    if (taken > 0) {
        outputSent_ = true;
        Log(1, 2, static_cast<uint32_t>(taken), data, static_cast<uint32_t>(taken));
        if (traceOn_) {
            for (int i = 0; i < taken; ++i) AddTraceEntry('T', data[i]);
        }
    }
    // A device that took only part of the block has not sent it: the caller must know.
    if (taken < static_cast<int>(len)) {
        RefreshDeviceStatus(kCountOutput);
        return ecPutBlockFail;
    }
    return ecOK;
}

uint32_t TZidiBaseDispatcher::OutBuffUsed() {
    std::lock_guard guard(lock_);
    RefreshDeviceStatus(kCountOutput);
    return std::min(deviceStatus_.OutQueue, outSize_);
}

uint32_t TZidiBaseDispatcher::OutBuffFree() {
    std::lock_guard guard(lock_);
    return outSize_ - OutBuffUsed();
}

void TZidiBaseDispatcher::BufferSizes(uint32_t& inSize, uint32_t& outSize) const {
    std::lock_guard guard(lock_);
    inSize = inSize_;
    outSize = outSize_;
}

int TZidiBaseDispatcher::FlushInBuffer() {
    std::lock_guard guard(lock_);
    int rc = device_->FlushCom(kFlushInput);
    // A read of the device running without the lock compares this count afterwards and drops what
    // it read.
    ++inputFlushes_;
    if (ReadsThroughPeek()) {
        // The flushed bytes stay in the ring, counted as taken, until the
        // delivery ends: a full ring stays full, so nothing read meanwhile is
        // written over them and then dropped with them.
        peekOffset_ = Unread();
    } else {
        readPos_ = writePos_;
        ringFull_ = false;
    }
    // Nothing flushed is scanned; a match waiting from an avail step is void too,
    // unless it is being delivered right now.
    unscanned_ = 0;
    scanPos_ = writePos_;
    ClearMatchStates(deliveringMsg_ != kMsgTriggerData);
    return rc;
}

// The output buffer is the device layer's: its flush empties it.
int TZidiBaseDispatcher::FlushOutBuffer() { return device_->FlushCom(kFlushOutput); }

// ---- triggers ----

void TZidiBaseDispatcher::ClearMatchStates(bool pendingToo) {
    for (auto& t : dataTriggers_) {
        t.MatchState.fill(0);
        if (pendingToo) t.Matched = false;
    }
}

bool TZidiBaseDispatcher::HandleInUse(uint32_t bareHandle) const {
    auto same = [&](const auto& t) { return (t.Handle & ~7u) == bareHandle; };
    return std::any_of(timerTriggers_.begin(), timerTriggers_.end(), same) ||
           std::any_of(dataTriggers_.begin(), dataTriggers_.end(), same) ||
           std::any_of(statusTriggers_.begin(), statusTriggers_.end(), same);
}

uint32_t TZidiBaseDispatcher::NewHandle() {
    // Handles step by 8, as a status trigger adds its kind in the low three bits: counter 5 gives
    // 40, and kind 2 makes it 42. The counter stops at 8192, which keeps its handles under 65536;
    // after that the lowest free handle from 8 up is searched for, so old numbers can return.
    // Callers hold lock_.
    if (nextHandleCounter_ < 8192) return nextHandleCounter_++ << 3;
    uint32_t handle = 8;
    while (HandleInUse(handle)) handle += 8;
    return handle;
}

void TZidiBaseDispatcher::SetAvailTriggerLevel(uint32_t level) {
    std::lock_guard guard(lock_);
    availLevel_ = level;
    Log(9, 16, level);
}

int TZidiBaseDispatcher::AddTimerTrigger() {
    std::lock_guard guard(lock_);
    TimerTriggerRec t;
    t.Handle = NewHandle();
    timerTriggers_.push_back(t);
    Log(5, 14, t.Handle);
    return static_cast<int>(t.Handle);
}

int TZidiBaseDispatcher::AddDataTrigger(const uint8_t* pattern, bool ignoreCase, uint32_t length) {
    if (length > kMaxPatternLength) return ecTriggerTooLong;
    std::lock_guard guard(lock_);
    DataTriggerRec t;
    t.Handle = NewHandle();
    t.Length = length;
    t.IgnoreCase = ignoreCase;
    // Stored in upper case when case is ignored; FeedDataTriggers then only has to fold the
    // received byte.
    for (uint32_t i = 0; i < length; ++i) t.Pattern[i] = ignoreCase ? AsciiUpper(pattern[i]) : pattern[i];
    dataTriggers_.push_back(t);
    Log(5, 13, t.Handle, t.Pattern.data(), length);
    return static_cast<int>(t.Handle);
}

int TZidiBaseDispatcher::AddDataTrigger(const std::string& pattern, bool ignoreCase) {
    return AddDataTrigger(reinterpret_cast<const uint8_t*>(pattern.data()), ignoreCase,
                          static_cast<uint32_t>(pattern.size()));
}

int TZidiBaseDispatcher::AddDataTriggerZ(const char* pattern, bool ignoreCase) {
    return AddDataTrigger(reinterpret_cast<const uint8_t*>(pattern), ignoreCase,
                          static_cast<uint32_t>(std::strlen(pattern)));
}

int TZidiBaseDispatcher::AddStatusTrigger(uint32_t kind) {
    if (kind < kStatusModem || kind > kStatusOutSent) return ecBadArgument;
    std::lock_guard guard(lock_);
    StatusTriggerRec t;
    t.Handle = NewHandle() + kind;
    t.Kind = kind;
    statusTriggers_.push_back(t);
    uint8_t kindByte = static_cast<uint8_t>(kind);
    Log(5, 15, t.Handle, &kindByte, 1);
    return static_cast<int>(t.Handle);
}

// The trigger lists are searched in turn. A handler may call this for its own trigger during a
// delivery: the checks do not touch their iterators again after Deliver.
int TZidiBaseDispatcher::RemoveTrigger(uint32_t handle) {
    std::lock_guard guard(lock_);
    if (handle == kAvailTriggerHandle) {
        availLevel_ = 0;
        return ecOK;
    }
    auto byHandle = [&](const auto& t) { return t.Handle == handle; };
    if (auto it = std::find_if(timerTriggers_.begin(), timerTriggers_.end(), byHandle);
        it != timerTriggers_.end()) {
        timerTriggers_.erase(it);
        Log(6, 6, handle);
        return ecOK;
    }
    if (auto it = std::find_if(dataTriggers_.begin(), dataTriggers_.end(), byHandle);
        it != dataTriggers_.end()) {
        dataTriggers_.erase(it);
        Log(6, 7, handle);
        return ecOK;
    }
    if (auto it = std::find_if(statusTriggers_.begin(), statusTriggers_.end(), byHandle);
        it != statusTriggers_.end()) {
        uint8_t kindByte = static_cast<uint8_t>(it->Kind);
        statusTriggers_.erase(it);
        Log(6, 15, handle, &kindByte, 1);
        return ecOK;
    }
    return ecBadTriggerHandle;
}

// Arming starts the interval anew, with ticks 0 meaning the interval used last. Without activate,
// ticks is ignored and the trigger is only switched off. TimerCheck switches it off too when it
// fires, so a repeating timer has to be armed each time.
int TZidiBaseDispatcher::SetTimerTrigger(uint32_t handle, int64_t ticks, bool activate) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(timerTriggers_.begin(), timerTriggers_.end(),
                           [&](const TimerTriggerRec& t) { return t.Handle == handle; });
    if (it == timerTriggers_.end()) return ecBadTriggerHandle;
    if (activate) {
        if (ticks != 0) it->Ticks = ticks;
        StartTickTimer(it->Timer, it->Ticks);
    }
    it->Active = activate;
    uint32_t interval = static_cast<uint32_t>(it->Ticks);
    Log(9, 14, handle, reinterpret_cast<const uint8_t*>(&interval), 4);
    return ecOK;
}

int TZidiBaseDispatcher::TimerTicksRemaining(uint32_t handle, int64_t& ticks) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(timerTriggers_.begin(), timerTriggers_.end(),
                           [&](const TimerTriggerRec& t) { return t.Handle == handle; });
    if (it == timerTriggers_.end()) return ecBadTriggerHandle;
    ticks = RemainingTicks(it->Timer);
    return ecOK;
}

int TZidiBaseDispatcher::SetStatusTrigger(uint32_t handle, uint32_t value, bool activate) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(statusTriggers_.begin(), statusTriggers_.end(),
                           [&](const StatusTriggerRec& t) { return t.Handle == handle; });
    if (it == statusTriggers_.end()) return ecBadTriggerHandle;
    if (activate) {
        switch (it->Kind) {
        case kStatusModem:
            // Keeps the mask in the high byte and the lines as last refreshed in the low one.
            // Arming CTS (0x10) while it is on stores 0x1010; StatusCheck fires when CTS drops, as
            // (0x10 ^ 0x00) & 0x10 is not 0.
            it->Value = static_cast<uint16_t>(((value & 0xFF) << 8) | (value & modemStatus_ & 0xFF));
            break;
        // The caller's bits sit one place below the kLineErr bits: 2 becomes 4, kLineErrParity.
        case kStatusLineError: it->Value = static_cast<uint16_t>((value & 0x0F) << 1); break;
        case kStatusOutFree:
        // Value has 16 bits; a larger count is held at 65535 instead of wrapping to a small one.
        case kStatusOutUsed: it->Value = static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF)); break;
        default: break;
        }
    }
    it->Active = activate;
    Log(9, 15, handle, reinterpret_cast<const uint8_t*>(&value), 4);
    // Armed from outside a delivery: checked at once. A handler that re-arms
    // its trigger is checked on the next wake-up, as before, so a condition
    // that keeps holding cannot keep the passes running.
    if (activate && !delivering_) device_->WakePasses();
    return ecOK;
}

// Copies whole records, with handles, timers and partly matched patterns, so RestoreTriggers puts
// back the same handles. The registered handlers are not part of it.
void TZidiBaseDispatcher::SaveTriggers(TriggerSaveRec& save) {
    std::lock_guard guard(lock_);
    save.AvailLevel = availLevel_;
    save.TimerTriggers = timerTriggers_;
    save.DataTriggers = dataTriggers_;
    save.StatusTriggers = statusTriggers_;
}

void TZidiBaseDispatcher::RestoreTriggers(const TriggerSaveRec& save) {
    std::lock_guard guard(lock_);
    availLevel_ = save.AvailLevel;
    timerTriggers_ = save.TimerTriggers;
    dataTriggers_ = save.DataTriggers;
    statusTriggers_ = save.StatusTriggers;
    uint32_t highest = 0;
    auto note = [&](const auto& list) {
        // The part of the handle above the kind: 42 >> 3 is 5, so the counter goes to at least 6
        // and the next handle is 48 or more.
        for (const auto& t : list) highest = std::max(highest, t.Handle >> 3);
    };
    note(timerTriggers_);
    note(dataTriggers_);
    note(statusTriggers_);
    // A record saved in the middle of a pass may carry a set flag, and no EndPass might be due to
    // clear it.
    for (auto& t : statusTriggers_) t.Fired = false;
    // New handles never repeat a restored one.
    nextHandleCounter_ = std::min<uint32_t>(std::max(nextHandleCounter_, highest + 1), 8192);
}

// ---- handlers ----

int TZidiBaseDispatcher::RegisterWndTriggerHandler(platform::Hwnd window, WndMessageFilter wants) {
    std::lock_guard guard(lock_);
    // Appended, and DeliverToHandlers checks the size at each step, so a handler registered during
    // a delivery can still get that message.
    wndHandlers_.push_back({window, false, std::move(wants)});
    Log(7, 17, window);
    device_->HandlersChanged();
    return ecOK;
}

int TZidiBaseDispatcher::DeregisterWndTriggerHandler(platform::Hwnd window) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(wndHandlers_.begin(), wndHandlers_.end(),
                           [&](const WndHandler& h) { return h.Window == window && !h.Deleted; });
    if (it == wndHandlers_.end()) return ecOK;
    Log(8, 17, window);
    if (delivering_) {
        // DeliverToHandlers walks the list by index and lets go of the lock between handlers;
        // erasing here could make it skip one. The mark takes effect at once, the record goes when
        // the delivery ends.
        it->Deleted = true;
        handlerRemovalPending_ = true;
    } else {
        wndHandlers_.erase(it);
    }
    device_->HandlersChanged();
    return ecOK;
}

uint32_t TZidiBaseDispatcher::RegisterProcTriggerHandler(TriggerProc proc) {
    std::lock_guard guard(lock_);
    uint32_t id = nextProcHandlerId_++;
    procHandlers_.push_back({id, std::move(proc), false});
    Log(7, 18, id);
    device_->HandlersChanged();
    return id;
}

int TZidiBaseDispatcher::DeregisterProcTriggerHandler(uint32_t id) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(procHandlers_.begin(), procHandlers_.end(),
                           [&](const ProcHandler& h) { return h.Id == id && !h.Deleted; });
    if (it == procHandlers_.end()) return ecOK;
    Log(8, 18, id);
    if (delivering_) {
        it->Deleted = true;
        handlerRemovalPending_ = true;
    } else {
        procHandlers_.erase(it);
    }
    device_->HandlersChanged();
    return ecOK;
}

platform::Hwnd TZidiBaseDispatcher::TakeAnsweredWindow() {
    std::lock_guard guard(lock_);
    return std::exchange(answeredWindow_, 0);
}

bool TZidiBaseDispatcher::OnlyWindowHandlersOf(platform::Hwnd window) const {
    std::lock_guard guard(lock_);
    if (window == 0 || std::any_of(procHandlers_.begin(), procHandlers_.end(), [](const ProcHandler& h) { return !h.Deleted; }))
        return false;
    bool any = false;
    for (const WndHandler& h : wndHandlers_) {
        if (h.Deleted) continue;
        if (!platform::SameOwnerThread(h.Window, window)) return false;
        any = true;
    }
    return any;
}

bool TZidiBaseDispatcher::HasUnscanned() const {
    std::lock_guard guard(lock_);
    return opened_ && unscanned_ > 0;
}

bool TZidiBaseDispatcher::AfterThisDelivery(std::function<void()> work) {
    std::lock_guard guard(lock_);
    // One piece of work per delivery, and only where the device reads beside it. On false nothing
    // was kept, and the caller has to do the work itself. Deliver runs what was kept after it has
    // freed the ring.
    if (!inDataDelivery_ || afterDelivery_ || !device_->ReadsBesideDelivery()) return false;
    afterDelivery_ = std::move(work);
    return true;
}

void TZidiBaseDispatcher::PurgeDeletedHandlers() {
    std::erase_if(procHandlers_, [](const ProcHandler& h) { return h.Deleted; });
    std::erase_if(wndHandlers_, [](const WndHandler& h) { return h.Deleted; });
    handlerRemovalPending_ = false;
}

int TZidiBaseDispatcher::SetDataPointer(void* p, int index) {
    if (index < 1 || index > 3) return ecBadArgument;
    std::lock_guard guard(lock_);
    dataPointers_[index - 1] = p;
    return ecOK;
}

void* TZidiBaseDispatcher::GetDataPointer(int index) const {
    if (index < 1 || index > 3) return nullptr;
    std::lock_guard guard(lock_);
    return dataPointers_[index - 1];
}

void TZidiBaseDispatcher::OptionsOn(uint32_t bits) {
    std::lock_guard guard(lock_);
    dispatchOptions_ |= bits;
}

void TZidiBaseDispatcher::OptionsOff(uint32_t bits) {
    std::lock_guard guard(lock_);
    dispatchOptions_ &= ~bits;
}

bool TZidiBaseDispatcher::TrySetDelivering() {
    std::lock_guard guard(lock_);
    // Test and set under one lock, so either this reader or a check gets the port. While it is set
    // the checks return Idle, and received bytes still go into the ring for the reader.
    if (delivering_) return false;
    delivering_ = true;
    return true;
}

bool TZidiBaseDispatcher::InProcHandler() const {
    std::lock_guard guard(lock_);
    return delivering_ && procHandlerThread_ == std::this_thread::get_id();
}

void TZidiBaseDispatcher::SwapDelivering(bool& oldValue, bool newValue) {
    std::lock_guard guard(lock_);
    oldValue = delivering_;
    delivering_ = newValue;
    if (!newValue && handlerRemovalPending_) PurgeDeletedHandlers();
}

// ---- passes ----

void TZidiBaseDispatcher::RepeatWhileFired(CheckResult (TZidiBaseDispatcher::*check)()) {
    while ((this->*check)() == CheckResult::Fired) {
    }
}

// Brings the stored state up to date before each check, and looks at status triggers before the
// pattern scan when bytes arrive.
void TZidiBaseDispatcher::HandleComEvent(uint32_t mask) {
    if (mask & kEvModemLines) {
        RefreshModemStatus();
        RepeatWhileFired(&TZidiBaseDispatcher::StatusCheck);
    }
    // kEvBreak or kEvError: the events defined below them add up to 0x39 in this byte, less than
    // 0x40.
    if ((mask & 0xFF) >= kEvBreak) {
        RefreshLineErrors();
        RepeatWhileFired(&TZidiBaseDispatcher::StatusCheck);
    }
    if (mask & kEvRxChar) {
        ReadDeviceIntoRing();
        RepeatWhileFired(&TZidiBaseDispatcher::StatusCheck);
        RepeatWhileFired(&TZidiBaseDispatcher::DataScan);
    }
    EndPass();
}

void TZidiBaseDispatcher::OnReceiveEvent() { HandleComEvent(kEvRxChar); }

void TZidiBaseDispatcher::OnModemStatusEvent() { HandleComEvent(kEvCTS); }

void TZidiBaseDispatcher::OnLineErrorEvent() { HandleComEvent(kEvError); }

void TZidiBaseDispatcher::OnWakeUp() {
    for (;;) {
        // After each hit the status triggers are looked at again before the timers, so several due
        // timers go out one at a time with status in between.
        CheckResult result = StatusCheck();
        if (result == CheckResult::Idle) result = TimerCheck();
        if (result != CheckResult::Fired) break;
    }
    EndPass();
}

void TZidiBaseDispatcher::OnLineGone() {
    {
        std::unique_lock guard(lock_);
        // Only a port whose users take avail messages; one held by another
        // reader's delivery learns of it at that reader's next look or timer.
        if (delivering_ || closePending_ || !opened_ || availLevel_ == 0 || !device_->DeliversOnThisThread()) return;
        // Sent without new bytes, even with an unread count of 0, so the handler looks at the port
        // and can ask LineGone.
        Deliver(guard, kMsgTriggerAvail, Unread(), 0);
    }
    EndPass();
}

void TZidiBaseDispatcher::EndPass() {
    std::lock_guard guard(lock_);
    if (!statusFiredThisPass_) return;
    // Until this point a trigger that fired cannot fire again, even if its handler re-armed it.
    // Otherwise a condition that stays true could keep RepeatWhileFired going for ever.
    for (auto& t : statusTriggers_) t.Fired = false;
    statusFiredThisPass_ = false;
}

// The device is read without the lock: the free room of the ring is written
// only by the one read under way (the device layer names the thread that may
// read), and other threads read only unread bytes, so a reader taking bytes
// meanwhile never waits for the device. Bytes read across a flush of the
// input are void.
uint32_t TZidiBaseDispatcher::ReadDeviceIntoRing() {
    std::unique_lock guard(lock_);
    if (!opened_ || inputRing_.empty() || readingDevice_ || !device_->ReadsOnThisThread()) return 0;
    // Bytes consumed but not yet scanned still count as occupied, or the scan would find new bytes
    // in their place.
    uint32_t room = kInputRingSize - RetainedCount();
    if (room == 0) return 0;
    // A device that reads what waits without blocking, and has no line errors
    // to collect, is read at once: one system call less per read. With the log
    // on, the status is asked for and each piece read on its own, as logged.
    const bool direct = !logOn_ && device_->ReadsWhatWaits();
    uint32_t wanted = room;
    if (!direct) {
        RefreshDeviceStatus(kCountInput);
        wanted = std::min(room, deviceStatus_.InQueue);
        if (wanted == 0) return 0;
    }
    // Neither readers nor a flush move writePos_, so this copy still holds after the read. The
    // flush count tells whether the bytes are still wanted.
    const uint32_t start = writePos_;
    const uint64_t flushes = inputFlushes_;
    uint8_t* ring = inputRing_.data();
    // One read of the device into the ring at a time, whichever thread reads.
    readingDevice_ = true;
    guard.unlock();
    // The free room runs from WritePos, wrapping once at the ring's end.
    const uint32_t first = std::min(wanted, kInputRingSize - start);
    uint32_t total = 0;
    int second = -1;  // not tried
    if (direct) {
        int got = device_->ReadComPieces(ring + start, static_cast<int>(first), ring, static_cast<int>(wanted - first));
        total = got > 0 ? static_cast<uint32_t>(got) : 0;
    } else {
        int got = device_->ReadCom(ring + start, static_cast<int>(first));
        total = got > 0 ? static_cast<uint32_t>(got) : 0;
        // The second part is read only when the first was filled; after a short read it would
        // leave a gap of old bytes in the middle.
        if (total == first && wanted > first) second = std::max(device_->ReadCom(ring, static_cast<int>(wanted - first)), 0);
    }
    guard.lock();
    readingDevice_ = false;
    // Dropping the bytes only means not advancing writePos_: the next read writes over them.
    if (flushes != inputFlushes_ || !opened_) return 0;
    if (direct) {
        // The log was turned on during the read: its pieces as a two-part read gives them.
        if (total > 0) Log(1, 1, std::min(total, first), ring + start, std::min(total, first));
        if (total > first) Log(1, 1, total - first, ring, total - first);
    } else {
        Log(1, 1, total, ring + start, total);
        if (second >= 0) {
            Log(1, 1, static_cast<uint32_t>(second), ring, static_cast<uint32_t>(second));
            total += static_cast<uint32_t>(second);
        }
    }
    // Received bytes are traced once, here, whoever reads them later.
    if (traceOn_) {
        for (uint32_t i = 0; i < total; ++i) AddTraceEntry('R', inputRing_[RingAdd(writePos_, i)]);
    }
    writePos_ = RingAdd(writePos_, total);
    unscanned_ += total;
    totalWritten_ += total;
    if (total > 0 && writePos_ == readPos_) ringFull_ = true;
    return total;
}

// Advances each waiting pattern by one byte and returns whether one was completed, with the length
// of the longest in longest. MatchState holds several attempts that began at different bytes, so
// an overlap is not lost.
bool TZidiBaseDispatcher::FeedDataTriggers(uint8_t c, uint32_t& longest) {
    longest = 0;
    for (auto& t : dataTriggers_) {
        if (t.Length == 0 || t.Matched) continue;
        uint8_t ch = t.IgnoreCase ? AsciiUpper(c) : c;
        bool started = false;
        for (uint32_t i = 0; i < t.Length; ++i) {
            // Pattern AAB on input AAAB: the states run 1,0,0, then 2,1,0, then 1,2,0, and the B
            // completes the second attempt. A single counter would fall back to 1 at the third A
            // and miss the match.
            uint32_t& state = t.MatchState[i];
            // Idle slots wait for the first pattern byte, and one byte starts only one of them;
            // slot 0 is looked at each time.
            if (i != 0 && state == 0 && (started || ch != t.Pattern[0])) continue;
            if (t.Pattern[state] == ch) {
                if (state + 1 == t.Length) {
                    t.Matched = true;
                    t.MatchState.fill(0);
                    longest = std::max(longest, t.Length);
                    break;
                }
                if (state == 0) started = true;
                ++state;
            } else if (ch == t.Pattern[0]) {
                state = 1;
                started = true;
            } else {
                state = 0;
            }
        }
    }
    return longest > 0;
}

CheckResult TZidiBaseDispatcher::DataScan() {
    std::unique_lock guard(lock_);
    // delivering_ covers other deliveries and a reader that holds the port. Idle leaves the bytes
    // unscanned for a later pass.
    if (delivering_ || closePending_ || !opened_ || !device_->DeliversOnThisThread()) return CheckResult::Idle;
    // A match found before an avail message is delivered without scanning its
    // byte again.
    if (std::any_of(dataTriggers_.begin(), dataTriggers_.end(),
                    [](const DataTriggerRec& t) { return t.Matched; })) {
        guard.unlock();
        return DeliverMatchedDataTriggers();
    }
    // Without a pattern to look for, the new bytes are scanned at once.
    if (std::none_of(dataTriggers_.begin(), dataTriggers_.end(),
                     [](const DataTriggerRec& t) { return t.Length > 0; })) {
        scanPos_ = writePos_;
        unscanned_ = 0;
    }
    while (unscanned_ > 0) {
        uint8_t c = inputRing_[scanPos_];
        scanPos_ = RingAdd(scanPos_, 1);
        --unscanned_;
        uint32_t longest = 0;
        if (!FeedDataTriggers(c, longest)) continue;
        // With 20 unread, 5 of them unscanned, and a pattern of 3, 12 bytes lie before it. Signed,
        // because the start of the pattern may already have been consumed: 1 unread, none
        // unscanned and a pattern of 3 gives -2.
        int64_t before = static_cast<int64_t>(Unread()) - unscanned_ - longest;
        if (availLevel_ > 0 && before >= static_cast<int64_t>(availLevel_)) {
            // The bytes before the pattern first; the match follows.
            return Deliver(guard, kMsgTriggerAvail, static_cast<uintptr_t>(before), 0) ? CheckResult::Fired
                                                                                        : CheckResult::Stop;
        }
        guard.unlock();
        return DeliverMatchedDataTriggers();
    }
    uint32_t unread = Unread();
    // One message from this step per amount received: bytes a handler leaves in the ring are not
    // announced again until more arrive, which also keeps the repeat loop from spinning.
    if (availLevel_ > 0 && totalWritten_ != lastAvailPos_ && unread >= availLevel_) {
        lastAvailPos_ = totalWritten_;
        return Deliver(guard, kMsgTriggerAvail, unread, 0) ? CheckResult::Fired : CheckResult::Stop;
    }
    return CheckResult::Idle;
}

CheckResult TZidiBaseDispatcher::DeliverMatchedDataTriggers() {
    bool fired = false;
    for (;;) {
        std::unique_lock guard(lock_);
        if (closePending_) return CheckResult::Stop;
        // A reader that took the port between two matches (a wait for a
        // string) leaves the rest matched for the next pass.
        if (delivering_) break;
        // Last added first; a trigger removed by a handler meanwhile is gone.
        auto it = std::find_if(dataTriggers_.rbegin(), dataTriggers_.rend(),
                               [](const DataTriggerRec& t) { return t.Matched; });
        if (it == dataTriggers_.rend()) break;
        // Cleared before the call, and the search starts over each time, as a handler may add or
        // remove triggers.
        it->Matched = false;
        fired = true;
        if (!Deliver(guard, kMsgTriggerData, it->Handle, static_cast<uint16_t>(it->Length))) {
            return CheckResult::Stop;
        }
    }
    return fired ? CheckResult::Fired : CheckResult::Idle;
}

CheckResult TZidiBaseDispatcher::StatusCheck() {
    std::unique_lock guard(lock_);
    if (delivering_ || closePending_ || !opened_ || !device_->DeliversOnThisThread()) return CheckResult::Idle;
    bool wantsOutput = std::any_of(statusTriggers_.begin(), statusTriggers_.end(), [](const auto& t) {
        return t.Active && (t.Kind == kStatusOutFree || t.Kind == kStatusOutUsed);
    });
    if (wantsOutput) RefreshDeviceStatus(kCountOutput);
    uint32_t used = std::min(deviceStatus_.OutQueue, outSize_);
    for (auto& t : statusTriggers_) {
        if (!t.Active || t.Fired) continue;
        bool fire = false;
        uint32_t count = 0;
        switch (t.Kind) {
        case kStatusModem: fire = (((t.Value & 0xFF) ^ modemStatus_) & (t.Value >> 8)) != 0; break;
        case kStatusLineError: fire = (t.Value & lineErrors_) != 0; break;
        case kStatusOutFree:
            count = outSize_ - used;
            fire = count >= t.Value;
            break;
        case kStatusOutUsed:
            count = used;
            fire = count <= t.Value;
            break;
        case kStatusOutSent:
            fire = outputSent_;
            // Used up only by an active trigger, so one armed after the output was sent still
            // fires for it.
            if (fire) outputSent_ = false;
            break;
        default: break;
        }
        if (!fire) continue;
        // One shot: the handler has to arm the trigger again, and Fired holds it back until
        // EndPass if it does so in this pass.
        t.Active = false;
        t.Fired = true;
        statusFiredThisPass_ = true;
        // Returns without going on with the loop: handlers may change statusTriggers_, and the
        // iterator might no longer hold.
        return Deliver(guard, kMsgTriggerStatus, t.Handle, static_cast<uint16_t>(count)) ? CheckResult::Fired
                                                                                          : CheckResult::Stop;
    }
    return CheckResult::Idle;
}

CheckResult TZidiBaseDispatcher::TimerCheck() {
    std::unique_lock guard(lock_);
    if (delivering_ || closePending_ || !opened_ || !device_->DeliversOnThisThread()) return CheckResult::Idle;
    for (auto& t : timerTriggers_) {
        if (!t.Active || !TickTimerExpired(t.Timer)) continue;
        t.Active = false;
        return Deliver(guard, kMsgTriggerTimer, t.Handle, 0) ? CheckResult::Fired : CheckResult::Stop;
    }
    return CheckResult::Idle;
}

// ---- delivery ----

// Called with the lock held by the check that fired, so that taking the
// delivery and seeing that no one else holds it is one step: a reader that
// sets Delivering from another thread (a wait for a string) is either seen by
// the check or sees this delivery.
bool TZidiBaseDispatcher::Deliver(std::unique_lock<std::recursive_mutex>& held, uint32_t msg, uintptr_t wParam,
                                  uint16_t value) {
    intptr_t lParam;
    {
        // Takes over the caller's hold and ends it with this block, so handlers run without the
        // lock. The mutex is recursive: a caller holding it twice would keep other threads out
        // during the whole delivery.
        std::unique_lock guard(std::move(held));
        delivering_ = true;
        inDataDelivery_ = msg == kMsgTriggerAvail || msg == kMsgTriggerData;
        deliveringMsg_ = msg;
        maxTaken_ = 0;
        peekOffset_ = 0;
        // The slot number goes above the 16-bit value: handle_ 2 with value 5 gives 0x20005.
        lParam = static_cast<intptr_t>((handle_ << 16) + value);
        static constexpr uint8_t kSubType[] = {5, 7, 6, 8};
        // The table relies on the four trigger messages having consecutive numbers from
        // kMsgTriggerAvail.
        Log(2, kSubType[msg - kMsgTriggerAvail], static_cast<uint32_t>(wParam));
    }
    auto finish = [&] {
        std::lock_guard guard(lock_);
        // Frees the largest amount one handler took: with 10 and 4 bytes taken, 10 go, including
        // the 6 the second did not read. During status and timer messages reads move readPos_
        // directly, so nothing is left to do.
        if (inDataDelivery_ && maxTaken_ > 0) {
            readPos_ = RingAdd(readPos_, std::min(maxTaken_, Unread()));
            ringFull_ = false;
        }
        inDataDelivery_ = false;
        deliveringMsg_ = 0;
        peekOffset_ = 0;
        procHandlerThread_ = {};
        deliveringWindow_ = 0;
        delivering_ = false;
        if (handlerRemovalPending_) PurgeDeletedHandlers();
        return maxTaken_;
    };
    // What a handler kept for after the delivery, taken once the ring is freed.
    auto takeAfter = [&] {
        std::lock_guard guard(lock_);
        return std::exchange(afterDelivery_, nullptr);
    };
    bool completed;
    try {
        completed = DeliverToHandlers(msg, wParam, lParam);
    } catch (...) {
        // Leave the dispatcher usable; the thread that delivers reports the exception.
        {
            std::lock_guard guard(lock_);
            // The handler that threw never got to report its reading, so it is added here;
            // otherwise its bytes would stay in the ring as unread.
            maxTaken_ = std::max(maxTaken_, peekOffset_);
        }
        finish();
        if (auto after = takeAfter()) after();
        throw;
    }
    uint32_t taken = finish();
    // The ring has its room back and delivering_ is off, so a new delivery may already start while
    // this work runs.
    if (auto after = takeAfter()) after();
    // An avail message counts as handled only when its bytes were all taken.
    return completed && !(msg == kMsgTriggerAvail && taken < wParam);
}

bool TZidiBaseDispatcher::DeliverToHandlers(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Procedures come before windows. The lock is taken anew for each handler and the size read
    // again, so handlers may register, leave or close the port; after a close the rest are not
    // called.
    for (size_t i = 0;; ++i) {
        TriggerProc proc;
        {
            std::lock_guard guard(lock_);
            if (closePending_) return false;
            if (i >= procHandlers_.size()) break;
            if (procHandlers_[i].Deleted) continue;
            // Copied, because a registration during the call may move the list's storage.
            proc = procHandlers_[i].Proc;
            peekOffset_ = 0;
            // Lets ReadsThroughPeek know this thread as the handler; cleared after the call, so
            // later reads by it take bytes for good.
            procHandlerThread_ = std::this_thread::get_id();
        }
        proc(msg, wParam, lParam);
        std::lock_guard guard(lock_);
        procHandlerThread_ = {};
        maxTaken_ = std::max(maxTaken_, peekOffset_);
    }
    for (size_t i = 0;; ++i) {
        platform::Hwnd window;
        {
            std::lock_guard guard(lock_);
            if (closePending_) return false;
            if (i >= wndHandlers_.size()) break;
            const WndHandler& h = wndHandlers_[i];
            // The filter is called with lock_ held, so it must not wait for another thread that
            // needs the lock.
            if (h.Deleted || (h.Wants && !h.Wants(msg))) continue;
            window = h.Window;
            peekOffset_ = 0;
            deliveringWindow_ = window;
        }
        // A window that does not answer in time is skipped for this message.
        // A pattern's match is the exception: found once, it would be lost, so
        // a busy window that never picked it up gets it posted for later.
        platform::LResult result = 0;
        bool withdrawn = false;
        const bool answered = platform::SendTimeout(window, msg, wParam, lParam, kWindowHandlerTimeoutMs, &result,
                                                    device_->DeliveryWaitWatch(), &withdrawn);
        if (withdrawn && msg == kMsgTriggerData) platform::Post(window, msg, wParam, lParam);
        std::lock_guard guard(lock_);
        // Kept for TakeAnsweredWindow; the last window to answer wins.
        if (answered && msg == kMsgTriggerAvail) answeredWindow_ = window;
        deliveringWindow_ = 0;
        maxTaken_ = std::max(maxTaken_, peekOffset_);
    }
    std::lock_guard guard(lock_);
    return !closePending_;
}

// ---- trace and dispatch log ----
// traceOn_ and logOn_ follow the records' own state; the open clears them.

void TZidiBaseDispatcher::Log(uint8_t type, uint8_t subType, uint32_t otherData, const uint8_t* data,
                              uint32_t dataLen) {
    if (logOn_) AddDispatchEntry(type, subType, otherData, data, dataLen);
}

int TZidiBaseDispatcher::StartTracing(uint32_t size) {
    std::lock_guard guard(lock_);
    int rc = trace_.Start(size);
    // Taken from the record rather than assumed, so the flag agrees with it whether or not the
    // start succeeded.
    traceOn_ = trace_.On();
    return rc;
}

void TZidiBaseDispatcher::StopTracing() {
    std::lock_guard guard(lock_);
    trace_.Stop();
    traceOn_ = false;
}

void TZidiBaseDispatcher::ClearTracing() {
    std::lock_guard guard(lock_);
    trace_.Clear();
}

void TZidiBaseDispatcher::PauseTracing() {
    std::lock_guard guard(lock_);
    trace_.Pause();
    traceOn_ = false;
}

void TZidiBaseDispatcher::ResumeTracing() {
    std::lock_guard guard(lock_);
    trace_.Resume();
    traceOn_ = trace_.On();
}

int TZidiBaseDispatcher::DumpTrace(const std::string& path, bool inHex) {
    std::lock_guard guard(lock_);
    // Writing the file ends tracing here; StartTracing or ResumeTracing has to turn it on again.
    // AppendTrace does the same and differs only in adding to the file.
    traceOn_ = false;
    return trace_.Write(path, false, inHex);
}

int TZidiBaseDispatcher::AppendTrace(const std::string& path, bool inHex) {
    std::lock_guard guard(lock_);
    traceOn_ = false;
    return trace_.Write(path, true, inHex);
}

void TZidiBaseDispatcher::AddTraceEntry(char kind, uint8_t byte) {
    std::lock_guard guard(lock_);
    trace_.Add(kind, byte);
}

int TZidiBaseDispatcher::StartDispatchLogging(uint32_t size) {
    std::lock_guard guard(lock_);
    int rc = log_.Start(size);
    logOn_ = log_.On();
    return rc;
}

void TZidiBaseDispatcher::StopDispatchLogging() {
    std::lock_guard guard(lock_);
    log_.Stop();
    logOn_ = false;
}

void TZidiBaseDispatcher::ClearDispatchLogging() {
    std::lock_guard guard(lock_);
    log_.Clear();
}

void TZidiBaseDispatcher::PauseDispatchLogging() {
    std::lock_guard guard(lock_);
    log_.Pause();
    logOn_ = false;
}

void TZidiBaseDispatcher::ResumeDispatchLogging() {
    std::lock_guard guard(lock_);
    log_.Resume();
    logOn_ = log_.On();
}

int TZidiBaseDispatcher::WriteDispatchLog(const std::string& path, bool append, bool inHex) {
    std::lock_guard guard(lock_);
    // Logging is off after the file is written, also when the write fails.
    logOn_ = false;
    return log_.Write(path, append, inHex);
}

void TZidiBaseDispatcher::AddDispatchEntry(uint8_t type, uint8_t subType, uint32_t otherData,
                                           const uint8_t* data, uint32_t dataLen) {
    std::lock_guard guard(lock_);
    // Times count from openTime_, which the open sets, so entries made after a reopen start from
    // zero again; in 32 bits they wrap after about 49 days.
    auto elapsed = static_cast<uint32_t>(platform::NowMs() - openTime_);
    log_.Add(type, subType, elapsed, otherData, data, dataLen);
}

bool TZidiBaseDispatcher::TraceOn() const {
    std::lock_guard guard(lock_);
    return traceOn_;
}

bool TZidiBaseDispatcher::LogOn() const {
    std::lock_guard guard(lock_);
    return logOn_;
}
