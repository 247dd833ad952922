/*
 * Edits the byte sequences a key map holds for each pair of virtual key and shift state, one
 * layout per tab. A click on the keyboard picture goes to ChooseKey, which shows the key's
 * sequences in six boxes; CommitBox carries typed text back into keyMap_, and SaveLayout writes
 * the layout out. Text thus passes through two stages, box to memory and memory to file, with the
 * box's own modified mark guarding the first and modified_ the second. For this reason every
 * action that changes key, tab or file, or saves, calls CommitBoxes first. Errors raised in the
 * button and tab handlers end in a message box.
 */
#include "terminal/ui/key_map_editor.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QValidator>
#include <QVBoxLayout>

#include <exception>

#include "ports/core/exceptions.h"
#include "terminal/ui/key_layout_map.h"
#include "platform/qt/message_box.h"
#include "platform/qt/ui_text.h"
#include "platform/windows1252.h"

namespace {

constexpr char kEscText[] = "<ESC>";
const QString kModifiedQuestion = "The current Key Map has been modified.  Save?";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is never scanned again. An
    // empty `from` would match for ever; both callers pass a fixed, non-empty one.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Refuses, where it is typed, a character with no Windows-1252 byte and text
// longer than the key's file field holds.
class TSequenceValidator : public QValidator {
public:
    // Keeps the editor rather than a length, because the room depends on the key chosen at the
    // moment of typing.
    TSequenceValidator(const TKMEditor& editor, int shiftCode, QObject* parent)
        : QValidator(parent), editor_(editor), shiftCode_(shiftCode) {}

    State validate(QString& input, int&) const override {
        char byte = 0;
        for (QChar c : input)
            if (!platform::Windows1252ByteOf(c.unicode(), byte)) return Invalid;
        const int room = TKMEditor::SequenceRoom(editor_.CurrentKey(), shiftCode_);
        // Measures the stored form, not the shown one: "<ESC>[A" is seven characters in the box
        // but three bytes in the file. There is no Intermediate answer, so the box refuses the
        // keystroke that goes too far.
        return int(TKMEditor::StoredSequence(input).size()) <= room ? Acceptable : Invalid;
    }

private:
    const TKMEditor& editor_;
    int shiftCode_;
};

void ShowError(QWidget* parent, const std::exception& error) {
    ShowMessageBox(parent, QMessageBox::Warning, UiText(error.what()), QMessageBox::Ok,
                   parent->windowTitle());
}

}  // namespace

TKMEditor::TKMEditor(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Keymap Editor");
    BuildForm();
}

TKMEditor::~TKMEditor() { CloseKeyMap(); }

void TKMEditor::BuildForm() {
    auto* column = new QVBoxLayout(this);

    KeyboardPanel = new QFrame(this);
    KeyboardPanel->setObjectName("KeyboardPanel");
    KeyboardPanel->setFrameShape(QFrame::Panel);
    KeyboardPanel->setFrameShadow(QFrame::Sunken);
    auto* panelLayout = new QVBoxLayout(KeyboardPanel);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    KeyLayoutMap = new TKeyLayoutMap(KeyboardPanel);
    KeyLayoutMap->setObjectName("KeyLayoutMap");
    KeyLayoutMap->setMinimumSize(KeyLayoutMap->sizeHint());
    KeyLayoutMap->OnKeyClick = [this](int vk, const QString& caption) { ChooseKey(vk, caption); };
    panelLayout->addWidget(KeyLayoutMap);
    column->addWidget(KeyboardPanel, 1);

    EmuTypesTab = new QTabBar(this);
    EmuTypesTab->setObjectName("EmuTypesTab");
    EmuTypesTab->setExpanding(false);
    // The tab bar also sends this signal when code adds, removes or selects tabs, which is why the
    // functions that do so block its signals.
    connect(EmuTypesTab, &QTabBar::currentChanged, this, [this](int index) { TabChanged(index); });
    column->addWidget(EmuTypesTab);

    auto* lower = new QHBoxLayout;
    MappingsGroupBox = new QGroupBox("Mappings", this);
    MappingsGroupBox->setObjectName("MappingsGroupBox");
    auto* grid = new QGridLayout(MappingsGroupBox);
    NormalEditBox = AddBox(grid, 0, "Normal", "NormalEditBox", kShiftNone);
    CtrlKeyEditBox = AddBox(grid, 1, "Ctrl Key", "CtrlKeyEditBox", kShiftCtrl);
    ShiftKeyEditBox = AddBox(grid, 2, "Shift Key", "ShiftKeyEditBox", kShiftShift);
    CtrlShiftEditBox = AddBox(grid, 3, "Ctrl+Shift", "CtrlShiftEditBox", kShiftCtrlShift);
    CtrlAltEditBox = AddBox(grid, 4, "Ctrl+Alt", "CtrlAltEditBox", kShiftCtrlAlt);
    CtrlAltShiftEditBox = AddBox(grid, 5, "Ctrl+Alt+Shift", "CtrlAltShiftEditBox", kShiftCtrlAltShift);
    // The one table that ties a box to its shift code; BoxOf, ClearBoxes and CommitBoxes work from
    // it, so a new box must be entered here too.
    boxes_ = {{{NormalEditBox, kShiftNone},
               {CtrlKeyEditBox, kShiftCtrl},
               {ShiftKeyEditBox, kShiftShift},
               {CtrlShiftEditBox, kShiftCtrlShift},
               {CtrlAltEditBox, kShiftCtrlAlt},
               {CtrlAltShiftEditBox, kShiftCtrlAltShift}}};
    lower->addWidget(MappingsGroupBox, 1);

    auto* buttons = new QVBoxLayout;
    auto makeButton = [&](const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // In a dialog a push button is otherwise pressed by Enter typed in an edit box; here Enter
        // just finishes the box and commits it.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    OkButton = makeButton("OK", "OkButton");
    CancelButton = makeButton("Cancel", "CancelButton");
    NewTypeButton = makeButton("&New Type", "NewTypeButton");
    LoadFileButton = makeButton("&Load File", "LoadFileButton");
    SaveFileButton = makeButton("&Save", "SaveFileButton");
    buttons->addStretch(1);
    lower->addLayout(buttons);
    column->addLayout(lower);

    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    // Leaves without committing or saving. Layouts already written by Save or on a change of tab
    // stay written.
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(NewTypeButton, &QPushButton::clicked, this, [this] { NewTypeClick(); });
    connect(LoadFileButton, &QPushButton::clicked, this, [this] { LoadFileClick(); });
    connect(SaveFileButton, &QPushButton::clicked, this, [this] { SaveFileClick(); });
}

QLineEdit* TKMEditor::AddBox(QGridLayout* grid, int row, const char* label, const char* name, int shiftCode) {
    auto* box = new QLineEdit(MappingsGroupBox);
    box->setObjectName(name);
    box->setValidator(new TSequenceValidator(*this, shiftCode, box));
    auto* caption = new QLabel(label, MappingsGroupBox);
    caption->setBuddy(box);
    grid->addWidget(caption, row, 0);
    grid->addWidget(box, row, 1);
    // Fires on Enter and on loss of focus, so it can come twice for one edit; CommitBox ignores
    // the second, as the box is no longer marked modified.
    connect(box, &QLineEdit::editingFinished, this, [this, box, shiftCode] { CommitBox(box, shiftCode); });
    return box;
}

// Null for a shift code that has no box; ChooseKey then passes over the entry, which stays in the
// key map unseen.
QLineEdit* TKMEditor::BoxOf(int shiftCode) const {
    for (const TMappingBox& m : boxes_)
        if (m.ShiftCode == shiftCode) return m.Box;
    return nullptr;
}

int TKMEditor::SequenceRoom(int virtualKey, int shiftCode) {
    // The field holds "key,shift,sequence" in kKeySequenceMax characters.
    const int used = int(std::to_string(virtualKey).size() + std::to_string(shiftCode).size()) + 2;
    // The 2 stands for the commas. Key 112 with a one-digit shift code uses 3 + 1 + 2 = 6
    // characters, and the sequence gets the rest, never less than 0.
    return std::max(0, kKeySequenceMax - used);
}

QString TKMEditor::ShownSequence(const std::string& bytes) { return UiText(ReplaceAll(bytes, "\x1b", kEscText)); }

// The reverse of ShownSequence. The five characters "<ESC>" typed by hand become the escape byte
// as well, so a sequence cannot hold them literally.
std::string TKMEditor::StoredSequence(const QString& text) { return ReplaceAll(UiBytes(text), kEscText, "\x1b"); }

void TKMEditor::SetMapFileName(const std::string& fileName) {
    // Naming the file already open keeps the loaded layout and its edits. Any other name drops
    // unsaved edits without asking, so LoadFileClick asks beforehand.
    if (fileName == mapFileName_ && keyMap_) return;
    CloseKeyMap();
    mapFileName_ = fileName;
    currentKey_ = 0;
    ClearBoxes();
    MappingsGroupBox->setTitle("Mappings");
    {
        // Each removal of the current tab would otherwise run TabChanged in the middle of the
        // reset.
        const QSignalBlocker block(EmuTypesTab);
        while (EmuTypesTab->count() > 0) EmuTypesTab->removeTab(0);
        shownTab_ = -1;
    }
    if (InitKeyMap(keyMap_, fileName) < 0) return;  // no key map: nothing is edited
    if (KeyMapNumLayouts(*keyMap_) < 1) return;
    CheckException(nullptr, KeyMapGetLayoutNames(*keyMap_));
    {
        // The first tab added becomes current and would signal at once. With signals blocked, the
        // first layout is loaded just once, by the direct call below, after all the names are in.
        const QSignalBlocker block(EmuTypesTab);
        for (const std::string& name : keyMap_->LayoutList) EmuTypesTab->addTab(UiText(name));
        EmuTypesTab->setCurrentIndex(0);
    }
    if (EmuTypesTab->count() > 0) TabChanged(0);
}

void TKMEditor::CloseKeyMap() {
    DoneKeyMap(keyMap_);
    modified_ = false;
}

void TKMEditor::ChooseKey(int virtualKey, const QString& caption) {
    // Must come before currentKey_ changes, or text typed for the old key would be stored under
    // the new one.
    CommitBoxes();
    MappingsGroupBox->setTitle(virtualKey ? "Mappings - [" + caption + "]" : QString("Mappings"));
    currentKey_ = virtualKey;
    ClearBoxes();
    if (!LayoutLoaded() || virtualKey == 0) return;
    for (const KeyMapEntry& entry : keyMap_->Keys) {
        if (entry.VirtualKey != virtualKey) continue;
        if (QLineEdit* box = BoxOf(entry.ShiftCode)) box->setText(ShownSequence(entry.Sequence));
    }
    // Filling a box is not an edit: a mark left here would make CommitBox write the text back and
    // set modified_.
    for (const TMappingBox& m : boxes_) m.Box->setModified(false);
}

void TKMEditor::ClearBoxes() {
    for (const TMappingBox& m : boxes_) {
        m.Box->clear();
        m.Box->setModified(false);
    }
}

void TKMEditor::CommitBoxes() {
    for (const TMappingBox& m : boxes_) CommitBox(m.Box, m.ShiftCode);
}

void TKMEditor::CommitBox(QLineEdit* box, int shiftCode) {
    if (!box->isModified()) return;
    box->setModified(false);
    modified_ = true;
    // With no key chosen the text has nowhere to go and is dropped, though modified_ is set;
    // AskToSave therefore looks at currentKey_ as well.
    if (LayoutLoaded() && currentKey_ != 0) StoreSequence(shiftCode, StoredSequence(box->text()));
}

// Works in memory only, on the entry of the current key and the given shift code, and takes a free
// entry if there is none.
void TKMEditor::StoreSequence(int shiftCode, const std::string& sequence) {
    const std::string cut = sequence.substr(0, kKeySequenceMax);
    for (KeyMapEntry& entry : keyMap_->Keys) {
        if (entry.VirtualKey == currentKey_ && entry.ShiftCode == shiftCode) {
            // Clearing a box leaves the entry in place with an empty sequence; unless it holds an
            // unread value, it then counts as free for another mapping.
            entry.Sequence = cut;
            return;
        }
    }
    if (cut.empty()) return;  // an empty mapping for a key that had none changes nothing
    // The first free entry; one holding a value that could not be read is not free.
    for (KeyMapEntry& entry : keyMap_->Keys) {
        if (entry.Sequence.empty() && entry.Unparsed.empty()) {
            entry.VirtualKey = currentKey_;
            entry.ShiftCode = shiftCode;
            entry.Sequence = cut;
            return;
        }
    }
    // All 100 entries in use: the mapping is not stored.
}

// True means the caller may go on, whether the edits were saved, given up or absent; Cancel gives
// false. Callers commit the boxes first, so that modified_ covers text still being typed.
bool TKMEditor::AskToSave() {
    if (!modified_ || currentKey_ == 0) return true;
    switch (ShowMessageBox(this, QMessageBox::Warning, kModifiedQuestion,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, windowTitle())) {
        case QMessageBox::Yes: SaveLayout(); return true;
        case QMessageBox::No: modified_ = false; return true;
        default: return false;
    }
}

void TKMEditor::SaveLayout() {
    if (!LayoutLoaded() || !modified_) return;
    CheckException(nullptr, KeyMapSaveLayout(*keyMap_));
    // Cleared only after the check, so a save that raises an error leaves the edits marked as
    // unsaved.
    modified_ = false;
}

void TKMEditor::LoadLayout(const QString& name) {
    // The name goes in first, since KeyMapLoadLayout is given nothing but the key map to tell it
    // which layout to load.
    KeyMapSetLayoutName(*keyMap_, UiBytes(name));
    CheckException(nullptr, KeyMapLoadLayout(*keyMap_));
}

void TKMEditor::TabChanged(int index) {
    if (switchingTab_ || !keyMap_ || index < 0) return;
    try {
        CommitBoxes();
        if (!AskToSave()) {
            // Cancel: the tab, the key and the boxes stay as they were.
            const QSignalBlocker block(EmuTypesTab);
            // The tab bar has already moved on when this runs, so shownTab_ is what remembers the
            // way back. Without the blocked signals, going back would call TabChanged again and
            // repeat the question.
            EmuTypesTab->setCurrentIndex(shownTab_);
            return;
        }
        // Empties the boxes and sets the key to 0 before the entries are replaced, so nothing of
        // the old layout can be committed into the new one.
        ChooseKey(0, QString());
        shownTab_ = index;
        LoadLayout(EmuTypesTab->tabText(index));
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
}

void TKMEditor::LoadFileClick() {
    try {
        CommitBoxes();
        // Asked before the file is picked, because SetMapFileName discards whatever is unsaved.
        if (!AskToSave()) return;
        QFileDialog dialog(this, "Select File");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({"Keyboard DBase Files (*.INI)", "All Files (*)"});
        // ".INI" in any letter case.
        dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        SetMapFileName(FileNameBytes(dialog.selectedFiles().front()));
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
}

// False means the error has been shown already; OkClick then keeps the dialog open with the edits
// still there.
bool TKMEditor::SaveEdits() {
    try {
        CommitBoxes();
        SaveLayout();
        return true;
    } catch (const std::exception& error) {
        ShowError(this, error);
        return false;
    }
}

void TKMEditor::SaveFileClick() { SaveEdits(); }

void TKMEditor::NewTypeClick() {
    if (!keyMap_) return;
    try {
        // Brings half-typed text into the entries before they are copied, so the copy put back
        // later contains it.
        CommitBoxes();
        QInputDialog input(this);
        input.setWindowTitle("New Key Map Name");
        input.setLabelText("Name");
        input.setInputMode(QInputDialog::TextInput);
        if (input.exec() != QDialog::Accepted || input.textValue().isEmpty()) return;
        // An empty layout under the new name; the loaded one, edits and all, comes back after.
        const std::string loadedName = keyMap_->LayoutName;
        const auto loadedKeys = keyMap_->Keys;
        // KeyMapAddLayout takes the whole key map, so the name and entries are lent to the new
        // layout for the call.
        for (KeyMapEntry& entry : keyMap_->Keys) entry = KeyMapEntry{};
        KeyMapSetLayoutName(*keyMap_, UiBytes(input.textValue()));
        // Read back from the key map, so that the tab shows the name as it is held there rather
        // than as typed.
        const std::string newName = keyMap_->LayoutName;
        const int code = KeyMapAddLayout(*keyMap_);
        // Put back before the code is checked: an error raised by the check must not leave the
        // blank entries in place of the loaded layout.
        keyMap_->LayoutName = loadedName;
        keyMap_->Keys = loadedKeys;
        CheckException(nullptr, code);
        const QSignalBlocker block(EmuTypesTab);
        // The new layout gets a tab but is not switched to; it is loaded when the user selects it.
        EmuTypesTab->addTab(UiText(newName));
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
}

void TKMEditor::OkClick() {
    if (SaveEdits()) done(mrOk);
}

void TKMEditor::closeEvent(QCloseEvent* event) {
    // Releases the key map when the window closes, without waiting for the destructor, which calls
    // CloseKeyMap again.
    CloseKeyMap();
    QDialog::closeEvent(event);
}
