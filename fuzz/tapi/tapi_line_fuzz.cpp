// The telephony provider's parsers: modem replies from the line, in pieces,
// between the requests and clock steps the input picks, through the call
// engine; and TapiLines entries from the settings file. Checks that replies
// arrive in order after their requests, that nothing is read once a call is
// handed over, that a closed line finishes its hang-up, and that an entry
// written back reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/tapi/modem_line_engine.h"
#include "platform/tapi/tapi_lines.h"
#include "fuzz/fuzz_input.h"

using namespace platform;

namespace {

using fuzz::Input;

void CheckEntry(Input& in) {
    std::string key = in.Bytes(in.Byte() % 24);
    std::string value = in.Bytes(in.Byte() % 64);
    auto line = ParseTapiLine(key, value);
    if (!line) return;
    if (line->Name.empty() || line->ComNumber < 1) std::abort();
    auto again = ParseTapiLine(line->Name, FormatTapiLine(*line));
    bool plain = line->InitString.find('|') == std::string::npos;  // a "|" cannot be inside a field
    if (plain && (!again || again->Name != line->Name || again->ComNumber != line->ComNumber ||
                  again->InitString != line->InitString || again->HangUp != line->HangUp))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    CheckEntry(in);

    int64_t now = 1000;
    std::set<uint32_t> pending;
    bool handedOver = false;
    TapiLineConfig config;
    config.HangUp = (in.Byte() & 1) ? HangUpMethod::Dtr : HangUpMethod::EscapeAth0;
    ModemLineEngine engine(
        config,
        {[](std::string_view) {}, [](bool) { return true; },
         [&](const LineEvent& e) {
             if (e.What == LineEvent::Kind::Reply && !pending.erase(e.Param1)) std::abort();  // a reply nobody asked for
         }},
        [&now] { return now; });
    if (in.Byte() & 1) engine.Listen();
    uint32_t nextRequest = 1;
    // The id is pending before the call: a reply may come from inside it.
    auto request = [&](auto&& call) {
        uint32_t id = nextRequest++;
        pending.insert(id);
        if (!call(id)) pending.erase(id);
    };
    while (!in.Empty()) {
        uint8_t op = in.Byte();
        switch (op % 10) {
        case 0: request([&](uint32_t id) { return engine.MakeCall(id, "5551234"); }); break;
        case 1: request([&](uint32_t id) { return engine.Accept(id); }); break;
        case 2: request([&](uint32_t id) { return engine.Answer(id); }); break;
        case 3: request([&](uint32_t id) { return engine.Drop(id); }); break;
        case 4: engine.Deallocate(); break;
        case 5: engine.CarrierLost(); break;
        case 6:
            if (engine.IsConnected()) {
                engine.HandedOver();
                handedOver = true;
            }
            break;
        case 7: now += int64_t(in.Byte()) * 100; engine.Poll(); break;
        default:
            for (char c : in.Bytes(op % 40)) {
                if (!engine.WantsInput()) break;
                engine.FromModem(c);
            }
            break;
        }
        if (handedOver && engine.WantsInput()) std::abort();
    }
    engine.Close();
    for (int i = 0; i < 200 && engine.HasPendingActions(); ++i) {
        now += 100;
        engine.Poll();
    }
    if (engine.HasPendingActions()) std::abort();
    return 0;
}
