#pragma once
// Shaped hints: while enabled, every tool tip of the application is shown as
// a shape (rectangle, rounded rectangle or ellipse, optionally with a nose
// pointing at the mouse) with a shadow, placed beside the pointer on the
// screen. And the system information component.

#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "kit/kit_color.h"
#include "kit/style_objects.h"

enum TKitHintStyle { hsRect, hsRoundRect, hsEllipse, hsNoseRect, hsNoseRoundRect, hsNoseEllipse };
enum TKitHintPosition { hpAboveLeft, hpAboveRight, hpBelowLeft, hpBelowRight };

// The width limit: MaxWidth, or for -n the screen width / n; at least 1.
int HintWidthLimit(int maxWidth, int screenWidth);
// The window size for a text rectangle of `text` by the style.
QSize HintWindowSize(TKitHintStyle style, QSize text, int depth);
// The window's place at `anchor` for one position.
QRect HintPlace(TKitHintPosition position, QSize size, QPoint anchor);
struct TKitHintPlacement {
    QRect window;
    TKitHintPosition shape;  // the position the shape is drawn for
    bool fits;
};
// Tries the four positions from `working` on; the first wholly on the screen
// wins. When none fits, the shape is drawn for the fourth try and the window
// is pulled onto the screen.
TKitHintPlacement PlaceHint(TKitHintPosition working, QSize size, QPoint anchor, const QRect& screen);
// The body (with its nose) in window coordinates, and where the text goes.
QPainterPath HintBodyPath(TKitHintStyle style, TKitHintPosition position, QSize window, int depth, QSize text,
                          QPoint* textOrigin);

class TKitShapeHint;

// The hint window: frameless, never activated, its mask the shape and shadow.
class TKitShapeHintWindow : public QWidget {
public:
    explicit TKitShapeHintWindow(TKitShapeHint* hint);
    // Shows `text` at `anchor` (global); the screen is the anchor's.
    void ActivateHint(QPoint anchor, const QString& text);
    // Renders the current hint into an image of the window's size.
    QImage Render() const;
    TKitHintPosition ShapePosition() const { return shape_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Draw(QPainter& painter) const;
    TKitShapeHint* hint_;
    QString text_;
    QSize textSize_;
    TKitHintPosition shape_ = hpAboveRight;
};

class TKitShapeHint : public QObject {
public:
    explicit TKitShapeHint(QObject* parent = nullptr);
    ~TKitShapeHint() override;

    bool Enabled() const { return enabled_; }
    // Enabled: this hint takes every tool tip over and becomes the current one.
    void SetEnabled(bool value);
    static TKitShapeHint* Current();

    QFont Font;
    TKit3DCaption Font3D;
    TColor FontColor = clInfoText;
    TColor Color = clInfoBk;
    int MaxWidth = -4;
    TKitHintStyle Style = hsNoseRoundRect;
    TKitHintPosition Position = hpAboveRight;
    TColor BorderColor = clBlack;
    TKitShadow Shadow;

    TKitShapeHintWindow* Window();
    void HideHint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool enabled_ = false;
    QPointer<TKitShapeHintWindow> window_;
};

// Facts about the system, read live on each access.
class TKitSysInfo {
public:
    TKitSysInfo();
    std::string VersionWIN() const;
    int BuildNumber() const;
    std::string Platform() const;
    std::string WinPath() const;
    std::string WinSysPath() const;
    std::string TempPath() const;
    std::string CurrentUser() const;
    std::string Computername() const;
    std::string RegisteredOwner() const;
    std::string RegisteredCompany() const;
    std::string ProcessorType() const;
    uint8_t ProcessorNumber() const;
    int ScreenSaverDelay() const;
    std::string MemoryLoaded() const;
    // Kilobytes, in 64 bits.
    uint64_t MemPhysTotal() const;
    uint64_t MemPhysFree() const;
    uint64_t MemVirtTotal() const;
    uint64_t MemVirtFree() const;
    uint64_t MemPageTotal() const;
    uint64_t MemPageFree() const;
    std::string FreeSysRes() const;
    std::string FreeGdiRes() const;
    std::string FreeUsrRes() const;
    QStringList AllFonts() const;
    QStringList AllPrinters() const;
    const std::vector<std::string>& Environment() const { return environment_; }

private:
    std::vector<std::string> environment_;
};
