#pragma once
// The code page's line-drawing, block and shade characters (0xB0-0xDF) drawn
// from the cell's own geometry instead of a font's glyphs, so that boxes and
// block art join across cells at any font size, as they do in a font made for
// the code page. Other bytes are left to the font.

#include <cstdint>

class QColor;
class QPainter;
class QRect;

// True when `byte` is drawn here rather than by the font.
bool IsCellGraphic(uint8_t byte);
// True when the character drawn over several cells side by side at once shows
// as it does drawn in each (blocks and shades: their shapes and patterns run on).
bool CellGraphicSpans(uint8_t byte);
// Draws the character over the cell's background in `colour`; false (nothing
// drawn) for a byte that is not a cell graphic.
bool DrawCellGraphic(QPainter& painter, uint8_t byte, const QRect& cell, const QColor& colour);
