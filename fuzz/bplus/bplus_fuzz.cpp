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

#include "tests/support/fuzz_transfer.h"
#include "transfer/bplus.h"

namespace {

const std::string& WorkDir() {
    static const std::string dir = "/tmp/vexa-fuzz-bplus-" + std::to_string(getpid());
    return dir;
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

    {
        test_support::FuzzTransfer run(data[0] & apHonorDirectory);
        if (run.initResult != 0) return 0;
        run.echoResume = true;
        ProtocolRecord& rec = *run.rec;
        BPlusInit(rec);
        rec.DestDir = WorkDir() + "/";
        rec.WriteFailAction = static_cast<uint8_t>(data[0] >> 5 & 3) + 1;
        BPlusProcessENQ(rec);
        uint32_t timer = 0;
        BPlusProcessDLE(rec, timer);

        bool started = false;
        run.FeedInPieces(test_support::Bytes(data + 1, size - 1), {}, [&] {
            if (started) return true;
            bool collecting = false, upload = false, go = false;
            if (BPlusProcessChar(rec, true, collecting, upload, go) != 0) return false;
            if (go) {
                started = true;
                if (upload)
                    ProtocolStart(rec, ptBPlus, BPlusTransmit, BPlusPrepareTransmit);
                else
                    ProtocolStart(rec, ptBPlus, BPlusReceive, BPlusPrepareReceive);
            } else if (!collecting) {
                BPlusProcessDLE(rec, timer);  // the next start-up, as the terminal re-arms
            }
            return true;
        });
        if (started) {
            run.RunOut(40000);
        } else {
            bool collecting = false, upload = false, go = false;
            BPlusProcessChar(rec, false, collecting, upload, go);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir(), ignored);
    return 0;
}
