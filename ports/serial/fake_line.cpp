/*
 * Simulates a serial line in memory, so dispatcher code can run with no device. Incoming bytes
 * wait in input_ until ReadCom takes them; bytes accepted by WriteCom pass through held_ into
 * written_ and then on to a connected peer line and the far-end callbacks. Whatever changes on the
 * line is noted in pendingEvents_, which WaitComEvent sleeps on and TakeEvents polls. Peers and
 * callbacks are called only after this line's mutex_ is released, so they may call back into it.
 */
#include "ports/serial/fake_line.h"

#include <algorithm>

FakeLine::FakeLine() = default;
FakeLine::~FakeLine() = default;

void FakeLine::Receive(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    RaiseEvents(kEvRxChar);
}

void FakeLine::Receive(const std::vector<uint8_t>& bytes) {
    Receive(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Takes a single line bit: a combined mask would match no case below and raise no event. Setting a
// line to the state it already has raises nothing either.
void FakeLine::SetLine(uint8_t line, bool on) {
    std::lock_guard lock(mutex_);
    bool wasOn = (lines_ & line) != 0;
    if (wasOn == on) return;
    lines_ = on ? (lines_ | line) : (lines_ & ~line);
    switch (line) {
    case kMsCTS: RaiseEvents(kEvCTS); break;
    case kMsDSR: RaiseEvents(kEvDSR); break;
    case kMsDCD: RaiseEvents(kEvDCD); break;
    case kMsRI:
        if (on) {
            RaiseEvents(kEvRing);
        } else {
            // The end of a ring leaves no bit set in lines_, so it is latched here until
            // GetModemLines reports it once.
            trailingRing_ = true;
            RaiseEvents(kEvRingTrailing);
        }
        break;
    }
}

void FakeLine::ReceiveBreak() {
    std::lock_guard lock(mutex_);
    errors_ |= kLineErrBreak;
    RaiseEvents(kEvBreak);
}

// Sets only the flag that LineGone reads; no event is raised, so a WaitComEvent in progress keeps
// sleeping.
void FakeLine::HangUp() {
    std::lock_guard lock(mutex_);
    gone_ = true;
}

bool FakeLine::LineGone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

void FakeLine::RaiseLineError(uint32_t bits) {
    std::lock_guard lock(mutex_);
    errors_ |= bits;
    RaiseEvents(kEvError);
}

void FakeLine::SetWriteMode(WriteMode mode, int count) {
    std::lock_guard lock(mutex_);
    writeMode_ = mode;
    writeCount_ = count;
}

// Ending the hold sends nothing by itself. Bytes already held go out with the next WriteCom that
// does not fail, or through SendHeldOutput.
void FakeLine::HoldOutput(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void FakeLine::SendHeldOutput(int count) {
    std::string sent;
    {
        std::lock_guard lock(mutex_);
        sent = TakeSendable(count);
    }
    Deliver(sent);
}

void FakeLine::SetOpenResult(int64_t result) {
    std::lock_guard lock(mutex_);
    openResult_ = result;
}

void FakeLine::FailEscapes(bool fail) {
    std::lock_guard lock(mutex_);
    failEscapes_ = fail;
}

uint32_t FakeLine::TakeEvents() {
    std::lock_guard lock(mutex_);
    // Events outside the mask stay pending and can still be reported once SetComEventMask lets
    // them through.
    uint32_t events = pendingEvents_ & eventMask_;
    pendingEvents_ &= ~events;
    return events;
}

// The caller must hold mutex_. Events are kept even when masked out; the waiter applies the mask.
void FakeLine::RaiseEvents(uint32_t events) {
    pendingEvents_ |= events;
    eventArrived_.notify_all();
}

// The caller must hold mutex_ and pass the result to Deliver after releasing it. A negative count
// takes everything: with "abcde" held, 2 returns "ab" and leaves "cde", while -1 returns all five.
std::string FakeLine::TakeSendable(int count) {
    size_t n = count < 0 ? held_.size() : std::min(held_.size(), static_cast<size_t>(count));
    std::string sent = held_.substr(0, n);
    held_.erase(0, n);
    written_ += sent;
    return sent;
}

// Call without mutex_ held: the peer's Receive locks its own mutex, and two lines writing to each
// other while holding theirs could deadlock.
void FakeLine::Deliver(const std::string& sent) {
    if (sent.empty()) return;
    if (auto peer = peer_.lock()) peer->Receive(sent);
    std::shared_ptr<const FarEnd> farEnd;
    {
        std::lock_guard lock(mutex_);
        // The copied pointer keeps these callbacks alive if SetFarEnd replaces them while OnSent
        // runs.
        farEnd = farEnd_;
    }
    if (farEnd && farEnd->OnSent) farEnd->OnSent(sent);
}

void FakeLine::SetFarEnd(FarEnd farEnd) {
    std::lock_guard lock(mutex_);
    farEnd_ = std::make_shared<const FarEnd>(std::move(farEnd));
}

std::string FakeLine::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<int> FakeLine::Escapes() const {
    std::lock_guard lock(mutex_);
    return escapes_;
}

std::vector<int> FakeLine::Purges() const {
    std::lock_guard lock(mutex_);
    return purges_;
}

std::vector<LineState> FakeLine::StateCalls() const {
    std::lock_guard lock(mutex_);
    return stateCalls_;
}

int FakeLine::SetupCalls() const {
    std::lock_guard lock(mutex_);
    return setupCalls_;
}

LineState FakeLine::CurrentState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool FakeLine::DTR() const {
    std::lock_guard lock(mutex_);
    return dtr_;
}

bool FakeLine::RTS() const {
    std::lock_guard lock(mutex_);
    return rts_;
}

bool FakeLine::InBreak() const {
    std::lock_guard lock(mutex_);
    return inBreak_;
}

bool FakeLine::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool FakeLine::IsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

uint32_t FakeLine::OutQueue() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(held_.size());
}

std::string FakeLine::DeviceName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

int FakeLine::EscapeComFunction(int func) {
    std::shared_ptr<FakeLine> breakPeer;
    std::shared_ptr<const FarEnd> dtrListener;
    bool dtrOn = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check, so Escapes also lists calls that were refused.
        escapes_.push_back(func);
        if (failEscapes_) return 1;  // ERROR_INVALID_FUNCTION
        switch (func) {
        case kEscSetDTR:
        case kEscClrDTR:
            dtrOn = func == kEscSetDTR;
            // Compared before dtr_ is overwritten, so OnDTR hears only real changes, not a
            // repeated set or clear.
            if (dtr_ != dtrOn) dtrListener = farEnd_;
            dtr_ = dtrOn;
            break;
        case kEscSetRTS: rts_ = true; break;
        case kEscClrRTS: rts_ = false; break;
        case kEscSetBreak:
            inBreak_ = true;
            breakPeer = peer_.lock();
            break;
        case kEscClrBreak: inBreak_ = false; break;
        default: break;
        }
    }
    if (breakPeer) breakPeer->ReceiveBreak();
    if (dtrListener && dtrListener->OnDTR) dtrListener->OnDTR(dtrOn);
    return 0;
}

int FakeLine::FlushCom(int queue) {
    std::lock_guard lock(mutex_);
    purges_.push_back(queue);
    if (queue == kFlushInput) input_.clear();
    // Flushed output is dropped without reaching written_ or the peer.
    if (queue == kFlushOutput) held_.clear();
    return 0;
}

uint32_t FakeLine::GetComError(DeviceStatus& status) {
    std::lock_guard lock(mutex_);
    status.InQueue = static_cast<uint32_t>(input_.size());
    status.OutQueue = static_cast<uint32_t>(held_.size());
    uint32_t errors = errors_;
    // Reading clears the errors, so bits gathered since the last call are reported once.
    errors_ = 0;
    return errors;
}

int FakeLine::GetComState(LineState& state) {
    std::lock_guard lock(mutex_);
    state = state_;
    return 0;
}

int FakeLine::ReadCom(uint8_t* buf, int size) {
    std::lock_guard lock(mutex_);
    // Never waits: asking for 10 bytes with 3 queued returns 3, and an empty queue returns 0.
    int n = std::min(size, static_cast<int>(input_.size()));
    std::copy_n(input_.begin(), n, buf);
    input_.erase(input_.begin(), input_.begin() + n);
    return n;
}

int FakeLine::SetComState(const LineState& state) {
    std::lock_guard lock(mutex_);
    stateCalls_.push_back(state);
    state_ = state;
    return 0;
}

int FakeLine::WriteCom(const uint8_t* buf, int size) {
    std::string sent;
    int taken = 0;
    {
        std::lock_guard lock(mutex_);
        switch (writeMode_) {
        case WriteMode::Fail: return -1;
        // The limit applies to each call and is not used up: with writeCount_ 4, a 10-byte write
        // returns 4 and the other 6 remain the caller's to send again.
        case WriteMode::AcceptSome: taken = std::min(size, writeCount_); break;
        case WriteMode::AcceptAll: taken = size; break;
        }
        held_.append(reinterpret_cast<const char*>(buf), taken);
        if (!hold_) sent = TakeSendable(-1);
    }
    Deliver(sent);
    return taken;
}

bool FakeLine::WaitComEvent(uint32_t& mask) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an event raised earlier is not missed. A zero
    // mask or a closed line ends the wait with false.
    eventArrived_.wait(lock, [&] {
        return waitCancelled_ || eventMask_ == 0 || (pendingEvents_ & eventMask_) != 0;
    });
    if (waitCancelled_ || eventMask_ == 0) return false;
    mask = pendingEvents_ & eventMask_;
    // Removes only the reported events, which TakeEvents will then not see, as both draw on the
    // same pending set.
    pendingEvents_ &= ~mask;
    return true;
}

int FakeLine::SetupCom(uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    ++setupCalls_;
    return 0;
}

void FakeLine::ReleasePort() {
    std::lock_guard lock(mutex_);
    started_ = false;
}

int FakeLine::StartDispatcher() {
    std::lock_guard lock(mutex_);
    started_ = true;
    return 0;
}

int FakeLine::StopDispatcher() {
    std::lock_guard lock(mutex_);
    started_ = false;
    return 0;
}

int64_t FakeLine::OpenCom(const std::string& name, uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    name_ = name;
    if (openResult_ < 0) return openResult_;
    open_ = true;
    // Undoes the cancel left by CloseCom; without this, every wait after a reopen would return
    // false at once.
    waitCancelled_ = false;
    return openResult_;
}

int FakeLine::CloseCom() {
    std::lock_guard lock(mutex_);
    open_ = false;
    waitCancelled_ = true;
    // Wakes a thread blocked in WaitComEvent so that it can return false. Queued input and held
    // output survive the close.
    eventArrived_.notify_all();
    return 0;
}

uint8_t FakeLine::GetModemLines() {
    std::lock_guard lock(mutex_);
    uint8_t result = lines_ | (trailingRing_ ? kMsTrailingRing : 0);
    trailingRing_ = false;
    return result;
}

void FakeLine::SetComEventMask(uint32_t mask) {
    std::lock_guard lock(mutex_);
    eventMask_ = mask;
    // A sleeping waiter must test again, since the new mask may match an event already pending or
    // be zero, which ends the wait.
    eventArrived_.notify_all();
}

// Locks the two lines one after the other, never both, so opposite calls cannot deadlock. The
// links are weak: neither line keeps the other alive, and Deliver skips a peer that is gone.
void FakeLine::Connect(const std::shared_ptr<FakeLine>& a, const std::shared_ptr<FakeLine>& b) {
    {
        std::lock_guard lock(a->mutex_);
        a->peer_ = b;
    }
    std::lock_guard lock(b->mutex_);
    b->peer_ = a;
}
