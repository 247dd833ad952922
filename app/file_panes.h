#pragma once
// The drive box, folder list and file list the file dialogs share, bound
// together: the drive box lists the mounted volumes, choosing one points the
// folder list at it, choosing a folder refreshes the file list (filtered by a
// mask such as "*.scr"; "*.*" is every file).

#include <QStringList>
#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QListView;
class QTreeView;

class TFilePanes : public QWidget {
    Q_OBJECT
public:
    explicit TFilePanes(QWidget* parent, bool multiSelect = false);
    QComboBox* Drive = nullptr;
    QTreeView* Dirs = nullptr;
    QListView* Files = nullptr;

    // Shows `dir` (a missing one is ignored, leaving the view as it was).
    void SetDirectory(const QString& dir);
    QString Directory() const { return directory_; }
    // "*.*" or empty shows every file; several masks are separated by ";".
    void SetMask(const QString& mask);
    // The selected files' full paths, in list order.
    QStringList SelectedFiles() const;
    // The full path of the file list's row `row` (for tests and drags).
    QString FileAt(int row) const;
    int FileCount() const;

signals:
    void DirectoryChanged(const QString& dir);
    // A file was double-clicked (its full path).
    void FileActivated(const QString& path);

private:
    void FillDrives();
    QFileSystemModel* dirModel_;
    QFileSystemModel* fileModel_;
    QString directory_;
};
