/*
 * Drives one modem on a serial device for two kinds of caller: application threads making
 * requests, and the line's own thread in Run. A request locks mutex_, asks the engine, wakes the
 * thread if its poll timeout may have changed, and flushes if messages may be waiting. The thread
 * polls the descriptor, feeds bytes, carrier changes and the passing of time to the engine, and
 * flushes too. Engine events become messages in queued_ while mutex_ is held and reach the sink
 * from Flush after it is released. Open has to succeed first, since it starts the thread that
 * serves the rest.
 */
#include "platform/tapi/modem_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace platform {

namespace {

constexpr int kCarrierCheckMs = 100;
constexpr uint32_t kDteRate = 115200;

void FillString(uint8_t* base, uint32_t& size, uint32_t& offset, uint32_t at, const std::string& text) {
    std::memcpy(base + at, text.c_str(), text.size() + 1);
    size = static_cast<uint32_t>(text.size() + 1);
    offset = at;
}

}  // namespace

// The callbacks run inside engine calls, so with mutex_ held, and they capture this, so the object
// must stay where it is.
ModemLine::ModemLine(uint32_t lineHandle, TapiLineConfig config, std::string devicePath, Sink sink,
                     NewHandle newHandle)
    : handle_(lineHandle),
      devicePath_(std::move(devicePath)),
      sink_(std::move(sink)),
      newHandle_(std::move(newHandle)),
      engine_(std::move(config),
              {[this](std::string_view b) { WriteAll(b); }, [this](bool on) { return SetDtr(on); },
               [this](const LineEvent& e) { OnEvent(e); }},
              [] { return NowMs(); }) {}

ModemLine::~ModemLine() {
    Close();
    // The thread still writes the hang-up through fd_, so the descriptor is closed after the join.
    // If Open failed, there is no thread to wait for.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

int32_t ModemLine::Open(bool owner) {
    // O_NONBLOCK keeps open from waiting for a carrier and lets reads and writes return at once,
    // which PollDevice and WriteAll count on.
    fd_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno == EBUSY ? TAPI_ERR_ALLOCATED : TAPI_ERR_NODEVICE;
    // Closing also gives up the flock, and -1 keeps the destructor from closing the same number
    // again.
    auto fail = [this](int32_t result) {
        ::close(fd_);
        fd_ = -1;
        return result;
    };
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(TAPI_ERR_ALLOCATED);
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return fail(TAPI_ERR_NODEVICE);  // not a serial device
    ioctl(fd_, TIOCEXCL);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~HUPCL;  // closing our descriptor must not hang up a call handed over
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetspeed(&t, B115200);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return fail(TAPI_ERR_RESOURCEUNAVAIL);
    int lines = 0;
    // A device without modem control lines, such as a pseudo-terminal, fails here; DTR and carrier
    // checks are then skipped.
    hasModemLines_ = ioctl(fd_, TIOCMGET, &lines) == 0;
    SetDtr(true);
    if (!wake_.Open()) return fail(TAPI_ERR_NOMEM);
    {
        std::lock_guard lock(mutex_);
        if (owner) engine_.Listen();
    }
    // Run reads fd_ without the lock, so it must be set before the thread starts.
    thread_ = std::thread([this] { Run(); });
    Flush();
    return 0;
}

void ModemLine::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        // Set before engine_.Close, so that OnEvent drops the events it raises. A second Close
        // returns above and does nothing.
        closing_ = true;
        engine_.Close();
        queued_.clear();
    }
    Wake();
}

bool ModemLine::OwnsCall(uint32_t call) {
    std::lock_guard lock(mutex_);
    return CallMatches(call);
}

// ---- requests ----

int32_t ModemLine::MakeCall(uint32_t requestId, const std::string& number, uint32_t* call) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return TAPI_ERR_INVALLINEHANDLE;
        if (call_ != 0) return TAPI_ERR_CALLUNAVAIL;
        if (hungUp_) return TAPI_ERR_RESOURCEUNAVAIL;  // the device went away
        // The handle is set before the engine is asked: with no init string to send, the engine
        // dials inside this call, and its state events need call_. newHandle_ runs under mutex_
        // and must not call into this line.
        call_ = newHandle_();
        *call = call_;
        if (!engine_.MakeCall(requestId, number)) {
            call_ = 0;
            *call = 0;
            return TAPI_ERR_CALLUNAVAIL;
        }
    }
    Wake();
    Flush();
    return static_cast<int32_t>(requestId);
}

// No wake is needed: accepting changes the call state and replies, but sends nothing to the modem
// and sets no deadline.
int32_t ModemLine::Accept(uint32_t call, uint32_t requestId) {
    return CallRequest(call, requestId, &ModemLineEngine::Accept, false);
}

int32_t ModemLine::Answer(uint32_t call, uint32_t requestId) {
    return CallRequest(call, requestId, &ModemLineEngine::Answer, true);
}

int32_t ModemLine::Drop(uint32_t call, uint32_t requestId) {
    return CallRequest(call, requestId, &ModemLineEngine::Drop, true);
}

int32_t ModemLine::CallRequest(uint32_t call, uint32_t requestId, bool (ModemLineEngine::*request)(uint32_t),
                               bool wake) {
    {
        std::lock_guard lock(mutex_);
        if (!CallMatches(call)) return TAPI_ERR_INVALCALLHANDLE;
        if (!(engine_.*request)(requestId)) return TAPI_ERR_INVALCALLSTATE;
    }
    // The thread may sleep on a timeout computed before this request, or on none at all; waking it
    // makes it take up the new deadline.
    if (wake) Wake();
    Flush();
    return static_cast<int32_t>(requestId);
}

int32_t ModemLine::Deallocate(uint32_t call) {
    {
        std::lock_guard lock(mutex_);
        if (!CallMatches(call)) return TAPI_ERR_INVALCALLHANDLE;
        engine_.Deallocate();
        call_ = 0;
    }
    Wake();
    return 0;
}

// Fills the fixed part whenever that fits, and the strings only if all three fit. An incoming call
// from 5551234 without a name needs 8 + 1 + 1 = 10 bytes past the structure, with the strings 0, 8
// and 9 bytes after its end.
int32_t ModemLine::CallInfo(uint32_t call, TapiCallInfo* info) {
    std::lock_guard lock(mutex_);
    if (!CallMatches(call)) return TAPI_ERR_INVALCALLHANDLE;
    if (info->dwTotalSize < sizeof(TapiCallInfo)) return TAPI_ERR_STRUCTURETOOSMALL;
    const CallerIdText& id = engine_.CallerId();
    using K = CallerIdText::Kind;
    bool incoming = engine_.Incoming();
    std::string number = id.NumberKind == K::Given ? id.Number : "";
    std::string name = id.NameKind == K::Given ? id.Name : "";
    std::string called = incoming ? "" : engine_.DialedNumber();
    uint32_t needed = sizeof(TapiCallInfo) + uint32_t(number.size() + 1 + name.size() + 1 + called.size() + 1);
    uint32_t total = info->dwTotalSize;
    std::memset(info, 0, sizeof(TapiCallInfo));
    info->dwTotalSize = total;
    info->dwNeededSize = needed;
    info->dwUsedSize = sizeof(TapiCallInfo);
    info->hLine = handle_;
    info->dwBearerMode = TAPI_BEARERMODE_VOICE;
    info->dwRate = Rate();
    // A modem cannot tell fax from data before it answers.
    info->dwMediaMode = incoming ? (TAPI_MEDIAMODE_UNKNOWN | TAPI_MEDIAMODE_DATAMODEM) : TAPI_MEDIAMODE_DATAMODEM;
    info->dwCallStates = TAPI_CALLSTATE_IDLE | TAPI_CALLSTATE_OFFERING | TAPI_CALLSTATE_ACCEPTED |
                         TAPI_CALLSTATE_DIALING | TAPI_CALLSTATE_PROCEEDING | TAPI_CALLSTATE_CONNECTED |
                         TAPI_CALLSTATE_DISCONNECTED;
    info->dwOrigin = incoming ? TAPI_CALLORIGIN_INBOUND : TAPI_CALLORIGIN_OUTBOUND;
    auto flagsOf = [](K kind, uint32_t given) -> uint32_t {
        switch (kind) {
        case K::Given: return given;
        case K::Blocked: return TAPI_PARTYID_BLOCKED;
        case K::OutOfArea: return TAPI_PARTYID_OUTOFAREA;
        case K::Absent: return 0;
        }
        return 0;
    };
    // Number and name flags are combined: a given number with a blocked name yields ADDRESS and
    // BLOCKED. Nothing known at all becomes UNKNOWN for an incoming call and UNAVAIL for an
    // outgoing one.
    uint32_t flags = flagsOf(id.NumberKind, TAPI_PARTYID_ADDRESS) | flagsOf(id.NameKind, TAPI_PARTYID_NAME);
    if (flags == 0) flags = incoming ? TAPI_PARTYID_UNKNOWN : TAPI_PARTYID_UNAVAIL;
    info->dwCallerIDFlags = flags;
    info->dwCalledIDFlags = called.empty() ? TAPI_PARTYID_UNKNOWN : TAPI_PARTYID_ADDRESS;
    if (total < needed) return 0;  // the fixed part; dwNeededSize says what to retry with
    auto* base = reinterpret_cast<uint8_t*>(info);
    uint32_t at = sizeof(TapiCallInfo);
    FillString(base, info->dwCallerIDSize, info->dwCallerIDOffset, at, number);
    at += info->dwCallerIDSize;
    FillString(base, info->dwCallerIDNameSize, info->dwCallerIDNameOffset, at, name);
    at += info->dwCallerIDNameSize;
    FillString(base, info->dwCalledIDSize, info->dwCalledIDOffset, at, called);
    info->dwUsedSize = needed;
    return 0;
}

int32_t ModemLine::CallStatus(uint32_t call, TapiCallStatus* status) {
    std::lock_guard lock(mutex_);
    if (!CallMatches(call)) return TAPI_ERR_INVALCALLHANDLE;
    if (status->dwTotalSize < sizeof(TapiCallStatus)) return TAPI_ERR_STRUCTURETOOSMALL;
    status->dwNeededSize = status->dwUsedSize = sizeof(TapiCallStatus);
    status->dwCallState = engine_.CallState();
    status->dwCallStateMode = 0;
    status->dwCallPrivilege = TAPI_CALLPRIVILEGE_OWNER;
    return 0;
}

int32_t ModemLine::CommHandle(uint32_t call, TapiVarString* out) {
    std::lock_guard lock(mutex_);
    if (!CallMatches(call)) return TAPI_ERR_INVALCALLHANDLE;
    if (out->dwTotalSize < sizeof(TapiVarString)) return TAPI_ERR_STRUCTURETOOSMALL;
    if (!engine_.IsConnected() || hungUp_) return TAPI_ERR_INVALCALLSTATE;
    // The size follows the real length of the path, whatever szDeviceName declares: "/dev/ttyS0"
    // takes the name's offset plus 11 bytes.
    uint32_t stringSize = uint32_t(offsetof(TapiCommHandle, szDeviceName) + devicePath_.size() + 1);
    uint32_t needed = sizeof(TapiVarString) + stringSize;
    out->dwNeededSize = needed;
    out->dwUsedSize = sizeof(TapiVarString);
    out->dwStringFormat = TAPI_STRINGFORMAT_BINARY;
    out->dwStringSize = out->dwStringOffset = 0;
    if (out->dwTotalSize < needed) return 0;  // nothing duplicated until it fits
    // The duplicate shares the open file description, with its lock and O_NONBLOCK flag, and the
    // receiver has to close it.
    int dup = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return TAPI_ERR_RESOURCEUNAVAIL;
    auto* handle = reinterpret_cast<TapiCommHandle*>(reinterpret_cast<uint8_t*>(out) + sizeof(TapiVarString));
    handle->fd = dup;
    handle->dwRate = Rate();
    std::memcpy(handle->szDeviceName, devicePath_.c_str(), devicePath_.size() + 1);
    out->dwStringSize = stringSize;
    out->dwStringOffset = sizeof(TapiVarString);
    out->dwUsedSize = needed;
    // Told only once the duplicate exists, so a size query or a failed fcntl leaves the engine's
    // state as it was.
    engine_.HandedOver();
    return 0;
}

void ModemLine::SetStatusMessages(uint32_t lineStates, uint32_t addressStates) {
    std::lock_guard lock(mutex_);
    lineStates_ = lineStates;
    addressStates_ = addressStates;
}

void ModemLine::StatusMessages(uint32_t* lineStates, uint32_t* addressStates) {
    std::lock_guard lock(mutex_);
    if (lineStates) *lineStates = lineStates_;
    if (addressStates) *addressStates = addressStates_;
}

// ---- the line's thread ----

void ModemLine::Run() {
    for (;;) {
        bool wantInput;
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            // A closing line keeps looping until the queued hang-up has run.
            if (closing_ && !engine_.HasPendingActions()) break;
            wantInput = !hungUp_ && engine_.WantsInput();
            int64_t deadline = engine_.NextDeadline();
            // Capped at one second, so a distant deadline just costs extra rounds: 5000 ms away
            // gives 1000, 40 ms away gives 40, and a past one gives 0.
            if (deadline >= 0) timeout = int(std::clamp<int64_t>(deadline - NowMs(), 0, 1000));
            if (engine_.IsConnected() && hasModemLines_ && (timeout < 0 || timeout > kCarrierCheckMs))
                timeout = kCarrierCheckMs;
        }
        // Once the call is handed over only hang-ups are watched: the port reads.
        pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {hungUp_ ? -1 : fd_, short(wantInput ? POLLIN : 0), 0}};
        // poll skips an entry whose descriptor is negative. Without that, a hung-up device would
        // report POLLHUP at once in every round and the loop would spin.
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) wake_.Drain();
        {
            std::lock_guard lock(mutex_);
            // Bytes go first, so a reply already waiting wins over a timeout due in the same
            // round.
            PollDevice(fds[1].revents);
            CheckCarrier();
            engine_.Poll();
        }
        Flush();
    }
}

void ModemLine::PollDevice(short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        hungUp_ = true;
        engine_.CarrierLost();
        return;
    }
    if (!(revents & POLLIN)) return;
    // One byte at a time: nothing past the end of a CONNECT line is taken.
    while (engine_.WantsInput()) {
        char c;
        ssize_t r = read(fd_, &c, 1);
        if (r != 1) {
            // A tty read with nothing waiting gives 0 (VMIN 0) or EAGAIN; a hang-up gives EIO.
            if (r < 0 && errno != EAGAIN && errno != EINTR) {
                hungUp_ = true;
                engine_.CarrierLost();
            }
            return;
        }
        // This may connect the call; WantsInput then ends the loop, and the bytes behind it stay
        // in the tty for the holder of the duplicated descriptor.
        engine_.FromModem(c);
    }
}

void ModemLine::CheckCarrier() {
    if (!engine_.IsConnected()) {
        // Each connection starts without a seen carrier, so the DCD state of an earlier call
        // cannot end the next one.
        carrierSeen_ = false;
        return;
    }
    int lines = 0;
    if (!hasModemLines_ || ioctl(fd_, TIOCMGET, &lines) != 0) return;
    // Only a carrier that was there can be lost (a modem set to &C0, a cable without DCD).
    if (lines & TIOCM_CD) {
        carrierSeen_ = true;
    } else if (carrierSeen_) {
        carrierSeen_ = false;
        engine_.CarrierLost();
    }
}

// A false result makes the engine's HangUpConnected use the escape sequence instead.
bool ModemLine::SetDtr(bool on) {
    int bits = TIOCM_DTR;
    return fd_ >= 0 && hasModemLines_ && ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void ModemLine::WriteAll(std::string_view bytes) {
    if (hungUp_) return;
    // The engine writes under mutex_, so a stalled device may hold it for about a second; what is
    // unsent by then is dropped.
    int64_t deadline = NowMs() + 1000;
    while (!bytes.empty() && NowMs() < deadline) {
        ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 50);
        }
    }
}

void ModemLine::Wake() { wake_.Signal(); }

// Asks the device, since a holder of the duplicated descriptor may have changed the speed; speeds
// not listed are given as 115200.
uint32_t ModemLine::Rate() const {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return kDteRate;
    switch (cfgetospeed(&t)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    default: return kDteRate;
    }
}

// ---- events ----

// Runs under mutex_.
void ModemLine::OnEvent(const LineEvent& event) {
    if (closing_) return;
    LineMessage m;
    switch (event.What) {
    case LineEvent::Kind::Reply:
        // A reply belongs to a request, so it names no device; Param1 is the request id and Param2
        // its result.
        m = {0, TAPI_LINE_REPLY, event.Param1, event.Param2, 0};
        break;
    case LineEvent::Kind::Ringing:
        m = {handle_, TAPI_LINE_LINEDEVSTATE, TAPI_LINEDEVSTATE_RINGING, 1, event.Param1};
        break;
    case LineEvent::Kind::CallState:
        if (call_ == 0 && event.Param1 == TAPI_CALLSTATE_OFFERING) call_ = newHandle_();
        if (call_ == 0) return;  // a call the application already let go
        m = {call_, TAPI_LINE_CALLSTATE, event.Param1, event.Param2, TAPI_CALLPRIVILEGE_OWNER};
        break;
    case LineEvent::Kind::CallerId:
        if (call_ == 0) return;
        m = {call_, TAPI_LINE_CALLINFO, TAPI_CALLINFOSTATE_CALLERID, 0, 0};
        break;
    }
    queued_.push_back(m);
}

// Must be called without mutex_, which is not recursive and is taken here. The sink runs with
// flushMutex_ alone held, so it can make requests on this line; the recursive lock lets such a
// request flush again on the same thread. The loop repeats until no message was added meanwhile.
void ModemLine::Flush() {
    std::lock_guard order(flushMutex_);
    for (;;) {
        std::vector<LineMessage> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queued_);
        }
        if (batch.empty()) return;
        for (const auto& m : batch) sink_(m);
    }
}

}  // namespace platform
