#pragma once
// The caption styler. A program cannot paint the window manager's title bar,
// so a styled form becomes frameless and gets a caption bar of ours at its
// top, sized by the kit's caption metrics: a gradient from black to the
// caption colour, the icon, the title (plain or 3D) and the buttons the form's
// flags ask for. The bar moves the window and the border resizes it, through
// the platform where it can, by itself where it cannot. Also the form
// background fill.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "kit/kit_color.h"
#include "kit/kit_controls.h"
#include "kit/style_objects.h"

class QToolButton;

enum TKitFormStyleOption : unsigned {
    fsAdjustRect = 1, fsUseDefaultFont = 2, fsUseFontColor = 4, fsInactiveGradient = 8, fsDrawCaptionEvent = 16,
    fsUseFormCaption = 32
};
enum TKitPaintMode { pcNone, pcControl, pcOwnerDraw };

// What the caption painter needs to know.
struct TKitCaptionLook {
    bool active = true;
    unsigned options = 35;
    int colors = 32;
    Qt::Alignment alignment = Qt::AlignLeft;
    QString text;
    QFont font;
    TColor fontColor = clCaptionText;
    const TKit3DCaption* font3D = nullptr;
    QRect textRect;  // within the bar; empty: the whole bar
};
// Paints the bar: the gradient when active (or inactive with
// fsInactiveGradient), else a plain bar in the inactive caption colour; then
// the text by the colour rules.
void PaintCaptionBar(QPainter& painter, const QRect& bar, const TKitCaptionLook& look);

class TKitCaptionBar;

class TKitFormStyler : public QObject {
public:
    explicit TKitFormStyler(QWidget* form, unsigned options = 35);
    ~TKitFormStyler() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    unsigned Options() const { return options_; }
    void SetOptions(unsigned value);
    int Colors() const { return colors_; }
    void SetColors(int value);
    TKitPaintMode PaintMode() const { return paintMode_; }
    void SetPaintMode(TKitPaintMode value);
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment value);
    QFont Font;
    TKit3DCaption Font3D;
    std::function<void(QPainter&, QRect)> OnPaint, OnCaptionPaint;

    QWidget* Form() const { return form_; }
    TKitCaptionBar* Bar() const { return bar_; }
    bool Active() const { return active_; }
    // The title the bar shows.
    QString CaptionText() const;
    TKitCaptionLook Look() const;
    // Where the bar's text goes, after the icon and before the buttons.
    QRect TextRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Hook();
    void Unhook();
    void Relayout();
    bool BorderPress(QMouseEvent* event);
    bool BorderDrag(QMouseEvent* event);

    QPointer<QWidget> form_;
    TKitCaptionBar* bar_ = nullptr;
    bool enabled_ = false, active_ = false;
    unsigned options_;
    int colors_ = 32;
    TKitPaintMode paintMode_ = pcControl;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    QString savedCaption_;
    QMargins savedMargins_;
    Qt::WindowFlags savedFlags_;
    bool settingTitle_ = false;
    // A resize we carry out ourselves where the platform cannot.
    Qt::Edges resizeEdges_;
    QRect resizeStart_;
    QPoint resizePress_;
};

// The caption bar widget: painted by the styler, with the form's buttons.
class TKitCaptionBar : public QWidget {
public:
    explicit TKitCaptionBar(TKitFormStyler* styler);
    QToolButton* MinimizeButton() const { return minimize_; }
    QToolButton* MaximizeButton() const { return maximize_; }
    QToolButton* CloseButton() const { return close_; }
    int ButtonsWidth() const;
    void UpdateButtons();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TKitFormStyler* styler_;
    QToolButton *minimize_, *maximize_, *close_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// Paints a form's client background before the form does: owner-drawn
// (`OnPaint`, after a fill in the form's colour when DefaultFill) or, for
// TKitBack, an image of an image list stretched over the client area.
class TKitCustomFormFill : public QObject {
public:
    explicit TKitCustomFormFill(QWidget* form);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    TKitPaintMode PaintMode = pcControl;
    bool DefaultFill = true;
    std::function<void(QPainter&, QRect)> OnPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Paints the background; false when nothing was painted.
    virtual bool PaintBackground(QPainter& painter);
    QPointer<QWidget> form_;

private:
    bool enabled_ = false, painting_ = false;
};

class TKitBack : public TKitCustomFormFill {
public:
    explicit TKitBack(QWidget* form);
    // The list, the strip (ListIndex) and its image (ImageIndex) drawn; a
    // change repaints the form.
    TKitImageListLink& ImageLink() { return imageLink_; }

protected:
    bool PaintBackground(QPainter& painter) override;

private:
    TKitImageListLink imageLink_;
};
