#pragma once
// TKitApplication: the kit's one process-wide object, made before any form.
// It holds the kit's options (explode delay, log file, path prefix), the
// timer pool, the settings holder, the dither-bitmap cache, and knows whether
// another instance of the program runs (a lock file in $XDG_RUNTIME_DIR, else
// the temporary directory).

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "kit/core/ini_ctrl.h"
#include "kit/kit_color.h"
#include "kit/timer_pool.h"

class QLockFile;

// The kit's hand cursor.
inline constexpr int crKitHand = -255;

class TKitApplication : public QObject {
    Q_OBJECT
public:
    // `lockDirectory` empty: $XDG_RUNTIME_DIR, else the temporary directory.
    explicit TKitApplication(const std::string& lockDirectory = "");
    ~TKitApplication() override;
    // The one made at start, or null.
    static TKitApplication* Instance();

    uint8_t Options = 0x36;  // bit 0: no palette realisation at 8 bits or fewer
    int EffectDelay = 3;
    TKitPathPrefix PathPrefix = TKitPathPrefix::ppProgram;

    TKitIniCtrl& IniCtrl() { return iniCtrl_; }
    TKitTimerPool& TimerPool() { return timerPool_; }
    bool AnotherInstance() const { return anotherInstance_; }

    const std::string& LogFile() const { return logFile_; }
    void SetLogFile(const std::string& name);

    // An 8 x 8 checkerboard: the pixels whose x and y differ in parity in `color`,
    // the rest white; cached for the last colour asked for.
    const QImage& GetDitherBitmap(TColor color);

    // The form the main-window hooks of the kit attach to.
    QWidget* MainForm() const { return mainForm_; }
    void SetMainForm(QWidget* form) { mainForm_ = form; }

    // A screen cursor by number: crKitHand is the pointing hand.
    static QCursor Cursor(int id);

private:
    TKitIniCtrl iniCtrl_;
    TKitTimerPool timerPool_;
    std::unique_ptr<QLockFile> instanceLock_;
    bool anotherInstance_ = false;
    std::string logFile_;
    QImage dither_;
    TColor ditherColor_ = TColor(-1);
    QPointer<QWidget> mainForm_;
};

// True when the owner is null or not a form; false when the class is null;
// otherwise whether the owner holds more than one object of the class.
bool IsSecondInstance(QObject* owner, const QMetaObject* cls, bool includeDataModules);
