// The modem engine with the serial dispatcher's own threads over a fake line,
// against a simulator that answers inside the write: the reply to a command's
// last character reaches the handler before the operation has returned.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "ports/core/error_codes.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/ports/modem_rig.h"

namespace {

class ThreadedModem {
public:
    ThreadedModem() : line(std::make_shared<FakeLine>()), d(nullptr, line) {
        line->SetFarEnd({[this](std::string_view b) {
                             std::lock_guard lock(simLock);
                             sim.FromDte(b);
                         },
                         nullptr});
        sim.ToDte = [this](std::string_view b) { line->Receive(b); };
        {
            std::lock_guard lock(simLock);
            sim.FromDte("ATE0\r");
        }
        EXPECT_EQ(d.InitPort("/dev/fake", 19200, kParityNone, 8, 1, 4096, 2048), 0);
        d.FlushInBuffer();
        EXPECT_EQ(InitModemEngine(engine, d, StandardModemConfig()), 0);
        AddModemListener(*engine, 0, [this](uint32_t msg, uintptr_t w, intptr_t l, ModemEngine*) {
            std::lock_guard lock(eventLock);
            events.push_back({msg, w, l, 0});
            arrived.notify_all();
        });
        EXPECT_EQ(StartModemEngine(engine), 0);
    }
    ~ThreadedModem() {
        DoneModemEngine(engine);
        line->SetFarEnd({});
        // The dispatcher's destructor stops its threads (a DonePort during a
        // delivery would hand the close to the dispatch thread as well).
    }
    // Waits (at most 5 s, polling the simulator) for an event; true when it came.
    bool WaitFor(uint32_t msg, size_t from) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(simLock);
                sim.Poll();
            }
            std::unique_lock lock(eventLock);
            bool seen = arrived.wait_for(lock, std::chrono::milliseconds(1), [&] {
                for (size_t k = from; k < events.size(); ++k)
                    if (events[k].Msg == msg) return true;
                return false;
            });
            if (seen) return true;
        }
        return false;
    }
    size_t Count() {
        std::lock_guard lock(eventLock);
        return events.size();
    }

    std::mutex simLock;
    hayes::HayesModem sim{[] { return platform::NowMs(); }};
    std::shared_ptr<FakeLine> line;
    TZidiWin32Dispatcher d;
    ModemEnginePtr engine;
    std::mutex eventLock;
    std::condition_variable arrived;
    std::vector<ModemEvent> events;
};

} // namespace

TEST(ModemEngineThreads, AReplyBeforeTheSendReturnsIsNotLost) {
    ThreadedModem m;
    for (int round = 0; round < 30; ++round) {
        size_t from = m.Count();
        ASSERT_EQ(ModemSendCommand(*m.engine, round % 2 ? "AT^M" : "ATJ^M"), 0);
        ASSERT_TRUE(m.WaitFor(kModemCommandProcessed, from)) << "round " << round;
        std::lock_guard lock(m.eventLock);
        EXPECT_EQ(m.events.back().WParam, round % 2 ? 1u : 2u);
    }
}

TEST(ModemEngineThreads, TheReplyWaitsForTheStateOfItsCommand) {
    ThreadedModem m;
    // The dispatcher has the reply long before the operation goes on.
    m.engine->OnLastCharQueued = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    for (int round = 0; round < 5; ++round) {
        size_t from = m.Count();
        ASSERT_EQ(ModemSendCommand(*m.engine, "AT^M"), 0);
        ASSERT_TRUE(m.WaitFor(kModemCommandProcessed, from)) << "round " << round;
        std::lock_guard lock(m.eventLock);
        EXPECT_EQ(m.events.back().WParam, 1u) << "the OK, not a time-out";
    }
}

TEST(ModemEngineThreads, AnImmediateNoDialtoneEndsTheDialAtOnce) {
    ThreadedModem m;
    hayes::Scenario s;
    s.Outcome = hayes::Scenario::Kind::NoDialtone;
    s.DelayMs = 0;
    {
        std::lock_guard lock(m.simLock);
        m.sim.SetScenario("1", {s});
    }
    for (int round = 0; round < 10; ++round) {
        size_t from = m.Count();
        ASSERT_EQ(ModemDial(*m.engine, "1"), 0);
        ASSERT_TRUE(m.WaitFor(kModemNoDialtone, from)) << "round " << round;
        // The engine is idle once the events are out.
        for (int i = 0; i < 500 && ModemCurrentState(*m.engine) != msIdle; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(ModemCurrentState(*m.engine), msIdle);
    }
}
