// Parser plus screen buffer on arbitrary bytes. The first bytes choose the
// emulation and the size; the buffer's invariants are checked after every byte
// and after every block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    CharsetSwitches() = TCharsetSwitches{};
    const auto type = static_cast<TEmulatorType>(data[0] % 6);
    const int cols = 1 + data[1] % 133;
    const int page = 1 + data[2] % 30;
    const int rows = page + data[3] % 40;
    TBuffer buf(rows, 80, page < rows ? page : rows);
    if (buf.Resize(rows, cols, page) != 0) return 0;
    buf.SetDisplaySize(page - data[3] % page, 0);
    auto emu = CreateEmulator();
    emu->EmuType = type;
    buf.SetEmulator(emu.get());
    size_t replies = 0;
    buf.ReplySink = [&](const uint8_t*, size_t n) { replies += n; };
    data += 4;
    size -= 4;
    // Half of the input byte by byte, the rest through the block path.
    const size_t half = size / 2;
    for (size_t i = 0; i < half; ++i) {
        buf.ProcessChar(data[i]);
        if (!buf.InvariantsHold()) std::abort();
        // The parser's own bounds: kept sequence bytes and an unterminated string.
        if (emu->SeqLen > kMaxSeqText || emu->StringLen > kMaxStringLen) std::abort();
    }
    buf.ProcessBlock(data + half, size - half);
    if (!buf.InvariantsHold()) std::abort();
    buf.FlushDisplay();
    return 0;
}
