/*
 * Paints a two-state lamp, either as a bevelled square or as one half of a caller's picture.
 * SetGlyph cuts the picture into two ready-made halves and FitSize ties the widget's fixed size to
 * that choice, so paintEvent only has to pick by Lit(). Changes ask for a repaint through
 * update(), which Qt performs later from its event loop.
 */
#include "ports/ui/status_light.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>

namespace {

constexpr int kPlainSize = 13;

// One half of the glyph with its top-left colour made transparent.
QPixmap GlyphHalf(const QPixmap& glyph, int index) {
    // An odd last column is dropped: a width of 27 gives halves of 13, columns 0 to 12 and 13 to
    // 25.
    int half = glyph.width() / 2;
    QImage image = glyph.toImage();
    // Read from the whole picture, so the right half is masked with the left half's corner colour,
    // whatever its own corner holds.
    QColor transparent = image.pixelColor(0, 0);
    QPixmap part = QPixmap::fromImage(image.copy(index * half, 0, half, glyph.height()));
    part.setMask(part.createMaskFromColor(transparent, Qt::MaskInColor));
    return part;
}

} // namespace

// The low byte is red: 0x008000 splits into red 0, green 0x80 and blue 0.
QColor ColorFromBgr(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

TZidiCustomStatusLight::TZidiCustomStatusLight(QWidget* parent) : QWidget(parent) { FitSize(); }

// Told before the widget goes, so no controller switches a half-destroyed lamp.
TZidiCustomStatusLight::~TZidiCustomStatusLight() { TellRemoval(); }

void TZidiCustomStatusLight::SetGlyph(const QPixmap& glyph) {
    glyph_ = glyph.copy();
    if (HasGlyph()) {
        glyphLit_ = GlyphHalf(glyph_, 0);
        glyphUnlit_ = GlyphHalf(glyph_, 1);
    } else {
        glyphLit_ = glyphUnlit_ = QPixmap();
    }
    FitSize();
    update();
}

// With a glyph the light is one half of it, whatever size was asked for.
void TZidiCustomStatusLight::FitSize() {
    if (HasGlyph()) {
        setFixedSize(glyph_.width() / 2, glyph_.height());
    } else {
        setFixedSize(kPlainSize, kPlainSize);
    }
}

void TZidiCustomStatusLight::SetLitColor(TColor color) {
    if (color == litColor_) return;
    litColor_ = color;
    if (!HasGlyph() && Lit()) update();
}

void TZidiCustomStatusLight::SetNotLitColor(TColor color) {
    if (color == notLitColor_) return;
    notLitColor_ = color;
    if (!HasGlyph() && !Lit()) update();
}

void TZidiCustomStatusLight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (HasGlyph()) {
        painter.drawPixmap(0, 0, Lit() ? glyphLit_ : glyphUnlit_);
        return;
    }
    const int right = width() - 1, bottom = height() - 1;
    painter.fillRect(rect(), ColorFromBgr(Lit() ? litColor_ : notLitColor_));
    painter.setPen(Qt::white);
    painter.drawLine(0, 0, right, 0);
    painter.drawLine(0, 0, 0, bottom);
    // Drawn after the white, so grey takes the two shared corners, top right and bottom left.
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawLine(right, 0, right, bottom);
    painter.drawLine(0, bottom, right, bottom);
}
