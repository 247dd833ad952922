// Line bytes, data triggers and handlers that take or flush input, run through
// the dispatcher's scan. Checks that what the handlers and readers take is the
// received stream, in order, with nothing lost or repeated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "fuzz/fuzz_input.h"

using fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    auto line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d(nullptr, line);
    if (d.InitPort("fuzz", 115200, 0, 8, 1, 4096, 2048) != 0) abort();
    d.SetAvailTriggerLevel(in.Byte() % 4);
    for (int n = in.Byte() % 4; n > 0; --n) {
        uint8_t head = in.Byte();
        std::string pattern = in.Bytes(head % 23);
        int handle = d.AddDataTrigger(pattern, (head & 0x80) != 0);
        if ((pattern.size() > kMaxPatternLength) != (handle < 0)) abort();
    }
    std::string received, taken;
    bool flushed = false;
    uint8_t take = 0;
    d.RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t, intptr_t) {
        if (msg != kMsgTriggerAvail && msg != kMsgTriggerData) return;
        if (take == 0xFF) {
            d.FlushInBuffer();
            flushed = true;
            return;
        }
        for (int i = 0; i < take; ++i) {
            int c = d.GetChar();
            if (c < 0) break;
            taken += static_cast<char>(c);
        }
    });
    while (!in.Empty()) {
        uint8_t op = in.Byte();
        switch (op & 3) {
        case 0: {
            std::string chunk = in.Bytes(op >> 2);
            received += chunk;
            line->Receive(chunk);
            d.HandleComEvent(line->TakeEvents());
            break;
        }
        case 1: take = in.Byte(); break;
        case 2:
            d.FlushInBuffer();
            flushed = true;
            break;
        case 3:
            for (int i = op >> 2; i > 0; --i) {
                int c = d.GetChar();
                if (c < 0) break;
                taken += static_cast<char>(c);
            }
            d.OnWakeUp();
            break;
        }
        if (d.InBuffUsed() > kInputRingSize) abort();
    }
    // Without a flush, bytes taken are the start of the received stream.
    if (!flushed && received.compare(0, taken.size(), taken) != 0) abort();
    return 0;
}
