#pragma once
// The process-wide sound channel: one sound at a time through ALSA's "default"
// PCM, written from a thread of its own. A new Play replaces the sound that is
// playing; Stop stops whatever plays. With no device, Play is false and nothing
// is raised.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A RIFF wave's format and where its samples lie.
struct TKitWaveFormat {
    uint16_t Tag = 0, Channels = 0, BlockAlign = 0, BitsPerSample = 0;
    uint32_t SamplesPerSec = 0;
};

// Walks the RIFF chunks to "fmt " and "data". False when the bytes are not a
// RIFF WAVE file or either chunk is missing; a data chunk cut short gives what is there.
bool FindWaveChunks(const std::vector<uint8_t>& file, TKitWaveFormat& format, size_t& dataOffset, size_t& dataLength);

class KitWaveOut {
public:
    static KitWaveOut& Instance();

    // Opens the device and starts playing the wave file's samples; false for a
    // format the device does not take or when it cannot be opened.
    bool Play(const std::vector<uint8_t>& waveFile);
    void Stop();
    // Whether the default PCM opens for playback.
    bool Available();
    // Waits until the sound that plays has been written out (for tests).
    void WaitUntilDone();

    // Called by the writer after each chunk with the stop flag (for tests: a
    // hook may wait on the flag to hold the sound at a known point).
    std::function<void(const std::atomic<bool>& stopping)> AfterChunk;

private:
    KitWaveOut();
    ~KitWaveOut();
    void StopLocked();

    std::mutex mutex_;
    std::thread writer_;
    std::atomic<bool> stopping_{false};
    // Wakes the writer while it waits for the device to play out its buffer.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};
