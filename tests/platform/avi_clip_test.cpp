// Clips the animation control plays: what it decodes, and what it refuses.
#include <gtest/gtest.h>

#include "platform/avi_clip.h"
#include "tools/avigen/avi_writer.h"

namespace {

// The three palette entries limit the frame values to 0, 1 and 2, and each frame needs 21 of them,
// one for each of the 7 * 3 pixels. The decoding test looks the first frame's values up in this
// palette.
AviWriteOptions TwoFrames() {
    AviWriteOptions o;
    o.Width = 7;  // rows padded to 8 bytes
    o.Height = 3;
    o.MicroSecPerFrame = 50000;
    o.Palette = {0x102030, 0xFF0000, 0x00FF00};
    o.Frames = {{0, 0, 1, 1, 1, 2, 2, /**/ 0, 1, 0, 1, 0, 1, 0, /**/ 2, 2, 2, 2, 2, 2, 2},
                std::vector<uint8_t>(21, 1)};
    return o;
}

// Decoded pixels carry a full alpha byte above the palette's 0xRRGGBB, so entry 0x102030 is
// expected as 0xFF102030.
uint32_t Argb(uint32_t rgb) { return 0xFF000000u | rgb; }

TEST(AviClip, UncompressedAndRle8FramesDecodeToTheSamePixels) {
    for (bool rle : {false, true}) {
        AviWriteOptions o = TwoFrames();
        o.Rle8 = rle;
        platform::AviClip clip;
        std::string error;
        ASSERT_TRUE(platform::DecodeAviClip(AviBytes(o), clip, error)) << error;
        EXPECT_EQ(clip.Width, 7);
        EXPECT_EQ(clip.Height, 3);
        EXPECT_EQ(clip.MicroSecPerFrame, 50000u);
        ASSERT_EQ(clip.Frames.size(), 2u);
        // i counts pixels without row padding: i = 7 is the first pixel of the second row, so the
        // padding byte of an uncompressed row must not show up in the decoded frame.
        for (size_t i = 0; i < 21; ++i) EXPECT_EQ(clip.Frames[0][i], Argb(o.Palette[o.Frames[0][i]])) << rle << i;
        EXPECT_EQ(clip.Frames[1][20], Argb(0xFF0000));
    }
}

TEST(AviClip, RefusesSoundOtherCodecsAndOtherFiles) {
    platform::AviClip clip;
    std::string error;
    // Every refused variant starts from the clip that decodes above and changes one option, so
    // that option alone accounts for the refusal.
    AviWriteOptions sound = TwoFrames();
    sound.WithSoundStream = true;
    EXPECT_FALSE(platform::DecodeAviClip(AviBytes(sound), clip, error));
    AviWriteOptions jpeg = TwoFrames();
    jpeg.Compression = 0x47504A4D;  // "MJPG"
    EXPECT_FALSE(platform::DecodeAviClip(AviBytes(jpeg), clip, error));
    EXPECT_FALSE(platform::DecodeAviClip("RIFF\x04\0\0\0WAVE", clip, error));
    EXPECT_FALSE(platform::DecodeAviClip("", clip, error));
    EXPECT_FALSE(platform::LoadAviClip("/nonexistent/160.avi", clip, error));
}

TEST(AviClip, EveryTruncationIsRefusedOrDecodedWithoutOverrun) {
    for (bool rle : {false, true}) {
        AviWriteOptions o = TwoFrames();
        o.Rle8 = rle;
        std::string bytes = AviBytes(o);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            platform::AviClip clip;
            std::string error;
            // A shortened clip may still decode, so success is no failure here. What matters is
            // that each frame handed out is complete, 21 pixels for this clip.
            if (platform::DecodeAviClip(std::string_view(bytes).substr(0, cut), clip, error)) {
                for (const auto& f : clip.Frames) EXPECT_EQ(f.size(), size_t(clip.Width) * clip.Height);
            }
        }
    }
}

}  // namespace
