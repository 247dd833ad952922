#pragma once
// "Send Files": builds the list of files a batch upload sends. Files come from
// a double click, a drag from the file or folder list (a folder adds every file
// of its tree, scanned while the dialog stays responsive, with Cancel) or a drop
// from the file manager. Names are kept exactly as given (file names are
// case-sensitive here) and each at most once; OK needs at least one.

#include <string>
#include <vector>

#include <QListWidget>

#include "app/app_dialog.h"
#include "kit/core/tree_scanner.h"
#include "script/exec_file.h"

class QLabel;
class TFileDrag;
class TFilePanes;
class TBatchUploadForm;

// The outgoing list: takes drags from the dialog's own lists and from outside.
class TOutgoingList : public QListWidget {
    Q_OBJECT
public:
    TOutgoingList(TBatchUploadForm* form, QWidget* parent);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TBatchUploadForm* form_;
};

class TBatchUploadForm : public TAppDialog {
    Q_OBJECT
public:
    // Makes the form for `list`, which receives the chosen files on OK; opens
    // on the folder of the upload directory setting (the data directory when
    // that is not a folder).
    static TBatchUploadForm* Create1(QWidget* owner, std::vector<std::string>& list, const std::string& uploadDir,
                                     const std::string& dataDir);

    TFilePanes* Panes;  // DriveBox, DirList, FileList
    TOutgoingList* OutgoingList;
    QLabel* scanningdir;
    QPushButton *ExplorerBtn, *ClearBtn, *ScanCancel;
    TFileDrag* FD1;
    TTreeScanner TreeScanner1;
    TExecFile ExecFile1;

    // Adds one name unless the list holds it; enables OK.
    void AddName(const QString& path);
    // Adds every file of the tree under `dir`, showing the folder being scanned.
    void AddTree(const QString& dir);
    // Adds the file list's selected files.
    void AddSelectedFiles();
    // A drop from outside: a folder first scans its tree, else every name is added.
    void ShellDrop(const QStringList& paths);
    void RemoveSelected();
    void ClearList();
    // The folder shown, opened in the file manager.
    bool OpenFolder();

protected:
    void OkClicked() override;
    void reject() override;

private:
    TBatchUploadForm(QWidget* owner, std::vector<std::string>& list);
    void UpdateOk();
    std::vector<std::string>& list_;
};
