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
#include "tests/ports/sim_on_line.h"

struct SimPort : FakePort {
    std::mutex simLock;
    hayes::HayesModem sim{[] { return platform::NowMs(); }};

    SimPort() {
        PutSimOnLine(*line, sim, simLock);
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
