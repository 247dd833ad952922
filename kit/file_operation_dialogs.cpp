/*
 * Puts the questions of a file operation to the user and shows how far it has got. The Confirm
 * methods build one sentence and hand it to Ask, where only the Yes button counts as consent.
 * Progress is meant to be called repeatedly: it keeps one window between calls, and its result
 * tells the caller whether to go on.
 */
#include "kit/file_operation_dialogs.h"
#include "platform/qt/message_box.h"
#include "platform/qt/ui_text.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>

TFileOperationDialogs::TFileOperationDialogs(QWidget* parent) : parent_(parent) {}

TFileOperationDialogs::~TFileOperationDialogs() = default;

bool TFileOperationDialogs::Ask(const QString& question) {
    return ShowMessageBox(parent_, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No,
                          QStringLiteral("Confirm")) == QMessageBox::Yes;
}

bool TFileOperationDialogs::ConfirmReplace(const std::string& target) {
    return Ask(QStringLiteral("The file \"%1\" already exists.\nReplace it?").arg(FileNameText(target)));
}

bool TFileOperationDialogs::ConfirmMakeDirectory(const std::string& directory) {
    return Ask(QStringLiteral("The folder \"%1\" does not exist.\nCreate it?").arg(FileNameText(directory)));
}

bool TFileOperationDialogs::ConfirmDelete(const std::vector<std::string>& paths, bool toTrash) {
    // The name is read only when there is exactly one path, so an empty list is not dereferenced
    // and reads "these 0 items".
    QString what = paths.size() == 1 ? QStringLiteral("\"%1\"").arg(FileNameText(paths.front()))
                                     : QStringLiteral("these %1 items").arg(paths.size());
    return Ask(toTrash ? QStringLiteral("Move %1 to the trash?").arg(what)
                       : QStringLiteral("Delete %1 for good?").arg(what));
}

bool TFileOperationDialogs::Progress(const std::string& title, const std::string& current, size_t done,
                                     size_t total) {
    // Title and total are taken from the first call only; later calls change just the label and
    // the value.
    if (!progress_) {
        progress_ = std::make_unique<QProgressDialog>(parent_);
        progress_->setWindowTitle(UiText(title));
        progress_->setRange(0, int(total));
        progress_->setMinimumDuration(500);
    }
    progress_->setLabelText(FileNameText(current));
    progress_->setValue(int(done));
    // Lets a click on Cancel arrive before the flag is read.
    QCoreApplication::processEvents();
    bool goOn = !progress_->wasCanceled();
    // Dropping the window makes the next operation start with a new title and range.
    if (done >= total || !goOn) progress_.reset();
    return goOn;
}
