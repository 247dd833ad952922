/*
 * Shows the phonebook as a list and lets the user dial, add, change or delete its entries.
 * Commands first call LoadSelected, which reads the current row's record into *session_ and notes
 * its name in PhoneSelection. Edits run a dialog until its name passes NameRefusal, then Store
 * writes the record and lists the phonebook again. Dialling leaves the chosen names in the main
 * form's DialQueue and closes the window; the caller picks them up from there.
 */
#include "app/phone_form.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/button_bar.h"
#include "app/icon_form.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/new_ftp_form.h"
#include "app/phone_num_form.h"
#include "app/window_helpers.h"
#include "kit/transparent_button.h"
#include "platform/ini_file.h"
#include "platform/qt/ui_text.h"

namespace {

constexpr int kToolBarHeight = 40;
constexpr int kHelpTopic = 19;

// Column 0 doubles as the phonebook key: selecting, dialling and deleting all look records up by
// this text, so it must show the name unaltered.
std::string ItemName(const QTreeWidgetItem* item) { return UiBytes(item->text(0)); }

}  // namespace

TPhone::TPhone(TMainform& main, QWidget* parent)
    : QDialog(parent), main_(main), copy_(main.CurrentSession), online_(main.Connection.Online) {
    // Offline, the window works directly on the main form's CurrentSession. Online, it works on a
    // copy, so that browsing the list does not overwrite the session in use. The choice is made
    // once, when the window is built.
    session_ = online_ ? &copy_ : &main_.CurrentSession;
    BuildWindow();
    // FTP entries are edited here, not made.
    FtpItem->setVisible(false);
    UpdateList();
    // Stored values outside the slider ranges are pulled in: 0 retries becomes 1, and 99 becomes
    // 50.
    RTries->setValue(std::clamp(main_.Settings.Retries, 1, 50));
    RWait->setValue(std::clamp(main_.Settings.WaitTime, 1, 60));
    ShowSelection();
    // ShowSelection found no row for the remembered name, so the first row is taken. An empty
    // phonebook leaves nothing selected.
    if (!PhoneList->currentItem() && PhoneList->topLevelItemCount() > 0) {
        PhoneList->setCurrentItem(PhoneList->topLevelItem(0));
        LoadSelected();
    }
}

TPhone::~TPhone() = default;

void TPhone::BuildWindow() {
    setObjectName("Phone");
    setWindowTitle("Sessions");
    ToolBar = NewButtonBar(this, "ToolBar", kToolBarHeight, this);
    auto button = [this](TTransparentButton*& b, const char* name, const char* caption) {
        b = NewBarButton(ToolBar, name, caption);
    };
    button(NewBtn, "NewBtn", "&New");
    button(TrashBtn, "TrashBtn", "&Trash");
    button(DialBtn, "DialBtn", "&Dial");
    button(PropertiesBtn, "PropertiesBtn", "&Properties");
    button(HelpBtn, "HelpBtn", "&Help");
    NewMenu = new QMenu(this);
    SerialItem = NewMenu->addAction("Serial/Telnet");
    FtpItem = NewMenu->addAction("FTP");
    NewBtn->SetPopUpMenu(NewMenu);

    PhoneList = new QTreeWidget(this);
    PhoneList->setObjectName("PhoneList");
    PhoneList->setHeaderLabels({"Name", "Phone", "Last Connect"});
    PhoneList->setColumnWidth(0, 155);
    PhoneList->setColumnWidth(1, 155);
    PhoneList->setColumnWidth(2, 175);
    PhoneList->setRootIsDecorated(false);
    PhoneList->setIconSize(QSize(32, 32));
    // Several rows can be selected together, and DialClick queues them all; the other commands act
    // on the current row alone.
    PhoneList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PhoneList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees keys before the tree does, which would otherwise use Space and Enter itself.
    PhoneList->installEventFilter(this);
    PopupMenu = new QMenu(this);
    QAction* dial = PopupMenu->addAction("Dial");
    QAction* properties = PopupMenu->addAction("Properties");
    QAction* add = PopupMenu->addAction("New");
    QAction* remove = PopupMenu->addAction("Delete");

    RTries = new QSlider(Qt::Horizontal, this);
    RTries->setObjectName("RTries");
    RTries->setRange(1, 50);
    RWait = new QSlider(Qt::Horizontal, this);
    RWait->setObjectName("RWait");
    RWait->setRange(1, 60);
    auto* tries = new QLabel(this);
    auto* wait = new QLabel(this);
    auto* sliders = new QGridLayout;
    sliders->addWidget(new QLabel("Redial Retries", this), 0, 0);
    sliders->addWidget(RTries, 0, 1);
    sliders->addWidget(tries, 0, 2);
    sliders->addWidget(new QLabel("Retry Wait", this), 1, 0);
    sliders->addWidget(RWait, 1, 1);
    sliders->addWidget(wait, 1, 2);
    sliders->addWidget(new QLabel("Seconds", this), 1, 3);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->addWidget(ToolBar);
    column->addWidget(PhoneList, 1);
    column->addLayout(sliders);
    resize(520, 400);

    // Turns a member function into a slot that runs it through Guarded. The inner lambda holds f
    // by value, so it outlives this function, and it takes no arguments, so it fits signals that
    // carry some.
    const auto command = [this](auto f) { return [this, f] { Guarded([this, f] { (this->*f)(); }); }; };
    connect(SerialItem, &QAction::triggered, this, command(&TPhone::NewSession));
    connect(FtpItem, &QAction::triggered, this, command(&TPhone::NewFtpEntry));
    connect(TrashBtn, &TTransparentButton::clicked, this, command(&TPhone::DeleteClick));
    connect(DialBtn, &TTransparentButton::clicked, this, command(&TPhone::DialClick));
    connect(PropertiesBtn, &TTransparentButton::clicked, this, command(&TPhone::PropertiesClick));
    connect(HelpBtn, &TTransparentButton::clicked, this, [this] { main_.ShowHelp(kHelpTopic); });
    connect(dial, &QAction::triggered, this, command(&TPhone::DialClick));
    connect(properties, &QAction::triggered, this, command(&TPhone::PropertiesClick));
    connect(add, &QAction::triggered, this, command(&TPhone::NewSession));
    connect(remove, &QAction::triggered, this, command(&TPhone::DeleteClick));
    connect(PhoneList, &QTreeWidget::itemDoubleClicked, this, command(&TPhone::DialClick));
    // The position arrives in viewport coordinates, not those of the tree widget, hence the
    // mapping through viewport().
    connect(PhoneList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(PhoneList->viewport()->mapToGlobal(at)); });
    connect(PhoneList, &QTreeWidget::itemPressed, this, [this] { Guarded([this] { LoadSelected(); }); });
    connect(RTries, &QSlider::valueChanged, tries, [tries](int v) { tries->setNum(v); });
    // The wait goes into the settings at each move of the slider, while the retries wait for
    // done().
    connect(RWait, &QSlider::valueChanged, this, [this, wait](int v) {
        wait->setNum(v);
        main_.Settings.WaitTime = v;
    });
}

void TPhone::LayToolBar() {
    // Five buttons get a fifth of the bar each: 512 pixels give 102.4, rounded to 102.
    const int width = static_cast<int>(std::lround(ToolBar->contentsRect().width() * 0.2));
    LayBarButtons({NewBtn, TrashBtn, DialBtn, PropertiesBtn, HelpBtn}, width, kToolBarHeight);
}

// ---------------------------------------------------------------------------
// The list

void TPhone::UpdateList() {
    // Each record is read into *session_, so the entry held there before the call is lost and must
    // be loaded again if it is still needed.
    PhoneList->clear();
    try {
        if (main_.PDB.RecordCount() == 0) return;
        const std::vector<std::string> names = main_.PDB.GetIndex();
        // The size is cast before the subtraction, so an empty icon list gives -1 rather than a
        // huge unsigned number.
        const int lastIcon = static_cast<int>(main_.IconNames.size()) - 1;
        for (const std::string& name : names) {
            *session_ = GetPhoneRecord(main_.PDB, name);
            PhoneRecord& r = *session_;
            auto* item = new QTreeWidgetItem(PhoneList, {UiText(name), UiText(r["Phone"]), UiText(r["Last"])});
            int icon = -1;
            if (!r["iconname"].empty()) {
                icon = IconIndex(main_.IconNames, r["iconname"]);
            } else if (lastIcon >= 0) {
                // Without an icon name, the stored number picks the icon, held within the list:
                // with five icons, "9" gives 4, "-3" gives 0, and empty text gives 0 as well.
                icon = std::min(std::max(std::atoi(r["Image"].c_str()), 0), lastIcon);
                r["iconname"] = main_.IconNames[icon];
                // The name found is saved with the record, so the next listing goes by name and
                // not by number. The loop runs over its own copy of the names, so this write does
                // not disturb it.
                main_.PDB.UpdateRecord(name, EncodePhoneRecord(r));
            }
            if (icon >= 0) item->setIcon(0, main_.IM1[icon]);
        }
    } catch (const std::exception& e) {
        // A phonebook that cannot be read lists nothing and is not written.
        PhoneList->clear();
        ShowMessageBox(this, QMessageBox::Warning, UiText(e.what()));
    }
}

// Letter case is ignored, and LoadSelected then sets PhoneSelection to the spelling in the list.
// With no match, the current row and the loaded record stay as they are.
void TPhone::ShowSelection() {
    for (int i = 0; i < PhoneList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = PhoneList->topLevelItem(i);
        if (platform::EqualsIgnoreCase(ItemName(item), main_.PhoneSelection)) {
            PhoneList->setCurrentItem(item);
            PhoneList->setFocus();
            LoadSelected();
            return;
        }
    }
}

bool TPhone::LoadSelected() {
    QTreeWidgetItem* item = PhoneList->currentItem();
    // The current row need not be selected: a Ctrl-click can deselect it while it stays current.
    // In that case the earlier PhoneSelection and record are kept.
    if (!item || !item->isSelected()) return false;
    main_.PhoneSelection = ItemName(item);
    *session_ = GetPhoneRecord(main_.PDB, main_.PhoneSelection);
    return true;
}

// ---------------------------------------------------------------------------
// Commands

void TPhone::DialClick() {
    // An empty list is passed over without a message.
    if (PhoneList->topLevelItemCount() == 0) return;
    if (!LoadSelected()) {
        ShowMessageBox(this, QMessageBox::Warning, "No Entry selected to dial");
        return;
    }
    main_.DialQueue.clear();
    // The queue follows the order of the list from top to bottom, not the order in which rows were
    // clicked.
    for (int i = 0; i < PhoneList->topLevelItemCount(); ++i)
        if (PhoneList->topLevelItem(i)->isSelected()) main_.DialQueue.push_back(ItemName(PhoneList->topLevelItem(i)));
    if (main_.DialQueue.empty()) return;
    const PhoneRecord& r = *session_;
    // Only the current row's record is checked, not the other queued ones. Any one of the three
    // fields is enough to dial.
    if (!r["Device"].empty() || !r["fHost"].empty() || !r["Wip"].empty())
        done(kDial);
    else
        ShowMessageBox(this, QMessageBox::Warning, "You need to specify a modem device in the properties page");
}

// Deletes the current row's entry only, even when several rows are selected. PhoneSelection ends
// up empty on every path, also after a cancel; the next LoadSelected that succeeds sets it again.
void TPhone::DeleteClick() {
    if (!LoadSelected()) {
        ShowMessageBox(this, QMessageBox::Warning, "No record selected to delete");
    } else if (ShowMessageBox(this, QMessageBox::Question, "Are you sure you want to delete this item?",
                              QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok) {
        if (main_.PDB.KeyExists(main_.PhoneSelection)) main_.PDB.DeleteRecord(main_.PhoneSelection);
        UpdateList();
    }
    main_.PhoneSelection.clear();
}

// Returns the reason a name cannot be used, or empty text if it can. The duplicate check uses the
// form in which the name would be stored. Changing "Office" to "office" is no rename, so the entry
// does not clash with itself; an empty oldName means a new entry, which is checked against the
// whole phonebook.
std::string TPhone::NameRefusal(const std::string& name, const std::string& oldName) {
    if (std::string problem = PhoneNameProblem(name); !problem.empty()) return problem;
    const std::string stored = StoredPhoneName(name);
    const bool renamed = oldName.empty() || !platform::EqualsIgnoreCase(stored, oldName);
    return renamed && main_.PDB.KeyExists(stored) ? "Phone Record Allready Exists" : "";
}

// An empty oldName adds the record. Otherwise oldName finds the entry to replace, since the
// record's own Name may already hold the new one.
void TPhone::Store(const std::string& oldName) {
    PhoneRecord& r = *session_;
    if (oldName.empty())
        AddPhoneRecord(main_.PDB, r);
    else
        SavePhoneRecord(main_.PDB, oldName, r);
    // An edit of the live session is the live session's too.
    if (online_ && !oldName.empty() && platform::EqualsIgnoreCase(oldName, main_.CurrentSession["Name"])) {
        // Needed only online, because offline r is CurrentSession itself. It has to come before
        // UpdateList, which reads other records into the object r refers to.
        main_.CurrentSession = r;
        main_.CurrentSessionName = r["Name"];
    }
    UpdateList();
    main_.PhoneSelection = r["Name"];
    ShowSelection();
}

// Runs a session dialog until OK gives a name the phonebook can store, or Cancel.
template <typename Dialog>
static bool RunUntilNameFits(Dialog& dialog, const std::function<std::string(const std::string&)>& refusal) {
    // The same dialog object is run again after a refusal, so what the user typed is still there.
    // An empty name ends the loop like a cancel, without a message.
    while (dialog.exec() == 1) {
        const std::string name = UiBytes(dialog.NameEdit->text());
        if (name.empty()) return false;
        const std::string problem = refusal(name);
        if (problem.empty()) return true;
        ShowMessageBox(&dialog, QMessageBox::Warning, UiText(problem));
        dialog.NameEdit->setFocus();
    }
    return false;
}

// Adds a serial or Telnet entry. The fields are stored only after the name is accepted, and the
// empty old name makes both NameRefusal and Store treat the entry as new.
void TPhone::NewSession() {
    TPhoneNum dialog(main_, *session_, this);
    dialog.LoadNewSession();
    if (!RunUntilNameFits(dialog, [this](const std::string& name) { return NameRefusal(name, ""); })) return;
    dialog.StoreFields();
    (*session_)["Name"] = StoredPhoneName(UiBytes(dialog.NameEdit->text()));
    (*session_)["Phone"] = UiBytes(dialog.PhoneEdit->text()).substr(0, 40);
    Store("");
}

void TPhone::NewFtpEntry() {
    Tnewftp dialog(main_, this);
    // Tnewftp stores only the FTP fields and the icon, so the rest of the record has to be set to
    // defaults first.
    SetNewSessionDefaults(*session_);
    (*session_)["Name"].clear();
    if (!RunUntilNameFits(dialog, [this](const std::string& name) { return NameRefusal(name, ""); })) return;
    dialog.StoreFields(*session_);
    (*session_)["Name"] = StoredPhoneName(UiBytes(dialog.NameEdit->text()));
    Store("");
}

void TPhone::PropertiesClick() {
    if (!LoadSelected()) {
        ShowMessageBox(this, QMessageBox::Warning, "No Item selected to modify");
        return;
    }
    // Kept apart because the record's Name is overwritten below, while Store still needs the old
    // key.
    const std::string oldName = main_.PhoneSelection;
    const auto refusal = [this, &oldName](const std::string& name) { return NameRefusal(name, oldName); };
    // Each kind of entry has its own dialog. The FTP form writes back only its own fields, so the
    // others stay as LoadSelected read them.
    if (IsFtpEntry(*session_)) {
        Tnewftp dialog(main_, this);
        dialog.LoadFields(*session_);
        if (!RunUntilNameFits(dialog, refusal)) return;
        dialog.StoreFields(*session_);
        (*session_)["Name"] = StoredPhoneName(UiBytes(dialog.NameEdit->text()));
    } else {
        TPhoneNum dialog(main_, *session_, this);
        dialog.LoadFields();
        if (!RunUntilNameFits(dialog, refusal)) return;
        dialog.StoreFields();
        (*session_)["Name"] = StoredPhoneName(UiBytes(dialog.NameEdit->text()));
    }
    Store(oldName);
}

// ---------------------------------------------------------------------------
// Window events

void TPhone::showEvent(QShowEvent* event) {
    // The setting is read at each show. Tips drop the '&' shortcut mark, so "&Dial" reads "Dial",
    // and an empty string removes the tip.
    const bool hints = main_.Settings.ShowHint;
    for (TTransparentButton* b : {NewBtn, TrashBtn, DialBtn, PropertiesBtn, HelpBtn})
        b->setToolTip(hints ? QString(b->Caption()).remove('&') : QString());
    QDialog::showEvent(event);
}

// Every result passes through here, so the retries are kept after a cancel too.
void TPhone::done(int result) {
    main_.Settings.Retries = RTries->value();
    QDialog::done(result);
}

// Enter and Ctrl+O close the window with 1 directly, without the checks in DialClick and without
// filling DialQueue. Ctrl+C closes it with 2, like Escape, and does not copy.
void TPhone::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || (ctrl && event->key() == Qt::Key_O))
        return done(1);
    if (event->key() == Qt::Key_Escape || (ctrl && event->key() == Qt::Key_C)) return done(2);
    QDialog::keyPressEvent(event);
}

bool TPhone::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed, so the bar still handles its own resize.
    if (watched == ToolBar && event->type() == QEvent::Resize) LayToolBar();
    if (watched == PhoneList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true keeps the key from the tree, so Space dials instead of changing the
        // selection.
        if (key->key() == Qt::Key_Space) {
            Guarded([this] { DialClick(); });
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            Guarded([this] { DeleteClick(); });
            return true;
        }
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        // These are the keys that keyPressEvent handles, passed on while the list has the focus. A
        // shortcut added there has to be added here too, or the tree gets it first.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape ||
            (ctrl && (key->key() == Qt::Key_O || key->key() == Qt::Key_C))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
