/*
 * Builds and runs the dialog that edits one session record: its fields, device, script, icon and
 * file transfer options. Construction creates the controls and fills the device box; the caller
 * then runs LoadFields or LoadNewSession, and calls StoreFields after OK, since ending the dialog
 * does not write the boxes back. Device, port and transfer options take another path: ChooseDevice
 * and FileTransferOptions put them into the record as soon as they are chosen. The record is held
 * by reference, so it has to outlive the dialog. An event filter catches Enter and walks through
 * the fields with it.
 */
#include "app/phone_num_form.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/session_icon.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/prot_options_form.h"
#include "app/user_prompts.h"
#include "app/window_helpers.h"
#include "platform/qt/ui_text.h"
#include "ports/core/exceptions.h"
#include "ports/tapi/tapi_device.h"
#include "ports/ui/device_selection_form.h"

namespace {

// ChooseDevice relies on this text being 13 characters long: it reads the port from index 13,
// right behind it. Another wording needs another offset there.
constexpr const char* kDirectEntry = "Direct to COM";
// A record keeps the position in this list as its Protocol, so Zmodem is stored as "7". Inserting
// or reordering entries would change the meaning of records already saved.
constexpr const char* kProtocols[] = {"No Default", "Xmodem", "Xmodem CRC", "Xmodem 1K", "Xmodem 1KG", "Ymodem",
                                      "YmodemG",    "Zmodem", "Kermit",     "Ascii",     "B+"};
// A record keeps the position plus one in Term: VT100, at index 2, is stored as "3".
constexpr const char* kTerminals[] = {"ANSI", "VT52", "VT100", "ANSI BBS", "VT220"};
// The keyboard is stored as text, not as a position, but KeyboardChoice and StoreFields treat
// indexes 2 and 4 specially, so VT100 and VT220 have to stay at those places.
constexpr const char* kKeyboards[] = {"ANSI", "VT52", "VT100", "TN3270", "VT220"};

// Gives each button its array index as id, so that checkedId() serves as an index into `names` and
// button(i) finds the entry again. The group belongs to the box and is deleted with it.
QButtonGroup* RadioGroup(QWidget* parent, const char* title, const char* const* names, int count, QLayout* into) {
    auto* box = new QGroupBox(title, parent);
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < count; ++i) {
        auto* b = new QRadioButton(names[i], box);
        group->addButton(b, i);
        column->addWidget(b);
    }
    into->addWidget(box);
    return group;
}

// The session fields of the protocol options that are a flag ("1" on) or a
// plain number; the Kermit sizes and the ASCII time-out have fallbacks of
// their own.
using Options = TProtOptionValues;
// Loading and storing both loop over this table, so a new flag needs one row here and no change in
// the loops.
constexpr std::pair<const char*, bool Options::*> kFlagOptions[] = {
    {"Hincom", &Options::HonorDirectory},         {"IncOut", &Options::IncludeDirectory},
    {"RtsLow", &Options::RTSLowForWrite},         {"Abortcd", &Options::AbortNoCarrier},
    {"FileOver", &Options::ZmodemOptionOverride}, {"SkipNew", &Options::ZmodemSkipNoFile},
    {"Crash", &Options::ZmodemRecover},           {"Z8K", &Options::Zmodem8K},
};
constexpr std::pair<const char*, int Options::*> kNumberOptions[] = {
    {"NameC", &Options::WriteFailAction},      {"Fileman", &Options::ZmodemFileOption},
    {"CRTrans", &Options::AsciiCRTranslation}, {"LFTrans", &Options::AsciiLFTranslation},
    {"CharDelay", &Options::AsciiCharDelay},   {"Linedelay", &Options::AsciiLineDelay},
};

// Turns the stored key name into a button id from 0 to 4. VT100 and VT220 are recognised bare or
// with the suffix A or N; StoreFields writes the N form. An empty or unknown name falls to 0,
// ANSI, so KeyGroup->button() finds a button for any result.
int KeyboardChoice(const std::string& key) {
    if (key == "VT100A" || key == "VT100N") return 2;
    if (key == "VT220A" || key == "VT220N") return 4;
    for (int i = 0; i < 5; ++i)
        if (key == kKeyboards[i]) return i;
    return 0;
}

}  // namespace

// The controls have to exist before the device box is filled or locked, so BuildWindow comes
// first. The other fields stay blank until LoadFields or LoadNewSession is called.
TPhoneNum::TPhoneNum(TMainform& main, PhoneRecord& session, QWidget* parent)
    : QDialog(parent), main_(main), session_(session) {
    BuildWindow();
    if (main_.Comport.Open()) {
        ShowMessageBox(this, QMessageBox::Warning,
                       "You are currently online. You cannot change any devices or port settings at this time.");
        // The device in use is shown, not offered for change.
        PortComboBox->addItem(UiText(session_["Device"]));
        // Disabling the box also changes the Enter order: NextField then goes from the number
        // straight to the answer check box.
        PortComboBox->setEnabled(false);
        ConfigBtn->setEnabled(false);
    } else {
        FillDevices();
    }
}

void TPhoneNum::BuildWindow() {
    setObjectName("PhoneNum");
    setWindowTitle("Session properties");
    // The width limits typing in characters, while StoreFields cuts the converted text in bytes;
    // the two counts can differ, so both limits are needed.
    auto line = [this](const char* name, int width) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setMaxLength(width);
        edit->installEventFilter(this);
        return edit;
    };
    NameEdit = line("NameEdit", 20);
    PhoneEdit = line("PhoneEdit", 40);
    ScriptEdit = line("ScriptEdit", 80);
    WipEdit = line("WipEdit", 40);
    WPortEdit = line("WPortEdit", 10);
    LastEdit = line("LastEdit", 40);
    LastEdit->setReadOnly(true);
    SerialBtn = new QRadioButton("Serial", this);
    TcpBtn = new QRadioButton("TCP/IP", this);
    ClientBtn = new QRadioButton("Client", this);
    ServerBtn = new QRadioButton("Server", this);
    // The four radio buttons share one parent, and Qt would make them exclude one another as a
    // single set. Two groups keep Serial or TCP/IP independent of Client or Server.
    auto* kind = new QButtonGroup(this);
    kind->addButton(SerialBtn);
    kind->addButton(TcpBtn);
    auto* mode = new QButtonGroup(this);
    mode->addButton(ClientBtn);
    mode->addButton(ServerBtn);
    PortComboBox = new QComboBox(this);
    PortComboBox->setObjectName("PortComboBox");
    ProtocolBox = new QComboBox(this);
    for (const char* p : kProtocols) ProtocolBox->addItem(p);
    AACheck = new QCheckBox("Answer phone instead of dialing", this);
    Icon = new TSessionIcon(main_, this);
    // These join the line edits in the Enter order. Controls without the filter, such as
    // ProtocolBox, keep Qt's own handling of the key.
    for (QWidget* w : std::initializer_list<QWidget*>{SerialBtn, TcpBtn, ClientBtn, ServerBtn, PortComboBox, AACheck})
        w->installEventFilter(this);
    ConfigBtn = new QPushButton("Configure device", this);
    OptionsBtn = new QPushButton("File Transfer Options", this);
    FindBtn = new QPushButton("Find", this);
    NewScriptBtn = new QPushButton("New", this);
    EditScriptBtn = new QPushButton("Edit", this);
    OkBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);

    auto* form = new QFormLayout;
    form->addRow("Name", NameEdit);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(SerialBtn);
    kinds->addWidget(TcpBtn);
    form->addRow("Connection", kinds);
    form->addRow("Number", PhoneEdit);
    auto* device = new QHBoxLayout;
    device->addWidget(PortComboBox, 1);
    device->addWidget(ConfigBtn);
    form->addRow("Device", device);
    form->addRow("", AACheck);
    auto* script = new QHBoxLayout;
    script->addWidget(ScriptEdit, 1);
    for (QPushButton* b : {FindBtn, NewScriptBtn, EditScriptBtn}) script->addWidget(b);
    form->addRow("Script", script);
    form->addRow("Address", WipEdit);
    form->addRow("Port", WPortEdit);
    auto* modes = new QHBoxLayout;
    modes->addWidget(ClientBtn);
    modes->addWidget(ServerBtn);
    form->addRow("Winsock mode", modes);
    form->addRow("Protocol", ProtocolBox);
    form->addRow("Last connect", LastEdit);
    auto* icon = new QHBoxLayout;
    icon->addWidget(Icon);
    icon->addWidget(OptionsBtn);
    form->addRow("Icon", icon);
    auto* groups = new QHBoxLayout;
    TermGroup = RadioGroup(this, "Terminal emulation", kTerminals, 5, groups);
    KeyGroup = RadioGroup(this, "Keyboard emulation", kKeyboards, 5, groups);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(groups);
    column->addLayout(ButtonsAtRight({OkBtn, CancelBtn}));

    // activated is sent for a choice by the user, not for setCurrentIndex, so filling the box does
    // not run ChooseDevice through this connection.
    connect(PortComboBox, &QComboBox::activated, this,
            [this] { Guarded([this] { ChooseDevice(UiBytes(PortComboBox->currentText())); }); });
    connect(ConfigBtn, &QPushButton::clicked, this, [this] { Guarded([this] { ConfigureDevice(); }); });
    connect(OptionsBtn, &QPushButton::clicked, this, [this] { Guarded([this] { FileTransferOptions(); }); });
    connect(FindBtn, &QPushButton::clicked, this, [this] { Guarded([this] { FindScript(); }); });
    connect(NewScriptBtn, &QPushButton::clicked, this, [this] { Guarded([this] { NewScript(); }); });
    connect(EditScriptBtn, &QPushButton::clicked, this, [this] { Guarded([this] { EditScript(); }); });
    // textChanged is also sent when the program sets the text, so the Edit button follows
    // LoadFields, FindScript and NewScript without further calls.
    connect(ScriptEdit, &QLineEdit::textChanged, this, [this] { EditScriptBtn->setEnabled(!ScriptEdit->text().isEmpty()); });
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkClick(); });
    // The caller reads name and number straight from their boxes, so both are emptied on Cancel.
    // The result 2 tells it from OK, which ends with 1.
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        NameEdit->clear();
        PhoneEdit->clear();
        done(2);
    });
    // The edit starts empty and has sent no textChanged yet, so the first state is set by hand.
    EditScriptBtn->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Devices

void TPhoneNum::FillDevices() {
    // Assigned as the last step of the try block, so after an exception it is still empty and the
    // function returns with the record's device and port untouched.
    std::vector<std::string> entries;
    try {
        TDeviceSelectionForm selection(this);
        selection.FillEntries();
        entries = selection.Entries();
    } catch (const EZIDIException&) {
        ShowMessageBox(this, QMessageBox::Information, "You have changed your modem settings. Please restart the program");
    }
    for (const std::string& entry : entries) PortComboBox->addItem(UiText(entry));
    if (entries.empty()) return;
    // A device missing from the list is replaced by the first entry. With the entries "A" and
    // "Direct to COM1" and a record naming "B", index 0 is selected and "A" goes into the record.
    const auto found = std::find(entries.begin(), entries.end(), session_["Device"]);
    const std::string chosen = found != entries.end() ? *found : entries.front();
    PortComboBox->setCurrentIndex(static_cast<int>(std::find(entries.begin(), entries.end(), chosen) - entries.begin()));
    session_["Device"] = chosen;
    // Called directly because setCurrentIndex does not send activated; without it the record's
    // port could belong to another device.
    ChooseDevice(chosen);
}

// Derives the port from the entry's text: "Direct to COM3" has 14 characters, and the one at index
// 13 gives port "3". The bare text without a number gives an empty port, and a telephony line
// gives "0".
void TPhoneNum::ChooseDevice(const std::string& entry) {
    session_["Device"] = entry;
    if (entry.find(kDirectEntry) != std::string::npos)
        session_["Port"] = entry.size() > 13 ? entry.substr(13, 1) : "";
    else
        session_["Port"] = "0";
}

// A telephony line brings its own configuration dialog. A direct port, or a record without a
// device, goes to the main window's line settings, which work on the same record.
void TPhoneNum::ConfigureDevice() {
    if (session_["Device"].find(kDirectEntry) == std::string::npos && !session_["Device"].empty()) {
        TZidiTapiDevice line;
        line.SetSelectedDevice(session_["Device"]);
        line.ShowConfigDialog();
        return;
    }
    main_.EditLineSettings(session_);
}

// ---------------------------------------------------------------------------
// Protocol options

TProtOptionValues SessionProtocolOptions(const PhoneRecord& r) {
    // AutoZmodem and LaunchApp are not session fields; FileTransferOptions adds them from the
    // program settings.
    TProtOptionValues v;
    // Anything but "1" counts as off, an empty field included. In the number loop, atoi gives 0
    // for text that does not start with a number.
    for (const auto& [field, member] : kFlagOptions) v.*member = r[field] == "1";
    for (const auto& [field, member] : kNumberOptions) v.*member = std::atoi(r[field].c_str());
    v.KermitMaxLen = SessionKermitMaxLen(r);
    v.KermitMaxWindows = SessionKermitMaxWindows(r);
    v.KermitTimeoutSecs = SessionKermitTimeoutSecs(r);
    v.AsciiEOFTimeout = SessionAsciiEOFTimeout(r);
    return v;
}

void StoreSessionProtocolOptions(const TProtOptionValues& v, PhoneRecord& r) {
    // Keeps at most five characters, so 250 is stored as "250". A list without a selection is
    // stored as "-1" and comes back without a selection.
    const auto number = [&](const char* field, int value) { r[field] = std::to_string(value).substr(0, 5); };
    for (const auto& [field, member] : kFlagOptions) r[field] = v.*member ? "1" : "0";
    for (const auto& [field, member] : kNumberOptions) number(field, v.*member);
    number("KBlock", v.KermitMaxLen);
    number("KWindows", v.KermitMaxWindows);
    number("KTimeout", v.KermitTimeoutSecs);
    number("EofTo", v.AsciiEOFTimeout);
}

// The dialog shows values from two places: most belong to the session, while AutoZmodem and
// LaunchApp are program-wide and go back to the settings. Cancel changes neither. After OK the
// record is changed at once, without waiting for this window's own OK.
void TPhoneNum::FileTransferOptions() {
    TProtOptionValues values = SessionProtocolOptions(session_);
    values.AutoZmodem = main_.Settings.AutoZmodem;
    values.LaunchApp = main_.Settings.LaunchApp;
    TProtOptions form(this, values, main_.Settings.ShowHint);
    if (form.exec() != QDialog::Accepted) return;
    values = form.Values();
    StoreSessionProtocolOptions(values, session_);
    main_.Settings.AutoZmodem = values.AutoZmodem;
    main_.Settings.LaunchApp = values.LaunchApp;
}

// ---------------------------------------------------------------------------
// Script and icon

void TPhoneNum::FindScript() {
    // Starts at the present script when there is one, else in the script directory. A cancelled
    // search leaves the field as it is.
    const QString start = ScriptEdit->text().isEmpty() ? FileNameText(main_.Settings.ScriptDir) : ScriptEdit->text();
    if (const auto file = AskOpenFile(this, "Find a script", start, "Script files (*.scr *.SCR);;Any file (*)"))
        ScriptEdit->setText(*file);
}

void TPhoneNum::NewScript() {
    if (!ScriptEdit->text().isEmpty() &&
        ShowMessageBox(this, QMessageBox::Question, "You allready have a script. Make a new one?",
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The empty argument starts the editor without a file. It returns the name of what was saved;
    // an empty name keeps the present script in the field.
    const std::string saved = main_.RunScriptEditor("");
    if (!saved.empty()) ScriptEdit->setText(FileNameText(saved));
}

void TPhoneNum::EditScript() {
    const std::string file = FileNameBytes(ScriptEdit->text());
    if (!std::filesystem::is_regular_file(file)) {
        ShowMessageBox(this, QMessageBox::Information, "Script does not exist");
        return;
    }
    main_.RunScriptEditor(file);
}

// The hint setting is read at every show, so a change applies the next time the window appears. An
// empty text removes a tool tip.
void TPhoneNum::showEvent(QShowEvent* event) {
    Icon->ShowIcon();
    const bool hints = main_.Settings.ShowHint;
    Icon->Image->setToolTip(hints ? "Double-click to change the icon" : "");
    PortComboBox->setToolTip(hints ? "The modem line or serial port of this session" : "");
    ConfigBtn->setToolTip(hints ? "Settings of the device" : "");
    OptionsBtn->setToolTip(hints ? "File transfer options of this session" : "");
    QDialog::showEvent(event);
}

// ---------------------------------------------------------------------------
// Fields

void TPhoneNum::LoadNewSession() {
    // The order matters: the defaults go into the record, LoadFields copies them into the boxes,
    // and the lines below then overwrite some boxes. Those last values reach the record through
    // StoreFields.
    SetNewSessionDefaults(session_);
    session_["Name"].clear();
    LoadFields();
    LastEdit->clear();
    WPortEdit->setText("telnet");
    WipEdit->setText("127.0.0.1");
    SerialBtn->setChecked(true);
    ClientBtn->setChecked(true);
}

void TPhoneNum::LoadFields() {
    WPortEdit->setText(UiText(session_["WPort"]));
    WipEdit->setText(UiText(session_["Wip"]));
    ProtocolBox->setCurrentIndex(SessionProtocolChoice(session_));
    // Term counts from 1 and the buttons from 0: "3" selects button 2, VT100. An empty field
    // counts as "1"; "9" is clamped to button 4 and unreadable text to button 0, so button() does
    // not return null.
    const std::string term = session_["Term"].empty() ? "1" : session_["Term"];
    const int termChoice = std::clamp(std::atoi(term.c_str()) - 1, 0, 4);
    TermGroup->button(termChoice)->setChecked(true);
    KeyGroup->button(KeyboardChoice(session_["Key"]))->setChecked(true);
    NameEdit->setText(UiText(session_["Name"]));
    PhoneEdit->setText(UiText(session_["Phone"]));
    ScriptEdit->setText(FileNameText(session_["Script"]));
    AACheck->setChecked(session_["AA"] == "1");
    LastEdit->setText(UiText(session_["Last"]));
    (session_["Contype"] == "1" ? TcpBtn : SerialBtn)->setChecked(true);
    (session_["Wmode"] == "1" ? ServerBtn : ClientBtn)->setChecked(true);
    Icon->Load(session_["Image"], session_["iconname"]);
}

// Device and Port are absent here because ChooseDevice has already put them into the record.
void TPhoneNum::StoreFields() {
    // checkedId() is -1 when no button is checked; std::max turns that into 0, the first entry,
    // here and for Term.
    const int key = KeyGroup->checkedId();
    session_["Key"] = key == 2 ? "VT100N" : key == 4 ? "VT220N" : kKeyboards[std::max(key, 0)];
    session_["Term"] = std::to_string(std::max(TermGroup->checkedId(), 0) + 1);
    session_["WPort"] = UiBytes(WPortEdit->text()).substr(0, 10);
    session_["Wip"] = UiBytes(WipEdit->text()).substr(0, 40);
    session_["Protocol"] = std::to_string(ProtocolBox->currentIndex());
    session_["Contype"] = SerialBtn->isChecked() ? "0" : "1";
    session_["Wmode"] = ClientBtn->isChecked() ? "0" : "1";
    session_["Phone"] = UiBytes(PhoneEdit->text()).substr(0, 40);
    session_["Script"] = FileNameBytes(ScriptEdit->text()).substr(0, 80);
    session_["AA"] = AACheck->isChecked() ? "1" : "0";
    session_["Image"] = std::to_string(Icon->Index);
    session_["iconname"] = Icon->File;
}

// Checks just that there is a name and ends the dialog; the boxes are stored by the caller when it
// sees the result 1.
void TPhoneNum::OkClick() {
    if (NameEdit->text().isEmpty()) {
        ShowMessageBox(this, QMessageBox::Warning, "You must assign a name to the session");
        NameEdit->setFocus();
        return;
    }
    done(1);
}

// ---------------------------------------------------------------------------
// Enter moves through the fields.

QWidget* TPhoneNum::NextField(QWidget* from) const {
    // A locked device box cannot take the focus, so the order skips it.
    QWidget* device = PortComboBox->isEnabled() ? static_cast<QWidget*>(PortComboBox) : AACheck;
    if (from == NameEdit) return SerialBtn;
    if (from == SerialBtn) return TcpBtn;
    // The order splits here: a serial session goes on to number, device, answer box and script, a
    // TCP/IP session to address, port, Client and Server.
    if (from == TcpBtn) return SerialBtn->isChecked() ? static_cast<QWidget*>(PhoneEdit) : WipEdit;
    if (from == PhoneEdit) return device;
    if (from == PortComboBox) return AACheck;
    if (from == AACheck) return ScriptEdit;
    if (from == WipEdit) return WPortEdit;
    if (from == WPortEdit) return ClientBtn;
    if (from == ClientBtn) return ServerBtn;
    // ScriptEdit and ServerBtn end the two paths. For them, and for LastEdit, there is no next
    // field and Enter passes on to the dialog.
    return nullptr;
}

// Returning true swallows the key, so the dialog does not see Enter and press its default button
// while there is still a field to go to. The cast holds because the filter is installed on
// widgets.
bool TPhoneNum::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QWidget* next = NextField(static_cast<QWidget*>(watched))) {
                next->setFocus();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
