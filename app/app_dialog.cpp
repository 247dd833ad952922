/*
 * Builds the radio groups and button rows that dialogs place in their layouts, and maps Alt keys
 * to the same actions as the buttons. ButtonRow fills the button pointers, and a button not asked
 * for stays null. The OK button and Alt+O both go through the virtual OkClicked, so a derived
 * dialog's checks cover either way in.
 */
#include "app/app_dialog.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include "app/help_window.h"
#include "kit/form_styler.h"

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* grid = new QGridLayout(this);
    // Rounded up, so a partly filled last column still fits. Items run down a column first: 5
    // items in 2 columns give 3 rows, and item 3 lands in row 0 of column 1. The column count must
    // not be zero.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // The button's id is its index in the list, which is what lets checkedId serve as
        // ItemIndex.
        group_.addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
    }
    // idClicked comes from the user's clicks and not from setChecked, so SetItemIndex does not
    // emit Clicked.
    connect(&group_, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* button = group_.button(index)) return button->setChecked(true);
    if (QAbstractButton* checked = group_.checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // the moment it takes to reach the "none" state.
        group_.setExclusive(false);
        checked->setChecked(false);
        group_.setExclusive(true);
    }
}

QString TRadioGroup::ItemText(int index) const {
    QAbstractButton* button = group_.button(index);
    return button ? button->text() : QString();
}

TAppDialog::TAppDialog(QWidget* parent, const QString& caption, int helpContext, int altKeys, bool consumeAltKeys)
    : QDialog(parent), helpContext_(helpContext), altKeys_(altKeys), consumeAltKeys_(consumeAltKeys) {
    setWindowTitle(caption);
    KitFormStyler1 = new TKitFormStyler(this);
    KitFormStyler1->setObjectName("KitFormStyler1");
}

void TAppDialog::ShowHelp() { ShowHelpContext(this, helpContext_); }

QBoxLayout* TAppDialog::ButtonRow(bool help, bool cancel, bool ok) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    if (help) {
        HelpBtn = new QPushButton("&Help", this);
        HelpBtn->setObjectName("Helpbtn");
        connect(HelpBtn, &QPushButton::clicked, this, &TAppDialog::ShowHelp);
        row->addWidget(HelpBtn);
    }
    if (cancel) {
        CancelBtn = new QPushButton("&Cancel", this);
        CancelBtn->setObjectName("CancelBtn");
        connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(CancelBtn);
    }
    if (ok) {
        OKBtn = new QPushButton("&OK", this);
        OKBtn->setObjectName("OKBtn");
        OKBtn->setDefault(true);
        connect(OKBtn, &QPushButton::clicked, this, [this] { OkClicked(); });
        row->addWidget(OKBtn);
    }
    return row;
}

void TAppDialog::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::AltModifier) {
        const int key = event->key();
        if (key == Qt::Key_O && (altKeys_ & AltOk)) {
            // A dialog without an OK button still takes Alt+O; with a disabled one the key is
            // swallowed and nothing happens.
            if (!OKBtn || OKBtn->isEnabled()) OkClicked();
            return;
        }
        if (key == Qt::Key_C && (altKeys_ & AltCancel)) return reject();
        if (key == Qt::Key_H && (altKeys_ & AltHelp)) return ShowHelp();
        if (consumeAltKeys_) return;
    }
    QDialog::keyPressEvent(event);
}
