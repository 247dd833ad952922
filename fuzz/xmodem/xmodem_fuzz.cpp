// Feeds arbitrary line bytes to the XMODEM receiver on a fake line with a
// manual clock, in pieces, with clock ticks between them, then lets its
// time-outs run out. The first byte picks the variant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "transfer/protocol_frame.h"
#include "transfer/xmodem.h"

namespace {

const std::string& OutputPath() {
    static const std::string path = "/tmp/vexa-fuzz-xmodem-" + std::to_string(getpid()) + ".bin";
    return path;
}

// The answers the protocol component would give: accept every file.
platform::LResult Answer(uint32_t msg, platform::LParam l, bool& finished) {
    if (msg == kMsgProtocolAccept) {
        reinterpret_cast<NameEnvelope*>(l)->Served = true;
        return 1;
    }
    if (msg == kMsgProtocolFinish) finished = true;
    return 0;
}

void Serve(FakeLine& line, TZidiBaseDispatcher& d) {
    uint32_t events = line.TakeEvents();
    if (events != 0) d.HandleComEvent(events);
    d.HandleComEvent(kEvRxChar);
    d.OnWakeUp();
    platform::PumpPending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    platform::ManualClock clock;
    auto line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d(nullptr, line);
    if (d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192) != 0) return 0;
    std::unique_ptr<ProtocolRecord> rec;
    ProtocolInit(rec, nullptr, &d, 0);
    bool finished = false;
    platform::Hwnd window = platform::CreateMessageWindow(
        "awMsgHandler", [&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam l) {
            return Answer(m, l, finished);
        });
    ProtocolSetWindow(*rec, window);

    auto type = static_cast<TProtocolType>(ptXmodem + data[0] % 4);
    XmodemInit(*rec, type != ptXmodem, type == ptXmodem1K || type == ptXmodem1KG, type == ptXmodem1KG);
    rec->WriteFailAction = wfWriteAnyway;
    rec->PathName = OutputPath();
    ProtocolStart(*rec, type, XmodemReceive, XmodemPrepareReceive);

    // Pieces of up to 64 bytes; a piece's first byte also says how many ticks pass after it.
    for (size_t at = 1; at < size && !finished;) {
        size_t piece = 1 + data[at] % 64;
        if (piece > size - at) piece = size - at;
        line->Receive(std::string(reinterpret_cast<const char*>(data + at), piece));
        int ticks = data[at] >> 6;
        at += piece;
        Serve(*line, d);
        for (int i = 0; i < ticks; ++i) {
            clock.Advance(kTickMs);
            Serve(*line, d);
        }
    }
    // Silence: the receiver's own time-outs end it.
    for (int i = 0; i < 20000 && !finished && rec->StateMachine != nullptr; ++i) {
        clock.Advance(kTickMs);
        Serve(*line, d);
    }
    if (!finished && rec->StateMachine != nullptr) std::abort();  // a receiver that never ends
    platform::DestroyMessageWindow(window);
    ProtocolDone(rec);
    std::remove(OutputPath().c_str());
    return 0;
}
