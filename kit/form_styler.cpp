/*
 * Replaces a form's title bar with a caption bar widget and fills form backgrounds. While enabled,
 * TKitFormStyler filters the form's events: it keeps the bar and the contents margins in step with
 * the size, follows activation and title changes, and turns presses on the border into resizing.
 * The bar asks the styler for a TKitCaptionLook at each paint and gives it to PaintCaptionBar,
 * unless it is owner-drawn. Hook saves the form's flags, margins and title, and Unhook puts them
 * back, so the two must alternate. TKitCustomFormFill works separately, painting just before the
 * form handles its own paint event.
 */
#include "kit/form_styler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

#include "kit/core/sys_info.h"
#include "kit/drawing.h"
#include "kit/gdi.h"

void PaintCaptionBar(QPainter& painter, const QRect& bar, const TKitCaptionLook& look) {
    TKitRect b = FromQRect(bar);
    bool gradient = look.active || (look.options & fsInactiveGradient);
    if (gradient)
        GradientFill(painter, b, clBlack, 0, 0, TKitGradientStyle::gstHorizontal, std::clamp(look.colors, 2, 236),
                     look.active ? clActiveCaption : clInactiveCaption);
    else
        GdiFillRect(painter, b, clInactiveCaption);
    // The plain inactive bar stands for the system's own: it keeps its title.
    TColor color;
    TColor captionText = ColorToRGB(clCaptionText);
    if (!look.active)
        color = clInactiveCaptionText;
    else if ((look.options & fsUseDefaultFont) || !(look.options & fsUseFontColor))
        color = captionText == clBlack ? clWhite : clCaptionText;
    else
        color = look.fontColor;
    QRect textRect = look.textRect.isEmpty() ? bar : look.textRect;
    painter.setFont(look.font);
    painter.setPen(ToQColor(color));
    int flags = Qt::TextSingleLine | Qt::AlignVCenter | int(look.alignment);
    if ((look.options & fsUseDefaultFont) || !look.font3D) {
        painter.drawText(textRect, flags, look.text);
    } else {
        unsigned format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                          (look.alignment & Qt::AlignRight     ? unsigned(DT_RIGHT)
                           : look.alignment & Qt::AlignHCenter ? unsigned(DT_CENTER)
                                                               : 0u);
        DrawText3D(painter, look.text, look.font3D, nullptr, kText3DEnabled, format, FromQRect(textRect));
    }
}

// The form must not be null, since its font is read here. The styler becomes the form's child and
// hooks it at once.
TKitFormStyler::TKitFormStyler(QWidget* form, unsigned options) : QObject(form), form_(form), options_(options) {
    Font = form->font();
    Font.setBold(true);
    SetEnabled(true);
}

TKitFormStyler::~TKitFormStyler() {
    if (enabled_ && form_) Unhook();
}

void TKitFormStyler::SetEnabled(bool value) {
    // Repeating the current state must do nothing: a second Hook would save the frameless flags
    // and enlarged margins as if they were the form's own.
    if (enabled_ == value || !form_) return;
    enabled_ = value;
    value ? Hook() : Unhook();
}

void TKitFormStyler::SetOptions(unsigned value) {
    if (options_ == value) return;
    bool wasHooked = enabled_;
    // Both Unhook and Hook look at fsUseFormCaption to decide whether the title is swapped. The
    // old options must therefore stay in place until Unhook is done, or the saved title would be
    // restored wrongly.
    if (wasHooked) Unhook();
    options_ = value;
    if (wasHooked) Hook();
}

void TKitFormStyler::SetColors(int value) {
    // Clamping comes before the comparison, so asking for 500 when the value is already 236 causes
    // no repaint.
    value = std::clamp(value, 2, 236);
    if (colors_ == value) return;
    colors_ = value;
    if (bar_) bar_->update();
}

void TKitFormStyler::SetPaintMode(TKitPaintMode value) {
    paintMode_ = value;
    if (bar_) bar_->update();
}

void TKitFormStyler::SetAlignment(Qt::Alignment value) {
    alignment_ = value;
    if (bar_) bar_->update();
}

QString TKitFormStyler::CaptionText() const {
    // Without fsUseFormCaption the form's own title is blanked while hooked, so the text has to
    // come from the saved copy.
    return (options_ & fsUseFormCaption) ? form_->windowTitle() : savedCaption_;
}

QRect TKitFormStyler::TextRect() const {
    const TKitCaptionMetrics& m = KitCaptionMetrics();
    // With a 16-pixel icon the text starts at 2 + 16 + 4 = 22, without one at 4. The bar is used
    // unchecked below, so this needs a hooked form.
    int left = form_->windowIcon().isNull() ? 4 : 2 + m.SmallIconWidth + 4;
    return QRect(left, 0, std::max(0, bar_->width() - left - bar_->ButtonsWidth() - 2), bar_->height());
}

TKitCaptionLook TKitFormStyler::Look() const {
    TKitCaptionLook look;
    look.active = active_;
    look.options = options_;
    look.colors = colors_;
    look.alignment = alignment_;
    look.text = CaptionText();
    look.font = Font;
    look.fontColor = FromQColor(form_->palette().color(QPalette::WindowText));
    // Points into the styler rather than copying, so the look must not outlive it.
    look.font3D = &Font3D;
    look.textRect = TextRect();
    return look;
}

// The order matters: flags, margins and visibility are read before anything changes them. Changing
// window flags hides a visible window, hence the show at the end.
void TKitFormStyler::Hook() {
    savedFlags_ = form_->windowFlags();
    savedMargins_ = form_->contentsMargins();
    bool visible = form_->isVisible();
    // A form embedded in another widget has no window frame to remove, so its flags are left
    // alone.
    if (form_->isWindow()) form_->setWindowFlags(savedFlags_ | Qt::FramelessWindowHint);
    bar_ = new TKitCaptionBar(this);
    if (!(options_ & fsUseFormCaption)) {
        savedCaption_ = form_->windowTitle();
        settingTitle_ = true;
        form_->setWindowTitle(" ");
        settingTitle_ = false;
    }
    active_ = form_->isActiveWindow();
    form_->installEventFilter(this);
    form_->setMouseTracking(true);
    Relayout();
    bar_->show();
    if (visible) form_->show();
}

// The filter goes first, so that restoring the title and margins does not come back through
// eventFilter. As in Hook, a window that was visible must be shown again after its flags change.
void TKitFormStyler::Unhook() {
    form_->removeEventFilter(this);
    delete bar_;
    bar_ = nullptr;
    if (!(options_ & fsUseFormCaption)) {
        settingTitle_ = true;
        form_->setWindowTitle(savedCaption_);
        settingTitle_ = false;
    }
    form_->setContentsMargins(savedMargins_);
    bool visible = form_->isVisible();
    if (form_->isWindow()) form_->setWindowFlags(savedFlags_);
    if (visible) form_->show();
}

void TKitFormStyler::Relayout() {
    if (!bar_) return;
    const TKitCaptionMetrics& m = KitCaptionMetrics();
    // Equal minimum and maximum sizes mark a form that cannot be resized; it gets the dialog frame
    // width, and BorderPress ignores it.
    bool sizeable = form_->minimumSize() != form_->maximumSize();
    int frame = sizeable ? m.FrameWidth : m.DialogFrameWidth;
    bar_->setGeometry(frame, frame, std::max(0, form_->width() - 2 * frame), m.CaptionHeight);
    // Computed from the saved margins, not the current ones, so that repeated layouts do not add
    // up. With a saved top of 0, a frame of 4 and a caption of 18, the top margin is 22 after
    // every resize.
    form_->setContentsMargins(savedMargins_.left() + frame, savedMargins_.top() + frame + m.CaptionHeight,
                              savedMargins_.right() + frame, savedMargins_.bottom() + frame);
    bar_->raise();
}

bool TKitFormStyler::BorderPress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || form_->minimumSize() == form_->maximumSize()) return false;
    const int grip = KitCaptionMetrics().FrameWidth;
    QPoint p = event->position().toPoint();
    Qt::Edges edges;
    // With a grip of 4 on a form 200 wide, x 0 to 3 is the left edge and 196 to 199 the right.
    // Near a corner two edges are set, and both directions resize.
    if (p.x() < grip) edges |= Qt::LeftEdge;
    if (p.x() >= form_->width() - grip) edges |= Qt::RightEdge;
    if (p.y() < grip) edges |= Qt::TopEdge;
    if (p.y() >= form_->height() - grip) edges |= Qt::BottomEdge;
    if (!edges) return false;
    // When the platform takes over the resize, no state is kept and BorderDrag stays idle.
    // Otherwise the starting geometry and press point are stored for it. Returning true keeps the
    // press from the form.
    if (form_->windowHandle() && form_->windowHandle()->startSystemResize(edges)) return true;
    resizeEdges_ = edges;
    resizeStart_ = form_->geometry();
    resizePress_ = event->globalPosition().toPoint();
    return true;
}

bool TKitFormStyler::BorderDrag(QMouseEvent* event) {
    // With no resize of our own under way, moves and releases go on to the form.
    if (!resizeEdges_) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        resizeEdges_ = {};
        return true;
    }
    // The offset is measured from the press and applied to the starting geometry, so rounding or
    // limits in one move do not carry over to the next.
    QPoint delta = event->globalPosition().toPoint() - resizePress_;
    QRect r = resizeStart_;
    QSize least = form_->minimumSizeHint().expandedTo(form_->minimumSize()).expandedTo(QSize(100, 40));
    // The limit stops the dragged edge while the opposite one stays put. With left 100, right 399
    // and a least width of 100, dragging by 250 gives min(350, 299), so the left edge stops at
    // 299.
    if (resizeEdges_ & Qt::LeftEdge) r.setLeft(std::min(r.left() + delta.x(), r.right() - least.width()));
    if (resizeEdges_ & Qt::RightEdge) r.setRight(std::max(r.right() + delta.x(), r.left() + least.width()));
    if (resizeEdges_ & Qt::TopEdge) r.setTop(std::min(r.top() + delta.y(), r.bottom() - least.height()));
    if (resizeEdges_ & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + delta.y(), r.top() + least.height()));
    form_->setGeometry(r);
    return true;
}

bool TKitFormStyler::eventFilter(QObject* watched, QEvent* event) {
    if (watched != form_) return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        active_ = event->type() == QEvent::WindowActivate;
        if (bar_) bar_->update();
        break;
    case QEvent::Resize:
        Relayout();
        break;
    case QEvent::WindowTitleChange:
        // Setting the blank title below raises this same event again before the call returns; the
        // flag keeps that nested event from saving the blank as the caption.
        if (!settingTitle_ && !(options_ & fsUseFormCaption) && form_->windowTitle() != " ") {
            // A new title set while hooked is the one to show; the form keeps " ".
            savedCaption_ = form_->windowTitle();
            settingTitle_ = true;
            form_->setWindowTitle(" ");
            settingTitle_ = false;
        }
        if (bar_) bar_->update();
        break;
    case QEvent::WindowIconChange:
    case QEvent::WindowStateChange:
        if (bar_) bar_->UpdateButtons();
        break;
    case QEvent::MouseButtonPress:
        return BorderPress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return BorderDrag(static_cast<QMouseEvent*>(event));
    default: break;
    }
    return false;
}

TKitCaptionBar::TKitCaptionBar(TKitFormStyler* styler) : QWidget(styler->Form()), styler_(styler) {
    auto makeButton = [this](QStyle::StandardPixmap icon) {
        auto* button = new QToolButton(this);
        button->setIcon(style()->standardIcon(icon));
        button->setAutoRaise(false);
        // Clicking a caption button must not take the keyboard focus from the control that has it.
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    minimize_ = makeButton(QStyle::SP_TitleBarMinButton);
    maximize_ = makeButton(QStyle::SP_TitleBarMaxButton);
    close_ = makeButton(QStyle::SP_TitleBarCloseButton);
    QWidget* form = styler->Form();
    // The form is the receiver or context of these connections, so they end with it.
    connect(minimize_, &QToolButton::clicked, form, &QWidget::showMinimized);
    connect(maximize_, &QToolButton::clicked, form, [form] { form->isMaximized() ? form->showNormal() : form->showMaximized(); });
    connect(close_, &QToolButton::clicked, form, &QWidget::close);
    UpdateButtons();
}

void TKitCaptionBar::UpdateButtons() {
    Qt::WindowFlags flags = styler_->Form()->windowFlags();
    // Without CustomizeWindowHint all three buttons are wanted; with it, only those whose hint is
    // set. Fixed-size forms then lose maximize, and dialogs lose minimize.
    bool custom = flags & Qt::CustomizeWindowHint;
    minimize_->setVisible(!custom || (flags & Qt::WindowMinimizeButtonHint));
    maximize_->setVisible(!custom || (flags & Qt::WindowMaximizeButtonHint));
    close_->setVisible(!custom || (flags & Qt::WindowCloseButtonHint));
    if (styler_->Form()->minimumSize() == styler_->Form()->maximumSize()) maximize_->setVisible(false);
    if (styler_->Form()->windowType() == Qt::Dialog) minimize_->setVisible(false);
    // Showing or hiding a button does not resize the bar, so the layout is run directly. The
    // handler does not use its event, which is why null will do.
    resizeEvent(nullptr);
    update();
}

int TKitCaptionBar::ButtonsWidth() const {
    int width = 0;
    for (QToolButton* b : {minimize_, maximize_, close_})
        if (!b->isHidden()) width += b->width() + 2;
    return width;
}

void TKitCaptionBar::resizeEvent(QResizeEvent*) {
    const TKitCaptionMetrics& m = KitCaptionMetrics();
    // Places the buttons from the right, skipping hidden ones so that no gap is left. For a bar
    // 300 wide and a caption button width of 18, w is 16: close lands at 282 and the next button
    // at 264.
    int w = m.CaptionButtonWidth - 2, h = height() - 4, x = width() - 2;
    for (QToolButton* b : {close_, maximize_, minimize_}) {
        if (b->isHidden()) continue;
        x -= w;
        b->setGeometry(x, 2, w, h);
        b->setIconSize(QSize(w - 4, h - 4));
        x -= 2;
    }
}

void TKitCaptionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TKitCaptionLook look = styler_->Look();
    // pcNone paints the plain inactive bar even while the form is active.
    if (styler_->PaintMode() == pcNone) {
        look.options &= ~unsigned(fsInactiveGradient);
        look.active = false;
    }
    bool captionEvent = (styler_->Options() & fsDrawCaptionEvent) || styler_->PaintMode() == pcOwnerDraw;
    // The handler is expected to draw the title itself, so the standard text is left out.
    // OnCaptionPaint runs last and draws over both bar and icon.
    if (captionEvent) look.text.clear();
    if (styler_->PaintMode() == pcOwnerDraw) {
        if (styler_->OnPaint) styler_->OnPaint(painter, rect());
    } else {
        PaintCaptionBar(painter, rect(), look);
    }
    QIcon icon = styler_->Form()->windowIcon();
    int iconSize = KitCaptionMetrics().SmallIconWidth;
    if (!icon.isNull()) icon.paint(&painter, QRect(2, (height() - iconSize) / 2, iconSize, iconSize));
    if (captionEvent && styler_->OnCaptionPaint)
        styler_->OnCaptionPaint(painter, styler_->TextRect());
}

void TKitCaptionBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    QWindow* window = styler_->Form()->windowHandle();
    // The platform moves the window where it can; elsewhere we follow the mouse.
    if (window && window->startSystemMove()) return;
    dragging_ = true;
    // Keeps the grabbed point under the cursor: pressing at (510, 310) on a form at (500, 300)
    // stores (10, 10), which each move subtracts.
    dragOffset_ = event->globalPosition().toPoint() - styler_->Form()->pos();
}

void TKitCaptionBar::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) styler_->Form()->move(event->globalPosition().toPoint() - dragOffset_);
}

void TKitCaptionBar::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TKitCaptionBar::mouseDoubleClickEvent(QMouseEvent*) {
    // A hidden maximize button also disables the double click; otherwise it goes through the same
    // toggle as a click.
    if (maximize_->isVisible()) maximize_->click();
}

TKitCustomFormFill::TKitCustomFormFill(QWidget* form) : QObject(form), form_(form) {}

void TKitCustomFormFill::SetEnabled(bool value) {
    if (enabled_ == value || !form_) return;
    enabled_ = value;
    if (value)
        form_->installEventFilter(this);
    else
        form_->removeEventFilter(this);
    form_->update();
}

bool TKitCustomFormFill::PaintBackground(QPainter& painter) {
    if (PaintMode != pcOwnerDraw || !OnPaint) return false;
    if (DefaultFill) painter.fillRect(form_->rect(), form_->palette().color(QPalette::Window));
    OnPaint(painter, form_->rect());
    return true;
}

bool TKitCustomFormFill::eventFilter(QObject* watched, QEvent* event) {
    // Returning false afterwards lets the form paint over the background. The flag stops a paint
    // event raised by the handler from starting a second background paint.
    if (watched == form_ && event->type() == QEvent::Paint && !painting_) {
        painting_ = true;
        {
            // The inner scope ends this painter before the form opens its own, as a widget accepts
            // only one active painter at a time.
            QPainter painter(form_);
            PaintBackground(painter);
        }
        painting_ = false;
    }
    return false;
}

TKitBack::TKitBack(QWidget* form) : TKitCustomFormFill(form) {
    imageLink_.OnChange = [this] {
        // The image list can change after the form has gone, so the tracked pointer is checked
        // first.
        if (form_) form_->update();
    };
}

// The image alone (its mask is not applied), with its own alpha, stretched
// over the client area.
bool TKitBack::PaintBackground(QPainter& painter) {
    if (PaintMode == pcControl) {
        QImage image = imageLink_.SelectedImage();
        if (!image.isNull()) {
            painter.drawImage(form_->rect(), image);
            return true;
        }
    }
    // Reached in pcControl mode without an image as well; the base then paints nothing and returns
    // false, because it acts only in pcOwnerDraw mode.
    return TKitCustomFormFill::PaintBackground(painter);
}
