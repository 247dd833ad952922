/*
 * Turns a meter position into a count of whole blocks plus an optional narrower one, then lays
 * them out as rectangles inside the bevel.
 */
#include "transfer/meter_blocks.h"

MeterBlocks ComputeMeterBlocks(int position, int min, int max, int width, int step) {
    MeterBlocks m;
    // Inside its 2-pixel bevel a meter narrower than 4 pixels has no room for a block.
    if (max <= min || step <= 0 || position <= min || width < 4) return m;
    long long fit = (width - 3) / step;
    m.Blocks = static_cast<int>((static_cast<long long>(position) - min) * fit / (static_cast<long long>(max) - min) + 1);
    // With width 100 and step 10, the top of the range gives 10 blocks, 100 pixels against 96, so
    // 9 stay whole and 6 pixels are left over.
    if (static_cast<long long>(m.Blocks) * step > width - 4) {
        m.Partial = true;
        m.Blocks = (width - 4) / step;
        m.PartialWidth = (width - 4) % step;
    }
    return m;
}

std::vector<MeterRect> MeterBlockRects(const MeterBlocks& blocks, int step, int height) {
    std::vector<MeterRect> rects;
    for (int i = 0; i < blocks.Blocks; ++i) rects.push_back({i * step + 2, 2, (i + 1) * step, height - 2});
    if (blocks.Partial && blocks.PartialWidth > 0) {
        int left = blocks.Blocks * step + 2;
        rects.push_back({left, 2, left + blocks.PartialWidth, height - 2});
    }
    return rects;
}
