// Self-saving controls in a temporary configuration directory, the directory
// picker's result, and the filter translation.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "kit/saving_controls.h"
#include "kit_fixture.h"

namespace {

// Fixture that points XDG_CONFIG_HOME into the temporary directory, so a saver named "vexa" works
// on config/vexa.ini there and not on the user's own settings. Setup and teardown nest: the base
// is set up first and torn down last, so the variable refers to the directory only while the base
// fixture is up.
class SavingControls : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        saved_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config")));
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", saved_);
        TempDirTest::TearDown();
    }
    // Reads through a new QSettings for each call, so a check sees what the file's settings hold
    // and not a value kept in the control. A key that was not written comes back as an invalid
    // QVariant, which the directory edit test relies on.
    QVariant Stored(const QString& key) {
        QSettings settings(QString::fromStdString(Path("config/vexa.ini")), QSettings::IniFormat);
        return settings.value(key);
    }
    QByteArray saved_;
};

TEST_F(SavingControls, EmptyIdentAndSectionUseMainAndTheName) {
    TControlSaver saver(nullptr, "vexa");
    EXPECT_EQ(saver.FileName(), QString::fromStdString(Path("config/vexa.ini")));
    TOrvCombobox combo;
    // With Section and Ident left empty the key is built from "Main" and this object name, giving
    // Main/ComboBox1. The name must be set before the saver is attached, because attaching already
    // reads and writes.
    combo.setObjectName("ComboBox1");
    combo.addItems({"a", "b", "c"});
    combo.setCurrentIndex(1);
    combo.SetControlSaver(&saver);  // AutoLoad: the missing value is written from the control
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(Stored("Main/ComboBox1").toInt(), 1);
    combo.setCurrentIndex(2);
    // Saves by an explicit call, so this check does not depend on whether an index set from code
    // is saved by itself.
    saver.Transfer(&combo, TControlSaver::Save);
    EXPECT_EQ(Stored("Main/ComboBox1").toInt(), 2);

    TOrvCheckBox check;
    check.setObjectName("UseFirewall");
    // Section and Ident replace both halves of the default key, so UseFirewall is stored as
    // Telnet/Firewall. They are set first, since SetControlSaver writes the missing value at once.
    check.Section = "Telnet";
    check.Ident = "Firewall";
    check.setChecked(true);
    check.SetControlSaver(&saver);
    // Compared as strings, because the stored form matters: a check box is written as 1 or 0, not
    // as true or false.
    EXPECT_EQ(Stored("Telnet/Firewall").toString(), "1");
    check.click();  // the click saves
    EXPECT_EQ(Stored("Telnet/Firewall").toString(), "0");
}

TEST_F(SavingControls, LoadAppliesStoredValuesAndOnloadSeesThem) {
    {
        // The inner scope destroys this QSettings, which writes its values out, before the saver
        // opens the same file.
        QSettings settings(QString::fromStdString(Path("config/vexa.ini")), QSettings::IniFormat);
        settings.setValue("Main/Edit1", "stored text");
        settings.setValue("Main/Check1", 1);
        settings.setValue("Main/Group1", 2);
    }
    TControlSaver saver(nullptr, "vexa");
    TOrvEdit edit, missing;
    edit.setObjectName("Edit1");
    missing.setObjectName("Edit2");
    missing.setText("design text");
    QVariant seen;
    bool seenFound = false;
    // Onload must be in place before SetControlSaver, as the load and its callback happen inside
    // that call. The captured variables record what it was told.
    edit.Onload = [&](QObject* sender, QVariant value, bool found) {
        EXPECT_EQ(sender, &edit);
        seen = value;
        seenFound = found;
        value = "changed";  // a copy: no effect
    };
    edit.SetControlSaver(&saver);
    // Main/Edit2 is not in the file, so the edit keeps its design text and that text becomes the
    // stored value.
    missing.SetControlSaver(&saver);
    EXPECT_EQ(edit.text(), "stored text");
    EXPECT_EQ(seen.toString(), "stored text");
    EXPECT_TRUE(seenFound);
    EXPECT_EQ(missing.text(), "design text");
    EXPECT_EQ(Stored("Main/Edit2").toString(), "design text");

    TOrvCheckBox check;
    check.setObjectName("Check1");
    check.SetControlSaver(&saver);
    EXPECT_TRUE(check.isChecked());
    TOrvRadioGroup group;
    group.setObjectName("Group1");
    // The items go in before the saver is attached, so that the stored index 2 has a third item to
    // select.
    group.SetItems({"one", "two", "three"});
    group.SetControlSaver(&saver);
    EXPECT_EQ(group.ItemIndex(), 2);
}

TEST_F(SavingControls, LaterHandlerReplacesTheSavingAndDirEditsStartOff) {
    TControlSaver saver(nullptr, "vexa");
    TOrvEdit edit;
    edit.setObjectName("Edit3");
    edit.SetControlSaver(&saver);
    edit.setText("one");
    EXPECT_EQ(Stored("Main/Edit3").toString(), "one");
    int changes = 0;
    // The save on change lives in this same OnChange slot. Assigning a handler afterwards drops
    // it: "two" is counted once, but the file still holds "one". Code that needs both must save
    // from its own handler.
    edit.OnChange = [&] { ++changes; };
    edit.setText("two");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Stored("Main/Edit3").toString(), "one");

    TOrvDirEdit dir;
    EXPECT_FALSE(dir.AutoLoad);
    EXPECT_FALSE(dir.AutoSave);
    dir.setObjectName("Dir1");
    dir.SetControlSaver(&saver);
    // With both flags off, attaching the saver neither loads nor writes the missing value, so the
    // key does not come into being.
    EXPECT_FALSE(Stored("Main/Dir1").isValid());
    // Its own OnChange stays free and fires on the inner edit's change.
    int dirChanges = 0;
    dir.OnChange = [&] { ++dirChanges; };
    dir.Edit()->setText("/tmp");
    EXPECT_EQ(dir.Text(), "/tmp");
    EXPECT_EQ(dirChanges, 1);
}

TEST_F(SavingControls, DirectoryPickerAppendsOneSlashAndRefusesMissing) {
    // Putting a file there makes srv/x an existing directory, which the picker demands before it
    // accepts.
    Put("srv/x/file");
    TOrvDirEdit dir;
    dir.show();
    dir.resize(200, 24);
    // The button is a square as high as the control and sits at the right: 24 of the 200 pixels,
    // which leaves 176 for the edit.
    EXPECT_EQ(dir.Edit()->geometry(), QRect(0, 0, 176, 24));
    EXPECT_EQ(dir.Button()->geometry(), QRect(176, 0, 24, 24));
    dir.SetText(QString::fromStdString(Path("srv/x")));
    QString refused;
    QString afterDirSel;
    dir.OnAfterDirSel = [&](QObject*, QString& chosen) { afterDirSel = chosen; };
    // The same directory is chosen without and then with a trailing slash, and both must end in
    // exactly one. On the second pass the edit already holds the slash from the first, yet the
    // form must open without it, so the slash is taken off on the way in and put back on the way
    // out.
    for (const std::string& text : {Path("srv/x"), Path("srv/x") + "/"}) {
        // RunDialog takes the place of the modal loop: it fills in the form, accepts it and hands
        // back the result code, so no user is needed.
        dir.RunDialog = [&](QDialog* dialog) {
            auto* form = static_cast<TDirSelform*>(dialog);
            EXPECT_EQ(form->windowTitle(), "Select a directory");
            EXPECT_EQ(form->DirText->text(), QString::fromStdString(Path("srv/x")));
            form->DirText->setText(QString::fromStdString(text));
            form->accept();
            return form->result();
        };
        dir.ButtonPress();
        EXPECT_EQ(dir.Text(), QString::fromStdString(Path("srv/x") + "/"));
        // The handler gets the path with its slash already added, the same text the control ends
        // up with.
        EXPECT_EQ(afterDirSel, dir.Text());
    }
    int cancels = 0;
    dir.OnCancel = [&] { ++cancels; };
    dir.RunDialog = [&](QDialog* dialog) {
        auto* form = static_cast<TDirSelform*>(dialog);
        // Catches the refusal text here in place of a message box that would wait for a click.
        form->ShowMessage = [&](const QString& text) { refused = text; };
        form->DirText->setText(QString::fromStdString(Path("srv/missing")));
        form->accept();
        EXPECT_FALSE(form->isVisible() && form->result() == QDialog::Accepted);
        QTest::keyClick(form, Qt::Key_C, Qt::AltModifier);
        return form->result();
    };
    dir.ButtonPress();
    EXPECT_TRUE(refused.contains("missing"));
    EXPECT_EQ(cancels, 1);
    // A refused and cancelled dialog leaves the directory from the earlier passes in place.
    EXPECT_EQ(dir.Text(), QString::fromStdString(Path("srv/x") + "/"));
}

TEST(FileMask, TranslatesToQtFilters) {
    // A mask alternates descriptions and patterns between bars. Pairs are joined by ";;",
    // semicolons between patterns become spaces and *.* becomes *. A description that already
    // names its patterns does not get them twice, and a mask without a bar passes through
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Wav Files (*.wav)|*.wav", "Wav Files (*.wav)"},
        {"All files|*.*", "All files (*)"},
        {"Scripts|*.scr;*.txt|All|*.*", "Scripts (*.scr *.txt);;All (*)"},
        {"", ""},
        {"*.log", "*.log"},
    };
    for (auto [mask, filter] : cases) EXPECT_EQ(FileMaskToQtFilter(mask), filter) << mask;
    TOrvFileEdit file;
    file.Filemask = "Wav Files (*.wav)|*.wav";
    int cancels = 0;
    file.OnCancel = [&] { ++cancels; };
    file.RunDialog = [](QDialog*) { return int(QDialog::Rejected); };
    file.ButtonPress();
    // The filter is recorded even though the dialog was rejected, so it is set before the outcome
    // is known.
    EXPECT_EQ(file.LastDialogFilter, "Wav Files (*.wav)");
    EXPECT_EQ(cancels, 1);
}

TEST(MaskEdit, TypedInputAndTheValueSaved) {
    struct Case {
        const char* mask;
        const char* typed;
        const char* shown;  // what the edit shows
        const char* value;  // what is saved and loaded
        bool complete;      // every required place filled
    };
    // The mask fields are the picture, whether literals are saved (0 leaves them out) and the
    // character shown in empty places. For "000-0000;0;_" the typed "55x" loses its x, shows
    // 55_-____ and is saved as 55 and five spaces: seven places, no dash.
    const Case cases[] = {
        {"!99/99/00;1;_", "123125", "12/31/25", "12/31/25", true},
        {"000-0000;0;_", "5551234", "555-1234", "5551234", true},   // literals not saved
        {"000-0000;0;_", "55x", "55_-____", "55     ", false},        // a letter refused; blanks as spaces
        {">LL<ll;1;_", "abCD", "ABcd", "ABcd", true},                // case from here on
        {">L<>l;1;_", "aB", "AB", "AB", true},                       // "<>": case left alone
        {"LL;1;_", "a1b", "ab", "ab", true},                         // digits are no letters
        {"(000)_000;1;*", "12", "(12*) ***", "(12 )    ", false},    // '_' is a blank; '*' shows empty places
        {"\\A0;1;_", "7", "A7", "A7", true},                        // an escaped letter is a literal
        {"D-00;0;_", "42", "D-42", "42", true},                       // literals Qt would read as placeholders
        {"aa-cc;1;_", "x9?!", "x9-?!", "x9-?!", true},               // alphanumeric, then anything
        {"#00;1;_", "-42", "-42", "-42", true},                      // sign or digit first
        {"00-99;1;_", "12", "12-__", "12-  ", true},                 // optional places may stay empty
        {"99:99", "1230", "12:30", "12:30", true},                    // no save field: literals saved
        {"", "free text", "free text", "free text", true},
    };
    for (const Case& c : cases) {
        TOrvMaskEdit edit;
        edit.SetEditMask(c.mask);
        edit.setFocus();
        // Typing starts at the first place; a cursor left further along would fill later places
        // and shift every expectation.
        edit.setCursorPosition(0);
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.displayText().toStdString(), c.shown) << c.mask;
        EXPECT_EQ(edit.CurrentValue().toString().toStdString(), c.value) << c.mask;
        EXPECT_EQ(edit.hasAcceptableInput(), c.complete) << c.mask;

        // The saved value loads back into the same picture.
        TOrvMaskEdit loaded;
        loaded.SetEditMask(c.mask);
        // A fresh edit gets only the mask and the saved value. This shows that spaces return as
        // empty places and that left-out literals are put back, so saving and loading loses
        // nothing.
        loaded.ApplyValue(c.value, true);
        EXPECT_EQ(loaded.displayText().toStdString(), c.shown) << c.mask << " loaded";
        EXPECT_EQ(loaded.CurrentValue().toString().toStdString(), c.value) << c.mask << " loaded";
    }
}

TEST(MaskEdit, TheFieldsOfTheMask) {
    TKitEditMask plain = ParseEditMask("000");
    EXPECT_TRUE(plain.SaveLiterals);
    EXPECT_EQ(plain.Blank, QChar('_'));
    // A required digit, 0 in this mask language, is 9 in Qt's, and the blank character follows the
    // last semicolon.
    EXPECT_EQ(plain.InputMask, "999;_");
    TKitEditMask escaped = ParseEditMask("0\\;0;0;#");  // an escaped ';' stays in the mask
    EXPECT_EQ(escaped.InputMask, "9\\;9;#");
    EXPECT_FALSE(escaped.SaveLiterals);
    // An empty third field counts as absent and gives the default blank.
    EXPECT_EQ(ParseEditMask("0;1;").Blank, QChar('_'));
    EXPECT_EQ(ParseEditMask("0\\").InputMask, "9;_");  // a trailing escape adds nothing
}

}  // namespace
