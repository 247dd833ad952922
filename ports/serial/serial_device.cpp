#include "ports/serial/serial_device.h"

// termios2 (any rate) comes from the kernel's headers, which clash with
// <termios.h>; everything here goes through ioctl.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "ports/serial/com_map.h"
#include "ports/core/error_codes.h"

namespace {

constexpr int kSampleMs = 20;  // modem lines and error counters

// The Windows error numbers the port's callers and texts expect.
int WindowsError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: return 2;   // no such device
    case ENOTDIR: return 3;
    case EBUSY:
    case EWOULDBLOCK: return 5;  // held by another program
    case EMFILE:
    case ENFILE: return 4;
    case ENOMEM: return 8;
    case EACCES:
    case EPERM: return 1314;  // no permission (group dialout?), not "in use"
    default: return 31;       // a device attached to the system is not functioning
    }
}

struct RateBits {
    uint32_t Rate;
    tcflag_t Bits;
};
constexpr RateBits kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool GetTermios(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t) == 0; }

void SetRate(termios2& t, uint32_t rate) {
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tcflag_t bits = BOTHER;
    for (auto r : kRates) {
        if (r.Rate == rate) bits = r.Bits;
    }
    t.c_cflag |= bits | (bits << IBSHIFT);
    t.c_ispeed = t.c_ospeed = rate;
}

} // namespace

SerialDevice::SerialDevice(int adoptedFd) : adoptedFd_(adoptedFd), adopting_(true) {}

SerialDevice::~SerialDevice() {
    CloseCom();
    if (adopting_ && adoptedFd_ >= 0) ::close(adoptedFd_);
}

int64_t SerialDevice::OpenCom(const std::string& name, uint32_t, uint32_t) {
    if (fd_ >= 0) return -5;
    if (adopting_) {
        if (adoptedFd_ < 0) return ecCommNotOpen;
        fd_ = adoptedFd_;
        adoptedFd_ = -1;
        int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    } else {
        fd_ = ::open(DevicePathFromName(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return -WindowsError(errno);
    }
    if (int rc = Prepare(); rc != 0) {
        CloseDevice();
        return rc;
    }
    return fd_;
}

// The exclusive mode belongs to the terminal, not to this descriptor: it would
// outlive the close and refuse the device to everyone else until it is cleared.
int SerialDevice::CloseDevice() {
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    exclusive_ = false;
    const int rc = ::close(fd_) == 0 ? 0 : -1;
    fd_ = -1;
    return rc;
}

// What kind of descriptor was adopted: a socket or a pty master has no
// termios of its own to set.
void SerialDevice::ClassifyDescriptor() {
    struct stat st {};
    const bool known = fstat(fd_, &st) == 0;
    socket_ = adopting_ && known && S_ISSOCK(st.st_mode);
    unsigned int ptyNumber = 0;
    const bool ptyMaster = ioctl(fd_, TIOCGPTN, &ptyNumber) == 0;
    keepsState_ = socket_ || (adopting_ && ptyMaster);
    guardsMode_ = false;
    // The slaves of the pty multiplexer have majors 136 to 143.
    pty_ = ptyMaster || (known && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143);
    // A local socket counts its send queue in buffer memory, which grows by more
    // than the bytes moved into it: the port would see its output buffer fill
    // without a write. Its queue is left out; the port's own buffer still counts.
    int domain = AF_UNSPEC;
    socklen_t len = sizeof domain;
    asksOutQueue_ = !socket_ || (getsockopt(fd_, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain != AF_UNIX);
}

int SerialDevice::Prepare() {
    ClassifyDescriptor();
    if (keepsState_) {
        noModemControl_ = true;
        keptState_ = LineState{};
    } else if (int rc = PrepareTermios(); rc != 0) {
        return rc;
    }
    // Neither end of a pty reports an output queue (it reads 0); asking would
    // cost a system call at every status refresh, twice per block sent.
    if (noModemControl_ && !socket_) asksOutQueue_ = false;
    if (!cancel_.Open() || !writer_.Open()) return ecOutOfMemory;
    failed_ = false;
    hungUp_ = false;
    eventMask_ = kEvAll;
    haveCounts_ = false;
    hasCounters_ = true;
    emptyAfterWrites_ = UINT64_MAX;
    trailingRing_ = false;
    pendingErrors_ = 0;
    lastLines_ = SampleLines();
    SampleErrors();
    pendingErrors_ = 0;
    readsWhatWaits_ = !hasCounters_;
    return 0;
}

namespace {

constexpr tcflag_t kRawInputOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY;
constexpr tcflag_t kRawLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

}  // namespace

// The far end of a pty sets the termios both ends share: a transfer program
// may turn on signals and XON/XOFF for its streaming, and the line discipline
// would then eat control bytes of our data and flush on others. Checked
// before a read, so what comes after the change is read raw: before the first
// read after each of our writes (a peer changes its mode between exchanges,
// when it has our answer), and otherwise once a millisecond. Each look takes
// the tty's termios lock, which its input worker holds while it pushes: a
// look per read of a stream cost a tenth of the reader's time.
void SerialDevice::KeepRawModeIfDue() {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    const uint64_t writes = writesStarted_;
    if (writes == modeCheckWrites_ && now - modeCheckUs_ < kModeCheckUs) return;
    modeCheckWrites_ = writes;
    modeCheckUs_ = now;
    KeepRawMode();
}

void SerialDevice::KeepRawMode() {
    std::lock_guard guard(termiosMutex_);
    termios2 t{};
    if (!GetTermios(fd_, t)) return;
    const bool ixon = (t.c_iflag & IXON) != 0, ixoff = (t.c_iflag & IXOFF) != 0;
    if ((t.c_iflag & kRawInputOff) == 0 && (t.c_lflag & kRawLocalOff) == 0 && (t.c_oflag & OPOST) == 0 &&
        ixon == wantIxon_ && ixoff == wantIxoff_)
        return;
    t.c_iflag &= ~(kRawInputOff | IXON | IXOFF);
    if (wantIxon_) t.c_iflag |= IXON;
    if (wantIxoff_) t.c_iflag |= IXOFF;
    t.c_lflag &= ~kRawLocalOff;
    t.c_oflag &= ~OPOST;
    ioctl(fd_, TCSETS2, &t);
}

int SerialDevice::PrepareTermios() {
    if (!adopting_) {
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return -WindowsError(errno == EWOULDBLOCK ? EBUSY : errno);
        exclusive_ = ioctl(fd_, TIOCEXCL) == 0;
    }
    termios2 t{};
    if (!GetTermios(fd_, t)) return -WindowsError(errno == ENOTTY ? ENODEV : errno);
    // Raw bytes both ways; carrier is read by the program, never obeyed.
    t.c_iflag &= ~(kRawInputOff | IXON | IXOFF);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~kRawLocalOff;
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &t) != 0) return -WindowsError(errno);
    int lines = 0;
    noModemControl_ = ioctl(fd_, TIOCMGET, &lines) != 0;
    wantIxon_ = wantIxoff_ = false;
    guardsMode_ = pty_;
    modeCheckUs_ = INT64_MIN / 2;
    return 0;
}

int SerialDevice::CloseCom() {
    cancel_.Close();
    writer_.Close();
    if (fd_ < 0) return 0;
    return CloseDevice();
}

int SerialDevice::SetupCom(uint32_t, uint32_t) { return 0; }  // kernel queues have fixed sizes

int SerialDevice::ProcessCommunications() {
    sched_yield();
    return 0;
}

// ---- line state ----

int SerialDevice::GetComState(LineState& state) {
    if (fd_ >= 0 && keepsState_) {
        state = keptState_;
        return 0;
    }
    termios2 t{};
    if (fd_ < 0 || !GetTermios(fd_, t)) return -1;
    state.Baud = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5: state.ByteSize = 5; break;
    case CS6: state.ByteSize = 6; break;
    case CS7: state.ByteSize = 7; break;
    default: state.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
        state.Parity = kParityNone;
    } else if (t.c_cflag & CMSPAR) {
        state.Parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
    } else {
        state.Parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
    }
    bool cstopb = (t.c_cflag & CSTOPB) != 0;
    state.StopBits = !cstopb ? kOneStopBit : (state.ByteSize == 5 ? kOne5StopBits : kTwoStopBits);
    bool hw = (t.c_cflag & CRTSCTS) != 0;
    state.OutxCtsFlow = hw;
    state.RtsControl = hw ? kLineControlHandshake : kLineControlEnable;
    state.OutX = (t.c_iflag & IXON) != 0;
    state.InX = (t.c_iflag & IXOFF) != 0;
    state.XonChar = t.c_cc[VSTART];
    state.XoffChar = t.c_cc[VSTOP];
    return 0;
}

// DTR/DSR handshaking and the XON/XOFF limits have no termios equivalent; RTS/CTS
// is one switch for both directions.
int SerialDevice::SetComState(const LineState& state) {
    if (fd_ >= 0 && keepsState_) {
        keptState_ = state;
        return 0;
    }
    std::lock_guard guard(termiosMutex_);
    termios2 t{};
    if (fd_ < 0 || !GetTermios(fd_, t)) return -WindowsError(errno);
    SetRate(t, state.Baud);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[state.ByteSize >= 5 && state.ByteSize <= 8 ? state.ByteSize - 5 : 3];
    switch (state.Parity) {
    case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
    case kParityEven: t.c_cflag |= PARENB; break;
    case kParityMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (state.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
    if (state.OutxCtsFlow || state.RtsControl == kLineControlHandshake) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | INPCK);
    if (state.OutX) t.c_iflag |= IXON;
    if (state.InX) t.c_iflag |= IXOFF;
    if (state.Parity != kParityNone) t.c_iflag |= INPCK;
    wantIxon_ = state.OutX;
    wantIxoff_ = state.InX;
    modeCheckUs_ = INT64_MIN / 2;  // the next read looks again
    t.c_cc[VSTART] = state.XonChar;
    t.c_cc[VSTOP] = state.XoffChar;
    if (ioctl(fd_, TCSETS2, &t) != 0) return -WindowsError(errno);
    if (state.RtsControl == kLineControlToggle) {
        // RS485: the driver raises RTS while sending, where it can.
        serial_rs485 rs{};
        rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        ioctl(fd_, TIOCSRS485, &rs);
    }
    return 0;
}

int SerialDevice::EscapeComFunction(int func) {
    if (fd_ < 0) return 6;
    if (socket_) return 0;  // no lines, no break, no flow control to switch
    auto modemBits = [&](unsigned long request, int bits) {
        if (noModemControl_) return 0;  // a pty: nothing to raise or lower
        return ioctl(fd_, request, &bits) == 0 ? 0 : WindowsError(errno);
    };
    switch (func) {
    case kEscSetDTR: return modemBits(TIOCMBIS, TIOCM_DTR);
    case kEscClrDTR: return modemBits(TIOCMBIC, TIOCM_DTR);
    case kEscSetRTS: return modemBits(TIOCMBIS, TIOCM_RTS);
    case kEscClrRTS: return modemBits(TIOCMBIC, TIOCM_RTS);
    case kEscSetBreak: return ioctl(fd_, TIOCSBRK) == 0 ? 0 : WindowsError(errno);
    case kEscClrBreak: return ioctl(fd_, TIOCCBRK) == 0 ? 0 : WindowsError(errno);
    case kEscSetXOff: return ioctl(fd_, TCXONC, TCOOFF) == 0 ? 0 : WindowsError(errno);
    case kEscSetXOn: return ioctl(fd_, TCXONC, TCOON) == 0 ? 0 : WindowsError(errno);
    default: return 0;  // reset and base address have nothing to do here
    }
}

int SerialDevice::FlushCom(int queue) {
    if (fd_ < 0) return 6;
    if (socket_) return queue == kFlushInput ? DrainInput() : 0;  // sent bytes cannot be taken back
    // A pty has no transmitter: what was written already waits in the far
    // end's input, where a real line's far end would have received it. Its
    // output flush would throw that away (after a drain too, which a pty
    // passes at once); the caller has emptied the port's own buffer.
    if (pty_ && queue != kFlushInput) return 0;
    return ioctl(fd_, TCFLSH, queue == kFlushInput ? TCIFLUSH : TCOFLUSH) == 0 ? 0 : WindowsError(errno);
}

// ---- data ----

uint32_t SerialDevice::GetComErrorFor(DeviceStatus& status, uint32_t counts) {
    int in = 0, out = 0;
    if (fd_ >= 0 && !failed_) {
        if (counts & kCountInput) ioctl(fd_, FIONREAD, &in);
        if ((counts & kCountOutput) && asksOutQueue_) out = static_cast<int>(OutputQueued());
    }
    if (counts & kCountInput) status.InQueue = static_cast<uint32_t>(in > 0 ? in : 0);
    if (counts & kCountOutput) status.OutQueue = static_cast<uint32_t>(out > 0 ? out : 0);
    std::lock_guard guard(mutex_);
    uint32_t errors = pendingErrors_ | SampleErrors();
    pendingErrors_ = 0;
    return errors;
}

// Reads away what the socket holds now; bytes that arrive later stay.
int SerialDevice::DrainInput() {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0) return 0;
    uint8_t scrap[4096];
    while (waiting > 0) {
        ssize_t n = ::read(fd_, scrap, std::min<size_t>(sizeof scrap, static_cast<size_t>(waiting)));
        if (n <= 0) break;
        waiting -= static_cast<int>(n);
    }
    return 0;
}

int SerialDevice::ReadCom(uint8_t* buf, int size) {
    readSinceEvent_ = true;
    if (fd_ < 0 || size <= 0) return 0;
    if (guardsMode_) KeepRawModeIfDue();
    ssize_t n = ::read(fd_, buf, static_cast<size_t>(size));
    if (n == 0 && socket_) inputEnded_ = true;  // a socket reads nothing only at its end
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    failed_ = true;
    return -WindowsError(errno);
}

int SerialDevice::ReadComPieces(uint8_t* first, int firstSize, uint8_t* second, int secondSize) {
    readSinceEvent_ = true;
    if (fd_ < 0 || failed_ || firstSize <= 0) return 0;
    if (guardsMode_) KeepRawModeIfDue();
    if (!socket_ && !inputSeen_.exchange(false)) {
        // A tty read that finds the line discipline's buffer empty waits for
        // the kernel's input worker to fill it: a sleep and a wake-up, dearer
        // than asking first. So a tty not seen readable is read only for what
        // already waits.
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) == 0) {
            if (waiting <= 0) return 0;
            firstSize = std::min(firstSize, waiting);
            secondSize = std::min(std::max(secondSize, 0), waiting - firstSize);
        }
    }
    iovec pieces[2] = {{first, static_cast<size_t>(firstSize)}, {second, static_cast<size_t>(std::max(secondSize, 0))}};
    ssize_t n = ::readv(fd_, pieces, secondSize > 0 ? 2 : 1);
    if (n == 0 && socket_) inputEnded_ = true;
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    failed_ = true;
    return -WindowsError(errno);
}

// The kernel's output queue grows only by this device's writes (the line is
// ours alone): seen empty while no write was under way, it stays empty until
// the next write starts, and is not asked for again until then.
uint32_t SerialDevice::OutputQueued() {
    const uint64_t writes = writesStarted_;
    const bool quiet = writesUnderWay_ == 0;
    if (quiet && emptyAfterWrites_ == writes) return 0;
    int out = 0;
    if (ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    if (out <= 0 && quiet) emptyAfterWrites_ = writes;
    return static_cast<uint32_t>(out > 0 ? out : 0);
}

int SerialDevice::WriteCom(const uint8_t* buf, int size) {
    if (fd_ < 0 || failed_) return -1;
    ++writesUnderWay_;  // before the count: see OutputQueued
    ++writesStarted_;
    // A socket whose peer left must not raise SIGPIPE: the write fails instead.
    ssize_t n = socket_ ? ::send(fd_, buf, static_cast<size_t>(size), MSG_NOSIGNAL)
                        : ::write(fd_, buf, static_cast<size_t>(size));
    --writesUnderWay_;
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    failed_ = true;
    return -1;
}

bool SerialDevice::WaitWritable(int timeoutMs) {
    if (fd_ < 0 || failed_) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {writer_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return false;
    if (fds[1].revents & POLLIN) writer_.Drain();
    if (fds[0].revents & (POLLERR | POLLHUP)) failed_ = true;
    return (fds[0].revents & POLLOUT) != 0;
}

void SerialDevice::WakeWriter() { writer_.Signal(); }

// ---- modem lines and events ----

uint8_t SerialDevice::SampleLines() {
    if (noModemControl_) return kMsCTS | kMsDSR | kMsDCD;
    int bits = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return lastLines_;
    uint8_t lines = 0;
    if (bits & TIOCM_CTS) lines |= kMsCTS;
    if (bits & TIOCM_DSR) lines |= kMsDSR;
    if (bits & TIOCM_RI) lines |= kMsRI;
    if (bits & TIOCM_CD) lines |= kMsDCD;
    return lines;
}

// Line errors counted by the driver since the last sample (caller holds mutex_).
uint32_t SerialDevice::SampleErrors() {
    serial_icounter_struct c{};
    if (fd_ < 0 || !hasCounters_) return 0;
    if (ioctl(fd_, TIOCGICOUNT, &c) != 0) {
        // A pty or a socket has no counters; asking again at every status
        // refresh would cost a system call each time.
        if (errno == ENOTTY || errno == EINVAL) hasCounters_ = false;
        return 0;
    }
    int now[5] = {c.buf_overrun, c.overrun, c.parity, c.frame, c.brk};
    static constexpr uint32_t kBits[5] = {kLineErrRxOverrun, kLineErrOverrun, kLineErrParity,
                                          kLineErrFraming, kLineErrBreak};
    uint32_t errors = 0;
    for (int i = 0; i < 5; ++i) {
        if (haveCounts_ && now[i] != lastCounts_[i]) errors |= kBits[i];
        lastCounts_[i] = now[i];
    }
    haveCounts_ = true;
    return errors;
}

uint8_t SerialDevice::GetModemLines() {
    std::lock_guard guard(mutex_);
    uint8_t lines = SampleLines();
    if ((lastLines_ & kMsRI) && !(lines & kMsRI)) trailingRing_ = true;
    lastLines_ = lines;
    if (trailingRing_) {
        trailingRing_ = false;
        lines |= kMsTrailingRing;
    }
    return lines;
}

void SerialDevice::SetComEventMask(uint32_t mask) {
    eventMask_ = mask;
    if (mask == 0) cancel_.Signal();
    else cancel_.Drain();
}

uint32_t SerialDevice::PendingEvents(short revents) {
    std::lock_guard guard(mutex_);
    uint32_t events = 0;
    if (revents & POLLIN) events |= kEvRxChar;
    if (!noModemControl_) {
        uint8_t lines = SampleLines();
        uint8_t changed = lines ^ lastLines_;
        if (changed & kMsCTS) events |= kEvCTS;
        if (changed & kMsDSR) events |= kEvDSR;
        if (changed & kMsDCD) events |= kEvDCD;
        if (changed & kMsRI) {
            events |= kEvRing;
            if (!(lines & kMsRI)) {
                events |= kEvRingTrailing;
                trailingRing_ = true;
            }
        }
        lastLines_ = lines;
        uint32_t errors = SampleErrors();
        pendingErrors_ |= errors;
        if (errors & kLineErrBreak) events |= kEvBreak;
        if (errors & ~kLineErrBreak) events |= kEvError;
    }
    return events;
}

// Unless the caller watches the input itself, input is watched only while the
// last receive event was followed by a read:
// when the dispatcher's ring is full it reads nothing, and a level-triggered
// poll would spin; the input is then looked at again every sample period.
bool SerialDevice::WaitComEvent(uint32_t& mask) {
    for (;;) {
        if (eventMask_ == 0 || fd_ < 0) return false;
        bool elsewhere = inputElsewhere_;
        bool down = failed_ || hungUp_;
        bool watchInput = !elsewhere && readSinceEvent_ && !down;
        bool sampling = !noModemControl_ && !down;
        pollfd fds[2] = {{cancel_.Fd(), POLLIN, 0}, {down ? -1 : fd_, short(watchInput ? POLLIN : 0), 0}};
        int timeout = (sampling || (!watchInput && !elsewhere)) && !down ? kSampleMs : -1;
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return false;
        if (eventMask_ == 0) return false;
        short revents = fds[1].revents;
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Unplugged or hung up: stop watching; only a close ends the wait now.
            // A reader that watches the input itself first takes what the line
            // still holds, and then marks the failure.
            if (elsewhere) hungUp_ = true;
            else failed_ = true;
            continue;
        }
        if (!watchInput && !elsewhere && !failed_) {
            int waiting = 0;
            if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) revents |= POLLIN;
        }
        uint32_t events = PendingEvents(revents) & eventMask_;
        if (events == 0) continue;
        if (events & kEvRxChar) readSinceEvent_ = false;
        mask = events;
        return true;
    }
}
