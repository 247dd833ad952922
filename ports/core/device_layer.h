#pragma once
// The device under a dispatcher: a serial line, a handle handed over by the
// telephony provider, a socket, or the in-memory fake line of the tests.
//
// The dispatcher reaches the device only through these operations. Errors come
// back as the Windows error numbers that the port's callers and texts expect
// (ENOENT -> 2, EBUSY -> 5, ...), negated where an operation returns a count.

#include <cstdint>
#include <string>

class TZidiBaseDispatcher;
namespace platform {
struct SendWaitWatch;
}

// Line-error bits, as accumulated in the dispatcher's LineErrors.
constexpr uint32_t kLineErrRxOverrun = 1;  // receive buffer overrun
constexpr uint32_t kLineErrOverrun = 2;    // character overrun
constexpr uint32_t kLineErrParity = 4;
constexpr uint32_t kLineErrFraming = 8;
constexpr uint32_t kLineErrBreak = 16;

// Modem-status byte: current lines in the high nibble, deltas in the low one.
constexpr uint8_t kMsDeltaCTS = 0x01;
constexpr uint8_t kMsDeltaDSR = 0x02;
constexpr uint8_t kMsTrailingRing = 0x04;  // ring ended since last asked
constexpr uint8_t kMsDeltaDCD = 0x08;
constexpr uint8_t kMsCTS = 0x10;
constexpr uint8_t kMsDSR = 0x20;
constexpr uint8_t kMsRI = 0x40;
constexpr uint8_t kMsDCD = 0x80;

// Device events reported by WaitComEvent.
constexpr uint32_t kEvRxChar = 0x0001;
constexpr uint32_t kEvCTS = 0x0008;
constexpr uint32_t kEvDSR = 0x0010;
constexpr uint32_t kEvDCD = 0x0020;
constexpr uint32_t kEvBreak = 0x0040;
constexpr uint32_t kEvError = 0x0080;
constexpr uint32_t kEvRing = 0x0100;
constexpr uint32_t kEvRingTrailing = 0x2000;
constexpr uint32_t kEvModemLines = kEvCTS | kEvDSR | kEvDCD | kEvRing | kEvRingTrailing;  // 0x2138
constexpr uint32_t kEvAll = 0x21F9;

// Escape functions.
constexpr int kEscSetXOff = 1;
constexpr int kEscSetXOn = 2;
constexpr int kEscSetRTS = 3;
constexpr int kEscClrRTS = 4;
constexpr int kEscSetDTR = 5;
constexpr int kEscClrDTR = 6;
constexpr int kEscResetDev = 7;
constexpr int kEscSetBreak = 8;
constexpr int kEscClrBreak = 9;
constexpr int kEscGetBaseAddress = 10;

// Queues of FlushCom.
constexpr int kFlushOutput = 0;
constexpr int kFlushInput = 1;

// The counts of a status record that a caller of GetComErrorFor needs.
constexpr uint32_t kCountInput = 1;
constexpr uint32_t kCountOutput = 2;

// What the device holds at the moment.
struct DeviceStatus {
    uint32_t InQueue = 0;   // received bytes waiting to be read
    uint32_t OutQueue = 0;  // bytes waiting to be sent
};

// Parity values of the line state (the dispatcher's SetLine uses 5 for "keep").
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityEven = 2;
constexpr uint8_t kParityMark = 3;
constexpr uint8_t kParitySpace = 4;

// Stop-bit values of the line state.
constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kOne5StopBits = 1;
constexpr uint8_t kTwoStopBits = 2;

// DTR and RTS control modes.
constexpr uint8_t kLineControlDisable = 0;
constexpr uint8_t kLineControlEnable = 1;
constexpr uint8_t kLineControlHandshake = 2;
constexpr uint8_t kLineControlToggle = 3;  // RTS only: raised while sending

// The device control block: line settings and flow control.
struct LineState {
    uint32_t Baud = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = kParityNone;
    uint8_t StopBits = kOneStopBit;
    uint8_t DtrControl = kLineControlEnable;
    uint8_t RtsControl = kLineControlEnable;
    bool OutxCtsFlow = false;  // send only while CTS is on
    bool OutxDsrFlow = false;  // send only while DSR is on
    bool OutX = false;         // XON/XOFF on the transmit side
    bool InX = false;          // XON/XOFF on the receive side
    uint16_t XonLim = 0;       // send XON when the input holds at most this much
    uint16_t XoffLim = 0;      // send XOFF when the free input room falls to this
    uint8_t XonChar = 17;
    uint8_t XoffChar = 19;

    bool operator==(const LineState&) const = default;
};

// The sixteen device operations, plus the two system calls the serial threads
// make directly (modem lines, event mask).
class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    // Called once by the dispatcher that owns the device, before any operation.
    virtual void Attach(TZidiBaseDispatcher* dispatcher) { dispatcher_ = dispatcher; }

    // 0: raises or lowers a line (kEsc...). 0, or a Windows error number.
    virtual int EscapeComFunction(int func) = 0;
    // 1: purges a queue (kFlushInput / kFlushOutput). 0, or a Windows error number.
    virtual int FlushCom(int queue) = 0;
    // 2: clears and returns the line-error bits; fills the status record.
    virtual uint32_t GetComError(DeviceStatus& status) = 0;
    // 2, for a caller that needs only some counts (kCount...): a device may leave
    // the others as they were, saving the system calls that find them.
    virtual uint32_t GetComErrorFor(DeviceStatus& status, uint32_t) { return GetComError(status); }
    // 3: the event word (unused by the dispatcher); 0.
    virtual uint32_t GetComEventMask() = 0;
    // 4: reads the control block; 0 or -1.
    virtual int GetComState(LineState& state) = 0;
    // 5: reads at most `size` received bytes; the count, or negative on failure.
    virtual int ReadCom(uint8_t* buf, int size) = 0;
    // 5, for a device whose reads never block and that keeps no line-error
    // state to collect at each read (ReadsWhatWaits): reads what waits now, at
    // most `firstSize` bytes into `first` and then `secondSize` into `second`,
    // in one call; the count, or negative on failure.
    virtual bool ReadsWhatWaits() const { return false; }
    virtual int ReadComPieces(uint8_t* first, int firstSize, uint8_t* second, int secondSize) {
        int got = ReadCom(first, firstSize);
        if (got < firstSize || secondSize <= 0) return got;
        int more = ReadCom(second, secondSize);
        return more > 0 ? got + more : got;
    }
    // 6: applies the control block; 0 or -(Windows error number).
    virtual int SetComState(const LineState& state) = 0;
    // 7: takes bytes to send; the count taken, or negative on failure.
    virtual int WriteCom(const uint8_t* buf, int size) = 0;
    // 8: blocks until device events arrive (mask of kEv...); false when the
    // wait was ended by SetComEventMask(0) or a close.
    virtual bool WaitComEvent(uint32_t& mask) = 0;
    // 9: sizes the device queues; 0 or -(Windows error number).
    virtual int SetupCom(uint32_t inSize, uint32_t outSize) = 0;
    // 10: stops whatever runs for the device (threads, timers); the dispatcher
    // then frees its buffers.
    virtual void ReleasePort() = 0;
    // 11, 12: start and stop the threads that drive the dispatcher; 0 or a code.
    virtual int StartDispatcher() = 0;
    virtual int StopDispatcher() = 0;
    // 13: opens the device; the device handle (>= 0), -8 when out of resources,
    // else -(Windows error number).
    virtual int64_t OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) = 0;
    // 14: closes the device; 0 or -1.
    virtual int CloseCom() = 0;
    // 15: gives the rest of the time slice away; 0.
    virtual int ProcessCommunications() = 0;

    // The current modem lines (kMsCTS | kMsDSR | kMsRI | kMsDCD), plus
    // kMsTrailingRing when a ring ended since the last call.
    virtual uint8_t GetModemLines() = 0;
    // Sets the events WaitComEvent reports; 0 ends a pending wait.
    virtual void SetComEventMask(uint32_t mask) = 0;
    // What the thread that delivers does while a window handler runs on another
    // thread (read what arrives meanwhile into the input ring), or null.
    virtual const platform::SendWaitWatch* DeliveryWaitWatch() { return nullptr; }
    // True once the line can carry nothing more from the far end: end of file,
    // a hang-up or an I/O error on the descriptor, or a connection closed.
    // Bytes it delivered before that may still wait in the input ring.
    virtual bool LineGone() { return false; }
    // Asks the thread that runs the passes for one now (a trigger was armed
    // whose condition may already hold), instead of at its next wake-up.
    virtual void WakePasses() {}
    // Under the dispatcher's lock: false when the calling thread must not read
    // the device now (another thread takes the line's input).
    virtual bool ReadsOnThisThread() { return true; }
    // Under the dispatcher's lock: false when a pass on the calling thread must
    // deliver nothing now (it ran for a line since taken back by another thread).
    virtual bool DeliversOnThisThread() { return true; }
    // True during a delivery on the calling thread while another thread reads
    // the line beside it: a handler that takes the bytes and works on them
    // after the delivery lets that read fill the ring meanwhile.
    virtual bool ReadsBesideDelivery() { return false; }
    // Under the dispatcher's lock: a trigger handler was registered or removed.
    virtual void HandlersChanged() {}
    // True once the device failed (hung up, unplugged, read error): nothing more
    // will come from it, and its owner should close it.
    virtual bool DeviceFailed() const { return false; }

protected:
    TZidiBaseDispatcher* dispatcher_ = nullptr;
};
