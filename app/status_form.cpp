/*
 * Turns caption and value pairs into form rows and later finds a value again by its caption. The
 * link is the label's object name, which the constructor sets to the caption without the colon
 * shown on screen.
 */
#include "app/status_form.h"

#include "platform/qt/ui_text.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

TStatusForm::TStatusForm(QWidget* parent, const TStatusRows& rows) : TAppDialog(parent, "Status", 0, 0) {
    setObjectName("Status");
    auto* form = new QFormLayout;
    for (const auto& [caption, value] : rows) {
        auto* label = new QLabel(UiText(value), this);
        label->setObjectName(UiText(caption));
        form->addRow(UiText(caption) + ":", label);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow(false, false, true));
}

// The match is exact, case included: "Port" finds the row shown as "Port:", "port" does not.
QString TStatusForm::Value(const QString& caption) const {
    const auto* label = findChild<QLabel*>(caption);
    return label ? label->text() : QString();
}
