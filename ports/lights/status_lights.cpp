/*
 * Switches a set of lamps from events borrowed from a serial port. While monitoring, status
 * triggers report changes on the lines, errors and sent data. OnStatus answers by lighting a lamp
 * and starting its off timer, and OnTimer puts the lamp out or waits longer while a buffer still
 * holds data. Arriving data takes its own way in through OnAvail. A handle or token of 0 means
 * that nothing was added or borrowed. The controller also follows the port as it opens and closes,
 * and drops lamps that are destroyed while in its set.
 */
#include "ports/lights/status_lights.h"

#include <algorithm>

#include "ports/core/device_layer.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "platform/message_window.h"
#include "ports/serial/com_port.h"

namespace {

// Line-error trigger values: overrun, parity and framing; break.
constexpr uint32_t kLineErrorsWatched = 7;
// The two masks share no bit (7 is binary 0111, 8 is 1000), so two triggers of the same kind,
// kStatusLineError, can be armed separately for the ERROR and BREAK lamps.
constexpr uint32_t kLineBreakWatched = 8;

} // namespace

// ---- the lamp ----

TStatusLamp::~TStatusLamp() { TellRemoval(); }

// The new state is stored before LitChanged runs, so an override that asks Lit() sees the new
// value. Setting the state the lamp already has calls nothing.
void TStatusLamp::SetLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    LitChanged();
}

// A key holds at most one watch: watching again under the same key replaces the earlier callback.
void TStatusLamp::WatchRemoval(const void* key, RemovalWatch watch) {
    UnwatchRemoval(key);
    watchers_.push_back({key, std::move(watch)});
}

void TStatusLamp::UnwatchRemoval(const void* key) {
    std::erase_if(watchers_, [&](const auto& w) { return w.first == key; });
}

void TStatusLamp::TellRemoval() {
    // The list is moved out first, so a watch may call UnwatchRemoval on this lamp without
    // disturbing the loop. A second call finds an empty list, which lets both a derived destructor
    // and the base one call this.
    auto watchers = std::move(watchers_);
    watchers_.clear();
    for (auto& w : watchers) w.second(this);
}

// ---- the controller: links ----

TZidiCustomSLController::TZidiCustomSLController(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    comPort_ = FindComPort(owner);
    RegisterWithPort();
}

TZidiCustomSLController::~TZidiCustomSLController() {
    // Stopping talks to the port and may throw, which must not leave a destructor, so the
    // exception is reported and the rest of the cleanup still runs.
    try {
        if (monitoring_) StopMonitoring();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
    DeregisterFromPort();
    // The watches hold this controller's pointer; a lamp that outlives it would otherwise call
    // into a destroyed object.
    UnwatchLights();
}

void TZidiCustomSLController::Loaded() {
    TZidiBaseComponent::Loaded();
    RegisterWithPort();
}

// Registering twice (at creation and after loading) keeps one callback.
void TZidiCustomSLController::RegisterWithPort() {
    if (!comPort_) return;
    comPort_->DeregisterUserCallback(this);
    comPort_->RegisterUserCallback(this, [this](TZidiCustomComPort*, bool opening) { PortChanged(opening); });
}

void TZidiCustomSLController::DeregisterFromPort() {
    if (comPort_) comPort_->DeregisterUserCallback(this);
}

void TZidiCustomSLController::SetComPort(TZidiCustomComPort* port) {
    if (port == comPort_) return;
    // The wish is read before StopMonitoring clears it. Stopping has to come before comPort_
    // changes, because tokens and trigger handles belong to the port that gave them out.
    bool wanted = monitoring_ || monitorWhenOpen_;
    DeregisterFromPort();
    if (monitoring_) StopMonitoring();
    monitorWhenOpen_ = false;
    comPort_ = port;
    RegisterWithPort();
    if (wanted && comPort_) SetMonitoring(true);
}

// Closing remembers whether we monitored and lets go of the port's events and
// triggers (they go with the dispatcher); opening starts again.
void TZidiCustomSLController::PortChanged(bool opening) {
    if (opening) {
        if (monitorWhenOpen_) SetMonitoring(true);
        return;
    }
    // The old wish is kept as well: a second closing call finds monitoring_ already false, and
    // without the second operand it would forget that monitoring should resume.
    monitorWhenOpen_ = monitoring_ || monitorWhenOpen_;
    if (monitoring_) StopMonitoring();
}

void TZidiCustomSLController::SetLights(const TLightSet& lights) {
    // The old lamps must be released while lights_ still names them. Triggers are not rebuilt
    // here; they follow the lamps present when monitoring starts.
    UnwatchLights();
    lights_ = lights;
    WatchLights();
    WantAvail();
}

void TZidiCustomSLController::WatchLights() {
    for (TStatusLamp** ref : lights_.All()) {
        if (*ref) (*ref)->WatchRemoval(this, [this](TStatusLamp* lamp) { LightRemoved(lamp); });
    }
}

void TZidiCustomSLController::UnwatchLights() {
    for (TStatusLamp** ref : lights_.All()) {
        if (*ref) (*ref)->UnwatchRemoval(this);
    }
}

// A lamp that goes away leaves the set; its triggers stay until monitoring
// next starts, and find no lamp to switch.
void TZidiCustomSLController::LightRemoved(TStatusLamp* lamp) {
    for (TStatusLamp** ref : lights_.All()) {
        if (*ref == lamp) *ref = nullptr;
    }
}

// ---- monitoring ----

void TZidiCustomSLController::SetMonitoring(bool on) {
    if (Loading()) return;
    if (!comPort_) {
        if (on) CheckException(this, ecPortNotAssigned);
        return;
    }
    // A closed port: only remembered until it opens.
    if (!comPort_->Open()) {
        monitorWhenOpen_ = on;
        return;
    }
    monitorWhenOpen_ = false;
    if (on == monitoring_) return;
    if (on) {
        StartMonitoring();
    } else {
        StopMonitoring();
    }
}

void TZidiCustomSLController::StartMonitoring() {
    availToken_ = comPort_->BorrowTriggerAvail([this](TZidiCustomComPort*, uint32_t count) { OnAvail(count); });
    statusToken_ = comPort_->BorrowTriggerStatus([this](TZidiCustomComPort*, uint32_t h) { OnStatus(h); });
    timerToken_ = comPort_->BorrowTriggerTimer([this](TZidiCustomComPort*, uint32_t h) { OnTimer(h); });
    // Each handle is stored as soon as its trigger is added, so when a later addition fails
    // StopMonitoring can remove those made so far and return the borrowed events.
    try {
        AddTriggers();
    } catch (...) {
        StopMonitoring();
        throw;
    }
    monitoring_ = true;
    ShowLines();
}

void TZidiCustomSLController::StopMonitoring() {
    comPort_->ReturnTriggerAvail(availToken_);
    comPort_->ReturnTriggerStatus(statusToken_);
    comPort_->ReturnTriggerTimer(timerToken_);
    availToken_ = statusToken_ = timerToken_ = 0;
    RemoveTriggers();
    // Cleared before ShowLines, which then leaves every lamp dark instead of reading the lines
    // again.
    monitoring_ = false;
    ShowLines();
}

// Every light out; while monitoring, the three line lights show the lines.
void TZidiCustomSLController::ShowLines() {
    for (TStatusLamp** ref : lights_.All()) Show(*ref, false);
    if (!monitoring_) return;
    Show(lights_.CTSLight, comPort_->GetCTS());
    Show(lights_.DSRLight, comPort_->GetDSR());
    Show(lights_.DCDLight, comPort_->GetDCD());
    WantAvail();
}

void TZidiCustomSLController::Show(TStatusLamp* lamp, bool lit) {
    if (lamp && lamp->Lit() != lit) lamp->SetLit(lit);
}

// Adds triggers only for lamps in the set. With just CTS and RING lamps, the mask is kMsCTS |
// kMsTrailingRing, and only ModemStatus and RingOff get handles. The timers are added unarmed;
// they start when a lamp lights.
void TZidiCustomSLController::AddTriggers() {
    TZidiCustomComPort& port = *comPort_;
    const TLightSet& l = lights_;
    modemStatusMask_ = (l.CTSLight ? kMsCTS : 0) | (l.DSRLight ? kMsDSR : 0) | (l.DCDLight ? kMsDCD : 0) |
                       (l.RINGLight ? kMsTrailingRing : 0);
    if (modemStatusMask_ != 0) {
        triggers_.ModemStatus = port.AddStatusTrigger(kStatusModem);
        if (l.RINGLight) triggers_.RingOff = port.AddTimerTrigger();
    }
    if (l.ERRORLight) {
        triggers_.LineError = port.AddStatusTrigger(kStatusLineError);
        triggers_.ErrorOff = port.AddTimerTrigger();
    }
    if (l.BREAKLight) {
        triggers_.Break = port.AddStatusTrigger(kStatusLineError);
        triggers_.BreakOff = port.AddTimerTrigger();
    }
    if (l.RXDLight) triggers_.RXDOff = port.AddTimerTrigger();
    if (l.TXDLight) {
        triggers_.OutSent = port.AddStatusTrigger(kStatusOutSent);
        triggers_.TXDOff = port.AddTimerTrigger();
    }
    // Status triggers are armed last, when every off timer they may need has its handle.
    if (triggers_.ModemStatus) port.SetStatusTrigger(triggers_.ModemStatus, modemStatusMask_, true);
    if (triggers_.LineError) port.SetStatusTrigger(triggers_.LineError, kLineErrorsWatched, true);
    if (triggers_.Break) port.SetStatusTrigger(triggers_.Break, kLineBreakWatched, true);
    if (triggers_.OutSent) port.SetStatusTrigger(triggers_.OutSent, 0, true);
}

void TZidiCustomSLController::RemoveTriggers() {
    // The handles are forgotten before removal starts, so the event handlers no longer match them
    // and a second call has nothing to remove.
    Triggers added = triggers_;
    triggers_ = Triggers{};
    for (uint32_t handle : {added.ModemStatus, added.LineError, added.Break, added.OutSent, added.ErrorOff,
                            added.BreakOff, added.RXDOff, added.TXDOff, added.RingOff}) {
        if (handle == 0) continue;
        try {
            comPort_->RemoveTrigger(handle);
        } catch (...) {
            // A trigger that is already gone needs no removal.
        }
    }
}

// ---- the borrowed events ----

void TZidiCustomSLController::OnAvail(uint32_t) {
    TStatusLamp* rxd = lights_.RXDLight;
    // Only the first arrival lights the lamp. Without an off timer it stays dark, as nothing would
    // put it out.
    if (!rxd || rxd->Lit() || triggers_.RXDOff == 0) return;
    rxd->SetLit(true);
    comPort_->SetTimerTrigger(triggers_.RXDOff, rxdOffTimeout_, true);
    WantAvail();
}

// Reports of arriving data matter only while the receive light is out: a
// lit light needs none, so the port is spared handing each one over.
void TZidiCustomSLController::WantAvail() {
    TStatusLamp* rxd = lights_.RXDLight;
    bool want = rxd && triggers_.RXDOff != 0 && !rxd->Lit();
    if (availToken_ != 0) comPort_->WantTriggerAvail(availToken_, want);
}

void TZidiCustomSLController::OnStatus(uint32_t handle) {
    // Triggers that were not added hold 0, so a zero handle would match the first of them.
    if (handle == 0) return;
    TZidiCustomComPort& port = *comPort_;
    if (handle == triggers_.ModemStatus) {
        Show(lights_.DCDLight, port.GetDCD());
        Show(lights_.CTSLight, port.GetCTS());
        Show(lights_.DSRLight, port.GetDSR());
        // GetRing reads and clears the ring's trailing edge, so the re-armed
        // trigger sees the next ring.
        if (lights_.RINGLight && port.GetRing() && !lights_.RINGLight->Lit()) {
            // GetRing is tested before Lit, so a ring during the flash is still read and cleared,
            // but it does not lengthen the flash.
            lights_.RINGLight->SetLit(true);
            port.SetTimerTrigger(triggers_.RingOff, ringOffTimeout_, true);
        }
        port.SetStatusTrigger(triggers_.ModemStatus, modemStatusMask_, true);
    } else if (handle == triggers_.LineError) {
        Show(lights_.ERRORLight, true);
        // The trigger is not armed again here but in OnTimer, so further errors during the flash
        // do not restart the timer. BREAK and TXD work the same way.
        port.SetTimerTrigger(triggers_.ErrorOff, errorOffTimeout_, true);
        port.GetLineError();
    } else if (handle == triggers_.Break) {
        Show(lights_.BREAKLight, true);
        port.SetTimerTrigger(triggers_.BreakOff, breakOffTimeout_, true);
        port.GetLineBreak();
    } else if (handle == triggers_.OutSent) {
        Show(lights_.TXDLight, true);
        port.SetTimerTrigger(triggers_.TXDOff, txdOffTimeout_, true);
    }
}

void TZidiCustomSLController::OnTimer(uint32_t handle) {
    if (handle == 0) return;
    TZidiCustomComPort& port = *comPort_;
    if (handle == triggers_.ErrorOff) {
        Show(lights_.ERRORLight, false);
        port.SetStatusTrigger(triggers_.LineError, kLineErrorsWatched, true);
    } else if (handle == triggers_.BreakOff) {
        Show(lights_.BREAKLight, false);
        port.SetStatusTrigger(triggers_.Break, kLineBreakWatched, true);
    } else if (handle == triggers_.RXDOff) {
        // Unread input keeps the lamp lit: with the default of 1 tick, the timer is set again each
        // tick until the buffer is empty. Only then are arrival reports wanted again.
        if (port.InBuffUsed() > 0) {
            port.SetTimerTrigger(triggers_.RXDOff, rxdOffTimeout_, true);
        } else {
            Show(lights_.RXDLight, false);
            WantAvail();
        }
    } else if (handle == triggers_.TXDOff) {
        if (port.OutBuffUsed() > 0) {
            port.SetTimerTrigger(triggers_.TXDOff, txdOffTimeout_, true);
        } else {
            Show(lights_.TXDLight, false);
            // Armed again only once the output buffer is empty, so a long transmission shows as
            // one steady light.
            port.SetStatusTrigger(triggers_.OutSent, 0, true);
        }
    } else if (handle == triggers_.RingOff) {
        Show(lights_.RINGLight, false);
    }
}
