/*
 * Turns a line's settings record into editable fields and back again. The constructor fills the
 * fields, and from then on each text change runs UpdateOk, which enables OK only while the text
 * can be stored. EditTapiLine wraps the round trip: it builds the dialog from the record, runs it
 * modally and overwrites the record only on acceptance. InstallTapiLineDialog hands that function
 * to the provider.
 */
#include "ports/ui/tapi_line_dialog.h"

#include "platform/qt/ui_text.h"
#include "ports/tapi/tapi_binding.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Cuts longer text to size - 1 bytes and ends it with a zero byte. The edit fields limit
// characters, not bytes, so this is the limit that protects the array.
void Copy(char* to, size_t size, const QString& from) {
    std::snprintf(to, size, "%s", UiBytes(from).c_str());
}

QLineEdit* Edit(const char* text, int maxLength) {
    auto* edit = new QLineEdit(UiText(text));
    edit->setMaxLength(maxLength);
    return edit;
}

}  // namespace

TTapiLineDialog::TTapiLineDialog(const TapiLineSettings& s, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Modem Line");
    name_ = Edit(s.szName, int(sizeof s.szName) - 1);
    com_ = new QSpinBox;
    com_->setRange(1, 255);
    com_->setPrefix("COM");
    // A port of 0 or less opens as COM1; the spin box itself clamps a number above 255.
    com_->setValue(s.comNumber > 0 ? s.comNumber : 1);
    init_ = Edit(s.szInitString, int(sizeof s.szInitString) - 1);
    prefix_ = new QComboBox;
    prefix_->setEditable(true);
    prefix_->addItems({"ATDT", "ATDP"});
    // Set after addItems, which selects the first entry of an empty combo box, so a stored prefix
    // outside the list is still shown.
    prefix_->setEditText(UiText(s.szDialPrefix));
    prefix_->lineEdit()->setMaxLength(int(sizeof s.szDialPrefix) - 1);
    callerId_ = Edit(s.szCallerIdCommand, int(sizeof s.szCallerIdCommand) - 1);
    callerId_->setPlaceholderText("none");

    auto* dtr = new QRadioButton("Lower DTR");
    auto* escape = new QRadioButton("Escape (+++), then ATH0");
    hangUp_ = new QButtonGroup(this);
    // The ids double as the stored flag: Settings turns a checked id of 1 back into hangupByDtr 1.
    hangUp_->addButton(dtr, 1);
    hangUp_->addButton(escape, 0);
    (s.hangupByDtr ? dtr : escape)->setChecked(true);
    auto* hangUpRow = new QHBoxLayout;
    hangUpRow->addWidget(dtr);
    hangUpRow->addWidget(escape);

    auto* form = new QFormLayout;
    form->addRow("Name:", name_);
    form->addRow("Port:", com_);
    form->addRow("Init string:", init_);
    form->addRow("Dial prefix:", prefix_);
    form->addRow("Caller ID command:", callerId_);
    form->addRow("Hang up by:", hangUpRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QLineEdit* edit : {name_, init_, prefix_->lineEdit(), callerId_})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The connections were made after the texts were filled in, so the first check has to be run
    // by hand.
    UpdateOk();
}

// The name is the line's key in the settings: not empty, no "=", not starting
// with "[" or ";". The strings share one value, separated by "|".
void TTapiLineDialog::UpdateOk() {
    // Trimmed as Settings trims it, so a name made of blanks counts as empty and a "[" behind
    // leading blanks is still caught.
    QString name = name_->text().trimmed();
    bool storable = !name.isEmpty() && !name.contains('=') && !name.startsWith('[') && !name.startsWith(';');
    for (const QString& field : {init_->text(), prefix_->currentText(), callerId_->text()})
        storable = storable && !field.contains('|');
    ok_->setEnabled(storable);
}

TapiLineSettings TTapiLineDialog::Settings() const {
    TapiLineSettings s{};
    Copy(s.szName, sizeof s.szName, name_->text().trimmed());
    s.comNumber = com_->value();
    Copy(s.szInitString, sizeof s.szInitString, init_->text().trimmed());
    Copy(s.szDialPrefix, sizeof s.szDialPrefix, prefix_->currentText().trimmed());
    Copy(s.szCallerIdCommand, sizeof s.szCallerIdCommand, callerId_->text().trimmed());
    s.hangupByDtr = hangUp_->checkedId() == 1 ? 1 : 0;
    return s;
}

bool EditTapiLine(void* owner, TapiLineSettings& settings) {
    TTapiLineDialog dialog(settings, static_cast<QWidget*>(owner));
    if (dialog.exec() != QDialog::Accepted) return false;
    settings = dialog.Settings();
    return true;
}

void InstallTapiLineDialog() { SetTapiLineEditor(EditTapiLine); }
