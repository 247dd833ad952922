/*
 * Ties input controls to a settings file and supplies the browse edits and the directory picker. A
 * control joins a TControlSaver through SetControlSaver, which loads its value at once when
 * AutoLoad is set. Later its change signal runs a trigger that leads through SaveIfAuto to
 * Transfer, the one place that reads and writes the file. The control and the saver point at each
 * other, and each destructor clears the other side's pointer. The browse edits run a dialog and
 * pass the chosen path through Accept into the line edit, whose change signal updates the stored
 * text.
 */
#include "kit/saving_controls.h"
#include "platform/qt/message_box.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

TOrvSaving::~TOrvSaving() {
    // The derived control is already gone here; RemoveControl only compares the pointer and makes
    // no virtual call on it.
    if (saver_) saver_->RemoveControl(this);
}

// Joining a saver may load immediately, so Ident, Section and the items of a list should be set
// before this call.
void TOrvSaving::SetControlSaver(TControlSaver* saver) {
    if (saver_ == saver) return;
    if (saver_) saver_->RemoveControl(this);
    saver_ = saver;
    if (saver_) saver_->AddControl(this);
}

QString TOrvSaving::EffectiveIdent() const {
    // AsObject() is not const, hence the cast; the object is only read.
    return Ident.isEmpty() ? const_cast<TOrvSaving*>(this)->AsObject()->objectName() : Ident;
}

QString TOrvSaving::EffectiveSection() const { return Section.isEmpty() ? QStringLiteral("Main") : Section; }

void TOrvSaving::DoLoad(const QVariant& value, bool found) {
    if (Onload) Onload(AsObject(), value, found);
}

void TOrvSaving::SaveIfAuto() {
    if (AutoSave && saver_) saver_->Transfer(this, TControlSaver::Save);
}

TControlSaver::TControlSaver(QObject* parent, QString exeName) : QObject(parent), exeName_(std::move(exeName)) {
    // The program path is known only once the application object exists, so a saver without a
    // given name must be created after it.
    if (exeName_.isEmpty()) exeName_ = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

TControlSaver::~TControlSaver() {
    for (TOrvSaving* control : controls_) control->saver_ = nullptr;
}

QString TControlSaver::FileName() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + exeName_ + ".ini";
}

void TControlSaver::AddControl(TOrvSaving* control) {
    // A control added twice is neither listed nor loaded a second time.
    if (std::find(controls_.begin(), controls_.end(), control) != controls_.end()) return;
    controls_.push_back(control);
    control->saver_ = this;
    if (control->AutoLoad) Transfer(control, Load);
}

void TControlSaver::RemoveControl(TOrvSaving* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

namespace {

// Booleans are stored as 0 and 1, as a registry integer.
QVariant Storable(const QVariant& value) {
    // An INI file would hold a boolean as "true" or "false", and Typed's toInt() would read both
    // as 0.
    return value.typeId() == QMetaType::Bool ? QVariant(value.toBool() ? 1 : 0) : value;
}

// A stored value read back in the type of the control's own value.
QVariant Typed(const QVariant& stored, const QVariant& like) {
    // Values read from an INI file come back as strings, so the control's current value tells
    // which type is wanted. Types other than bool and int are handled as text.
    switch (like.typeId()) {
    case QMetaType::Bool: return stored.toInt() != 0;
    case QMetaType::Int: return stored.toInt();
    default: return stored.toString();
    }
}

}  // namespace

// Saving writes the control's current value under its section and name. Loading reads that entry,
// or creates it from the current value when it is absent, and then reports to DoLoad before
// ApplyValue changes the control.
void TControlSaver::Transfer(TOrvSaving* control, Direction direction) {
    QSettings settings(FileName(), QSettings::IniFormat);
    settings.beginGroup(control->EffectiveSection());
    QString name = control->EffectiveIdent();
    QVariant current = control->CurrentValue();
    if (direction == Save) {
        settings.setValue(name, Storable(current));
        return;
    }
    bool found = settings.contains(name);
    QVariant value = found ? Typed(settings.value(name), current) : current;
    if (!found) settings.setValue(name, Storable(current));  // a missing value is made from the control
    settings.endGroup();
    // Written out before the control is touched, because applying a value can come back here:
    // setText on an edit emits textChanged, whose trigger saves again.
    settings.sync();
    control->DoLoad(value, found);
    control->ApplyValue(value, found);
}

TOrvCombobox::TOrvCombobox(QWidget* parent) : QComboBox(parent) {
    // activated comes from the user's choice and not from setCurrentIndex, so loading a value does
    // not save it back.
    SaveOn(this, qOverload<int>(&QComboBox::activated), OnClick);
}

TOrvListbox::TOrvListbox(QWidget* parent) : QListWidget(parent) {
    SaveOn(this, &QListWidget::itemClicked, OnClick);
}

TOrvEdit::TOrvEdit(QWidget* parent) : QLineEdit(parent) {
    // textChanged also fires for setText, so text set by the program is saved as well as typed
    // text.
    SaveOn(this, &QLineEdit::textChanged, OnChange);
}

void TOrvMaskEdit::SetEditMask(const QString& editMask) {
    editMask_ = editMask;
    // The parsed mask is kept because MaskedText needs it to build the saved value; the line edit
    // itself gets only the Qt form.
    mask_ = ParseEditMask(editMask);
    setInputMask(mask_.InputMask);
}

TOrvCheckBox::TOrvCheckBox(QWidget* parent) : QCheckBox(parent) {
    // clicked is not emitted by setChecked, so applying a loaded state does not trigger a save.
    SaveOn(this, &QCheckBox::clicked, OnClick);
}

TOrvRadioButton::TOrvRadioButton(QWidget* parent) : QRadioButton(parent) {
    SaveOn(this, &QRadioButton::clicked, OnClick);
}

TOrvRadioGroup::TOrvRadioGroup(QWidget* parent) : QGroupBox(parent) {
    setLayout(new QVBoxLayout);
    SaveOn(&group_, &QButtonGroup::idClicked, OnClick);
}

// Replaces the buttons and numbers them from 0 in list order, so an id equals its item index. The
// new buttons start unchecked, which means the items have to be in place before a value is loaded.
void TOrvRadioGroup::SetItems(const QStringList& items) {
    // Deleting a button also takes it out of the group and the layout; buttons() returns a
    // separate list, so the loop is not disturbed.
    for (QAbstractButton* button : group_.buttons()) delete button;
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        group_.addButton(button, id++);
        layout()->addWidget(button);
    }
}

int TOrvRadioGroup::ItemIndex() const { return group_.checkedId(); }

void TOrvRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* button = group_.button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = group_.checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so the rule is lifted
        // for a moment. An index without a button, such as -1, ends here and leaves nothing
        // checked.
        group_.setExclusive(false);
        checked->setChecked(false);
        group_.setExclusive(true);
    }
}

// Takes the parts in pairs: "Text (*.txt)|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All
// (*)". A last part without a partner is ignored.
QString FileMaskToQtFilter(const QString& mask) {
    QStringList parts = mask.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == "*.*") p = "*";
        }
        QString description = parts[i].trimmed();
        // The description often repeats the patterns in brackets already.
        if (description.endsWith(')')) description = description.left(description.lastIndexOf('(')).trimmed();
        // The two-argument arg() fills both places in one pass, so a "%2" inside a description is
        // not replaced.
        filters << QString("%1 (%2)").arg(description, patterns.join(' '));
    }
    // A mask without any "|" forms no pair and is passed on as a plain pattern.
    if (filters.isEmpty() && !mask.trimmed().isEmpty()) filters << mask.trimmed();
    return filters.join(";;");
}

TOrvDirEdit::TOrvDirEdit(QWidget* parent) : QWidget(parent) {
    AutoLoad = AutoSave = false;
    edit_ = new QLineEdit(this);
    button_ = new QToolButton(this);
    button_->setText("...");
    setFocusPolicy(Qt::NoFocus);
    setFocusProxy(edit_);
    resize(200, edit_->sizeHint().height() + 3);
    connect(button_, &QToolButton::clicked, this, [this] { ButtonPress(); });
    // Saving is called here directly, so assigning OnChange does not replace it as it does in
    // TOrvEdit. It still needs AutoSave, which the constructor turns off.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        text_ = text;
        if (OnChange) OnChange();
        SaveIfAuto();
    });
}

void TOrvDirEdit::SetText(const QString& value) {
    text_ = value;
    // Setting the edit fires the handler above; equal text is skipped.
    if (edit_->text() != value) edit_->setText(value);
}

void TOrvDirEdit::resizeEvent(QResizeEvent*) {
    // The button is a square as high as the control: at 200 by 25 the edit gets 175 pixels and the
    // button starts at 175.
    int h = height();
    edit_->setGeometry(0, 0, std::max(0, width() - h), h);
    button_->setGeometry(width() - h, 0, h, h);
}

void TOrvDirEdit::focusInEvent(QFocusEvent*) { edit_->setFocus(); }

int TOrvDirEdit::Run(QDialog* dialog) { return RunDialog ? RunDialog(dialog) : dialog->exec(); }

// OnAfterDirSel receives the path by reference and may change it before it goes into the edit. The
// edit's signal then updates text_, calls OnChange and saves.
void TOrvDirEdit::Accept(QString chosen) {
    if (OnAfterDirSel) OnAfterDirSel(this, chosen);
    edit_->setText(chosen);
}

void TOrvDirEdit::ButtonPress() {
    TDirSelform form(this);
    // If the edit holds no valid directory, the form stays at the current directory its
    // constructor chose.
    form.SetDirectory(edit_->text());
    if (Run(&form) == QDialog::Accepted)
        Accept(form.Result());
    else if (OnCancel)
        OnCancel();
}

TOrvFileEdit::TOrvFileEdit(QWidget* parent) : TOrvDirEdit(parent) {}

void TOrvFileEdit::ButtonPress() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Stored before the dialog runs, so a RunDialog replacement can read the filter in use.
    LastDialogFilter = FileMaskToQtFilter(Filemask);
    if (!LastDialogFilter.isEmpty()) dialog.setNameFilter(LastDialogFilter);
    if (!Edit()->text().isEmpty()) dialog.selectFile(Edit()->text());
    if (Run(&dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        Accept(dialog.selectedFiles().first());
    else if (OnCancel)
        OnCancel();
}

TDirSelform::TDirSelform(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select a directory");
    DirText = new QLineEdit(this);
    Drive1 = new QComboBox(this);
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady()) Drive1->addItem(volume.rootPath());
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_->setRootPath("/");
    Dir1 = new QTreeView(this);
    Dir1->setModel(model_);
    // Leaves only the name column of the file model visible.
    for (int column = 1; column < model_->columnCount(); ++column) Dir1->hideColumn(column);
    Dir1->header()->hide();
    auto* ok = new QPushButton("&OK", this);
    auto* cancel = new QPushButton("&Cancel", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textActivated reports the user's choice only, so SetDirectory can select a volume in the box
    // without calling itself again.
    connect(Drive1, &QComboBox::textActivated, this, [this](const QString& root) { SetDirectory(root); });
    connect(Dir1, &QTreeView::clicked, this, [this](const QModelIndex& index) { DirText->setText(model_->filePath(index)); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DirText);
    layout->addWidget(Drive1);
    layout->addWidget(Dir1, 1);
    layout->addLayout(buttons);
    ShowMessage = [this](const QString& text) {
        ShowMessageBox(this, QMessageBox::Warning, text, QMessageBox::Ok, windowTitle());
    };
    SetDirectory(QDir::currentPath());
}

void TDirSelform::SetDirectory(const QString& dir) {
    QFileInfo info(dir);
    if (dir.isEmpty() || !info.isDir()) return;  // an invalid directory is ignored
    // A relative path is made absolute and tidied: "/srv/a/../b" becomes "/srv/b".
    QString path = QDir::cleanPath(info.absoluteFilePath());
    DirText->setText(path);
    QModelIndex index = model_->index(path);
    Dir1->setCurrentIndex(index);
    Dir1->scrollTo(index);
    // The volume holding it.
    QString root = QStorageInfo(path).rootPath();
    int at = Drive1->findText(root);
    // A volume that is not in the box leaves its selection unchanged.
    if (at >= 0) Drive1->setCurrentIndex(at);
}

// Trims doubled slashes at the end one by one, then adds one if none is left: "/srv/data//" and
// "/srv/data" both give "/srv/data/", and "/" stays as it is.
QString TDirSelform::Result() const {
    QString dir = DirText->text();
    while (dir.size() > 1 && dir.endsWith("//")) dir.chop(1);
    return dir.endsWith('/') ? dir : dir + "/";
}

// Checks the text of the edit, not the tree selection, so a typed path counts too. On refusal the
// dialog stays open for another try.
void TDirSelform::accept() {
    QString dir = DirText->text().trimmed();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        ShowMessage(QString("The directory \"%1\" does not exist.").arg(dir));
        return;
    }
    QDialog::accept();
}

void TDirSelform::keyPressEvent(QKeyEvent* event) {
    // Requires Alt as the sole modifier; other keys go to QDialog, which handles Escape and Enter.
    if (event->modifiers() == Qt::AltModifier && (event->key() == Qt::Key_O || event->key() == Qt::Key_C)) {
        event->key() == Qt::Key_O ? accept() : reject();
        return;
    }
    QDialog::keyPressEvent(event);
}
