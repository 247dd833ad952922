/*
 * Shows Qt tool tips as shaped windows and, separately, wraps queries about the system. An enabled
 * TKitShapeHint filters the application's events and passes a tip to its TKitShapeHintWindow. That
 * window measures the text, derives its own size, picks one of four places around the pointer and
 * sets the mask. Painting builds the same path again from the stored text size and position, so
 * sizing, placing and path code must agree on shadow depth and nose band.
 */
#include "kit/shape_hint.h"

#include <QApplication>
#include <QBitmap>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QPainter>
#include <QPrinterInfo>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "kit/core/sys_info.h"
#include "kit/drawing.h"
#include "kit/kit_application.h"

namespace {

// Strip kept free for the nose on the two sides facing the anchor. HintWindowSize() has the same
// 15 inside its literals (23 = 15 + 8, 18 = 15 + 3), so both must change together.
constexpr int kNoseBand = 15;
TKitShapeHint* gCurrentShapeHint = nullptr;

// A hint right of the anchor has its nose at the left, and one below the anchor has it at the top.
bool AnchorLeft(TKitHintPosition p) { return p == hpAboveRight || p == hpBelowRight; }
bool AnchorTop(TKitHintPosition p) { return p == hpBelowLeft || p == hpBelowRight; }

}  // namespace

int HintWidthLimit(int maxWidth, int screenWidth) {
    int limit = maxWidth < 0 ? screenWidth / -maxWidth : maxWidth;
    return std::max(limit, 1);
}

// The depth d is added to width and height because the shadow is the body moved right and down by
// d; HintBodyPath() takes it off again.
QSize HintWindowSize(TKitHintStyle style, QSize text, int d) {
    int w = text.width(), h = text.height();
    switch (style) {
    case hsRect: return {w + d, h + d};
    case hsRoundRect: return {w + d + 8, h + d + 4};
    case hsEllipse: return {w + w / 3 + d, h + h / 3 + d};
    case hsNoseEllipse: return {w + w / 2 + d + 15, h + h / 2 + d + 15};
    // A text width of at least 46 gives a body of at least 54, so the nose base, which runs from
    // 10 to 40 along it, fits.
    case hsNoseRect:
    case hsNoseRoundRect: return {std::max(w, 46) + d + 23, h + d + 18};
    }
    return {w, h};
}

// QRect counts its right and bottom edges as inside, hence the + 1: for hpAboveLeft with x = 500
// and w = 100 the left is 400 and the right 499.
QRect HintPlace(TKitHintPosition position, QSize size, QPoint a) {
    int w = size.width(), h = size.height();
    switch (position) {
    case hpAboveLeft: return {a.x() - 1 - w + 1, a.y() - 1 - h + 1, w, h};   // bottom-right at (x-1, y-1)
    case hpAboveRight: return {a.x() + 1, a.y() - 1 - h + 1, w, h};          // bottom-left at (x+1, y-1)
    case hpBelowLeft: return {a.x() - 3 - w + 1, a.y() + 1, w, h};           // top-right at (x-3, y+1)
    case hpBelowRight: return {a.x() + 6, a.y() + 1, w, h};                  // top-left at (x+6, y+1)
    }
    return {};
}

TKitHintPlacement PlaceHint(TKitHintPosition working, QSize size, QPoint anchor, const QRect& screen) {
    TKitHintPosition position = working;
    QRect place;
    for (int attempt = 0; attempt < 4; ++attempt) {
        place = HintPlace(position, size, anchor);
        if (screen.contains(place.topLeft()) && screen.contains(place.bottomRight())) return {place, position, true};
        // The step wraps round the enum, so from hpAboveRight the tries are 1, 2, 3, 0. It is left
        // out after the fourth, to keep position matched to place.
        if (attempt < 3) position = TKitHintPosition((int(position) + 1) % 4);
    }
    // Nothing fits: keep the fourth try's shape and pull the window onto the
    // screen, so that the nose still points the way it is drawn.
    place.moveLeft(std::max(screen.left(), std::min(place.left(), screen.right() + 1 - place.width())));
    // The outer max wins, so a window larger than the screen starts at the top edge, and at the
    // left edge above.
    place.moveTop(std::max(screen.top(), std::min(place.top(), screen.bottom() + 1 - place.height())));
    return {place, position, false};
}

// Example for hsNoseRect at hpAboveRight, text 100 x 20 and d = 4: the window is 127 x 42, the
// body 108 x 23 at (15, 0), the tip (0, 38), and the nose base runs from x = 25 to 55 at y = 22.
// textOrigin must not be null.
QPainterPath HintBodyPath(TKitHintStyle style, TKitHintPosition position, QSize window, int d, QSize text,
                          QPoint* textOrigin) {
    int W = window.width(), H = window.height();
    QPainterPath path;
    switch (style) {
    case hsRect:
        path.addRect(0, 0, W - d, H - d);
        *textOrigin = {3, 3};
        break;
    case hsRoundRect:
        path.addRoundedRect(0, 0, W - d, H - d, 8, 8);
        *textOrigin = {5, 5};
        break;
    case hsEllipse:
        path.addEllipse(0, 0, W - d, H - d);
        *textOrigin = {(text.width() - d) / 5 + 3, (text.height() - d) / 5 + 3};
        break;
    case hsNoseRect:
    case hsNoseRoundRect:
    case hsNoseEllipse: {
        bool left = AnchorLeft(position), top = AnchorTop(position);
        QRectF body(left ? kNoseBand : 0, top ? kNoseBand : 0, W - d - kNoseBand, H - d - kNoseBand);
        QPointF tip(left ? 0 : W - d, top ? 0 : H - d);
        QPolygonF nose;
        if (style == hsNoseEllipse) {
            path.addEllipse(body);
            // Start angles in the order of TKitHintPosition: 125 lies at the lower right, where
            // the anchor of hpAboveLeft is. The nose base ends 25 degrees further on.
            static const int angles[] = {125, 205, 25, 295};
            // Angles run clockwise from the top, so the nose faces the anchor corner.
            auto at = [&](double degrees) {
                double a = degrees * M_PI / 180;
                return QPointF(body.center().x() + body.width() / 2 * std::sin(a),
                               body.center().y() - body.height() / 2 * std::cos(a));
            };
            int start = angles[position];
            nose << at(start) << tip << at(start + 25);
            *textOrigin = {int(body.left() + (body.width() - text.width()) / 2),
                           int(body.top() + (body.height() - text.height()) / 2)};
        } else {
            if (style == hsNoseRoundRect)
                path.addRoundedRect(body, 8, 8);
            else
                path.addRect(body);
            // The base lies one unit inside the body, so that nose and body overlap and join into
            // one outline in united().
            double baseY = top ? body.top() + 1 : body.bottom() - 1;
            double from = left ? body.left() + 10 : body.right() - 10;
            double to = left ? from + 30 : from - 30;
            nose << QPointF(from, baseY) << tip << QPointF(to, baseY);
            static const QPoint offsets[] = {{4, 4}, {19, 4}, {4, 19}, {19, 19}};
            *textOrigin = offsets[position];
        }
        QPainterPath nosePath;
        nosePath.addPolygon(nose);
        nosePath.closeSubpath();
        path = path.united(nosePath);
        break;
    }
    }
    return path;
}

TKitShapeHintWindow::TKitShapeHintWindow(TKitShapeHint* hint)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), hint_(hint) {
    // The hint must not take focus or mouse input from the widget it describes, since a Leave
    // event there would hide it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setEnabled(false);
}

void TKitShapeHintWindow::ActivateHint(QPoint anchor, const QString& text) {
    text_ = text;
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    int limit = HintWidthLimit(hint_->MaxWidth, area.width());
    TKitRect r{0, 0, limit, 0};
    CalcText3DRect(hint_->Font, text, &hint_->Font3D, 0, false, true, r);
    textSize_ = QSize(r.Right - r.Left, r.Bottom - r.Top);
    int depth = hint_->Shadow.Style() == TKitShadowStyle::hssNone ? 0 : hint_->Shadow.Depth();
    QSize size = HintWindowSize(hint_->Style, textSize_, depth);
    TKitHintPlacement placement = PlaceHint(hint_->Position, size, anchor, area);
    shape_ = placement.shape;
    setGeometry(placement.window);
    // The mask is the shape and its shadow: nothing of the screen is copied.
    QPoint origin;
    QPainterPath body = HintBodyPath(hint_->Style, shape_, size, depth, textSize_, &origin);
    QPainterPath whole = body;
    if (depth) whole = whole.united(body.translated(depth, depth));
    setMask(QRegion(whole.toFillPolygon().toPolygon()));
    show();
    raise();
    // For a window that is already visible show() does nothing, so the new text needs its own
    // repaint.
    update();
}

// Shared by paintEvent() and Render(). The shadow goes first because the body is painted over it,
// and the text comes last.
void TKitShapeHintWindow::Draw(QPainter& painter) const {
    int depth = hint_->Shadow.Style() == TKitShadowStyle::hssNone ? 0 : hint_->Shadow.Depth();
    QPoint origin;
    QPainterPath body = HintBodyPath(hint_->Style, shape_, size(), depth, textSize_, &origin);
    if (depth) {
        QBrush shadow(ToQColor(hint_->Shadow.Color()));
        if (hint_->Shadow.Style() == TKitShadowStyle::hssTracing) shadow.setStyle(Qt::Dense4Pattern);
        painter.fillPath(body.translated(depth, depth), shadow);
    }
    painter.setPen(QPen(ToQColor(hint_->BorderColor), 1));
    painter.setBrush(ToQColor(hint_->Color));
    painter.drawPath(body);
    painter.setFont(hint_->Font);
    painter.setPen(ToQColor(hint_->FontColor));
    TKitRect textRect{origin.x(), origin.y(), origin.x() + textSize_.width(), origin.y() + textSize_.height()};
    DrawText3D(painter, text_, &hint_->Font3D, nullptr, kText3DEnabled, DT_WORDBREAK | DT_NOPREFIX, textRect);
}

QImage TKitShapeHintWindow::Render() const {
    QImage image(size(), QImage::Format_RGB32);
    image.fill(0xFFFF00FF);
    QPainter painter(&image);
    // Outside the mask the fill colour stays, as RGB32 holds no transparency. An empty mask stands
    // for the whole window.
    painter.setClipRegion(mask().isEmpty() ? QRegion(rect()) : mask());
    Draw(painter);
    return image;
}

void TKitShapeHintWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter);
}

TKitShapeHint::TKitShapeHint(QObject* parent) : QObject(parent) {
    Font = QFont("MS Sans Serif");
    Font.setPointSize(8);
}

// The filter must be off and the current pointer cleared before the object goes. The window has no
// parent, so it is deleted here.
TKitShapeHint::~TKitShapeHint() {
    SetEnabled(false);
    delete window_;
}

TKitShapeHint* TKitShapeHint::Current() { return gCurrentShapeHint; }

void TKitShapeHint::SetEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    if (value) {
        // The nested call clears gCurrentShapeHint and hides the other hint's window, so it has to
        // come before the assignment.
        if (gCurrentShapeHint && gCurrentShapeHint != this) gCurrentShapeHint->SetEnabled(false);
        gCurrentShapeHint = this;
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        if (gCurrentShapeHint == this) gCurrentShapeHint = nullptr;
        HideHint();
    }
}

TKitShapeHintWindow* TKitShapeHint::Window() {
    if (!window_) window_ = new TKitShapeHintWindow(this);
    return window_;
}

void TKitShapeHint::HideHint() {
    if (window_) window_->hide();
}

// Returning true for a tool tip stops Qt from showing its own. Input and leave events hide the
// hint but are still passed on to their receivers.
bool TKitShapeHint::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->toolTip().isEmpty()) return false;  // the parent's tip, if any, comes next
        auto* help = static_cast<QHelpEvent*>(event);
        Window()->ActivateHint(help->globalPos(), widget->toolTip());
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::Leave:
    case QEvent::WindowDeactivate:
        if (window_ && window_->isVisible() && watched != window_) HideHint();
        break;
    default: break;
    }
    return false;
}

// The environment is read once, here; the other methods ask again at each call.
TKitSysInfo::TKitSysInfo() : environment_(GetEnvironment()) {}
std::string TKitSysInfo::VersionWIN() const { return GetWindowsVersion(); }
int TKitSysInfo::BuildNumber() const { return GetBuildNumber() & 0xFFFF; }
std::string TKitSysInfo::Platform() const { return GetPlatformName(); }
std::string TKitSysInfo::WinPath() const { return GetWindowsDir(); }
std::string TKitSysInfo::WinSysPath() const { return GetSystemDir(); }
std::string TKitSysInfo::TempPath() const { return GetTempDir(); }
std::string TKitSysInfo::CurrentUser() const { return ReadUserName(); }
std::string TKitSysInfo::Computername() const { return ReadComputerName(); }
std::string TKitSysInfo::RegisteredOwner() const { return GetRegisteredOwner(); }
std::string TKitSysInfo::RegisteredCompany() const { return GetRegisteredCompany(); }
std::string TKitSysInfo::ProcessorType() const { return GetProcessorName(); }
uint8_t TKitSysInfo::ProcessorNumber() const { return GetProcessorCount(); }
int TKitSysInfo::ScreenSaverDelay() const {
    int minutes = 0, seconds = 0;
    // Both start at zero; 2 minutes 30 seconds give 150.
    GetScreenSaverDelay(minutes, seconds);
    return minutes * 60 + seconds;
}
std::string TKitSysInfo::MemoryLoaded() const { return std::to_string(int(GetMemoryLoad())) + " %"; }
// Whole division, so a rest below 1024 is dropped: 2047 gives 1.
uint64_t TKitSysInfo::MemPhysTotal() const { return GetPhysTotal() / 1024; }
uint64_t TKitSysInfo::MemPhysFree() const { return GetPhysFree() / 1024; }
uint64_t TKitSysInfo::MemVirtTotal() const { return GetVirtTotal() / 1024; }
uint64_t TKitSysInfo::MemVirtFree() const { return GetVirtFree() / 1024; }
uint64_t TKitSysInfo::MemPageTotal() const { return GetPageTotal() / 1024; }
uint64_t TKitSysInfo::MemPageFree() const { return GetPageFree() / 1024; }
// The argument picks the resource, and the mask keeps the low seven bits, so 228 would give "100
// %".
std::string TKitSysInfo::FreeSysRes() const { return std::to_string(GetFreeResources(0) & 127) + " %"; }
std::string TKitSysInfo::FreeGdiRes() const { return std::to_string(GetFreeResources(1) & 127) + " %"; }
std::string TKitSysInfo::FreeUsrRes() const { return std::to_string(GetFreeResources(2) & 127) + " %"; }
QStringList TKitSysInfo::AllFonts() const {
    QStringList fonts = QFontDatabase::families();
    fonts.sort();
    return fonts;
}
QStringList TKitSysInfo::AllPrinters() const {
    QStringList printers = QPrinterInfo::availablePrinterNames();
    printers.sort();
    return printers;
}
