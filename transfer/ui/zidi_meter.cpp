/*
 * Draws a position as a row of blocks inside a bevel. Every change of position, range, step or
 * width goes through Recompute, which stores the result in blocks_, and paintEvent draws from that
 * store without calculating anew.
 */
#include "transfer/ui/zidi_meter.h"

#include <QPainter>

TZidiMeter::TZidiMeter(QWidget* parent) : QWidget(parent) {
    barColor_ = palette().color(QPalette::Highlight);
    bevelColor1_ = palette().color(QPalette::Light);
    bevelColor2_ = palette().color(QPalette::Shadow);
    resize(150, 16);
}

void TZidiMeter::SetPosition(int v) {
    if (v == position_) return;
    position_ = v;
    Recompute(false);
}

void TZidiMeter::Recompute(bool force) {
    MeterBlocks now = ComputeMeterBlocks(position_, min_, max_, width(), step_);
    bool changed = now.Blocks != blocks_.Blocks || now.Partial != blocks_.Partial;
    blocks_ = now;
    // A forced call repaints even with equal blocks, because a new step or size can move them.
    // OnPosChange still fires for a real change alone, and after blocks_ is stored, so its handler
    // reads the new state.
    if (changed || force) update();
    if (changed && OnPosChange) OnPosChange(this);
}

// The number of blocks depends on the width.
void TZidiMeter::resizeEvent(QResizeEvent*) { Recompute(true); }

void TZidiMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int right = width() - 1, bottom = height() - 1;
    if (bevelStyle_ != bsNone) {
        // A lowered bevel has its dark edge at the top left, a raised one at the bottom right.
        QColor topLeft = bevelStyle_ == bsLowered ? bevelColor2_ : bevelColor1_;
        QColor bottomRight = bevelStyle_ == bsLowered ? bevelColor1_ : bevelColor2_;
        p.setPen(QPen(topLeft, 1));
        p.drawLine(0, bottom, 0, 0);
        p.drawLine(0, 0, right, 0);
        p.setPen(QPen(bottomRight, 1));
        p.drawLine(right, 0, right, bottom);
        p.drawLine(right, bottom, 0, bottom);
    }
    for (const MeterRect& r : MeterBlockRects(blocks_, step_, height()))
        p.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), barColor_);
}
