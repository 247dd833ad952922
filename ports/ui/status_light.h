#pragma once
// The on-screen status light: a small lamp filled with its lit or unlit colour
// and a bevel, or the lit (left) or unlit (right) half of a two-image glyph
// whose top-left colour is transparent.

#include <cstdint>

#include <QPixmap>
#include <QWidget>

#include "ports/lights/status_lights.h"

// Colours are stored as 0x00BBGGRR, as the stored forms hold them.
using TColor = uint32_t;
QColor ColorFromBgr(TColor color);

class TZidiCustomStatusLight : public QWidget, public TStatusLamp {
public:
    explicit TZidiCustomStatusLight(QWidget* parent = nullptr);
    ~TZidiCustomStatusLight() override;

    const QPixmap& Glyph() const { return glyph_; }
    void SetGlyph(const QPixmap& glyph);
    bool HasGlyph() const { return !glyph_.isNull(); }
    TColor LitColor() const { return litColor_; }
    void SetLitColor(TColor color);
    TColor NotLitColor() const { return notLitColor_; }
    void SetNotLitColor(TColor color);
    static const char* ZidiVersion() { return "v2.54"; }

    QSize sizeHint() const override { return size(); }

protected:
    void LitChanged() override { update(); }
    void paintEvent(QPaintEvent* event) override;

private:
    void FitSize();

    QPixmap glyph_;
    QPixmap glyphLit_, glyphUnlit_;  // the halves, with the transparent colour masked
    TColor litColor_ = 0x0000FF;     // red
    TColor notLitColor_ = 0x008000;  // green
};

class TZidiStatusLight : public TZidiCustomStatusLight {
public:
    using TZidiCustomStatusLight::TZidiCustomStatusLight;
};
