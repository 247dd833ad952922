/*
 * Lets the user edit a set of file transfer options and carries such a set to and from the program
 * settings. TProtOptionValues is a plain copy: the dialog's constructor spreads it over the
 * controls, and Values gathers a new one from them. The dialog itself stores nothing; the caller
 * takes Values after OK and decides where they go, with StoreIn for the program settings. A new
 * option therefore has to be added to From, StoreIn, the constructor and Values alike.
 */
#include "app/prot_options_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/program_settings.h"
#include "app/core/terminal_presets.h"
#include "platform/qt/ui_text.h"

namespace {

// Usual values for a number edit that holds no number.
constexpr int kBlockLenFallback = 64, kWindowsFallback = 0, kTimeoutFallback = 5, kDelayFallback = 0,
              kEofTimeoutFallback = 5;

// The object name lets a control be found by findChild, independent of its caption. The parent
// owns the box.
QCheckBox* Check(QWidget* parent, const char* name, const QString& caption, bool on) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
}

// An index outside the list shows no selection: with 8 items, 8 or -1 both give -1. This has to be
// set explicitly, because adding items to an empty combo box selects the first one. Values then
// returns -1 for such a list.
QComboBox* List(QWidget* parent, const char* name, const QStringList& items, int index) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    list->setCurrentIndex(index >= 0 && index < items.size() ? index : -1);
    return list;
}

// A `maxLength` of 0 means no limit of its own and leaves Qt's default in place.
QLineEdit* Number(QWidget* parent, const char* name, int value, int maxLength = 0) {
    auto* edit = new QLineEdit(QString::number(value), parent);
    edit->setObjectName(name);
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

// Takes the fallback for text that is not a number, so a cleared block length comes back as 64 and
// not as an error.
int NumberIn(const QLineEdit* edit, int fallback) { return NumberOr(UiBytes(edit->text()), fallback); }

}  // namespace

// Copies field by field because the two types are unrelated; note the different spelling of
// RTSLowforWrite in the settings. A field left out here would show its initial value in the dialog
// instead of the stored one.
TProtOptionValues TProtOptionValues::From(const ProgramSettings& s) {
    TProtOptionValues v;
    v.HonorDirectory = s.HonorDirectory;
    v.IncludeDirectory = s.IncludeDirectory;
    v.RTSLowForWrite = s.RTSLowforWrite;
    v.AbortNoCarrier = s.AbortNoCarrier;
    v.WriteFailAction = s.WriteFailAction;
    v.ZmodemOptionOverride = s.ZmodemOptionOverride;
    v.ZmodemSkipNoFile = s.ZmodemSkipNoFile;
    v.ZmodemRecover = s.ZmodemRecover;
    v.Zmodem8K = s.Zmodem8K;
    v.ZmodemFileOption = s.ZmodemFileOption;
    v.KermitMaxLen = s.KermitMaxLen;
    v.KermitMaxWindows = s.KermitMaxWindows;
    v.KermitTimeoutSecs = s.KermitTimeoutSecs;
    v.AsciiCharDelay = s.AsciiCharDelay;
    v.AsciiLineDelay = s.AsciiLineDelay;
    v.AsciiCRTranslation = s.AsciiCRTranslation;
    v.AsciiLFTranslation = s.AsciiLFTranslation;
    v.AsciiEOFTimeout = s.AsciiEOFTimeout;
    v.AutoZmodem = s.AutoZmodem;
    v.LaunchApp = s.LaunchApp;
    return v;
}

// The mirror of From. Settings that are not transfer options are left untouched, so it can be
// applied to a settings object in use.
void TProtOptionValues::StoreIn(ProgramSettings& s) const {
    s.HonorDirectory = HonorDirectory;
    s.IncludeDirectory = IncludeDirectory;
    s.RTSLowforWrite = RTSLowForWrite;
    s.AbortNoCarrier = AbortNoCarrier;
    s.WriteFailAction = WriteFailAction;
    s.ZmodemOptionOverride = ZmodemOptionOverride;
    s.ZmodemSkipNoFile = ZmodemSkipNoFile;
    s.ZmodemRecover = ZmodemRecover;
    s.Zmodem8K = Zmodem8K;
    s.ZmodemFileOption = ZmodemFileOption;
    s.KermitMaxLen = KermitMaxLen;
    s.KermitMaxWindows = KermitMaxWindows;
    s.KermitTimeoutSecs = KermitTimeoutSecs;
    s.AsciiCharDelay = AsciiCharDelay;
    s.AsciiLineDelay = AsciiLineDelay;
    s.AsciiCRTranslation = AsciiCRTranslation;
    s.AsciiLFTranslation = AsciiLFTranslation;
    s.AsciiEOFTimeout = AsciiEOFTimeout;
    s.AutoZmodem = AutoZmodem;
    s.LaunchApp = LaunchApp;
}

TProtOptions::TProtOptions(QWidget* parent, const TProtOptionValues& v, bool showHints)
    : TAppDialog(parent, "File transfer protocol options", 16, AltOk | AltCancel | AltHelp) {
    // The position in the list is the stored number, here 0 for "none" up to 3 for "overwrite ".
    // The texts may change, but their order may not, or saved values would select another action.
    gWriteFail = List(this, "gWriteFail", {"none", "reject ", "rename ", "overwrite "}, v.WriteFailAction);
    gHonorDirectory = Check(this, "gHonorDirectory", "Honor incoming directory", v.HonorDirectory);
    gIncludeDirectory = Check(this, "gIncludeDirectory", "Include outgoing directory", v.IncludeDirectory);
    gRTSLowForWrite = Check(this, "gRTSLowForWrite", " Set RTS low for disk writes", v.RTSLowForWrite);
    gAbortNoCarrier = Check(this, "gAbortNoCarrier", "Abort if carrier (DCD) lost", v.AbortNoCarrier);
    Launch1 = Check(this, "Launch1", "Launch associated program", v.LaunchApp);
    // The limits count characters: block lengths up to 9999, windows up to 99 and time-outs up to
    // 999 can be typed.
    kBlockLen = Number(this, "kBlockLen", v.KermitMaxLen, 4);
    kWindows = Number(this, "kWindows", v.KermitMaxWindows, 2);
    kTimeout = Number(this, "kTimeout", v.KermitTimeoutSecs, 3);
    // Also stored by position: "append" is 3 and "reject" is 7.
    zFileManagment = List(this, "zFileManagment",
                          {"none", "newer or longer", "CRC different", "append", "overwrite", "newer", "different",
                           "reject"},
                          v.ZmodemFileOption);
    zOptionOverride = Check(this, "zOptionOverride", "File options override", v.ZmodemOptionOverride);
    zSkipNoFile = Check(this, "zSkipNoFile", "Skip if not existing", v.ZmodemSkipNoFile);
    zRecover = Check(this, "zRecover", "Crash recovery", v.ZmodemRecover);
    z8K = Check(this, "z8K", "8K mode", v.Zmodem8K);
    Autoz = Check(this, "Autoz", "Auto Zmodem download", v.AutoZmodem);
    // Both translation lists share these entries, so a number means the same in either: 1 strips
    // the character, 2 adds CR before LF.
    const QStringList eol = {"none", "strip", "add CR before LF", "add LF after CR"};
    sInterCharDelay = Number(this, "sInterCharDelay", v.AsciiCharDelay);
    sInterLineDelay = Number(this, "sInterLineDelay", v.AsciiLineDelay);
    sCRTrans = List(this, "sCRTrans", eol, v.AsciiCRTranslation);
    sLFTrans = List(this, "sLFTrans", eol, v.AsciiLFTranslation);
    sEOFTimeout = Number(this, "sEOFTimeout", v.AsciiEOFTimeout);
    // Comes after the last control is made, since DoHints uses the pointers of seven of them.
    DoHints(showHints);

    // The controls were created as children of the dialog; adding them to a group's layout moves
    // them into that group box. Qt deletes them with it, so the dialog's pointers are for access,
    // not ownership.
    auto* general = new QGroupBox("&General options", this);
    auto* g = new QFormLayout(general);
    g->addRow("Name collision", gWriteFail);
    for (QCheckBox* box : {gHonorDirectory, gIncludeDirectory, gRTSLowForWrite, gAbortNoCarrier, Launch1})
        g->addRow(box);
    auto* kermit = new QGroupBox("&Kermit  options", this);
    auto* k = new QFormLayout(kermit);
    k->addRow("Block length:", kBlockLen);
    k->addRow("Windows:", kWindows);
    k->addRow("Timeout (seconds):", kTimeout);
    auto* zmodem = new QGroupBox("&Zmodem options", this);
    auto* z = new QFormLayout(zmodem);
    z->addRow("File managment:", zFileManagment);
    for (QCheckBox* box : {zOptionOverride, zSkipNoFile, zRecover, z8K, Autoz}) z->addRow(box);
    auto* ascii = new QGroupBox("&Ascii options", this);
    auto* a = new QFormLayout(ascii);
    a->addRow("Inter-char delay", sInterCharDelay);
    a->addRow("Inter-line delay", sInterLineDelay);
    a->addRow("CR translation:", sCRTrans);
    a->addRow("LF translation:", sLFTrans);
    a->addRow("EOF timeout:", sEOFTimeout);
    auto* left = new QVBoxLayout;
    left->addWidget(general);
    left->addWidget(kermit);
    auto* right = new QVBoxLayout;
    right->addWidget(zmodem);
    right->addWidget(ascii);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    // Installs the outer layout on the dialog, which then takes over the nested layouts and the
    // four group boxes.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(ButtonRow(true, true, true));
}

// Can be called again to switch the hints on or off. Controls missing from the table keep whatever
// tool tip they have.
void TProtOptions::DoHints(bool show) {
    const std::pair<QWidget*, const char*> hints[] = {
        {kBlockLen, "Dtermines the maximum number of bytes in one Kermit packet. Usually 94."},
        {kWindows,
         "Determines whether Kermit sliding windows control is enabled. A value of 1 - 27 enabled sliding windows."},
        {kTimeout, "Determines how long Kermit waits for the next expected byte."},
        {sInterCharDelay, "Millisecond delay between the transfer of each character."},
        {sInterLineDelay, "Millisecond delay between the transmission of a line."},
        {sEOFTimeout, "Determines the number of ticks before an ASCII transfer is automatically terminated."},
        {Autoz, "Watches the line for the start of a ZMODEM transfer and starts receiving it."},
    };
    // A null QString clears the tool tip, so switching off needs no second table.
    for (const auto& [control, text] : hints) control->setToolTip(show ? QString(text) : QString());
}

// Reads the controls as they stand, whether or not the dialog was accepted, so the caller has to
// check the result of exec() first. Each option is assigned here; one left out would come back
// with its initial value and overwrite the stored one.
TProtOptionValues TProtOptions::Values() const {
    TProtOptionValues v;
    v.HonorDirectory = gHonorDirectory->isChecked();
    v.IncludeDirectory = gIncludeDirectory->isChecked();
    v.RTSLowForWrite = gRTSLowForWrite->isChecked();
    v.AbortNoCarrier = gAbortNoCarrier->isChecked();
    v.LaunchApp = Launch1->isChecked();
    // Gives -1 when nothing is selected, which List accepts again as no selection.
    v.WriteFailAction = gWriteFail->currentIndex();
    v.ZmodemOptionOverride = zOptionOverride->isChecked();
    v.ZmodemSkipNoFile = zSkipNoFile->isChecked();
    v.ZmodemRecover = zRecover->isChecked();
    v.Zmodem8K = z8K->isChecked();
    v.AutoZmodem = Autoz->isChecked();
    v.ZmodemFileOption = zFileManagment->currentIndex();
    // Each number edit has its own fallback: emptied Kermit fields give 64, 0 and 5, emptied
    // delays give 0, and an emptied EOF time-out gives 5.
    v.KermitMaxLen = NumberIn(kBlockLen, kBlockLenFallback);
    v.KermitMaxWindows = NumberIn(kWindows, kWindowsFallback);
    v.KermitTimeoutSecs = NumberIn(kTimeout, kTimeoutFallback);
    v.AsciiCharDelay = NumberIn(sInterCharDelay, kDelayFallback);
    v.AsciiLineDelay = NumberIn(sInterLineDelay, kDelayFallback);
    v.AsciiCRTranslation = sCRTrans->currentIndex();
    v.AsciiLFTranslation = sLFTrans->currentIndex();
    v.AsciiEOFTimeout = NumberIn(sEOFTimeout, kEofTimeoutFallback);
    return v;
}
