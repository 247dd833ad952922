/*
 * Turns trigger messages from the port into the steps of a host-started B+ transfer. WndProc
 * passes data triggers to DataTrigger, where a DLE sets inBPlus_; while that is set, arriving
 * bytes go to DataAvailable instead of the base terminal. The start-up ends in a transfer, a
 * timeout, a caught failure or a return to plain terminal input. The DLE trigger is removed for
 * the length of a start-up and added again when detection resumes.
 */
#include "terminal/bp_terminal.h"

#include "ports/core/dispatcher.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_port.h"
#include "transfer/protocol_component.h"

using platform::LParam;
using platform::LResult;
using platform::WParam;

namespace {

constexpr char kEnq = 0x05;
constexpr char kDle = 0x10;

}  // namespace

TZidiCustomBPTerminal::TZidiCustomBPTerminal(TZidiBaseComponent* owner) : TZidiCustomTerminal(owner) {}

TZidiCustomBPTerminal::~TZidiCustomBPTerminal() {
    try {
        SetBPlusDetect(false);
    } catch (...) {
        // The port is going away with us; its triggers go with it.
    }
}

void TZidiCustomBPTerminal::SetBPlusDetect(bool on) {
    TZidiCustomComPort* port = ComPort();
    if (on == detect_ || port == nullptr) return;
    if (on) {
        // A closed port leaves detect_ false, so the caller has to switch detection on again once
        // the port is open.
        if (!port->Open()) return;
        enqTrigger_ = port->AddDataTrigger(std::string(1, kEnq), false);
        dleTrigger_ = port->AddDataTrigger(std::string(1, kDle), false);
        // The hex escape stops at "I", which is no hex digit, so this is a two-byte string.
        esciTrigger_ = port->AddDataTrigger("\x1bI", false);
        detect_ = true;
        return;
    }
    for (uint32_t* handle : {&enqTrigger_, &dleTrigger_, &esciTrigger_, &timerHandle_}) {
        if (*handle != 0 && port->Open()) port->RemoveTrigger(*handle);
        *handle = 0;
    }
    detect_ = false;
    inBPlus_ = false;
}

void TZidiCustomBPTerminal::Notification(TZidiCustomProtocol* protocol, bool removing) {
    if (removing && protocol == protocol_) protocol_ = nullptr;
}

void TZidiCustomBPTerminal::BPlusStart() {
    if (OnBPlusStart) OnBPlusStart(*this);
}

template <typename F>
void TZidiCustomBPTerminal::Guarded(F&& f) {
    try {
        f();
    } catch (const EZIDIException&) {
        Recover();
    }
}

void TZidiCustomBPTerminal::Recover() {
    inBPlus_ = false;
    TZidiCustomComPort* port = ComPort();
    if (port == nullptr || !port->Open()) return;
    port->FlushInBuffer();
    // DataAvailable switches detection off before it starts a transfer, so a failure in that start
    // must not bring the DLE trigger back.
    if (detect_) AddDleTrigger();
}

void TZidiCustomBPTerminal::AddDleTrigger() {
    if (dleTrigger_ == 0) dleTrigger_ = ComPort()->AddDataTrigger(std::string(1, kDle), false);
}

void TZidiCustomBPTerminal::RemoveDleTrigger() {
    if (dleTrigger_ != 0) ComPort()->RemoveTrigger(dleTrigger_);
    dleTrigger_ = 0;
}

bool TZidiCustomBPTerminal::DleWaiting() {
    TZidiCustomComPort* port = ComPort();
    const uint32_t waiting = port->InBuffUsed();
    // PeekChar counts from 1: with 3 bytes waiting, positions 1, 2 and 3 are looked at.
    for (uint32_t i = 1; i <= waiting; ++i)
        if (port->PeekChar(i) == kDle) return true;
    return false;
}

void TZidiCustomBPTerminal::ArmStart() {
    inBPlus_ = true;
    // Fills in timerHandle_, which WndProc later compares with the handle of each timer message.
    protocol_->BPlusProcessDLE(timerHandle_);
    RemoveDleTrigger();
}

void TZidiCustomBPTerminal::DataTrigger(uint32_t handle) {
    if (handle == enqTrigger_) {
        protocol_->BPlusProcessENQ();
        // The DLE may have arrived together with the ENQ, so the start-up begins at once if one is
        // already buffered.
        if (DleWaiting()) ArmStart();
    } else if (handle == esciTrigger_) {
        protocol_->BPlusProcessESCI(80, 25);
    } else if (handle == dleTrigger_) {
        ArmStart();
    }
}

bool TZidiCustomBPTerminal::DataAvailable() {
    for (;;) {
        bool collecting = false, upload = false, start = false;
        protocol_->BPlusProcessChar(true, collecting, upload, start);
        // This must come before SetBPlusDetect(false) below, which would otherwise remove a timer
        // that no longer exists.
        if (!collecting) timerHandle_ = 0;  // the start-up removed its timer
        if (start) {
            // Detection goes off first so that ENQ and DLE bytes inside the transfer do not set
            // off another start-up. Nothing in this class switches it on again afterwards.
            SetBPlusDetect(false);
            inBPlus_ = false;
            platform::Send(Handle(), kMsgBPlusStart);
            if (upload)
                protocol_->StartTransmit();
            else
                protocol_->StartReceive();
            return true;
        }
        if (collecting) return true;  // the rest of the start-up is still to come
        // The start-up ended: another one may already be waiting behind it.
        if (DleWaiting()) {
            protocol_->BPlusProcessDLE(timerHandle_);
            continue;
        }
        // Clearing the flag and returning false makes WndProc hand this same message on to the
        // base terminal.
        inBPlus_ = false;
        AddDleTrigger();
        return false;
    }
}

void TZidiCustomBPTerminal::StartUpTimeout() {
    bool collecting = false, upload = false, start = false;
    // The false first argument marks a call without a received byte; the three results are not
    // used, since a timeout ends the start-up whatever they say.
    protocol_->BPlusProcessChar(false, collecting, upload, start);
    timerHandle_ = 0;
    inBPlus_ = false;
    AddDleTrigger();
}

LResult TZidiCustomBPTerminal::WndProc(uint32_t msg, WParam w, LParam l) {
    const bool ready = protocol_ != nullptr && ComPort() != nullptr && ComPort()->Open();
    switch (msg) {
    case kMsgTriggerData:
        if (detect_ && ready) {
            const auto handle = static_cast<uint32_t>(w);
            if (handle == enqTrigger_ || handle == esciTrigger_ || handle == dleTrigger_) {
                Guarded([&] { DataTrigger(handle); });
                return 0;
            }
        }
        break;
    case kMsgTriggerAvail:
        if (inBPlus_ && ready) {
            // Starts as true so that a failure caught by Guarded, which leaves it unchanged, still
            // counts the message as handled.
            bool taken = true;
            Guarded([&] { taken = DataAvailable(); });
            if (taken || inBPlus_) return 0;
        }
        break;
    case kMsgTriggerTimer:
        if (inBPlus_ && ready && timerHandle_ != 0 && static_cast<uint32_t>(w) == timerHandle_) {
            Guarded([&] { StartUpTimeout(); });
            return 0;
        }
        break;
    case kMsgBPlusStart: BPlusStart(); return 0;
    default: break;
    }
    return TZidiCustomTerminal::WndProc(msg, w, l);
}
