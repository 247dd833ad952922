/*
 * Holds the bytes of one wave file and moves them between streams, files and the sound channel.
 * The loading methods end in ReadFromStream, which checks the header before SetStream replaces the
 * old bytes, so a failed load leaves the previous wave in place. Saving writes the same bytes back
 * unchanged, with or without a length or packing. Playing is left to the KitWaveOut instance that
 * all waves share.
 */
#include "kit/core/wave.h"

#include <cstring>

#include "kit/core/kit_errors.h"
#include "kit/core/packed_stream.h"
#include "kit/core/wave_out.h"

namespace {

// The last field read is the 16-bit block align at offset 32, which ends at byte 34.
constexpr size_t kHeaderBytes = 34;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened first, because shifting a value of 128 or more by 24 would overflow int.
// The bytes 44 AC 00 00 (hex) give 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

const std::vector<uint8_t> kNoBytes;

} // namespace

bool CheckWaveFormat(const std::vector<uint8_t>& bytes, TKitWaveHeader* header, const std::string& name) {
    if (bytes.empty()) return false;
    if (bytes.size() < kHeaderBytes) {
        std::string message = CannotOpenFileMessage(name);
        if (name.empty()) message.pop_back();  // no name: no trailing blank
        throw EErrorCheckingWave("GetWaveData: " + message);
    }
    const uint8_t* p = bytes.data();
    // The fields are filled in before the signatures are compared, so they mean something just
    // when the result is true.
    if (header) {
        uint16_t channels = Le16(p + 22);
        *header = {Le32(p + 4), Le32(p + 24), channels == 1 ? 1 : channels == 2 ? 2 : 0, Le16(p + 20) == 1,
                   Le16(p + 32)};
    }
    return std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0 && std::memcmp(p + 12, "fmt ", 4) == 0;
}

// Destroying a wave does not stop its sound: the channel plays from its own copy of the samples.
TKitWave::~TKitWave() = default;

const std::vector<uint8_t>& TKitWave::Bytes() const { return bytes_ ? *bytes_ : kNoBytes; }

void TKitWave::SetStream(std::unique_ptr<std::vector<uint8_t>> bytes) {
    // The channel is shared, so this also stops a sound started by another wave.
    if (bytes_) Stop();
    bytes_ = std::move(bytes);
    Change();
}

void TKitWave::ReadFromStream(uint64_t size, TKitByteStream& stream, const std::string& name) {
    if (stream.Size() == 0 || size == 0) {
        SetStream(nullptr);
        return;
    }
    // Checked before allocating, so a damaged length cannot ask for a huge buffer.
    if (size > stream.Remaining()) throw EReadError(kReadErrorText);
    auto bytes = std::make_unique<std::vector<uint8_t>>(size);
    stream.ReadBuffer(bytes->data(), size);
    // On a failed check the stream has still moved on by size bytes.
    if (CheckWaveFormat(*bytes, nullptr, name)) SetStream(std::move(bytes));
}

void TKitWave::WriteToStream(TKitByteStream& stream, bool withSize) const {
    if (withSize) WriteInt32(stream, int32_t(GetSize()));
    stream.WriteBuffer(Bytes().data(), Bytes().size());
}

void TKitWave::LoadSized(TKitByteStream& stream) {
    // A negative stored length becomes a very large one, -1 giving 4294967295, and meets the test
    // against the remaining bytes.
    uint32_t size = uint32_t(ReadInt32(stream));
    ReadFromStream(size, stream);
}

void TKitWave::LoadFromFile(const std::string& fileName) {
    TKitFileStream file(fileName, TKitFileStream::Mode::Open);
    ReadFromStream(file.Size(), file, fileName);
}

void TKitWave::LoadFromStream(TKitByteStream& stream) { ReadFromStream(stream.Remaining(), stream); }

void TKitWave::SaveToFile(const std::string& fileName) const {
    TKitFileStream file(fileName, TKitFileStream::Mode::Create);
    SaveToStream(file);
}

void TKitWave::LoadCompressed(TKitByteStream& stream) {
    TKitMemoryStream unpacked;
    ReadPacked(stream, unpacked);
    // LoadFromStream takes what lies from the position to the end, so the unpacked data must be
    // rewound first.
    unpacked.Seek(0);
    LoadFromStream(unpacked);
}

void TKitWave::SaveCompressed(TKitByteStream& stream) const {
    TKitMemoryStream plain(Bytes());
    WritePacked(plain, stream, plain.Size());
}

void TKitWave::Assign(const TKitWave* source) {
    if (!source || source->IsEmpty()) {
        SetStream(nullptr);
        return;
    }
    // The copy is complete before the old bytes are released, so assigning a wave to itself works.
    SetStream(std::make_unique<std::vector<uint8_t>>(source->Bytes()));
}

bool TKitWave::Play() const {
    if (IsEmpty()) return false;
    return KitWaveOut::Instance().Play(*bytes_);
}

void TKitWave::Stop() { KitWaveOut::Instance().Stop(); }

bool TKitWave::WaveOutAvailable() { return KitWaveOut::Instance().Available(); }

void WriteWave(TKitByteStream& stream, const TKitWave& wave, bool packed) {
    WriteSizedBytes(stream, wave.Bytes(), packed);
}

void ReadWave(TKitByteStream& stream, TKitWave& wave, bool packed) {
    // A field of no bytes gives an empty stream, which empties the wave.
    TKitMemoryStream content(ReadSizedBytes(stream, packed));
    wave.LoadFromStream(content);
}
