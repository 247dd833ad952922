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

#include "tests/support/fuzz_transfer.h"
#include "transfer/kermit.h"

namespace {

// Created on the first call and reused for the life of the process. The process id in the name
// keeps parallel fuzzing processes out of each other's files.
const std::string& OutputDir() {
    static const std::string dir = [] {
        std::string d = "/tmp/vexa-fuzz-kermit-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

// Deletes the files but keeps the directory, because OutputDir makes it only once and later inputs
// still need it.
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
    // Gives 1, 2 or 3: a first byte of 0x81 is 129, which divides by 3 evenly, so the check type
    // is 1.
    reader.SetCheckType(1 + data[0] % 3);
    reader.SetLongLimit(data[0] & 0x80 ? 4000 : 500);
    kermit::Prefixing p{'#', static_cast<uint8_t>(data[0] & 0x10 ? '&' : 0), static_cast<uint8_t>(data[0] & 0x20 ? '~' : 0)};
    size_t at = 1;
    while (at < size) {
        size_t used = 0;
        auto e = reader.Feed(data + at, size - at, used);
        // Feed may stop partway, at a finished packet for instance, so the next call resumes just
        // after the bytes it used.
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
    // A chunk needs its three leading bytes, so one or two left over at the end are dropped. This
    // also keeps the subtraction in the length below from wrapping.
    while (at + 3 <= size) {
        uint8_t type = "SFDZBEXNY"[data[at] % 9];
        // With the high bit set the type can be any printable character, known or not: 0xFF gives
        // 32 + 65 = 97, 'a'.
        if (data[at] & 0x80) type = static_cast<uint8_t>(32 + data[at] % 95);
        int seq = data[at + 1] & 63;
        // A length byte of 200 asks for 1000 data bytes, cut to what the input still holds.
        size_t len = std::min<size_t>(data[at + 2] * 5, size - at - 3);
        // Kermit sends S packets with the one-character check, since the two sides have not yet
        // agreed on another.
        f.CheckType = type == 'S' ? 1 : check;
        std::vector<uint8_t> packet;
        kermit::AppendPacket(packet, type, seq, data + at + 3, len, f);
        out.append(packet.begin(), packet.end());
        at += 3 + len;
    }
    return out;
}

void RunReceiver(const uint8_t* data, size_t size) {
    {
        test_support::FuzzTransfer run;
        if (run.initResult != 0) return;
        ProtocolRecord& rec = *run.rec;
        KermitInit(rec);
        KermitSetLongLen(rec, data[0] & 0x04 ? 1024 : 0);
        KermitSetWindows(rec, data[0] & 0x08 ? 8 : 0);
        rec.WriteFailAction = wfWriteAnyway;
        rec.DestDir = OutputDir();
        ProtocolStart(rec, ptKermit, KermitReceive, KermitPrepareReceive);

        std::string stream = data[0] & 0x02 ? Framed(data + 1, size - 1, 1 + data[0] % 3)
                                            : std::string(test_support::Bytes(data + 1, size - 1));
        run.FeedInPieces(stream, {.modulo = 97, .tickShift = 7, .tickScale = 40});
        run.RunOut(40000);
    }
    // Runs after the inner block has destroyed the transfer, so the next input starts with no
    // files left by this one.
    EmptyOutputDir();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both paths read data[0], and size - 1 would wrap on an empty input.
    if (size == 0) return 0;
    if (data[0] & 0x01) {
        ReadAndDecode(data, size);
    } else {
        RunReceiver(data, size);
    }
    return 0;
}
