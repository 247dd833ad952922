/*
 * Declares a widget that shows a position between a minimum and maximum as separate blocks.
 * Setters that affect the blocks recompute them, while those for colour and bevel just ask for a
 * repaint. The computed blocks are kept for painting and can be read back through Blocks().
 */
#pragma once
// A bevelled meter of separate blocks: the status window's progress bar.

#include <QColor>
#include <QWidget>
#include <functional>

#include "transfer/meter_blocks.h"

// Any value other than bsNone makes paintEvent draw the edge lines.
enum TBevelStyle : uint8_t { bsLowered, bsRaised, bsNone };

class TZidiMeter : public QWidget {
public:
    explicit TZidiMeter(QWidget* parent = nullptr);

    QColor BarColor() const { return barColor_; }
    void SetBarColor(const QColor& c) { barColor_ = c; update(); }
    QColor BevelColor1() const { return bevelColor1_; }
    void SetBevelColor1(const QColor& c) { bevelColor1_ = c; update(); }
    QColor BevelColor2() const { return bevelColor2_; }
    void SetBevelColor2(const QColor& c) { bevelColor2_ = c; update(); }
    TBevelStyle BevelStyle() const { return bevelStyle_; }
    void SetBevelStyle(TBevelStyle s) { bevelStyle_ = s; update(); }
    int Min() const { return min_; }
    // Forced, as for the maximum and step: the picture is redrawn even when the block count comes
    // out the same.
    void SetMin(int v) { min_ = v; Recompute(true); }
    int Max() const { return max_; }
    void SetMax(int v) { max_ = v; Recompute(true); }
    int Position() const { return position_; }
    // Does nothing when the position is unchanged, and repaints when the move changes the blocks
    // shown.
    void SetPosition(int v);
    int Step() const { return step_; }
    void SetStep(int v) { step_ = v; Recompute(true); }
    const MeterBlocks& Blocks() const { return blocks_; }

    // Fires when the blocks shown change.
    std::function<void(TZidiMeter*)> OnPosChange;

    QSize sizeHint() const override { return {150, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // Works out the blocks; repaints (and reports) when they changed, or when forced.
    void Recompute(bool force);

    QColor barColor_, bevelColor1_, bevelColor2_;
    TBevelStyle bevelStyle_ = bsLowered;
    int min_ = 0, max_ = 100, position_ = 0, step_ = 8;
    // The result of the last Recompute, against which the next one is compared.
    MeterBlocks blocks_;
};
