// Feeds arbitrary line bytes to the XMODEM receiver on a fake line with a
// manual clock, in pieces, with clock ticks between them, then lets its
// time-outs run out. The first byte picks the variant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/support/fuzz_transfer.h"
#include "transfer/xmodem.h"

namespace {

const std::string& OutputPath() {
    static const std::string path = "/tmp/vexa-fuzz-xmodem-" + std::to_string(getpid()) + ".bin";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    {
        test_support::FuzzTransfer run;
        if (run.initResult != 0) return 0;
        ProtocolRecord& rec = *run.rec;
        auto type = static_cast<TProtocolType>(ptXmodem + data[0] % 4);
        XmodemInit(rec, type != ptXmodem, type == ptXmodem1K || type == ptXmodem1KG, type == ptXmodem1KG);
        rec.WriteFailAction = wfWriteAnyway;
        rec.PathName = OutputPath();
        ProtocolStart(rec, type, XmodemReceive, XmodemPrepareReceive);
        run.FeedInPieces(test_support::Bytes(data + 1, size - 1));
        run.RunOut(20000);
    }
    std::remove(OutputPath().c_str());
    return 0;
}
