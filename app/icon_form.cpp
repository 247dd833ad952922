/*
 * Loads the session icons from disk into the main form and shows them in a dialog where one can be
 * chosen, added or deleted. The main form owns two parallel lists, IconNames and IM1, and a row in
 * the dialog is an index into both. LoadIcons fills them, and ListIcons copies them into the view.
 * Adding and deleting work on the files alone and then call Refresh, which scans again, so the
 * directory decides what is shown.
 */
#include "app/icon_form.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/main_form.h"
#include "app/message_box.h"
#include "app/user_prompts.h"
#include "app/window_helpers.h"
#include "kit/core/file_operator.h"
#include "platform/data_dir.h"
#include "platform/ini_file.h"
#include "platform/qt/ui_text.h"

int IconIndex(const std::vector<std::string>& names, const std::string& iconName) {
    // Backslashes are turned into slashes first, so that "C:\Icons\Host.ico" is cut down to
    // "Host.ico" and can match "host.ico" in the list.
    const std::string file = std::filesystem::path(platform::ToForwardSlashes(iconName)).filename().string();
    for (size_t i = 0; i < names.size(); ++i)
        if (platform::EqualsIgnoreCase(names[i], file)) return static_cast<int>(i);
    return -1;
}

// The icons of the "Icons" directory: each file found becomes an icon of IM1
// and its name the entry of IconNames at the same place.
void TMainform::LoadIcons() {
    // Both lists are emptied together, before anything can fail, so an old name is never paired
    // with a new icon.
    IconNames.clear();
    IM1.clear();
    try {
        const std::string dir = platform::FindFileIgnoreCase(ProgramDir + "Icons");
        // A missing directory is not an error: both lists simply stay empty and no message
        // appears.
        if (!std::filesystem::is_directory(dir)) return;
        tScan.SetInitialDirectory(dir + "/");
        // The callback has to be in place before Scan starts. It adds one entry to each list per
        // file, which keeps their positions equal.
        tScan.OnFileFound = [this](TTreeScanner& scanner) {
            IconNames.push_back(std::filesystem::path(scanner.FileFound()).filename().string());
            IM1.emplace_back(FileNameText(scanner.FileFound()));
        };
        tScan.Scan();
    } catch (const std::exception&) {
        // Icons found before the failure stay in the lists.
        Log1.WriteLine("Error loading icons");
        ShowMessageBox(this, QMessageBox::Warning, "Error loading icons");
    }
}

TIMForm::TIMForm(TMainform& main, QWidget* parent) : QDialog(parent), main_(main) {
    setObjectName("IMForm");
    setWindowTitle("Session Icons");
    IconList = new QListWidget(this);
    IconList->setObjectName("IconList");
    IconList->setViewMode(QListView::IconMode);
    IconList->setIconSize(QSize(32, 32));
    IconList->setGridSize(QSize(96, 64));
    IconList->setResizeMode(QListView::Adjust);
    IconList->setMovement(QListView::Static);
    OkBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);
    RefreshBtn = new QPushButton("&Refresh", this);
    AddBtn = new QPushButton("&Add", this);
    DeleteBtn = new QPushButton("&Delete", this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(IconList);
    column->addLayout(ButtonsAtRight({OkBtn, CancelBtn}, {AddBtn, DeleteBtn, RefreshBtn}));
    resize(460, 320);
    OkBtn->setDefault(true);
    // exec returns the number given to done: 1 for OK or a double-click, 2 for Cancel.
    connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    connect(IconList, &QListWidget::itemDoubleClicked, this, [this] { done(1); });
    connect(RefreshBtn, &QPushButton::clicked, this, [this] { Guarded([this] { Refresh(); }); });
    connect(AddBtn, &QPushButton::clicked, this, [this] { Guarded([this] { AddIcon(); }); });
    connect(DeleteBtn, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteIcon(); }); });
}

int TIMForm::Execute(int index) {
    // The list is filled on each run, so the dialog shows what the main form holds at that moment.
    ListIcons(index);
    return exec();
}

int TIMForm::SelectedIndex() const { return IconList->currentRow(); }

std::string TIMForm::SelectedFile() const {
    const int index = SelectedIndex();
    // The row is checked against IconNames because the view and the main form's list are separate;
    // with no current row the result is empty.
    return index >= 0 && index < static_cast<int>(main_.IconNames.size()) ? main_.IconNames[index] : "";
}

void TIMForm::ListIcons(int select) {
    IconList->clear();
    for (size_t i = 0; i < main_.IconNames.size(); ++i)
        IconList->addItem(new QListWidgetItem(main_.IM1[i], UiText(main_.IconNames[i])));
    // An index out of range goes to the nearest end: with 5 icons, -1 selects row 0 and 9 selects
    // row 4. An empty list is left without a selection, as clamp needs an upper bound not below
    // the lower one.
    if (IconList->count() > 0) IconList->setCurrentRow(std::clamp(select, 0, IconList->count() - 1));
}

void TIMForm::Refresh() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The view is emptied before the scan, so no row points into IconNames while that list is
    // being rebuilt, and SelectedFile returns an empty name meanwhile.
    IconList->clear();
    main_.LoadIcons();
    // The scan pumps messages while it runs; the list is made once it is done.
    while (main_.tScan.SearchInProgress()) QCoreApplication::processEvents();
    const int index = IconIndex(main_.IconNames, CurrentIconName);
    // If the current icon name is not found, the last icon is selected; with no icons this passes
    // -1, which ListIcons ignores.
    ListIcons(index < 0 ? static_cast<int>(main_.IconNames.size()) - 1 : index);
    // Override cursors are stacked, so each one set needs its own restore.
    QApplication::restoreOverrideCursor();
}

std::string TIMForm::IconDirectory() const {
    // Uses the same lookup as LoadIcons, so files are added and deleted where the scan reads them.
    const std::string found = platform::FindFileIgnoreCase(main_.ProgramDir + "Icons");
    platform::MakeDirectories(found);
    return found;
}

void TIMForm::AddIcon() {
    const auto file = AskOpenFile(this, "Add an icon", {}, "Icons (*.ico *.ICO)");
    // No file means the user closed the prompt; nothing has been touched, so no new scan is
    // needed.
    if (!file) return;
    TFileOperator copy;
    copy.SetOperation(TFileOperation::foCopy);
    copy.SetFrom(FileNameBytes(*file));
    copy.SetTo(IconDirectory() + "/");
    if (!copy.Execute())
        ShowMessageBox(this, QMessageBox::Warning, "Cannot copy " + *file + ": " + UiText(std::strerror(copy.LastResult())));
    // Runs after a failed copy too, so the list shows what is really in the directory.
    Refresh();
}

void TIMForm::DeleteIcon() {
    // The name is copied before anything else happens, as Refresh clears the list it comes from.
    const std::string name = SelectedFile();
    if (name.empty()) return;
    std::error_code error;
    // With the error_code argument, a failed removal is reported here and does not throw.
    if (!std::filesystem::remove(IconDirectory() + "/" + name, error))
        ShowMessageBox(this, QMessageBox::Warning, UiText("Cannot delete " + name + ": " + error.message()));
    Refresh();
}
