#pragma once
// The block meter's arithmetic: how many whole blocks a position fills and
// whether a narrower last block follows. Painting lives with the widget.

#include <vector>

struct MeterBlocks {
    int Blocks = 0;
    bool Partial = false;
    int PartialWidth = 0;
    bool operator==(const MeterBlocks&) const = default;
};

// A meter `width` pixels wide with blocks `step` apart. A range with no width
// (max <= min) or a step of 0 shows no blocks.
MeterBlocks ComputeMeterBlocks(int position, int min, int max, int width, int step);

// One filled block: left, top, right, bottom (right and bottom exclusive).
struct MeterRect {
    int Left, Top, Right, Bottom;
    bool operator==(const MeterRect&) const = default;
};
// The blocks' rectangles in a meter `height` pixels high, the partial one last.
std::vector<MeterRect> MeterBlockRects(const MeterBlocks& blocks, int step, int height);
