#pragma once
// A flat tool-bar button painted by itself: a glyph cut from a strip with grey
// and embossed copies derived from its first cell, a caption placed around the
// glyph, seven frame styles, a press latch, a sticky Down state, dragging, and
// a pop-up menu dropped under the button.

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "kit/core/geometry.h"
#include "kit/kit_color.h"



enum TFrameStyle { fsRegular, fsIndent, fsExplorer, fsNone, fsLight, fsDark, fsMono };
enum TTextAlign {
    ttaTopLeft, ttaTop, ttaTopRight, ttaRight, ttaBottomRight, ttaBottom, ttaBottomLeft, ttaLeft, ttaCenter
};

// A 3D frame: top and left edges in `top`, bottom and right in `bottom`, each
// `width` pixels; the rectangle shrinks by the width.
void Frame3D(QPainter& painter, TKitRect& rect, TColor top, TColor bottom, int width);
// Every pixel becomes the grey (R*wr + G*wg + B*wb) / (wr+wg+wb).
QImage MakeGrayBitmap(const QImage& source, int wr, int wg, int wb);
// White and background (pixel 0,0) pixels become the background, the rest
// black; then embossed in highlight at (1,1) and shadow at (0,0) on button face.
QImage MakeDisabledBitmap(const QImage& source);

class TTransparentButton : public QWidget {
    Q_OBJECT
public:
    explicit TTransparentButton(QWidget* parent = nullptr);

    bool AutoGray() const { return autoGray_; }
    void SetAutoGray(bool value);
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int value);
    QString Caption() const { return caption_; }
    // Stores the caption and grabs its accelerator anew.
    void SetCaption(const QString& value);
    bool Down() const { return down_; }
    void SetDown(bool value);
    TFrameStyle FrameStyle() const { return frameStyle_; }
    void SetFrameStyle(TFrameStyle value);
    const QImage& Glyph() const { return glyph_; }
    void SetGlyph(const QImage& glyph);
    bool Movable() const { return movable_; }
    void SetMovable(bool value) { movable_ = value; }
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int value);
    QMenu* PopUpMenu() const { return popUpMenu_; }
    void SetPopUpMenu(QMenu* menu) { popUpMenu_ = menu; }
    bool ShowPressed() const { return showPressed_; }
    void SetShowPressed(bool value);
    int Spacing() const { return spacing_; }
    void SetSpacing(int value);
    TTextAlign TextAlign() const { return textAlign_; }
    void SetTextAlign(TTextAlign value);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);

    std::function<void()> OnClick, OnMouseEnter, OnMouseExit;

    // The glyph list: the cells, then the grey and disabled copies of cell 0.
    int ImageCount() const { return int(images_.size()); }
    const QImage& Image(int index) const { return images_[size_t(index)]; }
    // The cell drawn now, by the image index rule.
    int CurrentImageIndex() const;
    bool Pressed() const { return pressed_; }
    bool MouseInside() const { return mouseInside_; }
    // Where the glyph lands (left, top, right, bottom).
    TKitRect GlyphRect() const;

    // Replaces the menu's blocking run, for tests: receives the screen position.
    std::function<void(QMenu*, QPoint)> MenuRunner;

    // Clicks the button as a release inside it does.
    void click() { Click(); }

    QSize sizeHint() const override { return QSize(40, 40); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void GlyphChanged();
    void BuildGlyphList();
    void Press(Qt::MouseButton button, QPoint pos);
    void Release(Qt::MouseButton button, QPoint pos);
    void Click();
    void DrawFrames(QPainter& painter);
    void DrawCaption(QPainter& painter, const TKitRect& glyphRect);

    bool autoGray_ = true;
    int borderWidth_ = 1;
    QString caption_;
    bool down_ = false;
    TFrameStyle frameStyle_ = fsExplorer;
    QImage glyph_;
    bool movable_ = false;
    int numGlyphs_ = 1;
    QPointer<QMenu> popUpMenu_;
    bool showPressed_ = true;
    int spacing_ = 2;
    TTextAlign textAlign_ = ttaCenter;
    bool transparent_ = true;
    bool wordWrap_ = false;

    std::vector<QImage> images_;
    bool pressed_ = false, tracking_ = false, buttonLatch_ = false, mouseInside_ = false;
    QPoint downPos_;
    int shortcutId_ = 0;
};
