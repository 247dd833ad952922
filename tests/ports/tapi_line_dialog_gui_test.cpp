// The modem-line dialog the provider's lineConfigDialog shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "ports/ui/tapi_line_dialog.h"
#include "tests/ports/dialog_answer.h"

namespace {

TapiLineSettings Office() {
    // Zero-initialised, so any field not set below is empty or 0. snprintf limits each text to its
    // array and ends it with a null.
    TapiLineSettings s{};
    std::snprintf(s.szName, sizeof s.szName, "Office");
    s.comNumber = 3;
    std::snprintf(s.szInitString, sizeof s.szInitString, "ATZ");
    std::snprintf(s.szDialPrefix, sizeof s.szDialPrefix, "ATDP");
    std::snprintf(s.szCallerIdCommand, sizeof s.szCallerIdCommand, "AT+VCID=1");
    s.hangupByDtr = 1;
    return s;
}

}  // namespace

TEST(TapiLineDialog, ShowsTheLineAndGivesBackTheEdits) {
    TTapiLineDialog dialog(Office());
    EXPECT_EQ(dialog.windowTitle(), "Modem Line");
    EXPECT_EQ(dialog.NameEdit()->text(), "Office");
    EXPECT_EQ(dialog.ComSpin()->value(), 3);
    EXPECT_EQ(dialog.DialPrefixCombo()->currentText(), "ATDP");
    // The button ids in the group are the values of hangupByDtr, so the 1 from Office() checks
    // button 1 and checking button 0 below gives 0.
    EXPECT_EQ(dialog.HangUpGroup()->checkedId(), 1);
    // The outer blanks must be gone from the settings: "  Home  " comes back as "Home".
    dialog.NameEdit()->setText("  Home  ");
    dialog.ComSpin()->setValue(12);
    dialog.InitEdit()->setText("AT&F E0");
    dialog.CallerIdEdit()->clear();
    dialog.HangUpGroup()->button(0)->setChecked(true);
    TapiLineSettings s = dialog.Settings();
    EXPECT_STREQ(s.szName, "Home");
    EXPECT_EQ(s.comNumber, 12);
    EXPECT_STREQ(s.szInitString, "AT&F E0");
    // The prefix wasn't edited and has to come back unchanged.
    EXPECT_STREQ(s.szDialPrefix, "ATDP");
    EXPECT_STREQ(s.szCallerIdCommand, "");
    EXPECT_EQ(s.hangupByDtr, 0);
}

TEST(TapiLineDialog, OkNeedsANameTheSettingsCanStore) {
    TTapiLineDialog dialog(Office());
    struct Case {
        // The name may not be blank, contain "=" or start with "[" or ";". The rules differ by
        // field: "|" is accepted in the name "a|b" but refused in the init string "AT|Z".
        const char* name;
        const char* init;
        bool ok;
    } cases[] = {{"Office", "ATZ", true}, {"", "ATZ", false},      {"   ", "ATZ", false}, {"a=b", "ATZ", false},
                 {"[x", "ATZ", false},     {";x", "ATZ", false},     {"a|b", "ATZ", true}, {"Office", "AT|Z", false}};
    for (const auto& c : cases) {
        dialog.NameEdit()->setText(c.name);
        dialog.InitEdit()->setText(c.init);
        // The button follows the edits directly, with no call in between to check them.
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok) << c.name << " " << c.init;
    }
}

TEST(TapiLineDialog, EditTapiLineKeepsTheSettingsOnCancel) {
    TapiLineSettings s = Office();
    // Arranged before EditTapiLine, which returns after the dialog has closed. Both runs make the
    // same edit, so the way of closing alone decides whether s changes.
    AnswerDialog<TTapiLineDialog>([](TTapiLineDialog* d) {
        d->NameEdit()->setText("Changed");
        d->reject();
    });
    EXPECT_FALSE(EditTapiLine(nullptr, s));
    EXPECT_STREQ(s.szName, "Office");
    AnswerDialog<TTapiLineDialog>([](TTapiLineDialog* d) {
        d->NameEdit()->setText("Changed");
        d->accept();
    });
    EXPECT_TRUE(EditTapiLine(nullptr, s));
    EXPECT_STREQ(s.szName, "Changed");
}
