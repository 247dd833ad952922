#pragma once
// TKitWave: one RIFF wave file held in memory; loaded and saved plain or packed,
// and played on the process-wide sound channel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/byte_stream.h"
#include "kit/core/kit_object.h"

// What the header check reads at its fixed offsets.
struct TKitWaveHeader {
    uint32_t RiffSize = 0, SamplesPerSec = 0;
    int ChannelKind = 0;  // 1 mono, 2 stereo, 0 other
    bool Pcm = false;     // format tag 1
    uint16_t BlockAlign = 0;
};

// True when the bytes carry "RIFF", "WAVE" and "fmt " at offsets 0, 8 and 12;
// false when empty. Fewer than 34 bytes raise EErrorCheckingWave, with `name`
// (the file's name, when known) in the message.
bool CheckWaveFormat(const std::vector<uint8_t>& bytes, TKitWaveHeader* header = nullptr, const std::string& name = "");

class TKitWave : public TKitObject {
public:
    TKitWave() = default;
    ~TKitWave() override;

    bool IsEmpty() const { return !bytes_ || bytes_->empty(); }
    uint64_t GetSize() const { return IsEmpty() ? 0 : bytes_->size(); }
    // The wave file's bytes (empty when empty).
    const std::vector<uint8_t>& Bytes() const;

    // Takes the bytes (none: empty), stopping a sound when one was held.
    void SetStream(std::unique_ptr<std::vector<uint8_t>> bytes);
    // Reads `size` bytes; a wave that fails the header check is dropped and the
    // previous one kept. Size 0 (or an empty source) makes the object empty.
    void ReadFromStream(uint64_t size, TKitByteStream& stream, const std::string& name = "");
    // The 4-byte length first when asked, then the bytes.
    void WriteToStream(TKitByteStream& stream, bool withSize) const;
    // The stored form: a 4-byte length, then the file.
    void ReadData(TKitByteStream& stream) { LoadSized(stream); }
    void WriteData(TKitByteStream& stream) const { SaveSized(stream); }
    void LoadSized(TKitByteStream& stream);
    void SaveSized(TKitByteStream& stream) const { WriteToStream(stream, true); }

    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TKitByteStream& stream);  // from its position to its end
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TKitByteStream& stream) const { WriteToStream(stream, false); }
    void LoadCompressed(TKitByteStream& stream);
    void SaveCompressed(TKitByteStream& stream) const;

    // A copy of the source's bytes; null makes this one empty.
    void Assign(const TKitWave* source);
    void Clear() { SetStream(nullptr); }

    // Starts playing; false when empty, when no device is there, or when the
    // device does not take the format.
    bool Play() const;
    // Stops any sound that plays.
    static void Stop();
    static bool WaveOutAvailable();

private:
    std::unique_ptr<std::vector<uint8_t>> bytes_;
};

// The wave as a field of the kit's stream formats: plain (length and bytes) or packed.
void WriteWave(TKitByteStream& stream, const TKitWave& wave, bool packed);
void ReadWave(TKitByteStream& stream, TKitWave& wave, bool packed);
