#pragma once
// "Terminal Settings": shows the terminal's settings and the keyboard
// emulator's switches. The emulation groups, the keyboard switches, the line-end
// and exit boxes and the font take effect at once; the main window applies the
// rest when the dialog ends with OK. Rows and columns outside what the
// terminal holds are refused here, before the dialog closes.

#include <functional>

#include "app/app_dialog.h"

class QCheckBox;
class QSpinBox;
struct ProgramSettings;
class TZidiCustomTerminal;
class TZidiEmulator;
class TZidiKeyboardEmulator;

class TTermForm : public TAppDialog {
    Q_OBJECT
public:
    TTermForm(QWidget* parent, ProgramSettings& settings, TZidiCustomTerminal& terminal, TZidiEmulator& emulator,
              TZidiKeyboardEmulator& keys);

    QSpinBox *RowEdit, *ColEdit;
    TRadioGroup *TermEm, *Keyem, *FG, *BG;
    QCheckBox *PExtended, *Pall, *Alf, *Acr, *DW, *ForeBold, *BackBold, *IgnoreAttr, *MapF, *Confirm, *Exit1;
    QPushButton* Button1;  // "Terminal Font"

    // Asks for the font (tests replace it); true with `font` set on OK.
    std::function<bool(QFont& font)> ChooseFont;
    // The terminal took a new font: the main window fits itself to it.
    std::function<void()> OnFontChanged;

protected:
    void OkClicked() override;

private:
    void FontClicked();
    ProgramSettings& settings_;
    TZidiCustomTerminal& terminal_;
    TZidiEmulator& emulator_;
    TZidiKeyboardEmulator& keys_;
};
