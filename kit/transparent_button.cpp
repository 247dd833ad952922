/*
 * Paints and operates a flat button widget with a frame, a glyph strip and a caption. SetGlyph
 * cuts the strip into cells and prepares gray and disabled pictures, from which painting chooses
 * one by state. Mouse events go through Press and Release, which share a latch so that one press
 * gives at most one click; tracking_ marks a press in progress and pressed_ the look at the
 * moment. A held-down button keeps its pressed look until SetDown(false), and a popup menu
 * replaces the click.
 */
#include "kit/transparent_button.h"

#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include "kit/gdi.h"

void Frame3D(QPainter& painter, TKitRect& rect, TColor top, TColor bottom, int width) {
    // The rectangle excludes its right and bottom edges, while the lines need the last pixel
    // inside, so both are pulled in here and put back at the end. {0,0,10,10} with width 1 draws
    // along 0 and 9 and returns {1,1,9,9}, ready for a frame inside it.
    --rect.Bottom;
    --rect.Right;
    for (; width > 0; --width) {
        // The left column and top row in the top colour, then the right column
        // and bottom row in the bottom colour (which takes both far corners).
        GdiPolyline(painter, {{rect.Left, rect.Bottom}, {rect.Left, rect.Top}, {rect.Right, rect.Top}}, top);
        GdiPolyline(painter, {{rect.Right, rect.Top}, {rect.Right, rect.Bottom}, {rect.Left - 1, rect.Bottom}},
                    bottom);
        rect = {rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
    }
    ++rect.Bottom;
    ++rect.Right;
}

QImage MakeGrayBitmap(const QImage& source, int wr, int wg, int wb) {
    if (source.isNull()) return source;
    // A 32-bit format lets the loop treat a scan line as QRgb values, and converting leaves the
    // source image untouched.
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    int sum = wr + wg + wb;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A weighted mean, so only the ratio of the weights matters: weights 1, 1, 1 turn (30,
            // 60, 90) into 60. Weights adding up to 0 give black instead of a division by zero.
            int g = sum ? (qRed(line[x]) * wr + qGreen(line[x]) * wg + qBlue(line[x]) * wb) / sum : 0;
            line[x] = qRgb(g, g, g);
        }
    }
    return image;
}

QImage MakeDisabledBitmap(const QImage& source) {
    if (source.isNull()) return source;
    QImage mono = source.convertToFormat(QImage::Format_RGB32);
    // The top-left pixel stands for the background. The alpha byte is forced to full here and in
    // isShape, so that only the colours are compared.
    QRgb background = mono.pixel(0, 0) | 0xFF000000;
    QImage result(mono.size(), QImage::Format_RGB32);
    // Masked later clears this colour, as it goes by the bottom-left pixel. The highlight starts
    // at column 1 and cannot land there, so the fill survives in that pixel unless the shape
    // itself covers it.
    result.fill(ToQColor(clBtnFace));
    QRgb highlight = ToQColor(clBtnHighlight).rgb(), shadow = ToQColor(clBtnShadow).rgb();
    auto isShape = [&](int x, int y) {
        QRgb p = mono.pixel(x, y) | 0xFF000000;
        return p != 0xFFFFFFFF && p != background;
    };
    // The shape in highlight one pixel down-right, then in shadow at its place.
    for (int pass = 0; pass < 2; ++pass) {
        // The highlight goes first so that the shadow pass overwrites it where the two overlap;
        // the bounds test drops highlight that would fall off the right or bottom edge.
        int offset = pass == 0 ? 1 : 0;
        for (int y = 0; y < mono.height(); ++y)
            for (int x = 0; x < mono.width(); ++x)
                if (isShape(x, y) && x + offset < result.width() && y + offset < result.height())
                    result.setPixel(x + offset, y + offset, pass == 0 ? highlight : shadow);
    }
    return result;
}

namespace {

// The cell with its bottom-left pixel's colour made transparent.
QImage Masked(const QImage& cell) {
    // The format needs an alpha channel, or the cleared pixels could not be transparent.
    QImage image = cell.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return image;
    // Every pixel of this colour is cleared, also inside the picture, so a glyph must not use its
    // bottom-left colour for parts that should stay visible.
    QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = 0;
    }
    return image;
}

}  // namespace

TTransparentButton::TTransparentButton(QWidget* parent) : QWidget(parent) {
    resize(40, 40);
    // With this attribute Qt would repaint on each enter and leave; enterEvent and leaveEvent ask
    // for a repaint only where the look depends on it.
    setAttribute(Qt::WA_Hover, false);
}

// For properties that affect nothing but the painting: an equal value is ignored, a new one
// schedules a repaint. The parameter takes the member's type, so the class must declare the setter
// with that same type.
#define KIT_SETTER(Name, member)          \
    void TTransparentButton::Set##Name(decltype(member) value) { \
        if (member == value) return;      \
        member = value;                   \
        update();                         \
    }
KIT_SETTER(AutoGray, autoGray_)
KIT_SETTER(BorderWidth, borderWidth_)
KIT_SETTER(FrameStyle, frameStyle_)
KIT_SETTER(ShowPressed, showPressed_)
KIT_SETTER(Spacing, spacing_)
KIT_SETTER(TextAlign, textAlign_)
KIT_SETTER(Transparent, transparent_)
KIT_SETTER(WordWrap, wordWrap_)
#undef KIT_SETTER

void TTransparentButton::SetNumGlyphs(int value) {
    // Clamped before the comparison, so 9 counts as 4. The lower bound of 1 also keeps the
    // divisions by numGlyphs_ valid.
    value = std::clamp(value, 1, 4);
    if (numGlyphs_ == value) return;
    numGlyphs_ = value;
    update();
}

void TTransparentButton::SetCaption(const QString& value) {
    // Re-grabbed every time: a caption may gain or lose its "&".
    if (shortcutId_) releaseShortcut(shortcutId_);
    // 0 means that no shortcut is held, which is how it stays for a caption without a mnemonic.
    shortcutId_ = 0;
    QKeySequence mnemonic = QKeySequence::mnemonic(value);
    if (!mnemonic.isEmpty()) shortcutId_ = grabShortcut(mnemonic, Qt::WindowShortcut);
    if (caption_ == value) return;
    caption_ = value;
    update();
}

void TTransparentButton::SetDown(bool value) {
    if (down_ == value) return;
    down_ = value;
    // The look follows at once. Release returns early while down_ is set, so a mouse click does
    // not lift the button again.
    tracking_ = pressed_ = value;
    repaint();
}

void TTransparentButton::SetGlyph(const QImage& glyph) {
    // The alpha channel is dropped here; transparency comes from the corner colour in Masked.
    glyph_ = glyph.convertToFormat(QImage::Format_RGB32);
    GlyphChanged();
}

void TTransparentButton::GlyphChanged() {
    update();
    if (glyph_.height() == 0) return;
    // A strip of square cells reveals its own count: 64 by 16 gives 4 and 16 by 16 gives 1. More
    // than four squares, such as 80 by 16, is taken as one wide picture, and a width that is no
    // multiple of the height, such as 40 by 16, leaves the count as it was.
    if (glyph_.width() % glyph_.height() == 0) {
        int quotient = glyph_.width() / glyph_.height();
        numGlyphs_ = quotient > 4 ? 1 : std::max(quotient, 1);
    }
    BuildGlyphList();
}

void TTransparentButton::BuildGlyphList() {
    if (glyph_.isNull()) return;
    // The new list holds the cells in strip order, then the gray picture, then the disabled one.
    // CurrentImageIndex counts back from the end to find the last two, so this order must stay.
    images_.clear();
    int cellWidth = glyph_.width() / numGlyphs_;
    QImage gray, disabled;
    for (int i = 0; i < numGlyphs_; ++i) {
        QImage cell = glyph_.copy(i * cellWidth, 0, cellWidth, glyph_.height());
        // Both extra pictures are made from the first cell before masking, since the disabled one
        // needs the original background colour to tell the shape from its surroundings.
        if (i == 0) {
            gray = MakeGrayBitmap(cell, 11, 59, 30);
            disabled = MakeDisabledBitmap(cell);
        }
        images_.push_back(Masked(cell));
    }
    images_.push_back(Masked(gray));
    images_.push_back(Masked(disabled));
    update();
}

int TTransparentButton::CurrentImageIndex() const {
    // In a strip, cell 0 is the normal look, cell 1 the disabled one and, from three cells on,
    // cell 2 the pressed one.
    int index = 0;
    if (numGlyphs_ == 2)
        index = isEnabled() ? 0 : 1;
    else if (numGlyphs_ >= 3)
        index = !isEnabled() ? 1 : pressed_ ? 2 : 0;
    int count = ImageCount();
    // Overrides the cell chosen above while the pointer is away. The next test comes later on
    // purpose: a disabled single glyph gets the disabled picture, not the gray one. With one cell
    // the list has three entries, so gray is 1 and disabled is 2.
    if (frameStyle_ == fsExplorer && autoGray_ && !mouseInside_) index = count - 2;
    if (!isEnabled() && numGlyphs_ == 1) index = count - 1;
    return index;
}

// textAlign_ names the side of the caption, and the glyph goes to the opposite one. With height
// 40, a glyph 16 high and spacing 2, a caption at the top puts the glyph at 40 - 16 - 2 = 22.
// Without a glyph the result has no size, but DrawCaption still places the text by it.
TKitRect TTransparentButton::GlyphRect() const {
    int w = numGlyphs_ > 0 ? glyph_.width() / numGlyphs_ : 0;
    if (w <= 0) w = glyph_.width();
    int h = glyph_.height();
    int top, left;
    switch (textAlign_) {
    case ttaBottomRight: case ttaBottom: case ttaBottomLeft: top = spacing_; break;
    case ttaTopLeft: case ttaTop: case ttaTopRight: top = height() - h - spacing_; break;
    default: top = (height() - h) / 2;
    }
    if (textAlign_ == ttaLeft) left = width() - w - spacing_;
    else if (textAlign_ == ttaRight) left = spacing_;
    else left = (width() - w) / 2;
    return {left, top, left + w, top + h};
}

// Works in two steps: the background with any fixed outline, then the raised or sunken bevel over
// it. Being transparent replaces filled shapes by bare outlines, so whatever lies behind the
// button stays visible.
void TTransparentButton::DrawFrames(QPainter& painter) {
    int w = width(), h = height();
    TKitRect r{0, 0, w, h};
    switch (frameStyle_) {
    case fsRegular:
        if (transparent_) {
            TKitRect frame{1, 1, w, h};
            Frame3D(painter, frame, clBlack, clBlack, borderWidth_);
        } else {
            GdiRectangle(painter, {1, 1, w, h}, clBlack, borderWidth_, clBtnFace);
        }
        break;
    case fsIndent: {
        if (transparent_) {
            TKitRect frame{0, 0, w - 1, h - 1};
            Frame3D(painter, frame, clBtnShadow, clBtnShadow, borderWidth_);
        } else {
            GdiRectangle(painter, {0, 0, w - 1, h - 1}, clBtnShadow, borderWidth_, clBtnFace);
        }
        // Same size as the outline before it but one pixel further down and right, which gives the
        // pair an engraved look.
        TKitRect frame{1, 1, w, h};
        Frame3D(painter, frame, clBtnHighlight, clBtnHighlight, borderWidth_);
        break;
    }
    default:
        if (!transparent_) GdiFillRect(painter, r, clBtnFace);
    }
    r = {0, 0, w, h};
    if (pressed_ && frameStyle_ != fsNone) {
        // When pressing should not show, the explorer style keeps its raised frame and the other
        // styles get no bevel for as long as pressed_ is set.
        if (!showPressed_) {
            if (frameStyle_ == fsExplorer && (mouseInside_ || down_)) Frame3D(painter, r, clBtnHighlight, clBtnShadow, borderWidth_);
            return;
        }
        switch (frameStyle_) {
        case fsRegular: case fsIndent:
            // Frame3D shrinks r, so the second call draws just inside the first; swapping them
            // would swap the outer and inner rings.
            Frame3D(painter, r, clBlack, clBtnHighlight, borderWidth_);
            Frame3D(painter, r, clBtnShadow, clBtnFace, borderWidth_);
            break;
        case fsExplorer:
            if (mouseInside_ || down_) Frame3D(painter, r, clBtnShadow, clBtnHighlight, borderWidth_);
            break;
        case fsLight: Frame3D(painter, r, clBtnShadow, clBtnHighlight, 1); break;
        case fsDark: Frame3D(painter, r, cl3DDkShadow, clBtnFace, 1); break;
        case fsMono: Frame3D(painter, r, cl3DDkShadow, clBtnHighlight, 1); break;
        default: break;
        }
    } else if (!pressed_) {
        switch (frameStyle_) {
        case fsRegular:
            Frame3D(painter, r, clBtnHighlight, clBlack, borderWidth_);
            Frame3D(painter, r, clBtnFace, clBtnShadow, borderWidth_);
            break;
        case fsIndent: Frame3D(painter, r, clBtnShadow, clBtnHighlight, borderWidth_); break;
        case fsExplorer:
            // The explorer style stays flat until the pointer is over the button.
            if (mouseInside_) Frame3D(painter, r, clBtnHighlight, clBtnShadow, borderWidth_);
            break;
        case fsLight: Frame3D(painter, r, clBtnHighlight, clBtnShadow, 1); break;
        case fsDark: Frame3D(painter, r, clBtnFace, cl3DDkShadow, 1); break;
        case fsMono: Frame3D(painter, r, clBtnHighlight, cl3DDkShadow, 1); break;
        default: break;
        }
    }
}

// Measures the text first, then places a box of that size relative to g, the glyph's rectangle, or
// to the widget for the middle positions. The same line flags serve measuring and drawing, since
// otherwise the box would not fit the wrapped text.
void TTransparentButton::DrawCaption(QPainter& painter, const TKitRect& g) {
    painter.setFont(font());
    int lines = wordWrap_ ? Qt::TextWordWrap : Qt::TextSingleLine;
    QRect measured = painter.fontMetrics().boundingRect(QRect(0, 0, width(), height()),
                                                        lines | Qt::TextShowMnemonic, caption_);
    int tw = measured.width(), th = measured.height(), w = width(), h = height(), s = spacing_;
    int dx = 0, dy = 0;
    switch (textAlign_) {
    case ttaTopLeft: dx = s; dy = g.Top - th - s; break;
    case ttaTop: dx = w / 2 - tw / 2; dy = g.Top - th - s; break;
    case ttaTopRight: dx = w - tw - s; dy = g.Top - th - s; break;
    case ttaRight: dx = w - tw - s; dy = h / 2 - th / 2; break;
    case ttaBottomRight: dx = w - tw - s; dy = g.Bottom + s; break;
    case ttaBottom: dx = w / 2 - tw / 2; dy = g.Bottom + s; break;
    case ttaBottomLeft: dx = s; dy = g.Bottom + s; break;
    case ttaLeft: dx = s; dy = h / 2 - th / 2; break;
    case ttaCenter: dx = w / 2 - tw / 2; dy = h / 2 - th / 2; break;
    }
    QRect place(dx, dy, tw, th);
    // Moves with the glyph, which paintEvent shifts by the same pixel.
    if (pressed_ && showPressed_) place.translate(1, 1);
    int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip | Qt::TextShowMnemonic | lines;
    if (isEnabled()) {
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(place, flags, caption_);
    } else {
        // The light copy has to be drawn first, so that the dark text at the proper place lies on
        // top of it.
        painter.setPen(ToQColor(clBtnHighlight));
        painter.drawText(place.translated(1, 1), flags, caption_);
        painter.setPen(ToQColor(clBtnShadow));
        painter.drawText(place, flags, caption_);
    }
}

void TTransparentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The frame fills the background, so it must come before the glyph and the caption.
    DrawFrames(painter);
    TKitRect g = GlyphRect();
    if (!glyph_.isNull() && !images_.empty()) {
        QPoint at(g.Left, g.Top);
        if (pressed_ && showPressed_) at += QPoint(1, 1);
        if (!transparent_) painter.fillRect(QRect(at, QSize(g.Right - g.Left, g.Bottom - g.Top)), ToQColor(clBtnFace));
        painter.drawImage(at, images_[size_t(CurrentImageIndex())]);
    }
    if (!caption_.isEmpty()) DrawCaption(painter, g);
}

void TTransparentButton::Press(Qt::MouseButton button, QPoint pos) {
    // The latch lets one press through at a time; it stays set until Release or until the button
    // is disabled.
    if (!isEnabled() || buttonLatch_) return;
    buttonLatch_ = true;
    if (movable_) downPos_ = pos;
    if (rect().contains(pos)) {
        tracking_ = pressed_ = true;
        // Drawn at once and not merely scheduled, so the pressed look is visible before a menu
        // opens below.
        repaint();
    }
    if (popUpMenu_) {
        QPoint at = mapToGlobal(QPoint(0, height()));
        if (MenuRunner)
            MenuRunner(popUpMenu_, at);
        else
            popUpMenu_->exec(at);
        // Back up after the menu; the clearing of the latch means the real
        // release, whenever it comes, is no click.
        Release(button, pos);
    }
}

void TTransparentButton::Release(Qt::MouseButton, QPoint) {
    if (!isEnabled() || !buttonLatch_) return;
    // Cleared before the test for down_, so a held-down button can take the next press too.
    buttonLatch_ = false;
    if (down_) return;
    tracking_ = pressed_ = false;
    repaint();
}

void TTransparentButton::Click() {
    // The callback runs before the signal reaches its slots.
    if (OnClick) OnClick();
    emit clicked();
}

void TTransparentButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    Press(event->button(), event->position().toPoint());
}

// Qt sends this in place of the second press of a quick pair; without forwarding it, that second
// click would be lost.
void TTransparentButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TTransparentButton::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_) return;
    QPoint pos = event->position().toPoint();
    if (movable_) {
        // Positions are relative to the button, so the distance from the press point is exactly
        // how far it must move: at x 100, pressed at 5 and now at 8, it goes to 103. downPos_
        // stays as it is, because the button has caught up with the pointer.
        move(x() + pos.x() - downPos_.x(), y() + pos.y() - downPos_.y());
    }
    bool inside = rect().contains(pos);
    // Dragging out lifts the button and dragging back presses it again; the comparison avoids a
    // repaint on every move.
    if (inside != pressed_) {
        pressed_ = inside;
        repaint();
    }
}

void TTransparentButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Read before Release, which clears the latch. After a popup menu the latch is already clear,
    // so no click follows.
    bool latched = buttonLatch_ && isEnabled();
    bool wasDown = down_;
    Release(event->button(), event->position().toPoint());
    // A click needs a latched press, a button that was not held down, and a release inside;
    // letting go outside cancels it. It comes after Release, so the handler runs with the button
    // already up.
    if (latched && !wasDown && rect().contains(event->position().toPoint())) Click();
}

void TTransparentButton::enterEvent(QEnterEvent*) {
    if (!isEnabled()) return;
    mouseInside_ = true;
    if (OnMouseEnter) OnMouseEnter();
    // Only this style looks different under the pointer.
    if (frameStyle_ == fsExplorer) update();
}

void TTransparentButton::leaveEvent(QEvent*) {
    if (!isEnabled()) return;
    mouseInside_ = false;
    if (OnMouseExit) OnMouseExit();
    if (frameStyle_ == fsExplorer) update();
}

void TTransparentButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Release and leaveEvent do nothing on a disabled button, so a press or hover under way
        // has to be ended here; otherwise the latch would stay set and block the next press once
        // the button is enabled again.
        if (!isEnabled()) pressed_ = tracking_ = buttonLatch_ = mouseInside_ = false;
        update();
    }
    QWidget::changeEvent(event);
}

bool TTransparentButton::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(event)->shortcutId() == shortcutId_) {
        if (isEnabled()) {
            // With a menu the shortcut goes through Press, so the menu opens and the latch is
            // released just as with the mouse.
            if (popUpMenu_)
                Press(Qt::LeftButton, QPoint(height(), 0));
            else
                Click();
        }
        // Reported as handled even when disabled, so the key goes no further.
        return true;
    }
    return QWidget::event(event);
}
