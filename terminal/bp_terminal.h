#pragma once
// The terminal control the program places on its main window: the terminal of
// the terminal component, which also recognises a B+ transfer started by the
// host while the user is in terminal mode. ENQ is answered, ESC "I" gets the
// terminal identification, and a DLE hands the host's start-up to the protocol
// component; when the host asks for a file, the transfer starts.

#include <cstdint>
#include <functional>
#include <string>

#include "terminal/terminal_component.h"

class TZidiCustomProtocol;

// Sent by the control to itself just before a B+ transfer starts.
constexpr uint32_t kMsgBPlusStart = 0x7E51;

class TZidiCustomBPTerminal : public TZidiCustomTerminal {
public:
    explicit TZidiCustomBPTerminal(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomBPTerminal() override;

    bool BPlusDetect() const { return detect_; }
    // On: data triggers for ENQ, DLE and ESC "I" on the port; off removes them.
    void SetBPlusDetect(bool on);
    bool InBPlus() const { return inBPlus_; }
    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* protocol) { protocol_ = protocol; }
    // The protocol component is going away.
    void Notification(TZidiCustomProtocol* protocol, bool removing);

    std::string ZidiVersion() const { return "v2.54"; }
    void SetZidiVersion(const std::string&) {}

    std::function<void(TZidiCustomBPTerminal& sender)> OnBPlusStart;

protected:
    platform::LResult WndProc(uint32_t msg, platform::WParam w, platform::LParam l) override;
    virtual void BPlusStart();

private:
    void DataTrigger(uint32_t handle);
    // Runs the start-up over the waiting bytes; false when the bytes are the window's again.
    bool DataAvailable();
    void StartUpTimeout();
    void ArmStart();
    bool DleWaiting();
    void AddDleTrigger();
    void RemoveDleTrigger();
    // A failure of the start-up: back to detection with the input flushed.
    void Recover();
    template <typename F>
    void Guarded(F&& f);

    TZidiCustomProtocol* protocol_ = nullptr;
    bool detect_ = false;
    bool inBPlus_ = false;
    uint32_t enqTrigger_ = 0;
    uint32_t dleTrigger_ = 0;
    uint32_t esciTrigger_ = 0;
    uint32_t timerHandle_ = 0;
};

class TZidiBPTerminal : public TZidiCustomBPTerminal {
public:
    using TZidiCustomBPTerminal::TZidiCustomBPTerminal;
};
