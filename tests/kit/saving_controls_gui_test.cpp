// Self-saving controls in a temporary configuration directory, the directory
// picker's result, and the filter translation.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "kit/saving_controls.h"
#include "kit_fixture.h"

namespace {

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
    combo.setObjectName("ComboBox1");
    combo.addItems({"a", "b", "c"});
    combo.setCurrentIndex(1);
    combo.SetControlSaver(&saver);  // AutoLoad: the missing value is written from the control
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(Stored("Main/ComboBox1").toInt(), 1);
    combo.setCurrentIndex(2);
    saver.Transfer(&combo, TControlSaver::Save);
    EXPECT_EQ(Stored("Main/ComboBox1").toInt(), 2);

    TOrvCheckBox check;
    check.setObjectName("UseFirewall");
    check.Section = "Telnet";
    check.Ident = "Firewall";
    check.setChecked(true);
    check.SetControlSaver(&saver);
    EXPECT_EQ(Stored("Telnet/Firewall").toString(), "1");
    check.click();  // the click saves
    EXPECT_EQ(Stored("Telnet/Firewall").toString(), "0");
}

TEST_F(SavingControls, LoadAppliesStoredValuesAndOnloadSeesThem) {
    {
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
    edit.Onload = [&](QObject* sender, QVariant value, bool found) {
        EXPECT_EQ(sender, &edit);
        seen = value;
        seenFound = found;
        value = "changed";  // a copy: no effect
    };
    edit.SetControlSaver(&saver);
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
    edit.OnChange = [&] { ++changes; };
    edit.setText("two");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Stored("Main/Edit3").toString(), "one");

    TOrvDirEdit dir;
    EXPECT_FALSE(dir.AutoLoad);
    EXPECT_FALSE(dir.AutoSave);
    dir.setObjectName("Dir1");
    dir.SetControlSaver(&saver);
    EXPECT_FALSE(Stored("Main/Dir1").isValid());
    // Its own OnChange stays free and fires on the inner edit's change.
    int dirChanges = 0;
    dir.OnChange = [&] { ++dirChanges; };
    dir.Edit()->setText("/tmp");
    EXPECT_EQ(dir.Text(), "/tmp");
    EXPECT_EQ(dirChanges, 1);
}

TEST_F(SavingControls, DirectoryPickerAppendsOneSlashAndRefusesMissing) {
    Put("srv/x/file");
    TOrvDirEdit dir;
    dir.show();
    dir.resize(200, 24);
    EXPECT_EQ(dir.Edit()->geometry(), QRect(0, 0, 176, 24));
    EXPECT_EQ(dir.Button()->geometry(), QRect(176, 0, 24, 24));
    dir.SetText(QString::fromStdString(Path("srv/x")));
    QString refused;
    QString afterDirSel;
    dir.OnAfterDirSel = [&](QObject*, QString& chosen) { afterDirSel = chosen; };
    for (const std::string& text : {Path("srv/x"), Path("srv/x") + "/"}) {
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
        EXPECT_EQ(afterDirSel, dir.Text());
    }
    int cancels = 0;
    dir.OnCancel = [&] { ++cancels; };
    dir.RunDialog = [&](QDialog* dialog) {
        auto* form = static_cast<TDirSelform*>(dialog);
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
    EXPECT_EQ(dir.Text(), QString::fromStdString(Path("srv/x") + "/"));
}

TEST(FileMask, TranslatesToQtFilters) {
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
    EXPECT_EQ(file.LastDialogFilter, "Wav Files (*.wav)");
    EXPECT_EQ(cancels, 1);
}

}  // namespace
