/*
 * Builds the dialog that picks the session to connect at startup. The edit field alone holds the
 * choice: selecting a row does nothing until a double click copies its name. The inherited
 * OkClicked accepts without a check, so a typed name need not be in the list.
 */
#include "app/autostart_form.h"

#include "platform/qt/ui_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// The last base argument makes Alt keys that the dialog does not handle stop in keyPressEvent
// instead of passing on to QDialog.
TAutostartFrm::TAutostartFrm(QWidget* parent, const std::vector<std::string>& sessions, const std::string& current)
    : TAppDialog(parent, "Auto start", 25, AltOk | AltCancel | AltHelp, true) {
    LB1 = new QListWidget(this);
    LB1->setObjectName("LB1");
    for (const std::string& name : sessions) LB1->addItem(UiText(name));
    Edit1 = new QLineEdit(UiText(current), this);
    Edit1->setObjectName("Edit1");
    ClearBtn = new QPushButton("C&lear", this);
    ClearBtn->setObjectName("ClearBtn");
    // Replaces the whole field, so the last double click wins over earlier picks and typed text.
    connect(LB1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { Edit1->setText(item->text()); });
    connect(ClearBtn, &QPushButton::clicked, Edit1, &QLineEdit::clear);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Available connections", this));
    left->addWidget(LB1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Autostartup connection", this));
    right->addWidget(Edit1);
    right->addWidget(ClearBtn, 0, Qt::AlignLeft);
    auto* hint = new QLabel(
        "Double click on a session in the left window to designate it as the auto-connect session.", this);
    hint->setWordWrap(true);
    right->addWidget(hint);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(ButtonRow(true, true, true));
    resize(460, 280);
}
