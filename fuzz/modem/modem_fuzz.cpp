// Modem replies from the line, in pieces and at times the input picks, run
// through the modem engine in each of its attempts. Checks that the engine
// always comes back to idle once its time-outs have passed, that the speed it
// reports fits, and that an idle engine leaves no trigger of its own armed.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "ports/core/dispatcher.h"
#include "ports/modem/modem_engine.h"
#include "ports/serial/fake_line.h"
#include "fuzz/fuzz_input.h"

namespace {

using fuzz::Input;

struct Rig {
    platform::ManualClock clock;
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d{nullptr, line};
    ModemEnginePtr engine;
    int dataMessages = 0;

    void Run(int64_t ms) {
        for (int64_t end = platform::NowMs() + ms; platform::NowMs() < end;) {
            clock.Advance(std::min<int64_t>(11, end - platform::NowMs()));
            if (uint32_t ev = line->TakeEvents()) d.HandleComEvent(ev);
            d.OnWakeUp();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Rig rig;
    if (rig.d.InitPort("fuzz", 19200, 0, 8, 1, 4096, 2048) != 0) abort();
    rig.d.RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t, intptr_t) {
        if (msg == kMsgTriggerData) ++rig.dataMessages;
    });
    ModemConfig config;
    config.DialCmd = "ATDT";
    config.DialTerm = "^M";
    config.DialCancel = "^M";
    config.AnswerCmd = "ATA^M";
    config.Responses = {"OK", "CONNECT", "BUSY", "VOICE", "NO CARRIER", "NO DIALTONE", "ERROR", "RING"};
    config.ErrorCorrectionTags = {"ARQ", "LAPM"};
    config.DataCompressionTags = {"42BIS"};
    config.LockDTE = (in.Byte() & 1) != 0;
    if (InitModemEngine(rig.engine, rig.d, config) != 0) abort();
    ModemEngine& e = *rig.engine;
    e.Delay = [&](int64_t ticks, bool) { rig.clock.Advance(ticks * kTickMs); };
    if (StartModemEngine(rig.engine) != 0) abort();
    SetModemDialTimeout(e, 2);
    SetModemAnswerTimeout(e, 2);
    SetModemCmdTimeout(e, 20);
    SetModemRingWaitTimeout(e, 20);

    int64_t extended = 0;  // seconds added to countdowns
    while (!in.Empty()) {
        switch (in.Byte() % 6) {
        case 0: ModemDial(e, "5551234"); break;
        case 1: ModemSendCommand(e, "AT^M"); break;
        case 2: ModemAnswer(e); break;
        case 3: ModemAutoAnswer(e, 1 + in.Byte() % 3); break;
        case 4: ModemCancel(e); break;
        default: {
            int32_t secs = static_cast<int8_t>(in.Byte()) % 5;
            if (ModemExtendConnectAttempt(e, secs) == 0 && secs > 0) extended += secs;
            break;
        }
        }
        for (int pieces = in.Byte() % 4; pieces > 0; --pieces) {
            rig.line->Receive(in.Bytes(in.Byte() % 40));
            rig.Run(in.Byte() * 5);
        }
        int32_t speed = ModemConnectSpeed(e);
        if (speed < 0) abort();
    }
    // Past every time-out an attempt or a command has ended (ring waits wait on).
    rig.Run(8000 + extended * 1000);
    uint8_t state = ModemCurrentState(e);
    if (state == msRingWait) {
        ModemCancel(e);
        state = ModemCurrentState(e);
    }
    if (state != msIdle) abort();
    rig.dataMessages = 0;
    rig.line->Receive("OK CONNECT 2400 ARQ 42BIS LAPM RING BUSY ERROR VOICE NO CARRIER NO DIALTONE");
    rig.Run(100);
    if (rig.dataMessages != 0) abort();
    DoneModemEngine(rig.engine);
    return 0;
}
