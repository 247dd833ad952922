/*
 * Collects file names in OutgoingList and appends them to the caller's vector on OK. Double
 * clicks, drops and the tree scan all end in AddName, which tidies the path, skips duplicates and
 * refreshes the OK button. The scan reports each file through a callback and pumps the event loop
 * as it goes, so the dialog's other methods can run while AddTree is still on the stack.
 */
#include "app/batch_upload_form.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/path_helpers.h"
#include "app/file_panes.h"
#include "kit/file_drag.h"
#include "platform/qt/ui_text.h"

TOutgoingList::TOutgoingList(TBatchUploadForm* form, QWidget* parent) : QListWidget(parent), form_(form) {
    setAcceptDrops(true);
    // The list only receives; its own items cannot be dragged out.
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TOutgoingList::dragEnterEvent(QDragEnterEvent* event) {
    // The dialog's own lists are recognized by the drag's source, so their data need not hold
    // URLs; a drag from elsewhere must.
    if (event->source() == form_->Panes->Dirs || event->source() == form_->Panes->Files || event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Replaces the base class's test of the data type and position, which could turn down drags that
// dragEnterEvent has already let in.
void TOutgoingList::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void TOutgoingList::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    // For drags from the dialog's own lists the dropped data is not read: the names come from the
    // current selection or the folder shown.
    if (event->source() == form_->Panes->Files) return form_->AddSelectedFiles();
    if (event->source() == form_->Panes->Dirs) return form_->AddTree(form_->Panes->Directory());
    QStringList paths;
    // URLs that are not local files are left out; if none remain, ShellDrop gets an empty list and
    // does nothing.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    form_->ShellDrop(paths);
}

// Keeps a reference to the caller's vector, which must therefore outlive the form.
TBatchUploadForm::TBatchUploadForm(QWidget* owner, std::vector<std::string>& list)
    : TAppDialog(owner, "Send Files", 17, AltOk | AltCancel | AltHelp), list_(list) {
    Panes = new TFilePanes(this, true);
    Panes->Drive->setObjectName("DriveBox");
    Panes->Dirs->setObjectName("DirList");
    Panes->Files->setObjectName("FileList");
    Panes->SetMask("*.*");
    OutgoingList = new TOutgoingList(this, this);
    OutgoingList->setObjectName("OutgoingList");
    scanningdir = new QLabel("None", this);
    scanningdir->setObjectName("scanningdir");
    ExplorerBtn = new QPushButton("&Explorer", this);
    ClearBtn = new QPushButton("C&lear", this);
    ScanCancel = new QPushButton("Cancel", this);
    ScanCancel->setObjectName("ScanCancel");
    FD1 = new TFileDrag(this, true);
    // Drops caught by this component take the same route as those on OutgoingList, through
    // ShellDrop.
    FD1->OnDrop = [this](TFileDrag& drag) {
        QStringList paths;
        for (const std::string& path : drag.NameWithPath()) paths << FileNameText(path);
        ShellDrop(paths);
    };
    TreeScanner1.SetFileMask("*.*");
    TreeScanner1.SetSorted(false);
    // Lets the clicks on Cancel, and the closing of the dialog, be handled during a scan.
    TreeScanner1.ProcessMessages = [] { QCoreApplication::processEvents(); };
    TreeScanner1.OnDirectoryFound = [this](TTreeScanner& scanner) {
        scanningdir->setText(FileNameText(scanner.FileFound()));
    };
    TreeScanner1.OnFileFound = [this](TTreeScanner& scanner) { AddName(FileNameText(scanner.FileFound())); };

    connect(Panes, &TFilePanes::FileActivated, this, &TBatchUploadForm::AddName);
    connect(OutgoingList, &QListWidget::itemDoubleClicked, this, &TBatchUploadForm::RemoveSelected);
    connect(ClearBtn, &QPushButton::clicked, this, &TBatchUploadForm::ClearList);
    connect(ScanCancel, &QPushButton::clicked, this, [this] { TreeScanner1.Cancel(); });
    connect(ExplorerBtn, &QPushButton::clicked, this, &TBatchUploadForm::OpenFolder);

    auto* right = new QVBoxLayout;
    auto* outgoingLabel = new QLabel("&Outgoing Files:", this);
    outgoingLabel->setBuddy(OutgoingList);
    right->addWidget(outgoingLabel);
    right->addWidget(OutgoingList, 1);
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(new QLabel("Scanning directory:", this));
    scanRow->addWidget(scanningdir, 1);
    right->addLayout(scanRow);
    auto* tools = new QHBoxLayout;
    for (QPushButton* b : {ExplorerBtn, ClearBtn, ScanCancel}) tools->addWidget(b);
    right->addLayout(tools);
    auto* columns = new QHBoxLayout;
    columns->addWidget(Panes, 2);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(ButtonRow(true, true, true));
    // Must follow ButtonRow, which creates OKBtn; before that the pointer is null. The list starts
    // empty, so OK starts disabled.
    UpdateOk();
    resize(720, 400);
}

TBatchUploadForm* TBatchUploadForm::Create1(QWidget* owner, std::vector<std::string>& list,
                                            const std::string& uploadDir, const std::string& dataDir) {
    auto* form = new TBatchUploadForm(owner, list);
    // The upload directory is resolved against the data directory, which is also the fallback when
    // the result is not an existing folder.
    const std::string folder = FullPathName(uploadDir, dataDir);
    form->Panes->SetDirectory(FileNameText(DirectoryExists(folder, dataDir) ? folder : dataDir));
    return form;
}

void TBatchUploadForm::AddName(const QString& path) {
    // Brings different spellings of a path to one form, so the duplicate test below can match
    // them: "/a/./b//c" becomes "/a/b/c".
    const QString name = QDir::cleanPath(path);
    if (name.isEmpty()) return;
    if (OutgoingList->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) OutgoingList->addItem(name);
    UpdateOk();
}

void TBatchUploadForm::AddTree(const QString& dir) {
    // Because a scan pumps events, a second folder can be dropped while one is running; it is
    // ignored, so the scanner is not restarted from inside its own callbacks.
    if (!QFileInfo(dir).isDir() || TreeScanner1.SearchInProgress()) return;
    TreeScanner1.SetInitialDirectory(WithTrailingSeparator(FileNameBytes(dir)));
    scanningdir->setText(dir);
    TreeScanner1.Scan();
    scanningdir->setText("None");
    UpdateOk();
}

void TBatchUploadForm::AddSelectedFiles() {
    for (const QString& path : Panes->SelectedFiles()) AddName(path);
}

void TBatchUploadForm::ShellDrop(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Only the first path decides. If /a is a folder, dropping /a and /b.txt scans /a and does not
    // add /b.txt.
    if (QFileInfo(paths.first()).isDir()) return AddTree(paths.first());
    for (const QString& path : paths) AddName(path);
}

void TBatchUploadForm::RemoveSelected() {
    // Deleting an item also takes it out of the list widget. The selection is returned as a
    // separate list, so deleting does not disturb the loop.
    qDeleteAll(OutgoingList->selectedItems());
    UpdateOk();
}

void TBatchUploadForm::ClearList() {
    OutgoingList->clear();
    UpdateOk();
}

bool TBatchUploadForm::OpenFolder() {
    ExecFile1.SetCommandLine("xdg-open");
    // Quoted so that a folder name with spaces stays a single argument.
    ExecFile1.SetParameters(QuotedArgument(FileNameBytes(Panes->Directory())));
    return ExecFile1.Execute();
}

void TBatchUploadForm::OkClicked() {
    // A second guard besides the disabled button, since this method can be reached without a
    // click.
    if (OutgoingList->count() == 0) return;  // stays open
    // Names are appended in the order shown, and entries already in the caller's vector stay. On
    // Cancel the vector is not touched.
    for (int i = 0; i < OutgoingList->count(); ++i) list_.push_back(FileNameBytes(OutgoingList->item(i)->text()));
    accept();
}

// A scan still running stops first, so it never adds to a closed dialog.
void TBatchUploadForm::reject() {
    TreeScanner1.Cancel();
    TAppDialog::reject();
}

void TBatchUploadForm::UpdateOk() { OKBtn->setEnabled(OutgoingList->count() > 0); }
