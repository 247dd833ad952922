#pragma once
// The modem engine on a fake line whose far end is the modem simulator, all in
// virtual time: the manual clock moves in 5 ms steps, and each step lets the
// simulator act and runs the dispatcher's passes as its thread would.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/modem/modem_engine.h"
#include "ports/serial/fake_line.h"
#include "tests/peers/hayes_modem.h"

inline ModemConfig StandardModemConfig() {
    ModemConfig c;
    c.InitCmd = "ATZ^M";
    c.DialCmd = "ATDT";
    c.DialTerm = "^M";
    c.DialCancel = "^M";
    c.HangupCmd = "+++~~~ATH0^M";
    c.ConfigCmd = "ATE1Q0X1V1^M";
    c.AnswerCmd = "ATA^M";
    c.Responses = {"OK", "CONNECT", "BUSY", "VOICE", "NO CARRIER", "NO DIALTONE", "ERROR", "RING"};
    c.ErrorCorrectionTags = {"ARQ", "LAPM"};
    c.DataCompressionTags = {"42BIS", "MNP5"};
    return c;
}

struct ModemEvent {
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
    int64_t AtMs;  // since the rig started
};

class ModemRig {
public:
    explicit ModemRig(const ModemConfig& config = StandardModemConfig())
        : line(std::make_shared<FakeLine>()), d(nullptr, line) {
        EXPECT_EQ(d.InitPort("/dev/fake", 19200, kParityNone, 8, 1, 4096, 2048), 0);
        line->SetFarEnd({[this](std::string_view b) { sim.FromDte(b); }, [this](bool on) { sim.SetDTR(on); }});
        sim.ToDte = [this](std::string_view b) { line->Receive(b); };
        sim.OnLines = [this](uint8_t l) {
            line->SetDCD(l & hayes::kLineDCD);
            line->SetRing(l & hayes::kLineRI);
        };
        // Every data-trigger message, to see which triggers are still armed.
        d.RegisterProcTriggerHandler([this](uint32_t msg, uintptr_t w, intptr_t) {
            if (msg == kMsgTriggerData) dataMessages.push_back(w);
        });
        EXPECT_EQ(InitModemEngine(engine, d, config), 0);
        AddModemListener(*engine, 0, [this](uint32_t msg, uintptr_t w, intptr_t l, ModemEngine*) {
            events.push_back({msg, w, l, platform::NowMs() - start});
        });
        engine->Delay = [this](int64_t ticks, bool) { Run(ticks * kTickMs); };
    }
    ~ModemRig() {
        DoneModemEngine(engine);
        line->SetFarEnd({});  // the simulator goes before the dispatcher
    }

    void Start() { ASSERT_EQ(StartModemEngine(engine), 0); }
    // Quiet modem commands typed straight into the simulator.
    void Setup(const std::string& at) {
        sim.FromDte(at);
        sim.Poll();
        Drain();
        sim.ClearLog();
    }
    void Drain() {
        line->TakeEvents();
        d.FlushInBuffer();
    }
    void Run(int64_t ms) {
        int64_t end = platform::NowMs() + ms;
        while (platform::NowMs() < end) {
            clock.Advance(std::min<int64_t>(5, end - platform::NowMs()));
            Step();
        }
    }
    void Step() {
        sim.Poll();
        if (uint32_t ev = line->TakeEvents()) d.HandleComEvent(ev);
        d.OnWakeUp();
    }
    int64_t Now() const { return platform::NowMs() - start; }

    // "29 2F=28800 35(2)": the events' low bytes, with wParam of counts and
    // command results and lParam of the speed.
    std::string Events() const {
        std::string out;
        for (const auto& e : events) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(e.Msg & 0xFF));
            if (!out.empty()) out += ' ';
            out += buf;
            if (e.Msg == kModemDialCount || e.Msg == kModemAnswerCount || e.Msg == kModemCommandProcessed) {
                out += "(" + std::to_string(e.WParam) + ")";
            }
            if (e.Msg == kModemGotLineSpeed) out += "=" + std::to_string(e.LParam);
        }
        return out;
    }
    const ModemEvent* Find(uint32_t msg) const {
        for (const auto& e : events)
            if (e.Msg == msg) return &e;
        return nullptr;
    }
    // The times of the simulator's log entries of one kind and text.
    int64_t LogTime(hayes::LogEntry::Kind kind, const std::string& text) const {
        for (const auto& e : sim.Log())
            if (e.What == kind && e.Text == text) return e.TimeMs - start;
        return -1;
    }
    std::string DteText() const {
        std::string s;
        for (auto [t, c] : sim.DteBytes()) s += c;
        return s;
    }

    platform::ManualClock clock;
    int64_t start = platform::NowMs();
    std::shared_ptr<FakeLine> line;
    TZidiBaseDispatcher d;
    hayes::HayesModem sim{[] { return platform::NowMs(); }};
    ModemEnginePtr engine;
    std::vector<ModemEvent> events;
    std::vector<uintptr_t> dataMessages;
};
