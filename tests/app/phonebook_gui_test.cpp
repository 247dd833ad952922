// The phonebook window and its session dialogs on a "Phone.Dat" fixture with icons.

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include "app/icon_form.h"
#include "app/phone_form.h"
#include <QCheckBox>
#include <QLineEdit>

#include "app/comport_params_dialog.h"
#include "app/phone_num_form.h"
#include "app/prot_options_form.h"
#include "app/user_prompts.h"
#include "main_window_fixture.h"
#include "ports/ini/ini_dbase.h"
#include "ports/tapi/tapi_binding.h"
#include "tests/ports/fake_tapi/fake_tapi_controls.h"
#include "tests/peers/pty_pair.h"

namespace {

// Drives the phonebook window, its session dialog and the icon window through their public methods
// and widgets, then compares the widgets, the main window's state and the stored records. The
// fixture writes two icons and one fake modem line before a test runs; tests add records first,
// then call Start(), then build the window under test. Commands that open a session dialog block
// until it closes, so OnDialogs() queues the user's actions beforehand and NextDialog() plays them
// from timers inside that modal loop. File prompts are answered from fileAnswer, and message texts
// gather in boxes.
class PhonebookTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The lambda reads fileAnswer when a prompt comes up, so a test can set it at any time
        // before the command. Left empty, it gives the prompt no answer at all rather than an
        // empty name.
        SetPromptAnswerer([this](const PromptRequest&) -> std::optional<QString> {
            if (fileAnswer.empty()) return std::nullopt;
            return QString::fromStdString(fileAnswer);
        });
        // b.ico is written before a.ico, yet the tests expect a.ico first, so the order in which
        // the files were made must not decide their index.
        for (const char* name : {"b.ico", "a.ico"}) Icon(Path(std::string("home/Icons/") + name));
        // The device box lists the fake provider's line and the ports present.
        setenv("VEXA_TAPI_MODULE", FAKE_TAPI_MODULE, 1);
        TapiUnloadModule();
        fake_tapi::FakeProvider fake;
        fake.Reset();
        fake.AddLine("Fake Modem 1");
    }
    void TearDown() override {
        // The answerer captures this fixture, so it is removed before the fixture goes and no
        // later prompt can call into a dead object.
        SetPromptAnswerer(nullptr);
        MainWindowTest::TearDown();
        // The provider goes after the windows that used it.
        TapiUnloadModule();
        unsetenv("VEXA_TAPI_MODULE");
    }

    // Makes the parent folders first because QImage::save does not create them. A failed ASSERT
    // returns only from this helper: the test is marked failed, but its caller runs on.
    static void Icon(const std::string& path, Qt::GlobalColor colour = Qt::red) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(path), "ICO"));
    }

    void Record(const std::string& name, const std::map<std::string, std::string>& fields) {
        Add(Session(name, fields));
    }
    // Opens the phonebook afresh on each call, so the names are those in the file, in file order,
    // and not what a window still holds in memory.
    std::vector<std::string> Names() {
        TZidiIniDBase db;
        OpenPhoneBook(db);
        return db.GetIndex();
    }

    std::vector<std::string> Listed(TPhone& phone) {
        std::vector<std::string> names;
        for (int i = 0; i < phone.PhoneList->topLevelItemCount(); ++i)
            names.push_back(phone.PhoneList->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    void Select(TPhone& phone, const std::vector<int>& rows) {
        phone.PhoneList->clearSelection();
        for (int row : rows) phone.PhoneList->topLevelItem(row)->setSelected(true);
        // The current row is separate from the selected rows. NoUpdate moves it without disturbing
        // the selection just made: {2, 0, 1} leaves three rows selected and row 2 current. rows
        // must not be empty, as front() is taken.
        phone.PhoneList->setCurrentItem(phone.PhoneList->topLevelItem(rows.front()), 0, QItemSelectionModel::NoUpdate);
    }

    // Acts on each modal session dialog the next command opens, in turn.
    void OnDialogs(std::vector<std::function<void(TPhoneNum&)>> steps) {
        // Call this before the command that opens the dialog. The command does not return while
        // the dialog is up, so the timer started here can only fire from the dialog's own event
        // loop.
        pending = std::move(steps);
        QTimer::singleShot(0, &timers, [this] { NextDialog(); });
    }
    // Looks for a modal session dialog every 5 ms and stops after 500 misses in a row, about 2.5
    // seconds, so a dialog that never opens cannot keep the timer going for ever.
    void NextDialog() {
        auto* dialog = qobject_cast<TPhoneNum*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++polls < 500) QTimer::singleShot(5, &timers, [this] { NextDialog(); });
            return;
        }
        polls = 0;
        // The step is copied out because erasing the front entry destroys it. The next look is
        // scheduled only once the step returns, and a step that leaves its dialog open, such as a
        // refused name, hands that same dialog to the next step.
        auto step = pending.front();
        pending.erase(pending.begin());
        step(*dialog);
        if (!pending.empty()) QTimer::singleShot(5, &timers, [this] { NextDialog(); });
    }

    std::string fileAnswer;
    std::vector<std::function<void(TPhoneNum&)>> pending;
    int polls = 0;
    QObject timers;  // the dialog steps' timers end with the test
};

// With two icons the valid indexes are 0 and 1. Beta's "9" is clamped to 1 and gets b.ico, while
// Delta's "x" is no number and gets index 0, a.ico. Alpha's "B.ICO" finds b.ico whatever its case.
// Gamma names an icon that is not there, so it shows none.
TEST_F(PhonebookTest, ListsSessionsWithTheirIconsAndStoresAClampedIconsName) {
    Record("Alpha", {{"iconname", "B.ICO"}, {"Phone", "555-1"}, {"Last", "Mon 1"}});
    Record("Beta", {{"Image", "9"}});
    Record("Gamma", {{"iconname", "C:\\Vexa\\Icons\\gone.ico"}});
    Record("Delta", {{"Image", "x"}});
    Start();
    TMainform& w = *forms.Mainform;
    EXPECT_EQ(w.IconNames, (std::vector<std::string>{"a.ico", "b.ico"}));
    TPhone phone(w);
    EXPECT_EQ(phone.windowTitle(), "Sessions");
    EXPECT_EQ(Listed(phone), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    EXPECT_EQ(phone.PhoneList->topLevelItem(0)->text(1), "555-1");
    EXPECT_EQ(phone.PhoneList->topLevelItem(0)->text(2), "Mon 1");
    // Copies of one QIcon share a cache key, so equal keys mean the row shows that very entry of
    // IM1, not merely a similar picture.
    const auto iconOf = [&](int row) { return phone.PhoneList->topLevelItem(row)->icon(0).cacheKey(); };
    EXPECT_EQ(iconOf(0), w.IM1[1].cacheKey());
    EXPECT_EQ(iconOf(1), w.IM1[1].cacheKey());
    EXPECT_TRUE(phone.PhoneList->topLevelItem(2)->icon(0).isNull());
    EXPECT_EQ(iconOf(3), w.IM1[0].cacheKey());
    // Opening the window gives a record that had only an index the name of its icon. Gamma's name
    // is kept as it was, though nothing matches it.
    EXPECT_EQ(Stored("Beta")["iconname"], "b.ico");
    EXPECT_EQ(Stored("Delta")["iconname"], "a.ico");
    EXPECT_EQ(Stored("Gamma")["iconname"], "C:\\Vexa\\Icons\\gone.ico");
    // Nothing remembered: the first entry is selected and loaded.
    EXPECT_EQ(phone.PhoneList->currentItem()->text(0), "Alpha");
    EXPECT_EQ(w.CurrentSession["Name"], "Alpha");
}

TEST_F(PhonebookTest, DialQueuesTheSelectedEntriesInListOrderAndKeysClose) {
    for (const char* name : {"a", "b", "c", "d"}) Record(name, {});
    Record("nowhere", {{"Wip", ""}});
    Start();
    TMainform& w = *forms.Mainform;
    {
        TPhone phone(w);
        // The rows are picked out of order, but the queue follows the list: a, b, c. Row 2 is both
        // the current row and the last one queued, and its name is what the next window selects.
        Select(phone, {2, 0, 1});
        phone.DialClick();
        EXPECT_EQ(phone.result(), TPhone::kDial);
        EXPECT_EQ(w.DialQueue, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(w.PhoneSelection, "c");
    }
    {
        TPhone phone(w);
        EXPECT_EQ(phone.PhoneList->currentItem()->text(0), "c") << "the remembered session is selected";
        Select(phone, {4});
        phone.DialClick();
        // The whole list is compared, so this also shows that the earlier dial of three entries
        // raised no message.
        EXPECT_EQ(boxes, (std::vector<std::string>{"You need to specify a modem device in the properties page"}));
        phone.PhoneList->clearSelection();
        phone.DialClick();
        EXPECT_EQ(boxes.back(), "No Entry selected to dial");
    }
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int result;
    };
    for (const Case& c : {Case{Qt::Key_C, Qt::ControlModifier, 2}, Case{Qt::Key_O, Qt::ControlModifier, 1},
                          Case{Qt::Key_Return, Qt::NoModifier, 1}, Case{Qt::Key_Escape, Qt::NoModifier, 2}}) {
        // Each key closes the window, so every case needs a new one. It is shown first, since
        // isVisible() would otherwise be false before the key did anything, and the key goes to
        // the list, where the focus would be, not to the dialog.
        TPhone phone(w);
        phone.show();
        QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers);
        QCoreApplication::sendEvent(phone.PhoneList, &key);
        EXPECT_EQ(phone.result(), c.result) << c.key;
        EXPECT_FALSE(phone.isVisible());
    }
}

TEST_F(PhonebookTest, DeleteAsksFirst) {
    Record("keep", {});
    Record("drop", {});
    Start();
    TPhone phone(*forms.Mainform);
    Select(phone, {1});
    // The answer must be set before the click, because the question is asked and answered within
    // DeleteClick(). Cancel leaves both records in the file; Ok then removes the record from the
    // file and the list alike.
    answer = QMessageBox::Cancel;
    phone.DeleteClick();
    EXPECT_EQ(Names(), (std::vector<std::string>{"keep", "drop"}));
    Select(phone, {1});
    answer = QMessageBox::Ok;
    phone.DeleteClick();
    EXPECT_EQ(Names(), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(Listed(phone), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(boxes, (std::vector<std::string>(2, "Are you sure you want to delete this item?")));
    phone.PhoneList->clearSelection();
    phone.DeleteClick();
    EXPECT_EQ(boxes.back(), "No record selected to delete");
}

TEST_F(PhonebookTest, NewAndRenamedSessionsNeedANameTheFileCanKey) {
    Record("Home", {{"Phone", "1"}});
    Start();
    TMainform& w = *forms.Mainform;
    TPhone phone(w);
    // Builds a step that fills in the dialog and presses OK. The text is captured by value because
    // the step runs later, after the caller's temporary string is gone.
    const auto name = [](const std::string& text) {
        return [text](TPhoneNum& d) {
            d.NameEdit->setText(QString::fromStdString(text));
            d.PhoneEdit->setText("555");
            d.OkBtn->click();
        };
    };
    const auto cancel = [](TPhoneNum& d) { d.CancelBtn->click(); };
    // Refused names keep the dialog open with the name focused.
    OnDialogs({name("home"), name("[Index"), name("a=b"), name(" pad"), name("A very long name that is cut here")});
    // All five steps act on one dialog. "home" clashes with "Home" since case is ignored, the next
    // three names are refused for their characters, and the last is accepted after being cut to 20
    // characters, "A very long name tha".
    phone.NewSession();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Phone Record Allready Exists",
                                               "A session name cannot start with \"[\".",
                                               "A session name cannot hold \"=\".",
                                               "A session name cannot begin or end with a blank."}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Home", "A very long name tha"}));
    EXPECT_EQ(Stored("A very long name tha")["Phone"], "555");
    EXPECT_EQ(w.PhoneSelection, "A very long name tha");

    // A second new one whose cut name is taken.
    boxes.clear();
    // This name differs only after its 20th character, so once cut it equals the stored one. The
    // cancel step is needed to end the dialog, which the refusal leaves open.
    OnDialogs({name("A very long name that differs"), cancel});
    phone.NewSession();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Phone Record Allready Exists"}));
    EXPECT_EQ(Names().size(), 2u);

    // Renaming onto another record's name is refused; a change of case renames.
    boxes.clear();
    Select(phone, {0});
    // The first name matches the other record apart from case and is refused. "HOME" matches only
    // the record being edited, so it is allowed.
    OnDialogs({name("a very long name tha"), name("HOME")});
    phone.PropertiesClick();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Phone Record Allready Exists"}));
    // A renamed record moves to the end of the file, which is why the next selection is row 1 and
    // not row 0.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A very long name tha", "HOME"}));
    Select(phone, {1});
    OnDialogs({name("Office")});
    phone.PropertiesClick();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A very long name tha", "Office"}));
    EXPECT_EQ(Listed(phone), Names());

    phone.PhoneList->clearSelection();
    phone.PropertiesClick();
    EXPECT_EQ(boxes.back(), "No Item selected to modify");
}

TEST_F(PhonebookTest, OnlineThePhonebookLeavesTheLiveSessionAlone) {
    Record("Live", {{"Phone", "1"}, {"Device", "Direct to COM1"}, {"Port", "1"}});
    Record("Other", {{"Phone", "2"}});
    Start();
    TMainform& w = *forms.Mainform;
    // The online state is set up by hand, without dialling: the stored record becomes the current
    // session, and COM 1 is opened on a pseudo-terminal so that the port really is open.
    w.CurrentSession = Stored("Live");
    w.Connection.Online = true;
    PtyPair pty;
    pty.MapComNumber(1);
    w.Comport.SetComNumber(1);
    w.Comport.SetOpen(true);
    ASSERT_TRUE(w.Comport.Open());
    const PhoneRecord live = w.CurrentSession;
    {
        TPhone phone(w);
        Select(phone, {1});
        // Selecting a row from code does not emit itemPressed, so the signal is raised here to run
        // whatever a mouse press on the row would run.
        phone.PhoneList->itemPressed(phone.PhoneList->topLevelItem(1), 0);
        bool deviceLocked = false;
        // The widgets are inspected inside the step because the dialog is closed by the time
        // PropertiesClick() returns. Only the result is carried out, by reference, and checked
        // afterwards.
        OnDialogs({[&](TPhoneNum& d) {
            deviceLocked = !d.PortComboBox->isEnabled() && !d.ConfigBtn->isEnabled() && d.PortComboBox->count() == 1;
            d.PhoneEdit->setText("22");
            d.OkBtn->click();
        }});
        phone.PropertiesClick();
        EXPECT_TRUE(deviceLocked);
        EXPECT_EQ(boxes.front(), "You are currently online. You cannot change any devices or port settings at this time.");
        EXPECT_EQ(Stored("Other")["Phone"], "22");
        answer = QMessageBox::Ok;
        phone.DeleteClick();
        phone.done(2);
    }
    // Pressing, editing and deleting another entry and closing the window have all happened by
    // now, and none may touch the session in use. With "Other" deleted, "Live" is the sole record,
    // at row 0.
    EXPECT_EQ(w.CurrentSession, live);

    // An edit of the live session itself (a rename too) reaches it.
    TPhone phone(w);
    Select(phone, {0});
    OnDialogs({[](TPhoneNum& d) {
        d.NameEdit->setText("Live BBS");
        d.PhoneEdit->setText("11");
        d.OkBtn->click();
    }});
    phone.PropertiesClick();
    EXPECT_EQ(w.CurrentSession["Name"], "Live BBS");
    EXPECT_EQ(w.CurrentSession["Phone"], "11");
    EXPECT_EQ(w.CurrentSessionName, "Live BBS");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Live BBS"}));
}

TEST_F(PhonebookTest, DeviceChoiceSetsThePortField) {
    Start();
    PhoneRecord record;
    SetNewSessionDefaults(record);
    // The dialog works on the caller's record, so ChooseDevice() shows its effect in record at
    // once, without OK. A direct entry yields the number after "COM", and the modem line yields
    // "0".
    TPhoneNum dialog(*forms.Mainform, record);
    struct Case {
        std::string entry, port;
    };
    for (const Case& c : {Case{"Direct to COM3", "3"}, Case{"Fake Modem 1", "0"}, Case{"Direct to COM1", "1"}}) {
        dialog.ChooseDevice(c.entry);
        EXPECT_EQ(record["Device"], c.entry);
        EXPECT_EQ(record["Port"], c.port);
    }
    dialog.NameEdit->clear();
    dialog.OkClick();
    EXPECT_EQ(boxes.back(), "You must assign a name to the session");
    // The dialog was never shown here, so it is result() still being 0 that tells that OK did not
    // accept the empty name.
    EXPECT_TRUE(dialog.isVisible() || dialog.result() == 0);
}

// "Configure device" of a direct port edits the session's line fields in the
// "Comport parameters" dialog; Cancel leaves them as they were.
TEST_F(PhonebookTest, ConfigureDeviceStoresTheLineDialogsValues) {
    Start();
    PhoneRecord record;
    SetNewSessionDefaults(record);
    TPhoneNum dialog(*forms.Mainform, record);
    dialog.ChooseDevice("Direct to COM3");
    const PhoneRecord before = record;
    // RunDialog stands in for running a dialog modally, and its return value is taken as the
    // user's choice. Rejected comes first, so the comparison is made before any accepted edit.
    forms.Mainform->RunDialog = [](QDialog*) { return int(QDialog::Rejected); };
    dialog.ConfigureDevice();
    EXPECT_EQ(record["baud"], before["baud"]);
    forms.Mainform->RunDialog = [](QDialog* shown) {
        auto* line = qobject_cast<TComportParamsDialog*>(shown);
        // Any other kind of dialog is turned down, which would leave the fields below without the
        // expected values. Check boxes are stored as text, "1" for checked and "0" for clear.
        if (!line) return int(QDialog::Rejected);
        line->XonEdit->setText("21");
        line->InitEdit->setText("AT&F");
        line->RtsCtsBox->setChecked(false);
        line->DtrDsrBox->setChecked(true);
        return int(QDialog::Accepted);
    };
    dialog.ConfigureDevice();
    EXPECT_EQ(record["Xon"], "21");
    EXPECT_EQ(record["Init"], "AT&F");
    EXPECT_EQ(record["RTSCTS"], "0");
    EXPECT_EQ(record["DTRDSR"], "1");
    forms.Mainform->RunDialog = nullptr;
}

// The option fields go through the options dialog's values and back unchanged.
TEST_F(PhonebookTest, ProtocolOptionFieldsRoundTripThroughTheDialogsValues) {
    PhoneRecord record;
    SetNewSessionDefaults(record);
    const std::map<std::string, std::string> fields = {
        {"Hincom", "1"}, {"IncOut", "0"}, {"RtsLow", "1"}, {"Abortcd", "0"},  {"FileOver", "1"}, {"SkipNew", "1"},
        {"Crash", "0"},  {"Z8K", "1"},    {"NameC", "3"},  {"Fileman", "2"},  {"CRTrans", "1"},  {"LFTrans", "2"},
        {"KBlock", "90"}, {"KWindows", "4"}, {"KTimeout", "7"}, {"CharDelay", "10"}, {"Linedelay", "20"},
        {"EofTo", "30"}};
    for (const auto& [field, value] : fields) record[field] = value;
    const TProtOptionValues values = SessionProtocolOptions(record);
    // A round trip alone would still pass if both conversions mixed up the same two fields. These
    // checks tie stored fields to members: "KBlock" 90, "NameC" 3 and "Z8K" 1.
    EXPECT_EQ(values.KermitMaxLen, 90);
    EXPECT_EQ(values.WriteFailAction, 3);
    EXPECT_TRUE(values.Zmodem8K);
    // Starts empty, so each value compared below must have been written by the store call and
    // cannot be left over from record.
    PhoneRecord back;
    StoreSessionProtocolOptions(values, back);
    for (const auto& [field, value] : fields) EXPECT_EQ(back[field], value) << field;
}

TEST_F(PhonebookTest, IconWindowAddsDeletesAndRefreshes) {
    Start();
    TMainform& w = *forms.Mainform;
    TIMForm icons(w);
    // The icon lies outside the program's icon folder, so finding it in home/Icons afterwards
    // shows that AddIcon() copied it there.
    Icon(Path("elsewhere/New.ICO"), Qt::blue);
    fileAnswer = Path("elsewhere/New.ICO");
    icons.CurrentIconName = "New.ICO";
    icons.AddIcon();
    EXPECT_TRUE(std::filesystem::exists(Path("home/Icons/New.ICO")));
    // "New.ICO" sorts after "b.ico" only when case is ignored; by plain character codes the
    // capital N would come first.
    EXPECT_EQ(w.IconNames, (std::vector<std::string>{"a.ico", "b.ico", "New.ICO"}));
    EXPECT_EQ(icons.IconList->count(), 3);
    EXPECT_EQ(icons.SelectedFile(), "New.ICO");
    icons.IconList->setCurrentRow(0);
    icons.DeleteIcon();
    EXPECT_FALSE(std::filesystem::exists(Path("home/Icons/a.ico")));
    EXPECT_EQ(w.IconNames, (std::vector<std::string>{"b.ico", "New.ICO"}));
    // A name no longer there selects the last icon.
    icons.CurrentIconName = "a.ico";
    icons.Refresh();
    // Two icons are left, so the last index is 1. IM1 has to shrink together with IconNames,
    // because one index serves both.
    EXPECT_EQ(icons.SelectedIndex(), 1);
    EXPECT_EQ(w.IM1.size(), 2u);
}

TEST_F(PhonebookTest, AnUnreadablePhonebookListsNothingAndWritesNothing) {
    Record("Home", {});
    Start();
    // Moved aside only after Start(), so the program starts on a good file. A directory of the
    // same name then makes opening fail whatever the user's permissions are.
    std::filesystem::rename(Path("home/Phone.Dat"), Path("home/Phone.bak"));
    std::filesystem::create_directories(Path("home/Phone.Dat"));
    // Cleared so that the message checked below can only come from opening the phonebook window.
    boxes.clear();
    TPhone phone(*forms.Mainform);
    EXPECT_EQ(phone.PhoneList->topLevelItemCount(), 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().find("Phone.Dat"), std::string::npos) << boxes.back();
    // Still a directory, so nothing was written in its place.
    EXPECT_TRUE(std::filesystem::is_directory(Path("home/Phone.Dat")));
}

}  // namespace
