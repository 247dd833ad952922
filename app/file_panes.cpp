/*
 * Ties a drive box, a folder tree and a file list to one current directory. A pick in the drive
 * box or the tree goes through SetDirectory, which moves all three views and then emits
 * DirectoryChanged. The tree and the list have separate file system models, because one shows only
 * folders and the other only files that pass the mask. The models read directories in the
 * background, so rows may appear after SetDirectory has returned.
 */
#include "app/file_panes.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListView>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

TFilePanes::TFilePanes(QWidget* parent, bool multiSelect) : QWidget(parent) {
    Drive = new QComboBox(this);
    Drive->setObjectName("Drive1");
    Dirs = new QTreeView(this);
    Dirs->setObjectName("Dir1");
    Files = new QListView(this);
    Files->setObjectName("File1");
    dirModel_ = new QFileSystemModel(this);
    dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    dirModel_->setRootPath("/");
    Dirs->setModel(dirModel_);
    // Column 0 holds the name; size, type and date are hidden to leave a plain folder tree.
    for (int column = 1; column < dirModel_->columnCount(); ++column) Dirs->hideColumn(column);
    Dirs->header()->hide();
    fileModel_ = new QFileSystemModel(this);
    fileModel_->setFilter(QDir::Files);
    // Without this, files that fail the mask would stay in the list greyed out instead of being
    // hidden.
    fileModel_->setNameFilterDisables(false);
    Files->setModel(fileModel_);
    if (multiSelect) Files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Dirs->setDragEnabled(true);
    Files->setDragEnabled(true);

    auto* left = new QVBoxLayout;
    left->addWidget(Drive);
    left->addWidget(Dirs, 1);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(left, 1);
    row->addWidget(Files, 1);
    FillDrives();

    // activated is sent for a user's choice only, so the setCurrentIndex call in SetDirectory does
    // not lead back here.
    connect(Drive, &QComboBox::activated, this, [this](int index) { SetDirectory(Drive->itemData(index).toString()); });
    connect(Dirs, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { SetDirectory(dirModel_->filePath(index)); });
    connect(Files, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { emit FileActivated(fileModel_->filePath(index)); });
}

void TFilePanes::FillDrives() {
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = volume.rootPath();
        QString name = volume.displayName();
        // The item's data keeps the bare mount point, which SetDirectory compares with; the
        // caption may carry the volume's name as well.
        Drive->addItem(name == root ? root : root + "  [" + name + "]", root);
    }
}

void TFilePanes::SetDirectory(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.isDir()) return;
    // An absolute path without ".." or a trailing slash is needed for the prefix comparison with
    // the mount points below.
    directory_ = QDir::cleanPath(info.absoluteFilePath());
    const QModelIndex dirIndex = dirModel_->index(directory_);
    Dirs->setCurrentIndex(dirIndex);
    Dirs->scrollTo(dirIndex);
    Files->setRootIndex(fileModel_->setRootPath(directory_));
    // The volume holding the folder: the longest mount point it starts with.
    int best = -1;
    for (int i = 0, length = -1; i < Drive->count(); ++i) {
        const QString root = Drive->itemData(i).toString();
        // The added slash keeps "/mnt/usb2" from matching the volume "/mnt/usb". For
        // "/mnt/usb/data" both "/" and "/mnt/usb" match, and the longer one wins.
        if ((directory_ == root || directory_.startsWith(root.endsWith('/') ? root : root + '/')) &&
            root.size() > length) {
            best = i;
            length = static_cast<int>(root.size());
        }
    }
    // When no volume matches, best is still -1 and the box shows no selection.
    Drive->setCurrentIndex(best);
    emit DirectoryChanged(directory_);
}

void TFilePanes::SetMask(const QString& mask) {
    QStringList filters;
    for (const QString& part : mask.split(';', Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        // One catch-all part lifts the whole filter, so "*.scr;*.*" shows everything. Taken as a
        // plain wildcard, "*.*" would miss names without a dot.
        if (trimmed == "*.*" || trimmed == "*") return fileModel_->setNameFilters({});
        filters << trimmed;
    }
    fileModel_->setNameFilters(filters);
}

QStringList TFilePanes::SelectedFiles() const {
    QModelIndexList rows = Files->selectionModel()->selectedIndexes();
    // The selection model does not promise list order, so the indexes are sorted by row.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : rows) paths << fileModel_->filePath(index);
    return paths;
}

QString TFilePanes::FileAt(int row) const {
    // A row outside the list gives an invalid index and so an empty path.
    return fileModel_->filePath(fileModel_->index(row, 0, Files->rootIndex()));
}

// Counts the rows loaded so far, which can be fewer than the directory holds just after a change
// of folder.
int TFilePanes::FileCount() const { return fileModel_->rowCount(Files->rootIndex()); }
