/*
 * Plays wave files through ALSA on a writer thread. Play stops the previous sound, finds the
 * format and samples in the RIFF chunks, opens the device and hands device and samples to the
 * thread, which closes the device when it ends. Play, Stop and WaitUntilDone hold mutex_, which
 * guards writer_; the thread itself never takes that lock, so it can be joined while it is held.
 * The flag stopping_ asks the thread to finish early.
 */
#include "kit/core/wave_out.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagALaw = 6, kTagMuLaw = 7, kTagExtensible = 0xFFFE;

// The ALSA sample format of a wave format, or SND_PCM_FORMAT_UNKNOWN.
snd_pcm_format_t SampleFormat(const TKitWaveFormat& f) {
    // The container size comes from the block align: stereo with 4 bytes per frame gives 2 bytes
    // per sample. No channels or an uneven split gives 0, which matches no format below.
    int bytesPerSample = f.Channels && f.BlockAlign % f.Channels == 0 ? f.BlockAlign / f.Channels : 0;
    switch (f.Tag) {
    case kTagPcm:
        if (f.BitsPerSample <= 8 && bytesPerSample == 1) return SND_PCM_FORMAT_U8;
        if (f.BitsPerSample <= 16 && bytesPerSample == 2) return SND_PCM_FORMAT_S16_LE;
        if (f.BitsPerSample <= 24 && bytesPerSample == 3) return SND_PCM_FORMAT_S24_3LE;
        if (f.BitsPerSample <= 32 && bytesPerSample == 4) return SND_PCM_FORMAT_S32_LE;
        break;
    case kTagFloat:
        if (bytesPerSample == 4) return SND_PCM_FORMAT_FLOAT_LE;
        if (bytesPerSample == 8) return SND_PCM_FORMAT_FLOAT64_LE;
        break;
    case kTagALaw:
        if (bytesPerSample == 1) return SND_PCM_FORMAT_A_LAW;
        break;
    case kTagMuLaw:
        if (bytesPerSample == 1) return SND_PCM_FORMAT_MU_LAW;
        break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenDefault() {
    static std::once_flag quiet;
    // The error handler is global to the ALSA library, so it is set once, before the first open.
    // Failures show in the return value instead.
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
    return pcm;
}

} // namespace

bool FindWaveChunks(const std::vector<uint8_t>& file, TKitWaveFormat& format, size_t& dataOffset, size_t& dataLength) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        uint64_t size = Le32(chunk + 4), available = file.size() - at - 8;
        // size counts from chunk + 8, so the 16 basic bytes end at chunk + 24.
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) return false;
            format = {Le16(chunk + 8), Le16(chunk + 10), Le16(chunk + 20), Le16(chunk + 22), Le32(chunk + 12)};
            // In the extensible form the real tag is the first two bytes of the sub-format, 24
            // bytes into the chunk's data.
            if (format.Tag == kTagExtensible && size >= 40) format.Tag = Le16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format must come before the samples; a "data" chunk met first is refused.
            if (!haveFormat) return false;
            dataOffset = at + 8;
            dataLength = size_t(std::min(size, available));
            return true;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return false;
}

KitWaveOut& KitWaveOut::Instance() {
    static KitWaveOut* channel = new KitWaveOut;  // lives to the end of the process
    return *channel;
}

KitWaveOut::KitWaveOut() = default;

KitWaveOut::~KitWaveOut() { Stop(); }

bool KitWaveOut::Available() {
    snd_pcm_t* pcm = OpenDefault();
    if (!pcm) return false;
    snd_pcm_close(pcm);
    return true;
}

// The caller holds mutex_. The flag goes back to false after the join, so the old thread cannot
// miss it and the next one starts with it clear.
void KitWaveOut::StopLocked() {
    {
        // Setting the flag under wakeMutex_ keeps it from changing between the writer's test of it
        // and its going to sleep, when the wake-up would be lost.
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        stopping_ = true;
    }
    // This wakes a hook that waits on the flag itself; wake_ below serves the writer's timed wait.
    stopping_.notify_all();
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    stopping_ = false;
}

void KitWaveOut::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    StopLocked();
}

void KitWaveOut::WaitUntilDone() {
    // The lock is held during the wait, so Play and Stop from other threads block until the sound
    // has ended.
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_.joinable()) writer_.join();
}

bool KitWaveOut::Play(const std::vector<uint8_t>& waveFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old sound stops even when the new file turns out to be unplayable.
    StopLocked();
    TKitWaveFormat format;
    size_t offset = 0, length = 0;
    if (!FindWaveChunks(waveFile, format, offset, length)) return false;
    snd_pcm_format_t sampleFormat = SampleFormat(format);
    if (sampleFormat == SND_PCM_FORMAT_UNKNOWN || format.SamplesPerSec == 0) return false;
    snd_pcm_t* pcm = OpenDefault();
    if (!pcm) return false;
    // The 1 lets ALSA resample when the device lacks the rate; 200000 is the latency in
    // microseconds, 0.2 seconds.
    if (snd_pcm_set_params(pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.Channels, format.SamplesPerSec,
                           1, 200000) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    std::vector<uint8_t> samples(waveFile.begin() + offset, waveFile.begin() + offset + length);
    size_t frameBytes = format.BlockAlign;
    // A chunk is a fiftieth of a second, 882 frames at 44100 Hz, so the stop flag is looked at
    // often.
    snd_pcm_uframes_t chunkFrames = std::max<uint32_t>(1, format.SamplesPerSec / 50);
    auto hook = AfterChunk;
    uint32_t rate = format.SamplesPerSec;
    writer_ = std::thread([this, pcm, samples = std::move(samples), frameBytes, chunkFrames, hook, rate] {
        // frameBytes cannot be 0 here, because SampleFormat accepts no block align of 0. A partial
        // frame at the end is left out.
        snd_pcm_uframes_t frames = samples.size() / frameBytes, done = 0;
        while (done < frames && !stopping_) {
            snd_pcm_uframes_t step = std::min(chunkFrames, frames - done);
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples.data() + done * frameBytes, step);
            // snd_pcm_recover prepares the device again after an underrun; done has not moved, so
            // the same frames are written once more.
            if (written < 0 && snd_pcm_recover(pcm, int(written), 1) < 0) break;
            if (written > 0) done += snd_pcm_uframes_t(written);
            if (hook) hook(stopping_);
        }
        // While the device plays out what it holds, a stop can still cut it short.
        snd_pcm_sframes_t pending = 0;
        if (!stopping_ && snd_pcm_delay(pcm, &pending) == 0 && pending > 0) {
            std::unique_lock<std::mutex> wakeLock(wakeMutex_);
            // snd_pcm_drain would not notice the flag, so the time is spent here first: 8820
            // pending frames at 44100 Hz give 200 ms.
            wake_.wait_for(wakeLock, std::chrono::milliseconds(int64_t(pending) * 1000 / rate),
                           [this] { return stopping_.load(); });
        }
        if (stopping_)
            snd_pcm_drop(pcm);
        else
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
    });
    return true;
}
