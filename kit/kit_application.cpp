/*
 * Sets up the process-wide object: the first one constructed becomes the instance, tries for a
 * lock file that shows whether the program already runs, and derives the log file name from the
 * program's file name. Afterwards it serves a cached dither image and cursors. IsSecondInstance
 * stands apart from this state and counts objects of a class under an owner.
 */
#include "kit/kit_application.h"

#include "platform/qt/ui_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

TKitApplication* instance = nullptr;

QString LockDirectory(const std::string& given) {
    if (!given.empty()) return FileNameText(given);
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
}

QString ProgramFileName() {
    QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return path.isEmpty() ? QStringLiteral("vexa") : QFileInfo(path).fileName();
}

} // namespace

TKitApplication::TKitApplication(const std::string& lockDirectory) : timerPool_(50) {
    if (!instance) instance = this;
    instanceLock_ = std::make_unique<QLockFile>(LockDirectory(lockDirectory) + "/" + ProgramFileName() + ".lock");
    // Zero turns off ageing, so the lock of a long-running holder is not taken for abandoned.
    instanceLock_->setStaleLockTime(0);
    // No waiting, so start-up does not stall. Only LockFailedError counts as another instance; a
    // directory that cannot be written gives a different error and leaves the flag false.
    anotherInstance_ = !instanceLock_->tryLock(0) && instanceLock_->error() == QLockFile::LockFailedError;
    SetLogFile("");
}

TKitApplication::~TKitApplication() {
    if (instance == this) instance = nullptr;
}

TKitApplication* TKitApplication::Instance() { return instance; }

void TKitApplication::SetLogFile(const std::string& name) {
    logFile_ = KitLogFileName(name, FileNameBytes(ProgramFileName()), PathPrefix);
}

const QImage& TKitApplication::GetDitherBitmap(TColor color) {
    if (color == ditherColor_ && !dither_.isNull()) return dither_;
    if (dither_.isNull()) {
        dither_ = QImage(8, 8, QImage::Format_RGB32);
        dither_.fill(Qt::white);
    }
    // Only the odd-parity pixels are rewritten; the others keep the white fill from when the image
    // was created.
    QRgb rgb = ToQColor(color).rgb();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x ^ y) & 1) dither_.setPixel(x, y, rgb);
    ditherColor_ = color;
    return dither_;
}

QCursor TKitApplication::Cursor(int id) {
    return id == crKitHand ? QCursor(Qt::PointingHandCursor) : QCursor(Qt::ArrowCursor);
}

bool IsSecondInstance(QObject* owner, const QMetaObject* cls, bool includeDataModules) {
    auto* form = qobject_cast<QWidget*>(owner);
    bool isForm = form && form->isWindow();
    // A plain object that holds components stands for a data module.
    bool isDataModule = owner && !qobject_cast<QWidget*>(owner);
    if (!owner || !(isForm || (includeDataModules && isDataModule))) return true;
    if (!cls) return false;
    int count = 0;
    // The search is recursive, so nested objects count too, and it stops at the second match.
    for (QObject* child : owner->findChildren<QObject*>())
        if (child->metaObject()->inherits(cls) && ++count > 1) return true;
    return false;
}
