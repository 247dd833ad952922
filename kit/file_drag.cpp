/*
 * Lets a widget take dropped files by filtering its events. A drag is accepted while it carries at
 * least one local file; on the drop the paths are split into parallel name lists, then OnDrop runs
 * and can read them from this object. The widget's own accept-drops setting is saved first and put
 * back on destruction.
 */
#include "kit/file_drag.h"

#include "kit/core/dropped_file.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "platform/qt/ui_text.h"

namespace {

// Local files of a drag, in the order given; empty when it carries none.
std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(FileNameBytes(url.toLocalFile()));
    return paths;
}

}  // namespace

TFileDrag::TFileDrag(QWidget* owner, bool enableDrop) : QObject(owner), owner_(owner) {
    if (owner_) {
        ownerAcceptedDrops_ = owner_->acceptDrops();
        owner_->installEventFilter(this);
    }
    SetEnableDrop(enableDrop);
}

TFileDrag::~TFileDrag() {
    if (!owner_) return;
    owner_->removeEventFilter(this);
    owner_->setAcceptDrops(ownerAcceptedDrops_);
}

void TFileDrag::SetEnableDrop(bool enable) {
    enableDrop_ = enable && owner_;
    // Switching off falls back to the saved setting, so a widget that took drops before still
    // does.
    if (owner_) owner_->setAcceptDrops(enableDrop_ || ownerAcceptedDrops_);
}

void TFileDrag::Dropped(const std::vector<std::string>& paths) {
    // A new drop replaces the last one; index i in the three lists belongs to the same path.
    nameWithPath_.clear();
    nameOnly_.clear();
    extension_.clear();
    fileCount_ = int(paths.size());
    for (const std::string& path : paths) {
        DroppedFileName parts = SplitDroppedFileName(path);
        nameWithPath_.push_back(parts.NameWithPath);
        nameOnly_.push_back(parts.NameOnly);
        extension_.push_back(parts.Extension);
    }
    if (OnDrop) OnDrop(*this);
}

bool TFileDrag::eventFilter(QObject* watched, QEvent* event) {
    if (watched != owner_ || !enableDrop_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // False passes the event on to the widget, which may handle other data itself.
        if (LocalFiles(drag->mimeData()).empty()) return false;
        drag->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        std::vector<std::string> paths = LocalFiles(drop->mimeData());
        if (paths.empty()) return false;
        drop->acceptProposedAction();
        Dropped(paths);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
