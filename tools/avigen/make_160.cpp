// Draws the file transfer window's animation (a sheet flying from one folder
// to another) and writes it as the silent 8-bit clip "160.avi".
//   make_160 <output.avi>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/avigen/avi_writer.h"

namespace {

constexpr int kWidth = 300, kHeight = 40, kFrames = 16;
// The values index clip.Palette in main, so both lists must keep the same order: kPaper is 4 and
// picks 0xFFFFFF.
enum Colour : uint8_t { kBack, kBlack, kFolder, kFolderDark, kPaper, kLine };

struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(kWidth * kHeight, kBack);
    // r and b are exclusive, and the loops clip to the canvas, so a shape may hang over an edge.
    void Fill(int l, int t, int r, int b, uint8_t c) {
        for (int y = std::max(t, 0); y < std::min(b, kHeight); ++y)
            for (int x = std::max(l, 0); x < std::min(r, kWidth); ++x) px[y * kWidth + x] = c;
    }
    void Box(int l, int t, int r, int b, uint8_t fill) {
        Fill(l, t, r, b, kBlack);
        Fill(l + 1, t + 1, r - 1, b - 1, fill);
    }
};

void Folder(Canvas& c, int left) {
    c.Box(left, 14, left + 14, 19, kFolderDark);      // the tab
    // Starts on row 18, the tab's last row, so it must be drawn after the tab for its top border
    // to cover the tab's bottom one.
    c.Box(left, 18, left + 40, 38, kFolder);
    c.Fill(left + 1, 19, left + 39, 21, kFolderDark);
}

void Sheet(Canvas& c, int left, int top) {
    c.Box(left, top, left + 16, top + 20, kPaper);
    for (int y = top + 4; y < top + 18; y += 3) c.Fill(left + 3, y, left + 13, y + 1, kLine);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_160 <output.avi>\n");
        return 2;
    }
    AviWriteOptions clip;
    clip.Width = kWidth;
    clip.Height = kHeight;
    clip.MicroSecPerFrame = 100000;
    clip.Palette = {0xC0C0C0, 0x000000, 0xF0D050, 0xB09020, 0xFFFFFF, 0x4060C0};
    clip.Rle8 = true;
    for (int f = 0; f < kFrames; ++f) {
        Canvas c;
        Folder(c, 8);
        Folder(c, kWidth - 48);
        // Dividing by kFrames - 1 makes t exactly 1 in the last frame, so left runs from 20 to 20
        // + 224 = 244.
        double t = static_cast<double>(f) / (kFrames - 1);
        int left = 20 + static_cast<int>(t * (kWidth - 76));
        // An arc: top is 16 at both ends and 2 in frames 7 and 8, where the sine term is about
        // 14.9 and is cut to 14.
        int top = 16 - static_cast<int>(std::sin(t * M_PI) * 15);
        Sheet(c, left, top);
        clip.Frames.push_back(c.px);
    }
    if (!WriteAviFile(argv[1], clip)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
