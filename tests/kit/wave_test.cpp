// Wave data: the header check, the stored forms, and playback through ALSA's
// "file" plugin over "null" (a test-made ~/.asoundrc), which records exactly the
// samples the sound channel writes.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>

#include "kit/core/kit_errors.h"
#include "kit/core/packed_stream.h"
#include "kit/core/wave.h"
#include "kit/core/wave_out.h"
#include "kit_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12.
void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// The size field holds the body's own length and leaves out the zero byte that evens an odd body:
// "abc" is stored with size 3 and takes 4 bytes.
void PutChunk(Bytes& b, const char* id, const Bytes& body) {
    b.insert(b.end(), id, id + 4);
    Put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// The tests use designated initializers, which C++ requires in declaration order, so moving a
// field here stops them from compiling.
struct WaveShape {
    uint16_t tag = 1, channels = 1, bits = 8;
    uint32_t rate = 8000;
    bool listBeforeFmt = false, listBetween = false;
};

// Since 31 is odd, the pattern runs through all 256 byte values before it repeats. Different seeds
// start it at different points, which tells one sound from another.
Bytes Samples(size_t count, uint8_t seed) {
    Bytes samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = uint8_t(i * 31 + seed);
    return samples;
}

Bytes MakeWave(const WaveShape& shape, const Bytes& samples) {
    Bytes fmt, list;
    // Bits are rounded up to whole bytes per sample: 16-bit stereo gives 2 * 2 = 4, and 24-bit
    // stereo 2 * 3 = 6.
    uint16_t align = uint16_t(shape.channels * ((shape.bits + 7) / 8));
    Put16(fmt, shape.tag);
    Put16(fmt, shape.channels);
    Put32(fmt, shape.rate);
    Put32(fmt, shape.rate * align);
    Put16(fmt, align);
    Put16(fmt, shape.bits);
    PutChunk(list, "INFO", Bytes{'a', 'b', 'c'});
    Bytes body{'W', 'A', 'V', 'E'};
    // The LIST chunk takes 8 bytes of head and 12 of body, so here it moves "fmt " from offset 12
    // to 32.
    if (shape.listBeforeFmt) PutChunk(body, "LIST", list);
    PutChunk(body, "fmt ", fmt);
    if (shape.listBetween) PutChunk(body, "LIST", list);
    PutChunk(body, "data", samples);
    Bytes file{'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows this field: "WAVE" and the chunks, without the first 8
    // bytes.
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

void Load(TKitWave& wave, const Bytes& file) {
    TKitMemoryStream stream(file);
    wave.LoadFromStream(stream);
}

TEST(KitWave, HeaderCheckAtFixedOffsets) {
    Bytes plain = MakeWave({}, Samples(100, 1));
    struct Case {
        const char* name;
        Bytes file;
        bool taken;
    } cases[] = {
        {"8-bit mono", plain, true},
        {"16-bit stereo", MakeWave({.channels = 2, .bits = 16, .rate = 44100}, Samples(400, 2)), true},
        {"mu-law", MakeWave({.tag = 7}, Samples(50, 3)), true},
        {"LIST between fmt and data", MakeWave({.listBetween = true}, Samples(50, 4)), true},
        {"LIST before fmt", MakeWave({.listBeforeFmt = true}, Samples(50, 5)), false},
        {"not RIFF", [&] { Bytes b = plain; b[0] = 'X'; return b; }(), false},
    };
    // Loaded before each case, so that a refused file can be seen to leave the old bytes in place.
    Bytes previous = MakeWave({.rate = 11025}, Samples(10, 9));
    for (const Case& c : cases) {
        TKitWave wave;
    Load(wave, previous);
        // Counting starts after the first load, so a taken file gives exactly one change and a
        // refused one none.
        int changes = 0;
        wave.OnChange = [&](TKitObject&) { ++changes; };
        TKitMemoryStream stream(c.file);
        wave.LoadFromStream(stream);
        EXPECT_EQ(wave.Bytes(), c.taken ? c.file : previous) << c.name;
        EXPECT_EQ(changes, c.taken ? 1 : 0) << c.name;
    }
    TKitWaveHeader header;
    ASSERT_TRUE(CheckWaveFormat(MakeWave({.channels = 2, .bits = 16, .rate = 22050}, Samples(8, 0)), &header));
    EXPECT_EQ(header.SamplesPerSec, 22050u);
    EXPECT_EQ(header.ChannelKind, 2);
    EXPECT_TRUE(header.Pcm);
    // Two channels of 16 bits make 2 * 2 = 4 bytes per frame.
    EXPECT_EQ(header.BlockAlign, 4);
}

class KitWaveFiles : public TempDirTest {};

TEST_F(KitWaveFiles, TruncatedHeaderNamesTheFile) {
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 4 + 4 + 2 = 10.
    Put("cut.wav", std::string("RIFF\x10\0\0\0WA", 10));
    TKitWave wave;
    try {
        wave.LoadFromFile(Path("cut.wav"));
        FAIL() << "no error";
    } catch (const EErrorCheckingWave& e) {
        EXPECT_EQ(std::string(e.what()), "GetWaveData: Cannot open file " + Path("cut.wav"));
    }
    EXPECT_TRUE(wave.IsEmpty());
    // A file that is not there raises a different error from one that is too short.
    EXPECT_THROW(wave.LoadFromFile(Path("missing.wav")), EFOpenError);
}

TEST_F(KitWaveFiles, SaveToFileWritesTheBytesUnchanged) {
    // 333 samples is an odd number, so the file ends in a pad byte that has to survive the round
    // trip as well.
    Bytes file = MakeWave({.listBetween = true}, Samples(333, 7));
    TKitWave wave;
    Load(wave, file);
    wave.SaveToFile(Path("out.wav"));
    EXPECT_EQ(Contents(Path("out.wav")), std::string(file.begin(), file.end()));
    TKitWave again;
    again.LoadFromFile(Path("out.wav"));
    EXPECT_EQ(again.Bytes(), file);
}

TEST(KitWave, StoredFormsRoundTrip) {
    Bytes file = MakeWave({.bits = 16}, Samples(5000, 11));
    TKitWave wave;
    Load(wave, file);

    TKitMemoryStream data;
    wave.WriteData(data);
    // The stored form is a four-byte length followed by the file's bytes.
    EXPECT_EQ(data.Size(), file.size() + 4);
    // Writing leaves the stream at its end, so it must go back to the start before it is read.
    data.Seek(0);
    TKitWave fromData;
    fromData.ReadData(data);
    EXPECT_EQ(fromData.Bytes(), file);

    TKitMemoryStream packed;
    wave.SaveCompressed(packed);
    // 5000 bytes of a pattern that repeats every 256 leave plenty to compress.
    EXPECT_LT(packed.Size(), file.size());
    packed.Seek(0);
    TKitWave unpacked;
    unpacked.LoadCompressed(packed);
    EXPECT_EQ(unpacked.Bytes(), file);

    // The field does not have to say which form it holds: reader and writer are given the same
    // flag.
    for (bool pack : {false, true}) {
        TKitMemoryStream field;
        WriteWave(field, wave, pack);
        field.Seek(0);
        TKitWave read;
        ReadWave(field, read, pack);
        EXPECT_EQ(read.Bytes(), file) << pack;
    }

    TKitWave copy;
    copy.Assign(&wave);
    EXPECT_EQ(copy.Bytes(), file);
    // Assigning null empties the wave.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(KitWave, ZeroLengthBlockLeavesItEmpty) {
    TKitWave wave;
    Load(wave, MakeWave({}, Samples(20, 1)));
    // Four zero bytes are a length of 0, and an empty wave writes the same four bytes again.
    TKitMemoryStream block(Bytes{0, 0, 0, 0});
    wave.ReadData(block);
    EXPECT_TRUE(wave.IsEmpty());
    EXPECT_EQ(wave.GetSize(), 0u);
    EXPECT_FALSE(wave.Play());
    TKitMemoryStream empty;
    wave.WriteData(empty);
    EXPECT_EQ(empty.Bytes(), (Bytes{0, 0, 0, 0}));
}

TEST(KitWave, ChunkWalkerFindsTheSamples) {
    // 76 is even, so no pad byte follows, and cutting 10 bytes off the file leaves exactly 66
    // samples.
    Bytes samples = Samples(76, 3);
    TKitWaveFormat format;
    size_t offset = 0, length = 0;
    Bytes file = MakeWave({.listBetween = true}, samples);
    ASSERT_TRUE(FindWaveChunks(file, format, offset, length));
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + length), samples);
    file.resize(file.size() - 10);  // a data chunk cut short plays what is there
    ASSERT_TRUE(FindWaveChunks(file, format, offset, length));
    EXPECT_EQ(length, 66u);
    // 30 bytes end inside the "fmt " body, which runs from offset 20 to 36, so there is no
    // complete format to return.
    EXPECT_FALSE(FindWaveChunks(Bytes(file.begin(), file.begin() + 30), format, offset, length));
}

// HOME holds an .asoundrc; ALSA's configuration is reloaded for each test.
class KitWavePlay : public TempDirTest {
protected:
    // The base class goes first, because HOME is set from its temporary directory.
    void SetUp() override {
        TempDirTest::SetUp();
        home_.emplace("HOME", root_.c_str());
    }
    // The sound channel is shared by the whole process, so playback is stopped before its hook is
    // cleared. HOME follows, and freeing ALSA's cached configuration keeps the next test from
    // using this one's device.
    void TearDown() override {
        KitWaveOut::Instance().Stop();
        KitWaveOut::Instance().AfterChunk = nullptr;
        home_.reset();
        snd_config_update_free_global();
        TempDirTest::TearDown();
    }
    void UseFileDevice() {
        Put(".asoundrc", "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + Path("out.raw") +
                             "\"\n format \"raw\"\n}\n");
        // ALSA keeps its parsed configuration in a global cache; without this call it could go on
        // using an earlier .asoundrc.
        snd_config_update_free_global();
    }
    void UseMissingDevice() {
        // Counts on the machine having no sound card with index 57.
        Put(".asoundrc", "pcm.!default {\n type hw\n card 57\n}\n");
        snd_config_update_free_global();
    }
    std::string Recorded() { return Contents(Path("out.raw")); }

    std::optional<test_support::ScopedEnv> home_;  // the temporary directory as HOME
};

TEST_F(KitWavePlay, WritesExactlyTheDataChunk) {
    UseFileDevice();
    EXPECT_TRUE(TKitWave::WaveOutAvailable());
    WaveShape shapes[] = {{}, {.channels = 2, .bits = 16, .rate = 22050}, {.tag = 7}, {.tag = 6},
                        {.channels = 2, .bits = 24}, {.tag = 3, .bits = 32}, {.listBetween = true}};
    for (const WaveShape& shape : shapes) {
        // 1000 frames of each shape, for example 2 * 3 * 1000 = 6000 bytes for 24-bit stereo.
        Bytes samples = Samples(size_t(shape.channels) * ((shape.bits + 7) / 8) * 1000, uint8_t(shape.bits));
        TKitWave wave;
    Load(wave, MakeWave(shape, samples));
        ASSERT_TRUE(wave.Play()) << shape.tag << "/" << shape.bits;
        // Play returns while the sound may still be running, so the record is complete only after
        // this wait.
        KitWaveOut::Instance().WaitUntilDone();
        // The record must equal this shape's samples alone, so each playback has to start the file
        // afresh and not append to it.
        EXPECT_EQ(Recorded(), std::string(samples.begin(), samples.end())) << shape.tag << "/" << shape.bits;
    }
    TKitWave coded;
    Load(coded, MakeWave({.tag = 2}, Samples(100, 0)));
    EXPECT_FALSE(coded.Play());  // a coded format ALSA does not take
}

TEST_F(KitWavePlay, StopCutsShortAndANewPlayReplaces) {
    UseFileDevice();
    // Five seconds at 8000 one-byte samples a second, 40000 bytes, so that a stop after the first
    // chunk leaves a clear remainder.
    Bytes longSamples = Samples(8000 * 5, 1), shortSamples = Samples(3000, 2);
    TKitWave first, second;
    Load(first, MakeWave({}, longSamples));
    Load(second, MakeWave({}, shortSamples));

    // Hold the first sound after its first chunk until a stop is asked for.
    std::promise<void> started;
    bool once = true;
    // Runs on the playing side while the test waits on the future. A promise can be fulfilled only
    // once, so `once` lets later chunks through, and wait(false) blocks until the stop flag
    // becomes true.
    KitWaveOut::Instance().AfterChunk = [&](const std::atomic<bool>& stopping) {
        if (!once) return;
        once = false;
        started.set_value();
        stopping.wait(false);
    };
    ASSERT_TRUE(first.Play());
    started.get_future().wait();
    TKitWave::Stop();
    // Something was written before the hold, but not the whole sound.
    size_t cut = Recorded().size();
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, longSamples.size());

    once = true;
    // The old promise is used up, so a new one is needed. It and `once` are set before Play,
    // because the hook reads both as soon as a chunk is written.
    started = std::promise<void>();
    ASSERT_TRUE(first.Play());
    started.get_future().wait();
    // The hook has already cleared `once`, so the second sound is not held and runs to its end.
    ASSERT_TRUE(second.Play());  // stops the first, then plays whole
    KitWaveOut::Instance().WaitUntilDone();
    EXPECT_EQ(Recorded(), std::string(shortSamples.begin(), shortSamples.end()));
}

TEST_F(KitWavePlay, NoDeviceIsFalseAndQuiet) {
    UseMissingDevice();
    EXPECT_FALSE(TKitWave::WaveOutAvailable());
    TKitWave wave;
    Load(wave, MakeWave({}, Samples(100, 0)));
    EXPECT_FALSE(wave.Play());
    // Nothing is playing after the failed Play, and Stop must still return.
    TKitWave::Stop();
}

} // namespace
