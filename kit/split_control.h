#pragma once
// A container split by one movable bar into two scrolling panes. The bar is
// dragged with the left button; an outline follows the mouse and the panes are
// resized on release. Min is the least size of the first pane, Max of the
// second, Position the first pane's size.

#include <QScrollArea>
#include <QWidget>
#include <array>
#include <functional>

#include "kit/core/geometry.h"
#include "kit/core/style_types.h"
#include "kit/kit_color.h"

class QRubberBand;

enum TKitSplitDirection { sdHorizontal, sdVertical };

class TKitSplitPane : public QScrollArea {
public:
    explicit TKitSplitPane(QWidget* parent);
    // The area the pane's child controls go on.
    QWidget* Client() const { return widget(); }
};

class TKit2PaneSplitCtrl : public QWidget {
public:
    explicit TKit2PaneSplitCtrl(QWidget* parent = nullptr);
    ~TKit2PaneSplitCtrl() override;

    // The main splitter. Setters recompute the geometry at once.
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int SplitWidth() const { return splitWidth_; }
    TKitSplitDirection Direction() const { return direction_; }
    TColor SplitColor() const { return splitColor_; }
    void SetMin(int value);
    void SetMax(int value);
    void SetPosition(int value);
    void SetSplitWidth(int value);
    void SetDirection(TKitSplitDirection value);
    void SetSplitColor(TColor value);

    TKitBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TKitBorderStyle value);

    // Pane 0 or 1.
    TKitSplitPane* Pane(int index) const { return panes_[size_t(index)]; }
    TColor PaneColor(int index) const { return paneColors_[size_t(index)]; }
    void SetPaneColor(int index, TColor color);
    void SetPaneAutoScroll(int index, bool value);

    TKitRect BarRect() const { return bar_; }
    TKitRect RangeRect() const { return range_; }
    TKitRect PaneRect(int index) const { return paneRects_[size_t(index)]; }
    // 0 on the bar grown by the border width, else -1.
    int HitTest(QPoint point) const;
    bool Dragging() const { return dragging_; }
    // The outline shown during a drag, in screen coordinates (empty when none).
    QRect OutlineRect() const;

    std::function<void()> OnSplitChanging, OnResize;
    std::function<void(TKit2PaneSplitCtrl*)> OnSplitChange;

    QSize sizeHint() const override { return QSize(200, 100); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Recompute();
    void ComputeSplitter();
    void PlacePanes();
    void ShowOutline();

    int min_ = 0, max_ = 0, position_ = 50, splitWidth_ = 3;
    TKitSplitDirection direction_ = sdVertical;
    TColor splitColor_ = clBtnFace;
    TKitBorderStyle borderStyle_ = TKitBorderStyle::lsLoweredspb;
    std::array<TKitSplitPane*, 2> panes_{};
    std::array<TColor, 2> paneColors_{clBtnFace, clBtnFace};
    std::array<TKitRect, 2> paneRects_{};
    TKitRect bar_{}, range_{};
    bool dragging_ = false;
    QPoint lastPoint_;
    QRubberBand* outline_ = nullptr;
    bool splitCursorShown_ = false;
};
