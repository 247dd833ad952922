// Feeds arbitrary line bytes to the B+ packet reader, then to the start-up
// machine as the terminal would, and, when the bytes ask for a transfer, to the
// download or upload machine, in pieces with clock ticks between them; finally
// lets the time-outs end it. Files live in a directory of this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "transfer/bplus.h"
#include "transfer/protocol_frame.h"

namespace {

const std::string& WorkDir() {
    static const std::string dir = "/tmp/vexa-fuzz-bplus-" + std::to_string(getpid());
    return dir;
}

void Serve(FakeLine& line, TZidiBaseDispatcher& d) {
    if (uint32_t events = line.TakeEvents()) d.HandleComEvent(events);
    d.HandleComEvent(kEvRxChar);
    d.OnWakeUp();
    platform::PumpPending();
}

void CheckReader(const uint8_t* data, size_t size) {
    bplus::Reader reader;
    reader.crc = size > 0 && (data[0] & 1);
    for (size_t i = 0; i < size; ++i) {
        reader.Feed(data[i]);
        if (reader.data.size() > size_t(bplus::kMaxData)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    CheckReader(data, size);
    std::filesystem::create_directories(WorkDir());
    std::ofstream(WorkDir() + "/UP.BIN", std::ios::binary) << "upload contents";

    platform::ManualClock clock;
    auto line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d(nullptr, line);
    if (d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192) != 0) return 0;
    std::unique_ptr<ProtocolRecord> rec;
    ProtocolInit(rec, nullptr, &d, data[0] & apHonorDirectory);
    bool finished = false;
    platform::Hwnd window = platform::CreateMessageWindow(
        "awMsgHandler", [&](platform::Hwnd, uint32_t m, platform::WParam w, platform::LParam l) -> platform::LResult {
            if (m == kMsgProtocolAccept) {
                reinterpret_cast<NameEnvelope*>(l)->Served = true;
                return 1;
            }
            if (m == kMsgProtocolResume) return w;
            if (m == kMsgProtocolFinish) finished = true;
            return 0;
        });
    ProtocolSetWindow(*rec, window);
    BPlusInit(*rec);
    rec->DestDir = WorkDir() + "/";
    rec->WriteFailAction = static_cast<uint8_t>(data[0] >> 5 & 3) + 1;
    BPlusProcessENQ(*rec);
    uint32_t timer = 0;
    BPlusProcessDLE(*rec, timer);

    bool started = false, over = false;
    for (size_t at = 1; at < size && !finished && !over;) {
        size_t piece = 1 + data[at] % 64;
        if (piece > size - at) piece = size - at;
        line->Receive(std::string(reinterpret_cast<const char*>(data + at), piece));
        const int ticks = data[at] >> 6;
        at += piece;
        Serve(*line, d);
        if (!started) {
            bool collecting = false, upload = false, go = false;
            if (BPlusProcessChar(*rec, true, collecting, upload, go) != 0) over = true;
            if (go) {
                started = true;
                if (upload)
                    ProtocolStart(*rec, ptBPlus, BPlusTransmit, BPlusPrepareTransmit);
                else
                    ProtocolStart(*rec, ptBPlus, BPlusReceive, BPlusPrepareReceive);
            } else if (!collecting) {
                BPlusProcessDLE(*rec, timer);  // the next start-up, as the terminal re-arms
            }
        }
        for (int i = 0; i < ticks; ++i) {
            clock.Advance(kTickMs);
            Serve(*line, d);
        }
    }
    if (!started) {
        bool collecting = false, upload = false, go = false;
        BPlusProcessChar(*rec, false, collecting, upload, go);
    }
    for (int i = 0; started && i < 40000 && !finished && rec->StateMachine != nullptr; ++i) {
        clock.Advance(kTickMs);
        Serve(*line, d);
    }
    if (started && !finished && rec->StateMachine != nullptr) std::abort();  // a transfer that never ends
    platform::DestroyMessageWindow(window);
    ProtocolDone(rec);
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir(), ignored);
    return 0;
}
