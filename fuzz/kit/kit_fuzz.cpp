// The kit's readers of stored data: the block decoder, packed streams, wave data
// and the container formats. The first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/core/kit_errors.h"
#include "kit/core/lzrw.h"
#include "kit/core/packed_stream.h"
#include "kit/core/wave.h"
#include "kit/core/wave_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> input(data + 1, data + size);
    try {
        switch (data[0] % 4) {
        case 0: {
            std::vector<uint8_t> out(kLzrwMaxSource);
            LzrwDecompress(input.data(), input.size(), out.data(), out.size());
            break;
        }
        case 1: {
            TKitMemoryStream source(input), dest;
            ReadPacked(source, dest);
            break;
        }
        case 2: {
            TKitWave wave;
            TKitMemoryStream source(input);
            wave.ReadData(source);
            TKitWaveFormat format;
            size_t offset = 0, length = 0;
            if (FindWaveChunks(input, format, offset, length) && offset + length > input.size()) __builtin_trap();
            break;
        }
        case 3: {
            TKitWave wave;
            TKitMemoryStream source(input);
            wave.LoadCompressed(source);
            break;
        }
        }
    } catch (const Exception&) {
        // a clean refusal is the expected outcome for damaged input
    }
    return 0;
}
