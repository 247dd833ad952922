/*
 * Lays out two scrolling panes with a bar between them and lets the left button drag the bar.
 * Geometry setters and resizes pass through Recompute(), which limits the sizes, derives the bar
 * and its range, then places the panes. During a drag only bar_ and the outline move; the release
 * hands the bar's start to SetPosition(), which resizes the panes.
 */
#include "kit/split_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include "kit/drawing.h"
#include "kit/gdi.h"

TKitSplitPane::TKitSplitPane(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(new QWidget);
    widget()->setAutoFillBackground(true);
}

TKit2PaneSplitCtrl::TKit2PaneSplitCtrl(QWidget* parent) : QWidget(parent) {
    for (auto& pane : panes_) pane = new TKitSplitPane(this);
    for (int i = 0; i < 2; ++i) SetPaneColor(i, clBtnFace);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    resize(200, 100);
    // Qt holds back the resize event of a hidden widget, so the geometry is worked out here once.
    Recompute();
}

// The outline has no parent, so Qt does not delete it; the panes are children and go with the
// control.
TKit2PaneSplitCtrl::~TKit2PaneSplitCtrl() { delete outline_; }

void TKit2PaneSplitCtrl::SetMin(int value) { min_ = value; Recompute(); }
void TKit2PaneSplitCtrl::SetMax(int value) { max_ = value; Recompute(); }
void TKit2PaneSplitCtrl::SetPosition(int value) { position_ = value; Recompute(); }
void TKit2PaneSplitCtrl::SetSplitWidth(int value) { splitWidth_ = std::clamp(value, 0, 20); Recompute(); }
void TKit2PaneSplitCtrl::SetDirection(TKitSplitDirection value) { direction_ = value; Recompute(); }
void TKit2PaneSplitCtrl::SetSplitColor(TColor value) { splitColor_ = value; update(); }
void TKit2PaneSplitCtrl::SetBorderStyle(TKitBorderStyle value) { borderStyle_ = value; Recompute(); }

void TKit2PaneSplitCtrl::SetPaneColor(int index, TColor color) {
    paneColors_[size_t(index)] = color;
    QWidget* client = panes_[size_t(index)]->Client();
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    client->setPalette(palette);
    client->update();
}

void TKit2PaneSplitCtrl::SetPaneAutoScroll(int index, bool value) {
    auto policy = value ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    panes_[size_t(index)]->setHorizontalScrollBarPolicy(policy);
    panes_[size_t(index)]->setVerticalScrollBarPolicy(policy);
}

void TKit2PaneSplitCtrl::Recompute() {
    ComputeSplitter();
    PlacePanes();
    update();
}

// max_ is limited first and min_ gets what is left, so max_ wins. With extent 200, s = 3, min 0,
// max 50 and position 180, the bar runs from 147 to 150. The limited values are stored back, so
// growing the control later does not restore the old ones.
void TKit2PaneSplitCtrl::ComputeSplitter() {
    bool vertical = direction_ == sdVertical;
    int extent = vertical ? width() : height();
    int across = vertical ? height() : width();
    int s = splitWidth_;
    if (extent - s < max_) max_ = extent - s;
    if (extent - max_ - s < min_) min_ = extent - max_ - s;
    position_ = std::max(std::min(position_, extent - max_ - s), min_);
    if (vertical) {
        range_ = {min_, 0, extent - max_, across};
        bar_ = {position_, 0, position_ + s, across};
    } else {
        range_ = {0, min_, across, extent - max_};
        bar_ = {0, position_, across, position_ + s};
    }
}

void TKit2PaneSplitCtrl::PlacePanes() {
    if (direction_ == sdVertical) {
        paneRects_[0] = {0, 0, bar_.Left, height()};
        paneRects_[1] = {bar_.Right, 0, width(), height()};
    } else {
        paneRects_[0] = {0, 0, width(), bar_.Top};
        paneRects_[1] = {0, bar_.Bottom, width(), height()};
    }
    for (int i = 0; i < 2; ++i) {
        // paneRects_ keeps the outer rectangles for painting the borders; the pane widgets sit
        // inside them. At the default size and lowered border, pane 0 is 50 x 100 and its widget
        // 47 x 97 at (2, 2).
        TKitRect r = paneRects_[size_t(i)];
        if (borderStyle_ == TKitBorderStyle::lsRaisedspb)
            r = {r.Left + 1, r.Top + 1, r.Right - 2, r.Bottom - 2};
        else if (borderStyle_ == TKitBorderStyle::lsLoweredspb)
            r = {r.Left + 2, r.Top + 2, r.Right - 1, r.Bottom - 1};
        else {
            int b = StandardBorderWidth(borderStyle_);
            r = {r.Left + b, r.Top + b, r.Right - b, r.Bottom - b};
        }
        panes_[size_t(i)]->setGeometry(r.Left, r.Top, std::max(0, r.Right - r.Left), std::max(0, r.Bottom - r.Top));
    }
}

void TKit2PaneSplitCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (bar_.Right > bar_.Left && bar_.Bottom > bar_.Top) GdiFillRect(painter, bar_, splitColor_);
    for (TKitRect r : paneRects_)
        if (r.Right - r.Left > 1 && r.Bottom - r.Top > 1) DrawStandardBorder(painter, r, borderStyle_);
}

void TKit2PaneSplitCtrl::resizeEvent(QResizeEvent*) {
    Recompute();
    if (OnResize) OnResize();
}

int TKit2PaneSplitCtrl::HitTest(QPoint point) const {
    int b = StandardBorderWidth(borderStyle_);
    // QRect takes its second corner as inside, hence the - 1: a bar from 50 to 53 with b = 2 is
    // hit from x = 48 to 54.
    QRect grown(QPoint(bar_.Left - b, bar_.Top - b), QPoint(bar_.Right + b - 1, bar_.Bottom + b - 1));
    return grown.contains(point) ? 0 : -1;
}

QRect TKit2PaneSplitCtrl::OutlineRect() const {
    if (!dragging_) return {};
    int grow = StandardBorderWidth(borderStyle_) + 1;
    QRect r(bar_.Left, bar_.Top, bar_.Right - bar_.Left, bar_.Bottom - bar_.Top);
    r = direction_ == sdVertical ? r.adjusted(-grow, 0, grow, 0) : r.adjusted(0, -grow, 0, grow);
    return QRect(mapToGlobal(r.topLeft()), r.size());
}

void TKit2PaneSplitCtrl::ShowOutline() {
    // Without a parent the rubber band is a window of its own: it can lie over the panes and takes
    // screen coordinates.
    if (!outline_) outline_ = new QRubberBand(QRubberBand::Rectangle);
    outline_->setGeometry(OutlineRect());
    outline_->show();
}

void TKit2PaneSplitCtrl::mousePressEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton || dragging_ || HitTest(point) != 0) return;
    // Set before ShowOutline(), as OutlineRect() is empty while no drag runs.
    dragging_ = true;
    lastPoint_ = point;
    ShowOutline();
}

void TKit2PaneSplitCtrl::mouseMoveEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint();
    if (!dragging_) {
        bool over = HitTest(point) == 0;
        if (over && !splitCursorShown_) setCursor(direction_ == sdVertical ? Qt::SplitHCursor : Qt::SplitVCursor);
        if (!over && splitCursorShown_) unsetCursor();
        splitCursorShown_ = over;
        return;
    }
    if (OnSplitChanging) OnSplitChanging();
    bool vertical = direction_ == sdVertical;
    int last = vertical ? lastPoint_.x() : lastPoint_.y();
    int wanted = vertical ? point.x() : point.y();
    int rangeStart = vertical ? range_.Left : range_.Top, rangeEnd = vertical ? range_.Right : range_.Bottom;
    int barStart = vertical ? bar_.Left : bar_.Top, barEnd = vertical ? bar_.Right : bar_.Bottom;
    // Keeps the moved bar inside range_. With range 0 to 150, bar 50 to 53 and last = 51, a mouse
    // at 200 is limited to 148 and the bar stops at 147 to 150. lastPoint_ takes the limited
    // value, so the bar waits until the mouse comes back.
    int limited = std::min(std::max(wanted, last + rangeStart - barStart), last + rangeEnd - barEnd);
    int delta = limited - last;
    if (vertical) {
        bar_.Left += delta;
        bar_.Right += delta;
        lastPoint_.setX(limited);
    } else {
        bar_.Top += delta;
        bar_.Bottom += delta;
        lastPoint_.setY(limited);
    }
    ShowOutline();
}

void TKit2PaneSplitCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    if (outline_) outline_->hide();
    dragging_ = false;
    // bar_ has run ahead of position_ and is taken over here, so OnSplitChange finds the panes
    // resized. A click without a move calls it too.
    SetPosition(direction_ == sdVertical ? bar_.Left : bar_.Top);
    if (OnSplitChange) OnSplitChange(this);
    update();
}
