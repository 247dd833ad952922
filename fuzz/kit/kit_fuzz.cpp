// The kit's readers of stored data: the block decoder, packed streams, wave data
// and the container formats. The first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/core/containers.h"
#include "kit/core/dib.h"
#include "kit/core/kit_errors.h"
#include "kit/core/lzrw.h"
#include "kit/core/packed_stream.h"
#include "kit/core/wave.h"
#include "kit/core/wave_out.h"

// Each call runs one reader on the bytes after the first, which may be none at all, and throws the
// result away. An Exception from a reader counts as a normal end, so what makes a run fail is a
// crash, the explicit trap or an exception of another type. The low three bits of the first byte
// give the case, which leaves the higher bits free to steer the container case further.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> input(data + 1, data + size);
    try {
        switch (data[0] % 8) {
        case 0: {
            // The output buffer has a fixed size, whatever length the packed data claims, and that
            // size is passed on as the bound for the decoder.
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
            // Offset and length are only checked once the chunks are found. The data they name
            // must end within the input, so a later reader can slice it without a check of its
            // own.
            if (FindWaveChunks(input, format, offset, length) && offset + length > input.size()) __builtin_trap();
            break;
        }
        case 3: {
            TKitWave wave;
            TKitMemoryStream source(input);
            wave.LoadCompressed(source);
            break;
        }
        case 4: {
            // A container of each kind, with and without the position table.
            TKitMemoryStream source(input);
            // Bit 3 is outside the remainder by 8, so it can vary freely here, and bits 4 and 5
            // pick the container. For example 0x1C gives case 4, positions on, and 1 for the image
            // list.
            bool withPositions = data[0] & 8;
            switch ((data[0] >> 4) % 4) {
            case 0: TKitBitmapList().ReadContainer(source, withPositions); break;
            case 1: TKitImageList().ReadContainer(source, withPositions); break;
            case 2: TKitStringList().ReadContainer(source, withPositions); break;
            default: TKitWaveList().ReadContainer(source, withPositions); break;
            }
            break;
        }
        case 5: {
            TKitMemoryStream source(input);
            int count = 0;
            std::vector<uint32_t> positions;
            ReadLibraryHeader(source, count, &positions);
            break;
        }
        case 6:
            DIBFileToBitmap(input);
            break;
        case 7: {
            TKitMemoryStream source(input);
            TKitImageListItem item;
            item.ReadItem(source);
            break;
        }
        }
    } catch (const Exception&) {
        // a clean refusal is the expected outcome for damaged input
    }
    return 0;
}
