// Reads arbitrary bytes as a block 0, then runs the YMODEM receiver on a fake
// line with a manual clock: the same bytes arrive as a block 0 with a good
// CRC (so the header reader's results are acted on), the rest of the input
// follows in pieces with clock ticks between them, then the receiver's
// time-outs run out. The first byte picks G mode and the header's length.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/fuzz_transfer.h"
#include "transfer/block_check.h"
#include "transfer/ymodem.h"

namespace {

const std::string& DestDir() {
    static const std::string dir = [] {
        std::string path = "/tmp/vexa-fuzz-ymodem-" + std::to_string(getpid());
        ::mkdir(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

// Received names are bare names under the directory: only files to remove.
void EmptyDestDir() {
    DIR* dir = ::opendir(DestDir().c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string path = DestDir() + "/" + entry->d_name;
        if (::unlink(path.c_str()) != 0) std::abort();  // anything else: a name was not kept bare
    }
    ::closedir(dir);
}

void CheckReader(const uint8_t* data, size_t len) {
    YmodemHeader header;
    if (!YmodemReadHeader(data, len, header) || header.EndOfBatch) return;
    if (header.Name.size() > 254 || header.Name.find('\0') != std::string::npos) std::abort();
    if (header.Size < 0 || (!header.SizeKnown && header.Size != 0)) std::abort();
}

std::string HeaderBlock(const uint8_t* data, size_t avail, size_t len) {
    std::string content(len, '\0');
    std::memcpy(content.data(), data, std::min(avail, len));
    uint16_t crc = BlockCrc16(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(len));
    std::string frame;
    frame += len == 128 ? '\x01' : '\x02';
    frame += '\0';
    frame += '\xFF';
    frame += content;
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc & 0xFF);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool g = (data[0] & 1) != 0;
    const size_t headerLen = (data[0] & 2) != 0 ? 1024 : 128;
    CheckReader(data + 1, std::min(size - 1, headerLen));

    {
        test_support::FuzzTransfer run;
        if (run.initResult != 0) return 0;
        ProtocolRecord& rec = *run.rec;
        YmodemInit(rec, true, g);
        rec.WriteFailAction = wfWriteAnyway;
        rec.DestDir = DestDir();
        ProtocolStart(rec, g ? ptYmodemG : ptYmodem, YmodemReceive, YmodemPrepareReceive);
        // The handshake goes out after a short delay; then the header arrives.
        run.Ticks(12);
        run.line->Receive(HeaderBlock(data + 1, size - 1, headerLen));
        run.Serve();
        const size_t rest = 1 + std::min(size - 1, headerLen);
        run.FeedInPieces(test_support::Bytes(data + rest, size - rest));
        run.RunOut(40000);
    }
    EmptyDestDir();
    return 0;
}
