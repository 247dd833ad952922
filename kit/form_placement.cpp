/*
 * Positions forms and plays the explode effect. Placement is worked out relative to the screen's
 * available area, and that area's origin is added back when the form moves. The explode functions
 * turn the form's frame and a start point into a list of rectangles, which RunOn plays on an
 * overlay window. Playing is synchronous: the call returns after the last step, with the overlay
 * hidden.
 */
#include "kit/form_placement.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "kit/kit_application.h"

namespace {

// Falls back from the widget's screen to the primary one, then to a fixed 1024 x 768 area, so
// callers get a usable size even without a screen.
QRect ScreenOf(QWidget* widget) {
    QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

TKitRect FrameRect(QWidget* form) {
    QRect frame = form->frameGeometry();
    return KitBounds(frame.x(), frame.y(), frame.width(), frame.height());
}

int EffectDelay() { return TKitApplication::Instance() ? TKitApplication::Instance()->EffectDelay : 3; }

} // namespace

int ShowFormCentered(QWidget* control, QWidget* form, bool modal) {
    if (!control || !form) return 0;
    QPoint origin = control->mapToGlobal(QPoint(0, 0));
    QRect screen = ScreenOf(control);
    // CenteredFormPosition is given only the screen's size, so the control must be relative to its
    // origin. On a screen starting at x 1920, a control at 2000 is passed as 80, and a result of
    // 50 moves the form to 1970.
    TKitRect over = KitBounds(origin.x() - screen.x(), origin.y() - screen.y(), control->width(), control->height());
    TKitPoint at = CenteredFormPosition(over, form->width(), form->height(), screen.width(), screen.height());
    form->move(screen.x() + at.X, screen.y() + at.Y);
    if (modal) {
        // Only a QDialog can run modally; exec blocks until it closes. Any other widget is simply
        // shown and yields 0.
        if (auto* dialog = qobject_cast<QDialog*>(form)) return dialog->exec();
    }
    form->show();
    return 0;
}

void CenterFormOnScreen(QWidget* form) {
    if (!form) return;
    QRect screen = ScreenOf(form);
    TKitPoint at = ScreenCenteredPosition(form->width(), form->height(), screen.width(), screen.height());
    form->move(screen.x() + at.X, screen.y() + at.Y);
}

int GetDisplayBits() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 0;
}

TKitExplodeOverlay::TKitExplodeOverlay(Pause pause)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      pause_(std::move(pause)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (!pause_) pause_ = [](int milliseconds) { QThread::msleep(milliseconds); };
}

void TKitExplodeOverlay::Run(const std::vector<TKitRect>& steps, int delay) {
    for (const TKitRect& step : steps) {
        // The list is not cleared between runs, so an overlay used twice holds the steps of both.
        shown_.push_back(step);
        setGeometry(step.Left, step.Top, std::max(1, step.Width()), std::max(1, step.Height()));
        if (!isVisible()) show();
        repaint();
        // Lets the window system show the step, while clicks and keys stay queued until the effect
        // is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        pause_(delay);
    }
    hide();
}

void TKitExplodeOverlay::paintEvent(QPaintEvent*) {
    // A focus-rectangle look: a dotted outline on the overlay's edge.
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height; without the
    // adjustment the right and bottom lines would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {

// Only x is tested: with a negative x the given y is ignored too.
QPoint StartPoint(int x, int y) { return x < 0 ? QCursor::pos() : QPoint(x, y); }

void RunOn(TKitExplodeOverlay* overlay, const std::vector<TKitRect>& steps, int delay) {
    TKitExplodeOverlay temporary;
    (overlay ? overlay : &temporary)->Run(steps, std::max(1, delay));
}

} // namespace

void ExplodeFrom(QWidget* form, int x, int y, int delay, int steps, TKitExplodeOverlay* overlay) {
    if (!form) return;
    QPoint start = StartPoint(x, y);
    RunOn(overlay, ExplodeSteps(FrameRect(form), start.x(), start.y(), steps), delay);
}

void ExplodeFromExt(QWidget* form, int x, int y, bool twoStages, int delay, int startHeight, int startWidth,
                    int steps, TKitExplodeOverlay* overlay) {
    if (!form) return;
    QPoint start = StartPoint(x, y);
    RunOn(overlay, ExplodeExtSteps(FrameRect(form), start.x(), start.y(), twoStages, startHeight, startWidth, steps),
          delay);
}

void ExplodeForm(QWidget* form) { ExplodeFrom(form, -1, -1, EffectDelay(), 40); }

void ExplodeFormExt(QWidget* form) { ExplodeFromExt(form, -1, -1, true, EffectDelay(), 10, 20, 40); }
