/*
 * Shows the terminal's settings in a dialog and passes some changes on while it is open. The
 * constructor fills the controls first and connects them afterwards, so filling them runs none of
 * the handlers made here. Those handlers write straight to the emulator, the keyboard emulator or
 * the settings, all held by reference, so these must outlive the form. FontClicked does the same
 * for the font, and OkClicked checks the size before it lets the dialog close.
 */
#include "app/term_form.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/core/program_settings.h"
#include "app/core/terminal_presets.h"
#include "app/message_box.h"
#include "platform/qt/ui_text.h"
#include "terminal/terminal_component.h"

namespace {
// The place in the list is the colour's index: an Index of 1 from SplitColour selects "Red", so
// the order must not change.
const QStringList kColours = {"Black", "Red", "Green", "Yellow", "Blue", "Magenta", "Cyan", "White"};

// Sets the state before the caller can connect to the box, so the first value triggers no handler.
QCheckBox* Box(QWidget* parent, const char* name, const QString& caption, bool checked) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}
}  // namespace

TTermForm::TTermForm(QWidget* parent, ProgramSettings& settings, TZidiCustomTerminal& terminal,
                     TZidiEmulator& emulator, TZidiKeyboardEmulator& keys)
    : TAppDialog(parent, "Terminal Settings", 20, AltOk | AltHelp),
      settings_(settings),
      terminal_(terminal),
      emulator_(emulator),
      keys_(keys) {
    // Wide ranges so a stored value shows as it is; OK refuses what the terminal cannot hold.
    RowEdit = new QSpinBox(this);
    ColEdit = new QSpinBox(this);
    // The range has to be set before the values: a spin box starts with 0 to 99 and clamps, so 132
    // columns would turn into 99.
    for (QSpinBox* spin : {RowEdit, ColEdit}) spin->setRange(-99999, 99999);
    RowEdit->setObjectName("RowEdit");
    ColEdit->setObjectName("ColEdit");
    RowEdit->setValue(settings.Rows);
    ColEdit->setValue(settings.Cols);

    TermEm = new TRadioGroup("Terminal Emulation", {"ANSI", "VT52", "VT100", "ANSI BBS", "VT220"}, 1, this);
    TermEm->setObjectName("TermEm");
    // Items count from 0, the emulator's types from 1: type 3 selects item 2, "VT100". The Clicked
    // handler below adds the 1 back.
    TermEm->SetItemIndex(static_cast<int>(emulator.EmulatorType()) - 1);
    Keyem = new TRadioGroup("Keyboard Emulation", {"ANSI", "VT52", "VT100", "TN3270", "VT220"}, 1, this);
    Keyem->setObjectName("Keyem");
    Keyem->SetItemIndex(KeyEmulationIndex(settings.KeyEmu));
    FG = new TRadioGroup("Foreground", kColours, 2, this);
    FG->setObjectName("FG");
    BG = new TRadioGroup("Background", kColours, 2, this);
    BG->setObjectName("BG");
    // One stored colour splits into a list index and a bold flag, shown by a radio group and its
    // "Bold" box.
    const TColourChoice fore = SplitColour(settings.TFontColor), back = SplitColour(settings.BColor);
    FG->SetItemIndex(fore.Index);
    BG->SetItemIndex(back.Index);
    ForeBold = Box(this, "ForeBold", "Bold", fore.Bold);
    BackBold = Box(this, "BackBold", "Bold", back.Bold);

    // The two key switches and Doorway show the state of the live objects; the other boxes here
    // show the settings.
    PExtended = Box(this, "PExtended", "Process Extendex Keys.", keys.ProcessExtended());
    Pall = Box(this, "Pall", "Process All Keys", keys.ProcessAllKeys());
    Alf = Box(this, "Alf", "CR = CR + LF", settings.Addlf);
    Acr = Box(this, "Acr", "CR = LF + CR", settings.AddCR);
    DW = Box(this, "DW", "Doorway", terminal.Doorway());
    IgnoreAttr = Box(this, "IgnoreAttr", "Ignore background colors on extended attributes", settings.IgnoreBC);
    MapF = Box(this, "MapF", "Map F1-F10 to macros", settings.MapF);
    Confirm = Box(this, "Confirm", "Confirm hangup on exit", settings.ConfirmH);
    Exit1 = Box(this, "Exit1", "Exit on disconnect", settings.Exitondis);
    Button1 = new QPushButton("Terminal &Font", this);
    Button1->setObjectName("Button1");

    // The type is read back from the emulator after the change, so the settings record what it
    // really holds, not what was clicked.
    connect(TermEm, &TRadioGroup::Clicked, this, [this](int index) {
        emulator_.SetEmulatorType(static_cast<TEmulatorType>(index + 1));
        settings_.TermEmu = static_cast<int>(emulator_.EmulatorType());
    });
    // Both the index and the item's text go into the choice of layout, so a renamed item can
    // matter here. The settings again take the type read back from the keyboard emulator.
    connect(Keyem, &TRadioGroup::Clicked, this, [this](int index) {
        keys_.SetEmulatorType(KeyLayoutForItem(index, UiBytes(Keyem->ItemText(index))));
        settings_.KeyEmu = keys_.EmulatorType();
    });
    // These boxes write through on each toggle, and no old value is kept here to put back. DW,
    // IgnoreAttr, MapF, the colour groups and their Bold boxes have no handler: whoever opened the
    // dialog reads them after OK.
    connect(Pall, &QCheckBox::toggled, this, [this](bool on) { keys_.SetProcessAllKeys(on); });
    connect(PExtended, &QCheckBox::toggled, this, [this](bool on) { keys_.SetProcessExtended(on); });
    connect(Alf, &QCheckBox::toggled, this, [this](bool on) { settings_.Addlf = on; });
    connect(Acr, &QCheckBox::toggled, this, [this](bool on) { settings_.AddCR = on; });
    connect(Confirm, &QCheckBox::toggled, this, [this](bool on) { settings_.ConfirmH = on; });
    connect(Exit1, &QCheckBox::toggled, this, [this](bool on) { settings_.Exitondis = on; });
    connect(Button1, &QPushButton::clicked, this, &TTermForm::FontClicked);

    // `font` goes in as the dialog's first choice and comes out as the result; `ok` alone tells a
    // cancel from a confirmed but unchanged font.
    ChooseFont = [this](QFont& font) {
        bool ok = false;
        font = QFontDialog::getFont(&ok, font, this, "Terminal Font", QFontDialog::MonospacedFonts);
        return ok;
    };

    auto* size = new QFormLayout;
    size->addRow("&Rows", RowEdit);
    size->addRow("C&olumns", ColEdit);
    auto* keysColumn = new QVBoxLayout;
    keysColumn->addWidget(Keyem);
    for (QWidget* w : {static_cast<QWidget*>(PExtended), static_cast<QWidget*>(Pall)}) keysColumn->addWidget(w);
    auto* termColumn = new QVBoxLayout;
    termColumn->addLayout(size);
    termColumn->addWidget(TermEm);
    for (QWidget* w : {Alf, Acr, DW}) termColumn->addWidget(w);
    auto* colourColumn = new QVBoxLayout;
    colourColumn->addWidget(FG);
    colourColumn->addWidget(ForeBold);
    colourColumn->addWidget(BG);
    colourColumn->addWidget(BackBold);
    auto* columns = new QHBoxLayout;
    columns->addLayout(termColumn);
    columns->addLayout(keysColumn);
    columns->addLayout(colourColumn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    for (QWidget* w : {IgnoreAttr, MapF, Confirm, Exit1}) layout->addWidget(w);
    QBoxLayout* buttons = ButtonRow(true, false, true);
    // Position 0 puts the font button ahead of what ButtonRow placed in the row.
    buttons->insertWidget(0, Button1);
    layout->addLayout(buttons);
}

// Starts from the terminal's present font, and a cancelled choice returns before anything has
// changed. OnFontChanged comes last, so that its receiver finds both the terminal and the settings
// already holding the new font.
void TTermForm::FontClicked() {
    const TTerminalFont& current = terminal_.Font();
    QFont font(QString::fromStdString(current.Family), current.PointSize);
    font.setBold(current.Bold);
    font.setItalic(current.Italic);
    if (!ChooseFont || !ChooseFont(font)) return;
    TTerminalFont chosen;
    chosen.Family = font.family().toStdString();
    // Qt gives a point size of -1 for a font sized in pixels; the present size is kept then.
    chosen.PointSize = font.pointSize() > 0 ? font.pointSize() : current.PointSize;
    chosen.Bold = font.bold();
    chosen.Italic = font.italic();
    terminal_.SetFont(chosen);
    // A new font also sets the display to 25 rows by 80 columns, whatever RowEdit and ColEdit
    // show.
    terminal_.SetDisplayRows(25);
    terminal_.SetDisplayColumns(80);
    settings_.TFontName = chosen.Family;
    settings_.TFontSize = chosen.PointSize;
    settings_.TFontBold = chosen.Bold;
    settings_.TFontItalic = chosen.Italic;
    if (OnFontChanged) OnFontChanged();
}

// An empty text from TerminalSizeProblem means the size is fine and the dialog closes. Otherwise
// it stays open with the entered values, and the focus goes to the rows if they are out of range,
// else to the columns; with both wrong, the rows come first.
void TTermForm::OkClicked() {
    const std::string problem = TerminalSizeProblem(RowEdit->value(), ColEdit->value());
    if (!problem.empty()) {
        ShowMessageBox(this, QMessageBox::Warning, UiText(problem));
        (RowEdit->value() < kMinRows || RowEdit->value() > kMaxRows ? RowEdit : ColEdit)->setFocus();
        return;
    }
    accept();
}
