#pragma once
// A serial line through termios: raw, CLOCAL always on (carrier is read, never
// obeyed by the kernel), opened exclusively (TIOCEXCL and flock; the exclusive
// mode is cleared again at every close, a failed open's too), modem lines by
// ioctl, rates outside the termios table through termios2.
//
// Device events are synthesised by poll() on the descriptor and an eventfd that
// cancels the wait; modem lines and the line-error counters are sampled every
// 20 ms where the driver has them. A pty has no modem-control lines: CTS, DSR
// and DCD then read as on and DTR/RTS changes are ignored.
//
// An adopted descriptor may also be a socket (one end of a socket pair, a
// connection handed over) or a pty master: it is used as a line without
// termios, exclusive lock or modem lines; the line state set on it is kept and
// read back. (The termios of a pty master are those of its slave, which
// belong to the program at the far end.)

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/wake_event.h"
#include "ports/core/device_layer.h"

class SerialDevice : public DeviceLayer {
public:
    SerialDevice() = default;
    // Adopts a descriptor opened elsewhere (the telephony provider's line);
    // -1 means none. The device closes it.
    explicit SerialDevice(int adoptedFd);
    ~SerialDevice() override;

    int EscapeComFunction(int func) override;
    int FlushCom(int queue) override;
    uint32_t GetComError(DeviceStatus& status) override {
        return GetComErrorFor(status, kCountInput | kCountOutput);
    }
    uint32_t GetComErrorFor(DeviceStatus& status, uint32_t counts) override;
    uint32_t GetComEventMask() override { return 0; }
    int GetComState(LineState& state) override;
    int ReadCom(uint8_t* buf, int size) override;
    // A descriptor without line-error counters (a pty, a socket) is read with
    // no status asked for first: a socket, and a tty seen readable (InputSeen),
    // for what fits; any other tty read for the count that waits.
    bool ReadsWhatWaits() const override { return readsWhatWaits_; }
    int ReadComPieces(uint8_t* first, int firstSize, uint8_t* second, int secondSize) override;
    int SetComState(const LineState& state) override;
    // Non-blocking: the bytes the kernel took (0 when it takes none now), or -1.
    int WriteCom(const uint8_t* buf, int size) override;
    bool WaitComEvent(uint32_t& mask) override;
    int SetupCom(uint32_t inSize, uint32_t outSize) override;
    void ReleasePort() override {}
    int StartDispatcher() override { return 0; }
    int StopDispatcher() override { return 0; }
    // The name is a COM name ("\\.\COM3", mapped through ports/com_map.h) or a
    // path. -2 no such device, -5 in use, -8 out of resources, else -(number).
    int64_t OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) override;
    int CloseCom() override;
    int ProcessCommunications() override;
    uint8_t GetModemLines() override;
    void SetComEventMask(uint32_t mask) override;

    // For the output thread: waits until the line takes more bytes, WakeWriter
    // is called, or the time passes. True when writable.
    bool WaitWritable(int timeoutMs);
    void WakeWriter();
    // True when the device has no modem-control lines (a pty, a socket).
    bool NoModemControl() const { return noModemControl_; }
    // True when the adopted descriptor is a socket.
    bool IsSocket() const { return socket_; }
    // True after the device failed (unplugged, hung up).
    bool Failed() const { return failed_; }
    bool LineGone() override { return failed_ || hungUp_ || inputEnded_; }
    // The far end of a socket sent its last byte (a read found end of file).
    void MarkInputEnded() { inputEnded_ = true; }
    // A hang-up seen by a caller that waits on the descriptor itself.
    void MarkFailed() { failed_ = true; }
    bool DeviceFailed() const override { return failed_ || hungUp_; }
    // On: WaitComEvent reports no received characters; the caller waits for
    // input on Fd() itself (one thread less between the line and the reader).
    void SetInputWatchedElsewhere(bool on) { inputElsewhere_ = on; }
    // The caller saw the descriptor readable: the next read need not ask a
    // tty how much waits first.
    void InputSeen() { inputSeen_ = true; }
    int Fd() const { return fd_; }

private:
    int Prepare();
    void ClassifyDescriptor();
    int PrepareTermios();  // raw mode, exclusive use, modem-control probe
    int CloseDevice();     // exclusive mode cleared first; 0 or -1
    void KeepRawMode();    // puts back the raw mode a pty's far end changed
    void KeepRawModeIfDue();
    int DrainInput();  // a socket has no input queue to purge: reads it empty
    uint8_t SampleLines();
    uint32_t SampleErrors();
    uint32_t OutputQueued();  // bytes the kernel still holds to send
    uint32_t PendingEvents(short revents);

    int fd_ = -1;
    int adoptedFd_ = -1;
    bool adopting_ = false;
    platform::WakeEvent cancel_;  // ends a WaitComEvent
    platform::WakeEvent writer_;  // ends a WaitWritable
    std::atomic<uint32_t> eventMask_{kEvAll};
    std::atomic<bool> failed_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> inputEnded_{false};  // seen by WaitComEvent while the input is read elsewhere
    bool noModemControl_ = false;
    bool exclusive_ = false;  // this device set the terminal's exclusive mode
    bool socket_ = false;
    bool keepsState_ = false;
    bool pty_ = false;  // either end of a pty pair
    // A pty slave whose termios we set: the far end shares them and may
    // change them (a peer's own mode); the read path puts ours back.
    bool guardsMode_ = false;
    // When the mode was last looked at (KeepRawModeIfDue); read by one thread at a time.
    static constexpr int64_t kModeCheckUs = 1000;
    std::atomic<int64_t> modeCheckUs_{0};
    std::atomic<uint64_t> modeCheckWrites_{0};
    std::atomic<bool> wantIxon_{false};
    std::atomic<bool> wantIxoff_{false};
    std::mutex termiosMutex_;  // get-change-set of the termios
    bool asksOutQueue_ = true;  // the kernel's send queue is worth asking for (TIOCOUTQ)
    LineState keptState_;  // the last state set when there are no termios to hold it
    // Comm-event state (touched by the waiting thread and, under mutex_, readers).
    std::mutex mutex_;
    uint8_t lastLines_ = 0;
    bool trailingRing_ = false;
    uint32_t pendingErrors_ = 0;
    // Output-queue bookkeeping (OutputQueued), touched without mutex_.
    std::atomic<uint32_t> writesUnderWay_{0};
    std::atomic<uint64_t> writesStarted_{0};
    std::atomic<uint64_t> emptyAfterWrites_{UINT64_MAX};
    bool readsWhatWaits_ = false;  // fixed at open, before the threads start
    bool haveCounts_ = false;
    bool hasCounters_ = true;  // the driver answers TIOCGICOUNT
    int lastCounts_[5] = {};
    bool rxReported_ = false;  // an rx event went out and no read followed yet
    std::atomic<bool> readSinceEvent_{true};
    std::atomic<bool> inputElsewhere_{false};
    std::atomic<bool> inputSeen_{false};
};
