// Kermit from the line: the packet reader and data field decoder on arbitrary
// bytes, and the receiver fed either raw bytes or packets framed around the
// input (so that checks pass and the machine goes deep), with clock ticks
// between pieces, then left to its time-outs. The first byte picks the variant.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "transfer/kermit.h"
#include "transfer/protocol_frame.h"

namespace {

const std::string& OutputDir() {
    static const std::string dir = [] {
        std::string d = "/tmp/vexa-fuzz-kermit-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

void EmptyOutputDir() {
    DIR* dir = opendir(OutputDir().c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") unlink((OutputDir() + "/" + name).c_str());
    }
    closedir(dir);
}

void ReadAndDecode(const uint8_t* data, size_t size) {
    kermit::PacketReader reader;
    reader.SetCheckType(1 + data[0] % 3);
    reader.SetLongLimit(data[0] & 0x80 ? 4000 : 500);
    kermit::Prefixing p{'#', static_cast<uint8_t>(data[0] & 0x10 ? '&' : 0), static_cast<uint8_t>(data[0] & 0x20 ? '~' : 0)};
    size_t at = 1;
    while (at < size) {
        size_t used = 0;
        auto e = reader.Feed(data + at, size - at, used);
        at += used;
        if (e != kermit::PacketReader::Event::Packet) continue;
        if (reader.DataLen() > kermit::kMaxData) std::abort();
        size_t decoded = 0;
        kermit::DecodeField(reader.Data(), reader.DataLen(), p, [&](uint8_t, int count) {
            if (count < 0 || count > 94) std::abort();
            decoded += static_cast<size_t>(count);
        });
    }
}

// Frames the input as packets: each chunk is [type][seq][len][data...].
std::string Framed(const uint8_t* data, size_t size, int check) {
    std::string out;
    kermit::Framing f;
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t type = "SFDZBEXNY"[data[at] % 9];
        if (data[at] & 0x80) type = static_cast<uint8_t>(32 + data[at] % 95);
        int seq = data[at + 1] & 63;
        size_t len = std::min<size_t>(data[at + 2] * 5, size - at - 3);
        f.CheckType = type == 'S' ? 1 : check;
        std::vector<uint8_t> packet;
        kermit::AppendPacket(packet, type, seq, data + at + 3, len, f);
        out.append(packet.begin(), packet.end());
        at += 3 + len;
    }
    return out;
}

void Serve(FakeLine& line, TZidiBaseDispatcher& d) {
    uint32_t events = line.TakeEvents();
    if (events != 0) d.HandleComEvent(events);
    d.HandleComEvent(kEvRxChar);
    d.OnWakeUp();
    platform::PumpPending();
}

void RunReceiver(const uint8_t* data, size_t size) {
    platform::ManualClock clock;
    auto line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher d(nullptr, line);
    if (d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192) != 0) return;
    std::unique_ptr<ProtocolRecord> rec;
    ProtocolInit(rec, nullptr, &d, 0);
    bool finished = false;
    platform::Hwnd window = platform::CreateMessageWindow(
        "awMsgHandler", [&](platform::Hwnd, uint32_t m, platform::WParam, platform::LParam l) -> platform::LResult {
            if (m == kMsgProtocolAccept) {
                reinterpret_cast<NameEnvelope*>(l)->Served = true;
                return 1;
            }
            if (m == kMsgProtocolFinish) finished = true;
            return 0;
        });
    ProtocolSetWindow(*rec, window);
    KermitInit(*rec);
    KermitSetLongLen(*rec, data[0] & 0x04 ? 1024 : 0);
    KermitSetWindows(*rec, data[0] & 0x08 ? 8 : 0);
    rec->WriteFailAction = wfWriteAnyway;
    rec->DestDir = OutputDir();
    ProtocolStart(*rec, ptKermit, KermitReceive, KermitPrepareReceive);

    std::string stream = data[0] & 0x02 ? Framed(data + 1, size - 1, 1 + data[0] % 3)
                                        : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at = 0; at < stream.size() && !finished;) {
        size_t piece = std::min<size_t>(1 + static_cast<uint8_t>(stream[at]) % 97, stream.size() - at);
        line->Receive(std::string_view(stream).substr(at, piece));
        int ticks = static_cast<uint8_t>(stream[at]) >> 7;
        at += piece;
        Serve(*line, d);
        for (int i = 0; i < ticks * 40; ++i) {
            clock.Advance(kTickMs);
            Serve(*line, d);
        }
    }
    for (int i = 0; i < 40000 && !finished && rec->StateMachine != nullptr; ++i) {
        clock.Advance(kTickMs);
        Serve(*line, d);
    }
    if (!finished && rec->StateMachine != nullptr) std::abort();  // a receiver that never ends
    platform::DestroyMessageWindow(window);
    ProtocolDone(rec);
    EmptyOutputDir();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x01) {
        ReadAndDecode(data, size);
    } else {
        RunReceiver(data, size);
    }
    return 0;
}
