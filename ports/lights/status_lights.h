#pragma once
// Status lights: lamps that show a port's lines and traffic, and the
// controller that drives up to eight of them from the port's triggers. CTS,
// DSR and DCD follow the modem-status lines; RING, ERROR and BREAK light when a
// ring, a line error or a break arrives; RXD and TXD light while data is
// received or sent. Each light that flashes goes out on an off timer.
//
// The controller borrows the port's data-available, status and timer events
// while it monitors, so its handlers run where the port's trigger events run
// (the thread that owns the port), before the port's own handlers.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ports/core/zidi_base.h"

class TZidiCustomComPort;

// A lamp the controller switches through Lit alone. The on-screen light
// (ports/ui/status_light.h) repaints on a change; a lamp tells its watchers
// when it goes away, so a controller drops it from its set.
class TStatusLamp {
public:
    TStatusLamp() = default;
    virtual ~TStatusLamp();
    TStatusLamp(const TStatusLamp&) = delete;
    TStatusLamp& operator=(const TStatusLamp&) = delete;

    bool Lit() const { return lit_; }
    void SetLit(bool lit);

    using RemovalWatch = std::function<void(TStatusLamp* lamp)>;
    void WatchRemoval(const void* key, RemovalWatch watch);
    void UnwatchRemoval(const void* key);

protected:
    virtual void LitChanged() {}
    // Tells the watchers once; a lamp's own destructor may call it early.
    void TellRemoval();

private:
    bool lit_ = false;
    std::vector<std::pair<const void*, RemovalWatch>> watchers_;
};

// The eight lights a controller may drive; none is needed.
struct TLightSet {
    TStatusLamp* CTSLight = nullptr;
    TStatusLamp* DSRLight = nullptr;
    TStatusLamp* DCDLight = nullptr;
    TStatusLamp* RINGLight = nullptr;
    TStatusLamp* TXDLight = nullptr;
    TStatusLamp* RXDLight = nullptr;
    TStatusLamp* ERRORLight = nullptr;
    TStatusLamp* BREAKLight = nullptr;

    // Every reference, for walking the set.
    std::vector<TStatusLamp**> All() {
        return {&CTSLight, &DSRLight, &DCDLight, &RINGLight, &TXDLight, &RXDLight, &ERRORLight, &BREAKLight};
    }
};

class TZidiCustomSLController : public TZidiBaseComponent {
public:
    // Links the owner's first port, if it has one.
    explicit TZidiCustomSLController(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomSLController() override;

    TZidiCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TZidiCustomComPort* port);
    const TLightSet& Lights() const { return lights_; }
    void SetLights(const TLightSet& lights);

    // Off timers, in ticks.
    int ErrorOffTimeout() const { return errorOffTimeout_; }
    void SetErrorOffTimeout(int ticks) { errorOffTimeout_ = ticks; }
    int BreakOffTimeout() const { return breakOffTimeout_; }
    void SetBreakOffTimeout(int ticks) { breakOffTimeout_ = ticks; }
    int RXDOffTimeout() const { return rxdOffTimeout_; }
    void SetRXDOffTimeout(int ticks) { rxdOffTimeout_ = ticks; }
    int TXDOffTimeout() const { return txdOffTimeout_; }
    void SetTXDOffTimeout(int ticks) { txdOffTimeout_ = ticks; }
    int RingOffTimeout() const { return ringOffTimeout_; }
    void SetRingOffTimeout(int ticks) { ringOffTimeout_ = ticks; }

    // Monitoring a closed port is remembered and starts when the port opens;
    // no port: EPortNotAssigned.
    bool Monitoring() const { return monitoring_; }
    void SetMonitoring(bool on);

    void Loaded() override;

private:
    struct Triggers {
        uint32_t ModemStatus = 0, LineError = 0, Break = 0, OutSent = 0;
        uint32_t ErrorOff = 0, BreakOff = 0, RXDOff = 0, TXDOff = 0, RingOff = 0;
    };
    void RegisterWithPort();
    void DeregisterFromPort();
    void PortChanged(bool opening);
    void StartMonitoring();
    void StopMonitoring();
    void AddTriggers();
    void RemoveTriggers();
    void ShowLines();
    void WatchLights();
    void UnwatchLights();
    void LightRemoved(TStatusLamp* lamp);
    static void Show(TStatusLamp* lamp, bool lit);

    void OnAvail(uint32_t count);
    void WantAvail();
    void OnStatus(uint32_t handle);
    void OnTimer(uint32_t handle);

    TZidiCustomComPort* comPort_ = nullptr;
    TLightSet lights_;
    int errorOffTimeout_ = 36;
    int breakOffTimeout_ = 36;
    int rxdOffTimeout_ = 1;
    int txdOffTimeout_ = 1;
    int ringOffTimeout_ = 8;

    bool monitoring_ = false;
    bool monitorWhenOpen_ = false;
    uint32_t modemStatusMask_ = 0;
    Triggers triggers_;
    uint32_t availToken_ = 0, statusToken_ = 0, timerToken_ = 0;
};

class TZidiSLController : public TZidiCustomSLController {
public:
    using TZidiCustomSLController::TZidiCustomSLController;
};
