#pragma once
// The key-map editor: one tab per key layout of a key-map file, a keyboard picture
// on which a key is chosen, and six boxes for the key's sequences under the six
// supported modifier combinations.
//
// In the boxes the byte ESC is shown and typed as "<ESC>"; other text is the
// file's bytes through Windows-1252 (the file's "<H>" and "<CTRL>" notations pass
// through as text). A box takes no more than the key's file field can hold, so
// what is saved is what was shown.

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <string>

#include "terminal/keyboard_emulator.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabBar;
class QFrame;
class TKeyLayoutMap;

class TKMEditor : public QDialog {
    Q_OBJECT
public:
    enum TModalResult { mrOk = 1, mrCancel = 2 };

    explicit TKMEditor(QWidget* parent = nullptr);
    ~TKMEditor() override;

    // Opens another key-map file: the tabs become its layouts and the first is loaded.
    void SetMapFileName(const std::string& fileName);
    const std::string& MapFileName() const { return mapFileName_; }
    KeyMapRecord* KeyMap() const { return keyMap_.get(); }
    int CurrentKey() const { return currentKey_; }
    bool Modified() const { return modified_; }

    // A key of the picture was chosen (0: none).
    void ChooseKey(int virtualKey, const QString& caption);
    // The most bytes a sequence of this key and shift code can have in the file.
    static int SequenceRoom(int virtualKey, int shiftCode);
    // The box text for stored bytes, and the bytes for a box text.
    static QString ShownSequence(const std::string& bytes);
    static std::string StoredSequence(const QString& text);

    // The form's controls.
    QFrame* KeyboardPanel = nullptr;
    TKeyLayoutMap* KeyLayoutMap = nullptr;
    QTabBar* EmuTypesTab = nullptr;
    QGroupBox* MappingsGroupBox = nullptr;
    QLineEdit* NormalEditBox = nullptr;
    QLineEdit* CtrlKeyEditBox = nullptr;
    QLineEdit* ShiftKeyEditBox = nullptr;
    QLineEdit* CtrlShiftEditBox = nullptr;
    QLineEdit* CtrlAltEditBox = nullptr;
    QLineEdit* CtrlAltShiftEditBox = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* NewTypeButton = nullptr;
    QPushButton* LoadFileButton = nullptr;
    QPushButton* SaveFileButton = nullptr;

    // The box of a shift code, or null.
    QLineEdit* BoxOf(int shiftCode) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TMappingBox {
        QLineEdit* Box;
        int ShiftCode;
    };

    void BuildForm();
    QLineEdit* AddBox(class QGridLayout* grid, int row, const char* label, const char* name, int shiftCode);
    void CloseKeyMap();
    // A layout is loaded: only then are edits stored or saved.
    bool LayoutLoaded() const { return keyMap_ && shownTab_ >= 0; }
    void CommitBox(QLineEdit* box, int shiftCode);
    void CommitBoxes();
    void ClearBoxes();
    void StoreSequence(int shiftCode, const std::string& sequence);
    // Asks whether to save a modified layout; false when the user cancels.
    bool AskToSave();
    void SaveLayout();
    // Stores the boxes and saves the layout; false (the error shown) when that fails.
    bool SaveEdits();
    void LoadLayout(const QString& name);
    void TabChanged(int index);
    void LoadFileClick();
    void SaveFileClick();
    void NewTypeClick();
    void OkClick();

    std::string mapFileName_;
    std::unique_ptr<KeyMapRecord> keyMap_;
    int currentKey_ = 0;
    bool modified_ = false;
    int shownTab_ = -1;  // the tab whose layout is loaded
    bool switchingTab_ = false;
    std::array<TMappingBox, 6> boxes_{};
};
