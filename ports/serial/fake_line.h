#pragma once
// An in-memory line for tests: what it receives, its modem lines, breaks, line
// errors and how it takes written bytes are set by the test; it records every
// byte written and every escape, purge and state call. Two lines can be looped
// so that what one writes, the other receives.
//
// All members are safe to call from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ports/core/device_layer.h"

class FakeLine : public DeviceLayer {
public:
    enum class WriteMode { AcceptAll, AcceptSome, Fail };

    FakeLine();
    ~FakeLine() override;

    // ---- driven by the test ----
    void Receive(std::string_view bytes);
    void Receive(const std::vector<uint8_t>& bytes);
    void SetCTS(bool on) { SetLine(kMsCTS, on); }
    void SetDSR(bool on) { SetLine(kMsDSR, on); }
    void SetDCD(bool on) { SetLine(kMsDCD, on); }
    void SetRing(bool on) { SetLine(kMsRI, on); }  // on -> off is a trailing edge
    void ReceiveBreak();
    // The far end is gone (end of file, hang-up, I/O error): LineGone is true
    // from now on; bytes received before stay readable.
    void HangUp();
    void RaiseLineError(uint32_t bits);  // kLineErr... bits
    // AcceptSome takes at most `count` bytes per write; Fail returns -1.
    void SetWriteMode(WriteMode mode, int count = 0);
    // While held, written bytes stay waiting to be sent (the device's output queue).
    void HoldOutput(bool hold);
    // Sends up to `count` held bytes (all when negative).
    void SendHeldOutput(int count = -1);
    // The result OpenCom gives (a handle >= 0, or a negative code).
    void SetOpenResult(int64_t result);
    // Makes escape functions fail (return an error number).
    void FailEscapes(bool fail);

    // Takes the pending device events without waiting.
    uint32_t TakeEvents();

    // ---- what happened ----
    std::string Written() const;       // every byte sent so far, in order
    std::vector<int> Escapes() const;  // every escape function called
    std::vector<int> Purges() const;   // every FlushCom queue
    std::vector<LineState> StateCalls() const;  // every SetComState
    int SetupCalls() const;
    LineState CurrentState() const;
    bool DTR() const;
    bool RTS() const;
    bool InBreak() const;
    bool IsOpen() const;
    bool IsStarted() const;
    uint32_t OutQueue() const;
    std::string DeviceName() const;

    // ---- device operations ----
    int EscapeComFunction(int func) override;
    int FlushCom(int queue) override;
    uint32_t GetComError(DeviceStatus& status) override;
    uint32_t GetComEventMask() override { return 0; }
    int GetComState(LineState& state) override;
    int ReadCom(uint8_t* buf, int size) override;
    int SetComState(const LineState& state) override;
    int WriteCom(const uint8_t* buf, int size) override;
    bool WaitComEvent(uint32_t& mask) override;
    int SetupCom(uint32_t inSize, uint32_t outSize) override;
    void ReleasePort() override;
    int StartDispatcher() override;
    int StopDispatcher() override;
    int64_t OpenCom(const std::string& name, uint32_t inSize, uint32_t outSize) override;
    int CloseCom() override;
    int ProcessCommunications() override { return 0; }
    uint8_t GetModemLines() override;
    void SetComEventMask(uint32_t mask) override;
    bool LineGone() override;

    // Loops two lines: what one sends, the other receives; a break set on one
    // arrives as a break on the other.
    static void Connect(const std::shared_ptr<FakeLine>& a, const std::shared_ptr<FakeLine>& b);

    // The far end of the line (a simulated modem): told of every byte sent and
    // every DTR change, on the writing thread and without the line's lock held,
    // so it may answer at once through Receive and the line setters.
    struct FarEnd {
        std::function<void(std::string_view sent)> OnSent;
        std::function<void(bool dtrOn)> OnDTR;
    };
    void SetFarEnd(FarEnd farEnd);

private:
    void SetLine(uint8_t line, bool on);
    void RaiseEvents(uint32_t events);  // caller holds mutex_
    std::string TakeSendable(int count);  // caller holds mutex_
    void Deliver(const std::string& sent);  // to the peer, without mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable eventArrived_;
    std::deque<uint8_t> input_;
    std::string held_;
    std::string written_;
    std::vector<int> escapes_;
    std::vector<int> purges_;
    std::vector<LineState> stateCalls_;
    LineState state_;
    int setupCalls_ = 0;
    uint8_t lines_ = kMsCTS | kMsDSR | kMsDCD;
    bool trailingRing_ = false;
    uint32_t errors_ = 0;
    uint32_t pendingEvents_ = 0;
    uint32_t eventMask_ = kEvAll;
    bool waitCancelled_ = false;
    WriteMode writeMode_ = WriteMode::AcceptAll;
    int writeCount_ = 0;
    bool hold_ = false;
    bool failEscapes_ = false;
    bool dtr_ = false;
    bool rts_ = false;
    bool inBreak_ = false;
    bool gone_ = false;
    bool open_ = false;
    bool started_ = false;
    int64_t openResult_ = 3;
    std::string name_;
    std::weak_ptr<FakeLine> peer_;
    std::shared_ptr<const FarEnd> farEnd_;
};
