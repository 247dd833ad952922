#include "ports/serial/win32_dispatcher.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_window.h"
#include "platform/wake_event.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/serial/handler_pace.h"
#include "ports/serial/serial_device.h"

namespace {

constexpr int64_t kDispatchWakeMs = 50;
constexpr int64_t kThreadStartMs = 3000;
constexpr int kWriterWaitMs = 200;
// Writes tried on a full line before the writer sleeps until it has room.
constexpr int kFullLineTries = 32;
// The dispatch thread's nap after a read on the chance of more found nothing.
constexpr int kDryReadNapUs = 30;
// How long the dispatch thread looks for a socket peer's answer before it
// sleeps on the line (see AnswerArrives).
constexpr int kAnswerLookUs = 50;
constexpr unsigned long kDispatchTimerSlackNs = 1000;
// Looks of the dispatch thread (one a wake-up period at most) that find input
// waiting and the window's thread not come for it before the line is taken back.
constexpr int kStalledLooks = 2;
// Passes in a row after which the window, read beside, never held the reads
// up (the ring never full): the line goes back to the window's thread.
constexpr int kKeptUpPassesToReadAlone = 16;
// How long a pass goes on delivering what is read beside it before it lets
// the window's thread serve its queue (painting, input) again.
constexpr auto kBesidePassTime = std::chrono::microseconds(1000);
// How long a window reading the line alone reads on while the line streams
// before it lets its thread serve its queue (see ReadOnWhileStreaming).
constexpr auto kStreamPassTime = std::chrono::microseconds(1000);
// How long the dispatch thread looks for room before it sleeps (WaitForRoomBeside).
constexpr auto kRoomLookTime = std::chrono::microseconds(150);

class SerialThreads;
// The port whose window pass the calling thread runs (nested passes of other
// ports keep theirs).
thread_local const SerialThreads* windowPassOf = nullptr;

// The device operations of a serial dispatcher: the line's own operations,
// plus the output buffer and the three threads.
class SerialThreads : public DeviceLayer {
public:
    explicit SerialThreads(std::shared_ptr<DeviceLayer> line)
        : line_(std::move(line)), serial_(dynamic_cast<SerialDevice*>(line_.get())) {
        if (serial_) {
            dispPollWake_.Open();
            fedWake_.Open();
        }
    }
    ~SerialThreads() override { Shutdown(); }

    void Attach(TZidiBaseDispatcher* d) override {
        DeviceLayer::Attach(d);
        line_->Attach(d);
    }

    // Stops every thread and closes the line; for the dispatcher's destruction.
    void Shutdown() {
        StopThreads();
        JoinDispatchThread();
        CloseLine();
    }

    bool ThreadsRunning() const {
        return comRunning_ || dispRunning_ || outRunning_ || WindowPassRuns();
    }

    int EscapeComFunction(int func) override { return line_->EscapeComFunction(func); }
    int FlushCom(int queue) override;
    uint32_t GetComError(DeviceStatus& status) override {
        return GetComErrorFor(status, kCountInput | kCountOutput);
    }
    uint32_t GetComErrorFor(DeviceStatus& status, uint32_t counts) override;
    uint32_t GetComEventMask() override { return 0; }
    int GetComState(LineState& state) override { return line_->GetComState(state); }
    // Reads take what the input queue holds first, then the line.
    int ReadCom(uint8_t* buf, int size) override;
    bool ReadsWhatWaits() const override { return line_->ReadsWhatWaits(); }
    int ReadComPieces(uint8_t* first, int firstSize, uint8_t* second, int secondSize) override;
    int SetComState(const LineState& state) override { return line_->SetComState(state); }
    int WriteCom(const uint8_t* buf, int size) override;
    bool WaitComEvent(uint32_t& mask) override { return line_->WaitComEvent(mask); }
    int SetupCom(uint32_t inSize, uint32_t outSize) override;
    void ReleasePort() override;
    int StartDispatcher() override;
    int StopDispatcher() override;
    int64_t OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) override;
    int CloseCom() override;
    int ProcessCommunications() override { return line_->ProcessCommunications(); }
    uint8_t GetModemLines() override { return line_->GetModemLines(); }
    void SetComEventMask(uint32_t mask) override { line_->SetComEventMask(mask); }
    bool DeviceFailed() const override { return failed_ || line_->DeviceFailed(); }
    const platform::SendWaitWatch* DeliveryWaitWatch() override;
    bool LineGone() override { return hangUpSeen_ || inputEnded_ || line_->LineGone(); }
    void WakePasses() override {
        if (started_) WakeDispatch();
    }
    bool ReadsOnThisThread() override {
        // Beside the window the dispatch thread reads the line; the window's
        // pass may take what the input queue holds.
        if (reader_ == InputReader::Window && beside_)
            return std::this_thread::get_id() == dispThreadId_ || (windowPassOf == this && queued_ > 0);
        return (reader_ == InputReader::Window) == (windowPassOf == this);
    }
    bool ReadsBesideDelivery() override { return windowPassOf == this && beside_; }
    bool DeliversOnThisThread() override {
        if (windowPassOf == this && passOver_) return false;
        return reader_ == InputReader::Window || windowPassOf != this;
    }
    void HandlersChanged() override;

private:
    void ComThreadBody();
    void DispThreadBody();
    void OutThreadBody();
    void WriteOutput();
    bool CanWriteThrough() const;
    int WriteThrough(const uint8_t* buf, int size);
    uint32_t Buffer(const uint8_t* buf, int size);  // into the output buffer; the count taken
    void EmptyOutput();  // drops what waits to be sent
    bool TakeRun(uint32_t& tail, uint32_t& run);
    uint32_t Advance(uint32_t count);
    bool WaitWritable();
    int WriteWhenRoom(uint32_t tail, uint32_t run);
    void WakeWriter();
    void WakeDispatch();
    bool WaitForDispatchWork();
    bool NapAfterDryRead(bool answered);
    bool AnswerArrives();
    bool ReadDuringDelivery();
    void LookAfterInputReader();
    void HandOverToAnsweringWindow();
    void HandOver(platform::Hwnd window);
    void HandBackLocked();
    bool WindowPass(uint64_t generation, uint32_t revents, bool fedPass);
    bool EndWindowPass(uint64_t generation, bool fedPass);
    void ReadOnWhileStreaming(uint64_t generation, uint64_t receivedBefore);
    bool DeliveriesSlow() const;
    bool SpanSlow();
    void ChooseReader(bool engineBound);
    uint64_t BytesTaken() const;
    void ReadBesideTheWindow();
    void TellTheWindowLocked();
    void ForgetTheNews();
    bool ReadBeside(uint32_t* got = nullptr);
    void QueuedBeside();
    void WaitForRoomBeside();
    uint32_t FillQueue();
    uint32_t TakeQueued(uint8_t* first, uint32_t firstSize, uint8_t* second, uint32_t secondSize);
    template <class ReadLine>
    int QueuedThenLine(uint8_t* first, uint32_t firstRoom, uint8_t* second, uint32_t secondRoom, ReadLine readLine);
    void EmptyQueue();
    bool QueueHasRoom();
    void DeliverQueued(uint64_t generation);
    void StopThreads();  // output and comm-event threads, and the dispatch thread unless it calls
    void JoinDispatchThread();
    void JoinServing();
    void CloseLine();
    uint32_t Buffered() const;

    std::shared_ptr<DeviceLayer> line_;
    SerialDevice* serial_;  // the termios line, or null for another kind
    // The output buffer (OutSize bytes), left uninitialised: a large one costs
    // nothing until bytes are put in it.
    std::unique_ptr<uint8_t[]> out_;
    uint32_t outSize_ = 0;
    uint32_t outHead_ = 0, outTail_ = 0;
    bool outFull_ = false;
    bool lineOpen_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> flushRequested_{false};
    std::atomic<bool> comRunning_{false}, dispRunning_{false}, outRunning_{false};
    uint32_t eventMask_ = 0;
    platform::Event threadAck_;
    // The dispatch thread's wake-up: a device event handed over (comEventPending_)
    // or output that went out (room for status triggers to see at once).
    platform::Event dispWake_;
    std::mutex endMutex_;  // the dispatch thread's end (dispRunning_ false)
    std::condition_variable endChanged_;
    // On a termios line the dispatch thread waits on the descriptor itself for
    // received bytes (and on this eventfd for the other wake-ups), so input
    // needs no hand-over from the comm-event thread, which keeps reporting
    // modem-status, line-error and break events.
    platform::WakeEvent dispPollWake_;
    std::atomic<bool> dispWakePending_{false};  // signalled on dispPollWake_, not yet drained
    bool watchInput_ = false;
    // Read by the engines on any thread (LineGone).
    std::atomic<bool> hangUpSeen_{false};
    std::atomic<bool> inputEnded_{false};  // a socket's far end sent its last byte
    bool lineGoneNews_ = false;            // set by the wait that saw the line go; not yet told
    // The last receive pass read bytes: the line is likely streaming, so the
    // next read is tried before any wait (a poll per read costs about a read).
    bool streaming_ = false;
    bool chanceRead_ = false;        // this pass's read was tried on that chance
    bool nappedSinceBytes_ = false;  // see NapAfterDryRead
    bool awaitAnswer_ = false;       // see AnswerArrives
    // Writes to the line by any thread: a receive pass that wrote has
    // answered its peer, which then waits for us (see NapAfterDryRead).
    std::atomic<uint64_t> writesOffered_{0};
    uint64_t writesBeforeBytes_ = 0;  // writesOffered_ before the last pass that got bytes
    // While a window handler runs, the dispatch thread reads what the line
    // delivers meanwhile, so the next delivery carries it; the receive pass
    // those bytes call for runs once the delivery is over.
    platform::SendWaitWatch deliveryWatch_;
    bool readDuringDelivery_ = false;  // dispatch thread only
    std::atomic<std::thread::id> dispThreadId_{};
    // Who reads the line's input: the dispatch thread, or, while the only
    // handlers are window handlers of one thread, that thread itself, woken on
    // the line by its own queue's wait (WatchFdCall) and delivering to its
    // windows by direct calls: one wake-up per read instead of three. The
    // dispatch thread keeps timers, status and output, and takes the line
    // back when another handler comes, the window's thread stops coming for
    // the input, the ring fills, the line hangs up or the port closes.
    // Switched under the dispatcher's lock; one read at a time either way.
    enum class InputReader { Dispatch, Window };
    std::atomic<InputReader> reader_{InputReader::Dispatch};
    platform::Hwnd readerWindow_ = 0;
    uint64_t readerGeneration_ = 0;  // a window pass of an earlier hand-over does nothing
    std::atomic<uint64_t> windowPasses_{0};
    // For an engine-bound window the dispatch thread reads the line beside
    // it, the whole time, into the ring's free room: while the window's engine
    // runs, while it paints and while it serves its queue. After a read it
    // tells the window's thread (fedWake_, watched by that thread's queue
    // like the line), whose next pass delivers all the ring holds at once.
    // Set and cleared under the lock by the window's thread; a line-bound
    // window (its handler quick) keeps the one-thread path.
    std::atomic<bool> beside_{false};
    std::atomic<bool> besideIdle_{false};  // reading beside, but the ring was full: wake for room
    platform::WakeEvent fedWake_;
    std::atomic<bool> fedPending_{false};  // fedWake_ signalled, no pass begun since
    std::atomic<bool> heldUp_{false};      // a read beside found the ring full since the last pass
    // Reading alone: the pace of the window's handler over its reads'
    // deliveries. Window's thread only, like the four below.
    HandlerPace span_;
    bool spanSlowSeen_ = false;  // a read of this pass ended a slow span
    int keptUpPasses_ = 0;
    bool passOver_ = false;                // this pass delivered for its time: no more deliveries
    std::chrono::steady_clock::time_point passStart_{}, deliveriesStart_{};
    uint64_t passTakenAtStart_ = 0;  // bytes taken from the ring before the pass
    bool rescan_ = false;  // under the lock: bytes a window pass left unscanned, for the dispatch thread
    // Entry to the window passes, shared with the watch's work so that a pass
    // reported late finds it shut instead of a port that is gone. Closed, and
    // the pass under way waited for, before the threads stop.
    struct PassGate {
        std::mutex mutex;
        std::condition_variable ended;
        bool open = true;
        int running = 0;
    };
    std::shared_ptr<PassGate> passGate_ = std::make_shared<PassGate>();
    bool WindowPassRuns() const;
    void ShutWindowPasses();
    uint64_t passesAtLook_ = 0;  // dispatch thread only, like the two below
    int stalledLooks_ = 0;
    int64_t nextLook_ = 0;
    std::mutex readGate_;  // a read, the input queue, and the line's close
    // The device's input queue, of the in-size SetupCom asks for, as a serial
    // driver keeps one: while the ring is full beside an engine-bound window,
    // the dispatch thread goes on reading the line into it, so the line does
    // not wait while the window paints, serves its queue or runs its engine.
    // Every read takes from it first, then from the line, so each byte comes
    // once and in order. Guarded by readGate_; queued_ mirrors its count for
    // looks without the gate.
    std::vector<uint8_t> inQueue_;
    uint32_t queueHead_ = 0;
    std::atomic<uint32_t> queued_{0};
    std::atomic<uint32_t> queueSize_{0};
    std::atomic<bool> comEventPending_{false};
    platform::Event comEventDone_;
    platform::Event outWake_;
    bool writerIdle_ = false;  // under the dispatcher's lock: the writer waits on outWake_
    // The last write took less than it was offered: the line is full, so the
    // writer's next write goes through WriteWhenRoom.
    std::atomic<bool> lineFull_{false};
    platform::Event flushAck_;
    std::thread comThread_, dispThread_, outThread_;
};

// ---- opening and closing ----

int64_t SerialThreads::OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) {
    int64_t handle = line_->OpenCom(name, inSize, outSize);
    if (handle < 0) return handle;
    lineOpen_ = true;
    out_.reset(new uint8_t[outSize]);
    outSize_ = outSize;
    outHead_ = outTail_ = 0;
    outFull_ = false;
    failed_ = false;
    return handle;
}

// Called under the dispatcher's lock: the threads are only told to stop here.
// The line is closed once they have been joined, so no thread ever uses a
// descriptor number that may already belong to another open.
int SerialThreads::CloseCom() {
    stop_ = true;
    HandBackLocked();
    line_->SetComEventMask(0);
    comEventDone_.Set();
    WakeWriter();
    if (!started_ && !ThreadsRunning()) CloseLine();
    return 0;
}

void SerialThreads::CloseLine() {
    std::lock_guard gate(readGate_);
    std::vector<uint8_t>().swap(inQueue_);
    queueHead_ = 0;
    queued_ = queueSize_ = 0;
    if (!lineOpen_) return;
    lineOpen_ = false;
    line_->CloseCom();
}

// ---- the input queue ----

// The termios line's input queue takes the in-size; what it holds is kept.
int SerialThreads::SetupCom(uint32_t inSize, uint32_t outSize) {
    const int rc = line_->SetupCom(inSize, outSize);
    if (rc != 0 || !serial_) return rc;
    std::lock_guard gate(readGate_);
    std::vector<uint8_t> held(queued_);
    TakeQueued(held.data(), static_cast<uint32_t>(held.size()), nullptr, 0);
    inQueue_.assign(std::max<size_t>(inSize, held.size()), 0);
    std::copy(held.begin(), held.end(), inQueue_.begin());
    queueHead_ = 0;
    queued_ = static_cast<uint32_t>(held.size());
    queueSize_ = static_cast<uint32_t>(inQueue_.size());
    return 0;
}

// Under readGate_: moves up to firstSize + secondSize queued bytes, oldest first.
uint32_t SerialThreads::TakeQueued(uint8_t* first, uint32_t firstSize, uint8_t* second, uint32_t secondSize) {
    const uint32_t size = static_cast<uint32_t>(inQueue_.size());
    uint32_t left = queued_;
    uint32_t done = 0;
    for (auto [to, want] : {std::pair{first, firstSize}, std::pair{second, secondSize}}) {
        want = std::min(want, left);
        left -= want;
        done += want;
        while (want > 0) {
            const uint32_t run = std::min(want, size - queueHead_);
            std::copy_n(&inQueue_[queueHead_], run, to);
            queueHead_ = (queueHead_ + run) % size;
            to += run;
            want -= run;
        }
    }
    if (left == 0) queueHead_ = 0;
    queued_ = left;
    return done;
}

// On the dispatch thread, the line readable beside the window while the ring
// is full: what the line holds, into the queue's free room.
uint32_t SerialThreads::FillQueue() {
    std::lock_guard gate(readGate_);
    const uint32_t size = static_cast<uint32_t>(inQueue_.size());
    const uint32_t used = queued_;
    if (!lineOpen_ || used >= size) return 0;
    const uint32_t tail = (queueHead_ + used) % size;
    const uint32_t room = size - used;
    const uint32_t first = std::min(room, size - tail);
    const int got = line_->ReadComPieces(&inQueue_[tail], static_cast<int>(first), inQueue_.data(),
                                         static_cast<int>(room - first));
    if (got <= 0) return 0;
    queued_ = used + static_cast<uint32_t>(got);
    return static_cast<uint32_t>(got);
}

void SerialThreads::EmptyQueue() {
    std::lock_guard gate(readGate_);
    queueHead_ = 0;
    queued_ = 0;
}

bool SerialThreads::QueueHasRoom() { return queued_ < queueSize_; }

// Under readGate_: the queued bytes first; the line only once the queue is
// empty. The window's pass beside the dispatch thread takes only what is queued
// (the line is the dispatch thread's to read). `readLine(taken)` reads the line
// into the room left after `taken` bytes.
template <class ReadLine>
int SerialThreads::QueuedThenLine(uint8_t* first, uint32_t firstRoom, uint8_t* second, uint32_t secondRoom,
                                  ReadLine readLine) {
    if (!lineOpen_) return 0;
    const uint32_t taken = queued_ > 0 ? TakeQueued(first, firstRoom, second, secondRoom) : 0;
    const bool besidePass = windowPassOf == this && beside_;
    if (taken == 0) return besidePass ? 0 : readLine(0);
    if (queued_ > 0 || besidePass || taken == firstRoom + secondRoom) return static_cast<int>(taken);
    // A failure after queued bytes shows at the next read.
    return static_cast<int>(taken) + std::max(readLine(taken), 0);
}

int SerialThreads::ReadComPieces(uint8_t* first, int firstSize, uint8_t* second, int secondSize) {
    std::lock_guard gate(readGate_);
    const auto firstRoom = static_cast<uint32_t>(std::max(firstSize, 0));
    const auto secondRoom = static_cast<uint32_t>(std::max(secondSize, 0));
    return QueuedThenLine(first, firstRoom, second, secondRoom, [&](uint32_t taken) {
        if (taken == 0 || taken < firstRoom)
            return line_->ReadComPieces(first + taken, static_cast<int>(firstRoom - taken), second,
                                        static_cast<int>(secondRoom));
        const uint32_t inSecond = taken - firstRoom;
        return line_->ReadComPieces(second + inSecond, static_cast<int>(secondRoom - inSecond), nullptr, 0);
    });
}

int SerialThreads::ReadCom(uint8_t* buf, int size) {
    std::lock_guard gate(readGate_);
    const auto room = static_cast<uint32_t>(std::max(size, 0));
    return QueuedThenLine(buf, room, nullptr, 0, [&](uint32_t taken) {
        return taken == 0 ? line_->ReadCom(buf, size) : line_->ReadCom(buf + taken, static_cast<int>(room - taken));
    });
}

void SerialThreads::ReleasePort() {
    if (started_) StopDispatcher();
    CloseLine();
}

// ---- threads ----

int SerialThreads::StartDispatcher() {
    if (started_) throw Exception("Dispatcher already started");
    started_ = true;
    stop_ = false;
    flushRequested_ = false;
    line_->SetComEventMask(kEvAll);
    // Wake-ups left over from the last session would pair a stale event with
    // the next real one.
    threadAck_.ResetEvent();
    dispWake_.ResetEvent();
    dispPollWake_.Drain();
    dispWakePending_ = false;
    watchInput_ = serial_ && dispPollWake_.IsOpen() && serial_->Fd() >= 0;
    hangUpSeen_ = false;
    inputEnded_ = false;
    lineGoneNews_ = false;
    streaming_ = false;
    readDuringDelivery_ = false;
    reader_ = InputReader::Dispatch;
    ++readerGeneration_;
    rescan_ = false;
    beside_ = besideIdle_ = false;
    ForgetTheNews();
    passGate_ = std::make_shared<PassGate>();
    deliveryWatch_.fd = watchInput_ ? serial_->Fd() : -1;
    deliveryWatch_.onReadable = [this] { return ReadDuringDelivery(); };
    if (serial_) serial_->SetInputWatchedElsewhere(watchInput_);
    comEventPending_ = false;
    comEventDone_.ResetEvent();
    flushAck_.ResetEvent();
    comRunning_ = dispRunning_ = outRunning_ = true;
    comThread_ = std::thread([this] { ComThreadBody(); });
    threadAck_.Wait(kThreadStartMs);
    dispThread_ = std::thread([this] { DispThreadBody(); });
    threadAck_.Wait(kThreadStartMs);
    outThread_ = std::thread([this] { OutThreadBody(); });
    threadAck_.Wait(kThreadStartMs);
    return 0;
}

int SerialThreads::StopDispatcher() {
    if (!started_) throw Exception("Dispatcher not running");
    StopThreads();
    JoinDispatchThread();
    started_ = false;
    return 0;
}

// Waits for the dispatch thread to end; the caller keeps answering sends to
// its windows meanwhile (at least every millisecond of real time, whatever the
// clock), so a delivery under way ends. Posted messages wait: run here, they
// would start the caller's next work in the middle of this close.
void SerialThreads::JoinServing() {
    for (;;) {
        platform::ServeSentMessages();
        std::unique_lock lock(endMutex_);
        if (endChanged_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !dispRunning_; })) break;
    }
    dispThread_.join();
}

void SerialThreads::StopThreads() {
    stop_ = true;
    {
        std::lock_guard guard(dispatcher_->Lock());
        HandBackLocked();
    }
    ShutWindowPasses();
    WakeWriter();
    if (outThread_.joinable()) outThread_.join();
    line_->SetComEventMask(0);
    comEventDone_.Set();
    if (comThread_.joinable()) comThread_.join();
}

void SerialThreads::JoinDispatchThread() {
    if (!dispThread_.joinable()) return;
    // The dispatch thread finishing a deferred close releases the port itself;
    // its own thread object is joined later, by whoever frees the dispatcher.
    if (dispThread_.get_id() == std::this_thread::get_id()) return;
    WakeDispatch();
    JoinServing();
}

void SerialThreads::ComThreadBody() {
    threadAck_.Set();
    while (!stop_) {
        uint32_t mask = 0;
        if (!line_->WaitComEvent(mask) || stop_) break;
        eventMask_ = mask;
        comEventPending_ = true;
        WakeDispatch();
        comEventDone_.Wait();
    }
    comRunning_ = false;
}

void SerialThreads::DispThreadBody() {
    // The nap after a dry read is meant to be short; the default timer slack
    // (50 us) would more than double it.
    prctl(PR_SET_TIMERSLACK, kDispatchTimerSlackNs, 0, 0, 0);
    dispThreadId_ = std::this_thread::get_id();
    threadAck_.Set();
    auto* d = dispatcher_;
    for (;;) {
        bool input = false;
        if (watchInput_) {
            input = WaitForDispatchWork();
        } else {
            dispWake_.Wait(kDispatchWakeMs);
            // A receive event comes once per arrival: bytes left on the line
            // while the ring was full are read at a later wake-up.
            input = !stop_ && d->InputWaitsOnTheLine();
        }
        bool got = comEventPending_.exchange(false);
        if (stop_ && !d->ClosePending()) break;
        // A handler's exception is reported; the port keeps working.
        try {
            if (input && !stop_) {
                const uint64_t before = d->BytesReceived();
                const uint64_t writesBefore = writesOffered_.load(std::memory_order_relaxed);
                d->HandleComEvent(kEvRxChar);
                const bool gotBytes = d->BytesReceived() != before;
                if (gotBytes) {
                    nappedSinceBytes_ = false;
                    writesBeforeBytes_ = writesBefore;
                }
                // Written since the last bytes came: the peer may wait for that.
                const bool answered = writesOffered_.load(std::memory_order_relaxed) != writesBeforeBytes_;
                // After an answer the peer's next bytes come only once it has
                // read it: no read on the chance of more, the wait wakes on them
                // (on a socket it first looks for them a moment: AnswerArrives).
                streaming_ = watchInput_ && ((gotBytes && !answered) || NapAfterDryRead(answered));
                awaitAnswer_ = watchInput_ && gotBytes && answered && serial_->IsSocket();
            }
        } catch (...) {
            platform::ReportException(std::current_exception());
        }
        try {
            if (got && !stop_) d->HandleComEvent(eventMask_);
        } catch (...) {
            platform::ReportException(std::current_exception());
        }
        if (got) comEventDone_.Set();
        try {
            if (!stop_) d->OnWakeUp();
            // The users of the line learn now, not at their next timer, that
            // it is gone (what it held was delivered by the passes before).
            if (std::exchange(lineGoneNews_, false) && !stop_) d->OnLineGone();
            if (watchInput_ && !stop_) LookAfterInputReader();
        } catch (...) {
            platform::ReportException(std::current_exception());
        }
        // A window pass under way ends first; its end wakes this thread.
        if (d->ClosePending() && !WindowPassRuns()) {
            d->ReleasePort();  // a close asked for during a delivery
            break;
        }
    }
    std::lock_guard lock(endMutex_);
    dispRunning_ = false;
    endChanged_.notify_all();
}

// True when received bytes wait on the line (also after a hang-up); false when woken
// for anything else or when the 50 ms passed. Input is not watched while the
// ring is full: the line keeps it, and the ring is looked at again on the next
// wake-up.
bool SerialThreads::WaitForDispatchWork() {
    chanceRead_ = false;
    {
        std::lock_guard guard(dispatcher_->Lock());
        if (reader_ != InputReader::Dispatch) streaming_ = awaitAnswer_ = false;
        // Bytes a window pass read but left (another delivery was under way,
        // or the line was taken back meanwhile): scanned here once.
        if (std::exchange(rescan_, false)) return true;
    }
    if (readDuringDelivery_) {
        readDuringDelivery_ = false;
        return true;
    }
    if (streaming_) {
        streaming_ = false;
        chanceRead_ = !hangUpSeen_ && !inputEnded_ && dispatcher_->RingHasRoom();
        if (chanceRead_) return true;
    }
    if (std::exchange(awaitAnswer_, false) && AnswerArrives()) return true;
    const int64_t deadline = platform::NowMs() + kDispatchWakeMs;
    for (;;) {
        // Stopping (a close waits for a window pass to end): the line is not watched.
        const bool beside = reader_ == InputReader::Window && beside_;
        // The line's poll does not see what the input queue holds: with room
        // in the ring, it is read now.
        if ((reader_ == InputReader::Dispatch || beside) && !stop_ && queued_ > 0 && dispatcher_->RingHasRoom()) {
            if (!beside) return true;
            uint32_t got = 0;
            if (ReadBeside(&got)) return true;
            if (got > 0) continue;
        }
        // Beside the window, a full ring leaves the line to the input queue
        // while it has room.
        const bool queueRoom = beside && !hangUpSeen_ && QueueHasRoom();
        if (beside && !dispatcher_->RingHasRoom()) {
            heldUp_ = true;
            if (!queueRoom) {
                WaitForRoomBeside();
                if (queued_ > 0 && dispatcher_->RingHasRoom()) continue;  // room for what is queued
            }
        }
        // Marked before the ring is looked at: room made after the look wakes this thread.
        if (beside) besideIdle_ = true;
        const bool ringRoom = dispatcher_->RingHasRoom();
        bool watch = (reader_ == InputReader::Dispatch || beside) && !stop_ && !hangUpSeen_ && !inputEnded_ &&
                     (ringRoom || queueRoom);
        if (watch && ringRoom) besideIdle_ = false;
        pollfd fds[2] = {{dispPollWake_.Fd(), POLLIN, 0}, {watch ? serial_->Fd() : -1, POLLIN | POLLRDHUP, 0}};
        int64_t slice = platform::WaitSliceMs(deadline);
        int n = poll(fds, 2, static_cast<int>(slice < 0 ? kDispatchWakeMs : slice));
        if (n < 0 && errno != EINTR) return false;
        if (fds[0].revents & POLLIN) {
            dispPollWake_.Drain();
            // Before the checks that follow, so a wake-up asked for from now on is written.
            dispWakePending_ = false;
        }
        short in = fds[1].revents;
        if (beside && (in & (POLLHUP | POLLERR | POLLNVAL))) {
            // Read beside the window: the line comes back here, and the
            // next wait sees to what it still holds and to its end.
            std::lock_guard guard(dispatcher_->Lock());
            HandBackLocked();
            return true;
        }
        if (in & (POLLHUP | POLLERR | POLLNVAL)) {
            // Hung up: whatever the line still holds is delivered first, as the
            // ring takes it (a full ring is not watched, so nothing spins);
            // only an empty line ends the watch and marks the failure.
            int waiting = 0;
            if ((in & POLLIN) && ioctl(serial_->Fd(), FIONREAD, &waiting) == 0 && waiting > 0) return true;
            hangUpSeen_ = true;
            serial_->MarkFailed();
            lineGoneNews_ = true;
            return false;
        }
        if (in & POLLRDHUP) {
            // A socket whose far end sent its last byte stays readable for ever:
            // what it sent is delivered first, then its input is no longer
            // watched (the far end may still read what the port sends).
            int waiting = 0;
            if (ioctl(serial_->Fd(), FIONREAD, &waiting) == 0 && waiting > 0) return true;
            inputEnded_ = true;
            lineGoneNews_ = true;
            return false;
        }
        if (in & POLLIN) {
            serial_->InputSeen();
            // Beside a window pass the bytes stay for its next delivery.
            if (reader_ == InputReader::Dispatch) return true;
            if (beside && !dispatcher_->RingHasRoom()) {
                if (FillQueue() > 0) QueuedBeside();
            } else if (ReadBeside()) {
                return true;
            }
        }
        if (fds[0].revents & POLLIN) return false;
        if (platform::NowMs() >= deadline) return false;
    }
}

// After each round of the dispatch thread: hands the line's input to a window's
// thread that has just answered a data-available message and owns every
// handler, or takes it back when that no longer holds or the thread has
// stopped coming for the input.
void SerialThreads::LookAfterInputReader() {
    auto* d = dispatcher_;
    if (reader_ == InputReader::Dispatch) {
        HandOverToAnsweringWindow();
        return;
    }
    const int64_t now = platform::NowMs();
    if (now < nextLook_) return;
    nextLook_ = now + kDispatchWakeMs;
    const uint64_t passes = windowPasses_;
    // Input waits on the line, or in the ring for a pass the window was told of.
    const bool stalled = passes == passesAtLook_ && !WindowPassRuns() && (fedPending_ || d->InputWaitsOnTheLine());
    passesAtLook_ = passes;
    stalledLooks_ = stalled ? stalledLooks_ + 1 : 0;
    std::lock_guard guard(d->Lock());
    if (stalledLooks_ >= kStalledLooks || !d->OnlyWindowHandlersOf(readerWindow_)) HandBackLocked();
}

// On the dispatch thread, with the line its own.
void SerialThreads::HandOverToAnsweringWindow() {
    const platform::Hwnd window = dispatcher_->TakeAnsweredWindow();
    if (window != 0 && !serial_->IsSocket() && !hangUpSeen_ && dispatcher_->OnlyWindowHandlersOf(window))
        HandOver(window);
}

void SerialThreads::HandOver(platform::Hwnd window) {
    std::lock_guard guard(dispatcher_->Lock());
    if (stop_ || reader_ != InputReader::Dispatch) return;
    const uint64_t generation = ++readerGeneration_;
    reader_ = InputReader::Window;
    readerWindow_ = window;
    passesAtLook_ = windowPasses_;
    stalledLooks_ = 0;
    nextLook_ = platform::NowMs() + kDispatchWakeMs;
    auto pass = [this, generation, gate = passGate_](uint32_t revents, bool fedPass) {
        {
            std::lock_guard entry(gate->mutex);
            if (!gate->open) return false;
            ++gate->running;
        }
        const bool again = WindowPass(generation, revents, fedPass);
        std::lock_guard exit(gate->mutex);
        --gate->running;
        gate->ended.notify_all();
        return again;
    };
    // The window's queue watches the line while its thread reads it, and the
    // dispatch thread's news while that thread reads beside it.
    ForgetTheNews();
    keptUpPasses_ = 0;
    span_.Reset();
    spanSlowSeen_ = false;
    if (!platform::WatchFdCall(serial_->Fd(), window, [pass](uint32_t r) { return pass(r, false); }, POLLIN)) {
        reader_ = InputReader::Dispatch;
    } else if (!platform::WatchFdCall(fedWake_.Fd(), window, [pass](uint32_t r) { return pass(r, true); }, POLLIN)) {
        platform::UnwatchFd(serial_->Fd());
        reader_ = InputReader::Dispatch;
    }
}

// Under the dispatcher's lock.
void SerialThreads::HandBackLocked() {
    if (reader_ != InputReader::Window) return;
    reader_ = InputReader::Dispatch;
    beside_ = false;
    ++readerGeneration_;
    rescan_ = true;
    platform::UnwatchFd(serial_->Fd());
    platform::UnwatchFd(fedWake_.Fd());
    ForgetTheNews();
    WakeDispatch();
}

bool SerialThreads::WindowPassRuns() const {
    std::lock_guard entry(passGate_->mutex);
    return passGate_->running > 0;
}

// Called without the dispatcher's lock. A pass under way may send to this
// thread's windows, so the wait answers them; a pass that stops its own port
// is not waited for.
void SerialThreads::ShutWindowPasses() {
    std::shared_ptr<PassGate> gate = passGate_;
    std::unique_lock entry(gate->mutex);
    gate->open = false;
    if (windowPassOf == this) return;
    while (gate->running > 0) {
        entry.unlock();
        platform::ServeSentMessages();
        entry.lock();
        gate->ended.wait_for(entry, std::chrono::milliseconds(1), [&] { return gate->running == 0; });
    }
}

void SerialThreads::HandlersChanged() {
    if (reader_ == InputReader::Window && !dispatcher_->OnlyWindowHandlersOf(readerWindow_)) HandBackLocked();
}

// On the window's thread, the line readable (or, read beside it, the
// dispatch thread's news): one receive pass (a read of its own unless read
// beside, the checks, deliveries to its windows as direct calls). True to keep
// watching the line or the news.
bool SerialThreads::WindowPass(uint64_t generation, uint32_t revents, bool fedPass) {
    auto* d = dispatcher_;
    {
        std::lock_guard guard(d->Lock());
        if (reader_ != InputReader::Window || generation != readerGeneration_ || stop_) return false;
        if (fedPass) {
            ForgetTheNews();  // before the checks: what is read from now on is told again
        } else if (revents & (POLLHUP | POLLERR)) {
            HandBackLocked();  // the dispatch thread delivers what is left and sees to the hang-up
            return false;
        } else if (beside_) {
            return false;  // reported before the dispatch thread took over the reads
        }
    }
    const SerialThreads* outer = std::exchange(windowPassOf, this);
    if (!fedPass) serial_->InputSeen();
    passStart_ = std::chrono::steady_clock::now();
    passTakenAtStart_ = BytesTaken();
    deliveriesStart_ = {};
    passOver_ = false;
    const uint64_t receivedBefore = d->BytesReceived();
    try {
        d->OnReceiveEvent();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
    if (!fedPass) ReadOnWhileStreaming(generation, receivedBefore);
    else DeliverQueued(generation);
    passOver_ = false;
    windowPassOf = outer;
    ++windowPasses_;
    return EndWindowPass(generation, fedPass);
}

// The end of a window pass: who reads the line next, and what is still to
// deliver. True to keep watching what woke this pass.
bool SerialThreads::EndWindowPass(uint64_t generation, bool fedPass) {
    auto* d = dispatcher_;
    const bool spanEnded = std::exchange(spanSlowSeen_, false);
    const bool engineBound = beside_ ? DeliveriesSlow() : SpanSlow() || spanEnded;
    std::lock_guard guard(d->Lock());
    if (stop_ || d->ClosePending()) {
        beside_ = false;
        WakeDispatch();  // it releases the port once this pass has ended
        return false;
    }
    if (reader_ != InputReader::Window || generation != readerGeneration_) {
        if (d->HasUnscanned()) {
            rescan_ = true;
            WakeDispatch();
        }
        return false;
    }
    const bool wasBeside = beside_;
    ChooseReader(engineBound);
    if (beside_) {
        // Bytes read during the last delivery, and room it made, are the
        // next pass's and the dispatch thread's; a full ring that holds
        // nothing new waits for its reader (a scroll-back view), as below.
        if (!d->RingHasRoom() && !d->HasUnscanned()) {
            HandBackLocked();
            return false;
        }
        if (d->HasUnscanned() || (queued_ > 0 && d->RingHasRoom())) TellTheWindowLocked();
        if (!wasBeside || besideIdle_.exchange(false)) WakeDispatch();
        return fedPass;  // the line's own watch stays off
    }
    if (d->HasUnscanned()) {
        rescan_ = true;
        WakeDispatch();
    } else if (queued_ > 0 && d->RingHasRoom()) {
        TellTheWindowLocked();  // the line's watch does not see what the input queue holds
    }
    // A full ring is not watched: the dispatch thread looks at it at its wake-ups.
    if (!d->RingHasRoom()) {
        HandBackLocked();
        return false;
    }
    if (fedPass) platform::ResumeFdWatch(serial_->Fd());  // reading alone again
    return true;
}

// The deliveries since the pass's last read (and the work their handler did
// after them) were slow for the bytes they took: the window is bound by its
// handler, not by the line.
bool SerialThreads::DeliveriesSlow() const {
    if (deliveriesStart_ == std::chrono::steady_clock::time_point{}) return false;
    return HandlerPace::Slow(std::chrono::steady_clock::now() - deliveriesStart_, BytesTaken() - passTakenAtStart_);
}

// Reading alone, after a read's deliveries: adds them, once, to the span of
// the handler's pace. True when they complete a span that was slow.
bool SerialThreads::SpanSlow() {
    if (deliveriesStart_ == std::chrono::steady_clock::time_point{}) return false;
    const auto took = std::chrono::steady_clock::now() - deliveriesStart_;
    deliveriesStart_ = {};
    return span_.AddToSpan(took, BytesTaken() - passTakenAtStart_);
}

// On the window's thread reading the line alone, after a pass's read and its
// deliveries: while reads keep getting bytes, reads again. A pty hands over
// at most 4 KiB a read; the read that finds its next refill on the way waits
// for it as the watch's re-arming would (a tty's poll waits for its input
// worker too), so each further read spares the queue's wait and the re-arming
// of the watch. Ends at the first read that gets nothing, when bytes stay
// undelivered or the ring is full, when the line is no longer this thread's
// alone, when the reads' deliveries completed a slow span (see SpanSlow), and
// after kStreamPassTime, so the window's queue (painting, input) is served.
void SerialThreads::ReadOnWhileStreaming(uint64_t generation, uint64_t receivedBefore) {
    auto* d = dispatcher_;
    for (;;) {
        if (passOver_) return;
        if (SpanSlow()) {
            spanSlowSeen_ = true;  // the pass ends, and its end has the line read beside
            return;
        }
        if (std::chrono::steady_clock::now() - passStart_ >= kStreamPassTime) return;
        const uint64_t received = d->BytesReceived();
        if (received == receivedBefore) return;  // the last read got nothing
        {
            std::lock_guard guard(d->Lock());
            if (reader_ != InputReader::Window || generation != readerGeneration_ || stop_ || beside_ ||
                d->ClosePending() || d->HasUnscanned() || !d->RingHasRoom())
                return;
        }
        receivedBefore = received;
        passTakenAtStart_ = BytesTaken();
        deliveriesStart_ = {};
        serial_->InputSeen();
        try {
            d->OnReceiveEvent();
        } catch (...) {
            platform::ReportException(std::current_exception());
        }
    }
}

// On the window's thread, after a fed pass's deliveries while read beside:
// what the input queue holds is taken into the room those deliveries made and
// delivered in the same pass, without a round to the dispatch thread. Ends
// when the queue is empty, the ring full, bytes stay undelivered, a round got
// nothing, or the pass has had its time.
void SerialThreads::DeliverQueued(uint64_t generation) {
    auto* d = dispatcher_;
    while (!passOver_ && queued_ > 0 && std::chrono::steady_clock::now() - passStart_ < kBesidePassTime) {
        {
            std::lock_guard guard(d->Lock());
            if (reader_ != InputReader::Window || generation != readerGeneration_ || stop_ || !beside_ ||
                d->ClosePending() || d->HasUnscanned() || !d->RingHasRoom())
                return;
        }
        const uint64_t before = d->BytesReceived();
        try {
            d->OnReceiveEvent();
        } catch (...) {
            platform::ReportException(std::current_exception());
        }
        if (d->BytesReceived() == before) return;
    }
}

// Bytes the handlers have taken from the ring since the port opened.
uint64_t SerialThreads::BytesTaken() const {
    std::lock_guard guard(dispatcher_->Lock());
    return dispatcher_->BytesReceived() - dispatcher_->InBuffUsed();
}

// Under the lock, on the window's thread after a pass. A window whose reads'
// deliveries were slow over a span (HandlerPace) is bound by its handler:
// from then on the dispatch thread reads the line beside the window. That
// lasts while the window stays slow or holds those reads up now and then (the
// ring found full); a window that keeps up gets the line back for its own
// reads (one thread, one wake-up a read).
void SerialThreads::ChooseReader(bool engineBound) {
    if (hangUpSeen_) return;
    if (!beside_) {
        beside_ = engineBound;
        keptUpPasses_ = 0;
        heldUp_ = false;
        return;
    }
    if (heldUp_.exchange(false) || engineBound) keptUpPasses_ = 0;
    // Not while the input queue holds bytes: they are the read beside's.
    else if (++keptUpPasses_ >= kKeptUpPassesToReadAlone && queued_ == 0) beside_ = false;
    if (!beside_) span_.Reset();
}

// A read of a socket tried on the chance of more found it dry while the peer
// was sending. Waiting on the socket now would make the peer's next write wake
// this thread, which costs the sender about 5% of its time; after a short nap
// instead, the next read takes what came meanwhile. Once per dry spell: a
// second dry read waits on the line. (A tty's reader is woken by the kernel's
// input worker, not by the writer: there a nap only adds its length.)
// Never after a pass that wrote to the line: a peer that waits for that
// answer (a block's ACK, a stop-and-wait round trip) answers when it has it,
// and its answer must wake this thread at once, not after the nap.
bool SerialThreads::NapAfterDryRead(bool answered) {
    if (answered || !chanceRead_ || nappedSinceBytes_ || stop_ || !serial_->IsSocket()) return false;
    nappedSinceBytes_ = true;
    std::this_thread::sleep_for(std::chrono::microseconds(kDryReadNapUs));
    return true;
}

// A pass that got bytes from a socket and wrote its answer: the peer's next
// bytes often follow within microseconds (the next acknowledgement of a
// window of packets, the reply of a quick peer). Looking for them a short
// while before sleeping on the line takes them without a sleep and a wake-up
// per answer, which on a busy line is most of what each one costs both ends.
// False, after at most kAnswerLookUs, when nothing came (the wait then
// sleeps as before); a wake-up asked for meanwhile ends the look at once.
bool SerialThreads::AnswerArrives() {
    if (!dispatcher_->RingHasRoom()) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerLookUs);
    do {
        if (stop_ || inputEnded_) return false;
        pollfd fds[2] = {{dispPollWake_.Fd(), POLLIN, 0}, {serial_->Fd(), POLLIN | POLLRDHUP, 0}};
        if (poll(fds, 2, 0) != 0) return fds[0].revents == 0 && fds[1].revents == POLLIN;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Before each send to a window handler. A line that keeps bytes coming keeps
// the dispatch thread in one pass (each delivery carries what came during the
// last), so a window that answered is handed the line here too; the send
// under way then reads nothing meanwhile, the window's thread does.
const platform::SendWaitWatch* SerialThreads::DeliveryWaitWatch() {
    if (windowPassOf == this) {
        ReadBesideTheWindow();
        return nullptr;
    }
    if (watchInput_ && reader_ == InputReader::Dispatch && std::this_thread::get_id() == dispThreadId_)
        HandOverToAnsweringWindow();
    if (!watchInput_ || hangUpSeen_ || stop_ || reader_ != InputReader::Dispatch ||
        std::this_thread::get_id() != dispThreadId_)
        return nullptr;
    return &deliveryWatch_;
}

// On the window's thread, before each delivery of its pass to its own
// windows. With the line read beside the window, a dispatch thread waiting
// for room is woken (the last delivery's bytes, and the work its handler did
// after it, have left the ring), and the pass goes on delivering what is
// read meanwhile; after kBesidePassTime this delivery is its last, so that
// the window's queue is served (and its page painted) between passes.
void SerialThreads::ReadBesideTheWindow() {
    const auto now = std::chrono::steady_clock::now();
    if (deliveriesStart_ == std::chrono::steady_clock::time_point{}) deliveriesStart_ = now;
    if (!beside_) return;
    if (besideIdle_.exchange(false)) WakeDispatch();
    if (now - passStart_ >= kBesidePassTime) passOver_ = true;
}

// Under the lock, the line read beside the window: its next pass is due.
void SerialThreads::TellTheWindowLocked() {
    if (!fedPending_.exchange(true)) fedWake_.Signal();
}

// The window's thread need not be told of reads beside it made so far.
void SerialThreads::ForgetTheNews() {
    fedWake_.Drain();
    fedPending_ = false;
}

// Beside a window that holds the ring full: its next pass, once its engine
// has run the bytes it took last, frees it, so a short look costs less than
// a sleep and the window's wake-up for it.
void SerialThreads::WaitForRoomBeside() {
    const auto until = std::chrono::steady_clock::now() + kRoomLookTime;
    while (beside_ && !stop_ && !dispatcher_->RingHasRoom() && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        for (int i = 0; i < 64; ++i) __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
}

// On the dispatch thread, the line readable beside the window: one read into
// the ring, for the window's next pass. True when the window went back to
// reading alone meanwhile and left bytes unscanned, which this thread then
// scans and delivers.
bool SerialThreads::ReadBeside(uint32_t* got) {
    const uint32_t read = dispatcher_->ReadDeviceIntoRing();
    if (got) *got = read;
    if (read == 0) return false;
    std::lock_guard guard(dispatcher_->Lock());
    if (beside_) {
        TellTheWindowLocked();
        return false;
    }
    return dispatcher_->HasUnscanned();
}

// On the dispatch thread, after a read into the input queue: a window that
// went back to reading alone meanwhile is told of what waits there.
void SerialThreads::QueuedBeside() {
    std::lock_guard guard(dispatcher_->Lock());
    if (reader_ == InputReader::Window && !beside_) TellTheWindowLocked();
}

// On the dispatch thread, waiting for a window handler. False (stop watching)
// once nothing more fits or arrives.
bool SerialThreads::ReadDuringDelivery() {
    if (stop_ || dispatcher_->ClosePending()) return false;
    if (dispatcher_->ReadDeviceIntoRing() == 0) return false;
    readDuringDelivery_ = true;
    return dispatcher_->RingHasRoom();  // a full ring is not watched: no wake-up for nothing
}

// One eventfd write per wait of the dispatch thread: while one is pending, the
// thread has not yet run the checks that follow its wake-up.
void SerialThreads::WakeDispatch() {
    if (dispPollWake_.IsOpen() && !dispWakePending_.exchange(true)) dispPollWake_.Signal();
    dispWake_.Set();
}

void SerialThreads::OutThreadBody() {
    threadAck_.Set();
    for (;;) {
        // Sleeps only when nothing waits to be sent; a write into the buffer
        // wakes it only then (both under the dispatcher's lock, so no wake-up
        // is lost).
        bool idle;
        {
            std::lock_guard guard(dispatcher_->Lock());
            idle = outSize_ == 0 || (!outFull_ && outHead_ == outTail_);
            writerIdle_ = idle;
        }
        if (idle) outWake_.Wait();
        if (flushRequested_.exchange(false)) {
            // The writer empties the buffer itself, between two writes, so no run it
            // took before the flush is written or advanced over afterwards.
            EmptyOutput();
            flushAck_.Set();
            continue;
        }
        if (stop_) break;
        WriteOutput();
    }
    if (flushRequested_.exchange(false)) {
        EmptyOutput();
        flushAck_.Set();
    }
    outRunning_ = false;
}

void SerialThreads::EmptyOutput() {
    std::lock_guard guard(dispatcher_->Lock());
    outHead_ = outTail_ = 0;
    outFull_ = false;
}

// ---- output ----

uint32_t SerialThreads::Buffered() const {
    if (outFull_) return outSize_;
    return outHead_ >= outTail_ ? outHead_ - outTail_
                                : outSize_ - outTail_ + outHead_;
}

// Under the dispatcher's lock. With nothing buffered and the writer asleep, the
// caller's thread writes straight to the line (no byte can overtake another),
// and only what the line does not take now is left to the output thread.
int SerialThreads::WriteCom(const uint8_t* buf, int size) {
    // Once the device failed, nothing is taken: the caller learns of the loss.
    if (failed_ || outSize_ == 0) return -1;
    writesOffered_.fetch_add(1, std::memory_order_relaxed);
    int direct = 0;
    if (CanWriteThrough()) {
        direct = WriteThrough(buf, size);
        if (direct < 0) {
            failed_ = true;
            return -1;
        }
        // As after a write of the output thread: an output trigger may now hold.
        if (direct > 0 && !dispatcher_->InProcHandler() && dispatcher_->OutputTriggerDue(Buffered())) WakeDispatch();
        if (direct < size) lineFull_ = true;
        buf += direct;
        size -= direct;
    }
    return direct + Buffer(buf, size);
}

// Writes what the line takes now. A line that fills mid-block is usually
// emptied again within microseconds by its reader: a few more tries cost less
// than leaving the rest to the output thread, whose wake-up, wait for room and
// the room trigger's delivery each cost a sleep (as in WriteWhenRoom).
int SerialThreads::WriteThrough(const uint8_t* buf, int size) {
    int done = 0;
    // Bounded in tries, not in progress: a slow line that frees a few bytes
    // at a time must not hold the caller.
    for (int tries = 0; done < size && tries <= kFullLineTries && !stop_; ++tries) {
        int n = line_->WriteCom(buf + done, size - done);
        if (n < 0) return done > 0 ? done : n;
        done += n;
    }
    return done;
}

bool SerialThreads::CanWriteThrough() const {
    return serial_ && writerIdle_ && !stop_ && !flushRequested_ && Buffered() == 0;
}

uint32_t SerialThreads::Buffer(const uint8_t* buf, int size) {
    uint32_t outSize = outSize_;
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(size), outSize - Buffered());
    uint32_t first = std::min(n, outSize - outHead_);
    std::copy(buf, buf + first, out_.get() + outHead_);
    std::copy(buf + first, buf + n, out_.get());
    outHead_ = (outHead_ + n) % outSize;
    if (n > 0 && outHead_ == outTail_) outFull_ = true;
    if (n > 0 && writerIdle_) {
        writerIdle_ = false;
        outWake_.Set();
    }
    return n;
}

uint32_t SerialThreads::GetComErrorFor(DeviceStatus& status, uint32_t counts) {
    uint32_t errors = line_->GetComErrorFor(status, counts);
    // Received and waiting: the input queue too.
    if (counts & kCountInput) status.InQueue += queued_;
    // Waiting to be sent: our buffer, and what the kernel still holds.
    if (counts & kCountOutput) {
        status.OutQueue = std::min<uint32_t>(Buffered() + status.OutQueue, outSize_);
    }
    return errors;
}

// Under the lock: the next contiguous run from the tail. A wrapped buffer goes
// out in two writes: one more write per lap of the buffer costs far less than
// moving the whole buffer under the lock to make its bytes contiguous (a
// byte-wise rotation of up to OutSize bytes per lap, which over a pty, whose
// writes are small, was most of the sender's CPU time).
bool SerialThreads::TakeRun(uint32_t& tail, uint32_t& run) {
    std::lock_guard guard(dispatcher_->Lock());
    if (outSize_ == 0 || (!outFull_ && outHead_ == outTail_)) return false;
    run = (outHead_ > outTail_ ? outHead_ : outSize_) - outTail_;
    tail = outTail_;
    return true;
}

// Returns what is still buffered.
uint32_t SerialThreads::Advance(uint32_t count) {
    std::lock_guard guard(dispatcher_->Lock());
    uint32_t outSize = outSize_;
    if (outSize == 0) return 0;
    outTail_ = (outTail_ + count) % outSize;
    outFull_ = false;
    if (outTail_ == outHead_) outHead_ = outTail_ = 0;
    return Buffered();
}

bool SerialThreads::WaitWritable() {
    if (serial_) return serial_->WaitWritable(kWriterWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void SerialThreads::WakeWriter() {
    outWake_.Set();
    if (serial_) serial_->WakeWriter();
}

// The line was found full. While the far end reads, it makes room again
// within microseconds: a few more tries cost less than sleeping and being
// woken, which is most of what a busy line costs. Only then is room waited for
// (and nothing written: the caller's next pass writes).
int SerialThreads::WriteWhenRoom(uint32_t tail, uint32_t run) {
    for (int i = 0; i < kFullLineTries; ++i) {
        int n = line_->WriteCom(&out_[tail], static_cast<int>(run));
        if (n != 0 || stop_ || flushRequested_) return n;
    }
    WaitWritable();
    return 0;
}

void SerialThreads::WriteOutput() {
    uint32_t tail = 0, run = 0;
    while (!stop_ && TakeRun(tail, run)) {
        if (flushRequested_) return;  // the flush empties the buffer
        const bool full = lineFull_.exchange(false) && serial_;
        int n = full ? WriteWhenRoom(tail, run) : line_->WriteCom(&out_[tail], static_cast<int>(run));
        if (n > 0 && static_cast<uint32_t>(n) < run) lineFull_ = true;
        if (n > 0) {
            // Only what the line took counts; nothing it took is ever sent again.
            const uint32_t left = Advance(static_cast<uint32_t>(n));
            if (dispatcher_->OutputTriggerDue(left)) WakeDispatch();
        } else if (n == 0) {
            if (!full) WaitWritable();
        } else {
            // The device failed: what is buffered cannot go out, and later
            // writes report the failure instead of vanishing.
            std::lock_guard guard(dispatcher_->Lock());
            failed_ = true;
            outHead_ = outTail_ = 0;
            outFull_ = false;
            return;
        }
    }
}

int SerialThreads::FlushCom(int queue) {
    if (queue == kFlushInput) EmptyQueue();
    if (queue != kFlushOutput) return line_->FlushCom(queue);
    if (outRunning_ && std::this_thread::get_id() != outThread_.get_id()) {
        flushAck_.ResetEvent();
        flushRequested_ = true;
        WakeWriter();
        flushAck_.Wait();  // the writer emptied the buffer between two writes
    } else {
        EmptyOutput();
    }
    return line_->FlushCom(kFlushOutput);
}

} // namespace

// ---- the dispatchers ----

namespace {
SerialThreads* LayerOf(TZidiBaseDispatcher& d) { return static_cast<SerialThreads*>(&d.Device()); }
} // namespace

TZidiWin32Dispatcher::TZidiWin32Dispatcher(TZidiCustomComPort* owner, std::shared_ptr<DeviceLayer> line)
    : TZidiBaseDispatcher(owner, std::make_shared<SerialThreads>(line ? std::move(line)
                                                                      : std::make_shared<SerialDevice>())) {}

TZidiWin32Dispatcher::~TZidiWin32Dispatcher() { LayerOf(*this)->Shutdown(); }

bool TZidiWin32Dispatcher::ThreadsRunning() const {
    return LayerOf(const_cast<TZidiWin32Dispatcher&>(*this))->ThreadsRunning();
}

TZidiTAPI32Dispatcher::TZidiTAPI32Dispatcher(TZidiCustomComPort* owner, int fd)
    : TZidiWin32Dispatcher(owner, std::make_shared<SerialDevice>(fd)) {}
