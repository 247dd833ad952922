#pragma once
// A port component over the fake line, with the dispatcher's threads, whose
// far end is the modem simulator on the real clock. The simulator is shared
// by the line's writer and the test thread, so it is used under a lock; the
// test thread polls it while it pumps its messages.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "tests/peers/hayes_modem.h"
#include "tests/ports/com_port_fixture.h"

struct SimPort : FakePort {
    std::mutex simLock;
    hayes::HayesModem sim{[] { return platform::NowMs(); }};

    SimPort() {
        line->SetFarEnd({[this](std::string_view b) {
                             std::lock_guard lock(simLock);
                             sim.FromDte(b);
                         },
                         [this](bool on) {
                             std::lock_guard lock(simLock);
                             sim.SetDTR(on);
                         }});
        sim.ToDte = [this](std::string_view b) { line->Receive(b); };
        sim.OnLines = [this](uint8_t l) { line->SetDCD(l & hayes::kLineDCD); };
    }
    ~SimPort() { line->SetFarEnd({}); }
    template <class F>
    void WithSim(F f) {
        std::lock_guard lock(simLock);
        f(sim);
    }
    // Pumps the thread's messages and polls the simulator until `done` or ~10 s.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 10000; ++i) {
            WithSim([](hayes::HayesModem& s) { s.Poll(); });
            platform::PumpPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};
