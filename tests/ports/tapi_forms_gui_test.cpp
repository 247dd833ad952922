// The call-progress window and the device-selection dialog, offscreen.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <memory>
#include <regex>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"
#include "ports/tapi/tapi_texts.h"
#include "ports/ui/device_selection_form.h"
#include "ports/ui/tapi_status_form.h"
#include "tests/peers/pty_pair.h"
#include "tests/ports/dialog_answer.h"
#include "tests/ports/fake_tapi/fake_tapi_controls.h"
#include "tests/support/temp_dir.h"

namespace {

// Points COM1 to COM50 nowhere for one test, so only the test's ptys are present.
class NoPorts {
public:
    NoPorts() {
        // The overwrite argument is 1, so a mapping inherited from the environment is replaced
        // too.
        for (int n = 1; n <= 50; ++n) setenv(Name(n).c_str(), "/nonexistent", 1);
    }
    ~NoPorts() {
        // The variables are removed, not put back, so a value that was set before the test stays
        // lost for the rest of the process.
        for (int n = 1; n <= 50; ++n) unsetenv(Name(n).c_str());
    }

private:
    // No zero padding: Name(3) gives "VEXA_COM3" and Name(12) gives "VEXA_COM12".
    static std::string Name(int n) { return "VEXA_COM" + std::to_string(n); }
};

std::vector<std::string> Items(const QComboBox* box) {
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    return items;
}

// Shows the dialog, reads what is selected, and hides it again.
std::string ShownSelection(TDeviceSelectionForm& form) {
    form.show();
    // Lets Qt deliver the events queued by show() before the selection is read.
    QCoreApplication::processEvents();
    std::string selected = form.dsfComboBox->currentText().toStdString();
    form.hide();
    return selected;
}

// True when the widget, drawn alone, has pixels of more than one colour.
bool ShowsSomething(QWidget* widget) {
    // Drawing the widget by itself keeps its neighbours' pixels out of the result. A widget that
    // yields a null image counts as showing nothing, and the test on it must come before pixel(0,
    // 0) is read.
    QImage image = widget->grab().toImage();
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    // The top left pixel is the reference, and the scan stops at the first pixel that differs from
    // it. A widget filled evenly with any one colour therefore gives false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

TEST(DeviceSelectionForm, ListsTheLinesThenThePresentPortsAndReportsTheChoice) {
    // Declared before the ptys, so their mappings are made after the blanket setting, and the ptys
    // are destroyed before the variables are removed.
    NoPorts noPorts;
    PtyPair com3, com12;
    com3.MapComNumber(3);
    com12.MapComNumber(12);
    int listings = 0;
    TDeviceSelectionForm form;
    // The counter is captured by reference to show how often the form asks for lines. The empty
    // name in the middle must still get an entry of its own, or the indexes of the entries after
    // it would shift.
    form.ListLines = [&listings] {
        ++listings;
        return std::vector<std::string>{"Office modem", "", "Home modem"};
    };
    EXPECT_EQ(form.windowTitle(), "Device Selection");

    // A line is preselected by its name. "Home modem" is the third entry, so this can't pass
    // merely because the first entry is the default.
    form.DeviceName = "Home modem";
    EXPECT_EQ(ShownSelection(form), "Home modem");
    EXPECT_EQ(Items(form.dsfComboBox), (std::vector<std::string>{"Office modem", "<noname>", "Home modem",
                                                                 "Direct to COM3", "Direct to COM12"}));
    EXPECT_TRUE(form.OkButton->isEnabled());
    EXPECT_TRUE(form.OkButton->isDefault());

    // A direct port is preselected by its number; the entries are made once.
    form.ConnectionKind = TDeviceSelectionForm::kDirectPort;
    form.ComNumber = 12;
    EXPECT_EQ(ShownSelection(form), "Direct to COM12");
    form.ConnectionKind = 0;
    // A name that matches no entry falls back to the first one, index 0.
    form.DeviceName = "No such line";
    EXPECT_EQ(ShownSelection(form), "Office modem");
    // The form has been shown three times by now, yet the lines were asked for once.
    EXPECT_EQ(listings, 1);

    struct Case {
        int index;
        std::string name;
        int kind, comNumber;
    };
    // Indexes count through the joined list: three lines take 0 to 2, so COM3 is 3 and COM12 is 4.
    // The order of cases matters. A line follows a direct port, so the expected ComNumber 0 proves
    // that the 3 from the case before is cleared. "Office modem" comes last because the Cancel
    // check below relies on it.
    const Case cases[] = {
        {4, "Direct to COM12", TDeviceSelectionForm::kDirectPort, 12},
        {3, "Direct to COM3", TDeviceSelectionForm::kDirectPort, 3},
        {1, "<noname>", TDeviceSelectionForm::kTapiLine, 0},
        {0, "Office modem", TDeviceSelectionForm::kTapiLine, 0},
    };
    for (const Case& c : cases) {
        // OK ends the dialog, so it is shown again for the next case. The index is set after
        // show(), because showing makes its own preselection.
        form.show();
        form.dsfComboBox->setCurrentIndex(c.index);
        form.OkButton->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.DeviceName, c.name);
        EXPECT_EQ(form.ConnectionKind, c.kind) << c.name;
        EXPECT_EQ(form.ComNumber, c.comNumber) << c.name;
    }
    form.show();
    // Index 2 is "Home modem", which differs from the stored "Office modem", so a Cancel that
    // copied the selection would be noticed.
    form.dsfComboBox->setCurrentIndex(2);
    form.CancelButton->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.DeviceName, "Office modem");  // unchanged by Cancel
}

TEST(DeviceSelectionForm, LinesOrPortsAloneAndNothingToChoose) {
    NoPorts noPorts;
    PtyPair com7;
    com7.MapComNumber(7);
    auto lines = [] { return std::vector<std::string>{"Modem"}; };

    TDeviceSelectionForm linesOnly;
    linesOnly.ListLines = lines;
    linesOnly.ShowPorts = false;
    // Entries can be made without showing the window.
    linesOnly.FillEntries();
    EXPECT_EQ(linesOnly.Entries(), std::vector<std::string>{"Modem"});

    TDeviceSelectionForm portsOnly;
    // Throws if called, so the test fails should the form ask for lines while ShowTapiDevices is
    // off.
    portsOnly.ListLines = [] () -> std::vector<std::string> { throw std::runtime_error("not asked"); };
    portsOnly.ShowTapiDevices = false;
    portsOnly.FillEntries();
    EXPECT_EQ(portsOnly.Entries(), std::vector<std::string>{"Direct to COM7"});

    // Nothing to choose: OK is off and chooses nothing.
    TDeviceSelectionForm empty;
    empty.ShowTapiDevices = false;
    empty.ShowPorts = false;
    empty.show();
    EXPECT_EQ(empty.dsfComboBox->count(), 0);
    EXPECT_FALSE(empty.OkButton->isEnabled());
    // Called directly because the disabled button can't be clicked. The form has to refuse by
    // itself: it stays open and ConnectionKind keeps its 0.
    empty.accept();
    EXPECT_TRUE(empty.isVisible());
    EXPECT_EQ(empty.ConnectionKind, 0);
    empty.reject();

    // A provider that fails is reported to the caller, and a later try asks again.
    TDeviceSelectionForm failing;
    bool fail = true;
    // The flag is captured by reference, so the same function fails on the first call and succeeds
    // on the second. Entries are otherwise made once, so this checks that a failed attempt doesn't
    // count as having made them.
    failing.ListLines = [&fail]() -> std::vector<std::string> {
        if (fail) throw std::runtime_error("no provider");
        return {"Modem"};
    };
    failing.ShowPorts = false;
    EXPECT_THROW(failing.FillEntries(), std::runtime_error);
    fail = false;
    failing.FillEntries();
    EXPECT_EQ(failing.Entries(), std::vector<std::string>{"Modem"});
}

class TapiStatusFormTest : public testing::Test {
protected:
    // Linking from the device's side is enough: the display then reports this device from
    // TapiDevice().
    void SetUp() override { device.SetStatusDisplay(&status); }

    // A device at design time: no provider, state 0, not dialing.
    TZidiTapiDevice device{nullptr, true};
    // Declared after the device and so destroyed before it, which lets the display detach from a
    // device that still exists.
    TZidiTapiStatus status;
};

TEST_F(TapiStatusFormTest, FirstShowsTheWindowReportsFillTheNineLinesLastHidesIt) {
    ASSERT_EQ(status.TapiDevice(), &device);
    TZidiStandardTapiDisplay* form = status.Display();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Call Progress");
    EXPECT_EQ(status.Caption(), "Call Progress");
    EXPECT_FALSE(status.Visible());
    // These are the texts before any report has arrived. The first report replaces all three.
    EXPECT_EQ(form->dpLabel1->text(), "Answering:");
    EXPECT_EQ(form->dpAttempt->text(), "01");
    EXPECT_EQ(form->dpTotalAttempts->text(), "03");

    device.SetSelectedDevice("Office modem");
    // The two flags mark the first and the last report of a call. The first one opens the window
    // and fills the header fields as well as the top status line.
    status.UpdateDisplay(true, false, 0, kTapiCallState, 0x1, 0, 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->dpLabel1->text(), "Dialing:");  // not waiting for calls
    EXPECT_EQ(form->dpUsing->text(), "Office modem");
    // Not dialing: the caller and one attempt of one.
    EXPECT_EQ(form->dpDialing->text(), "Caller ID: ");
    EXPECT_EQ(form->dpAttempt->text(), "1");
    EXPECT_EQ(form->dpTotalAttempts->text(), "1");
    EXPECT_EQ(form->dpStat[0]->text(), "Line is idle");
    EXPECT_EQ(form->dpStat[1]->text(), "");

    // Taken while the ninth line is still empty, for comparison with its picture once it holds
    // text.
    const QImage before = form->dpStat[8]->grab().toImage();
    // Bits 1 to 9 give nine reports, which with "Line is idle" makes ten for nine lines. The
    // oldest drops out, so the top line holds bit 1 (0x2), "Ringing", and the bottom one bit 9
    // (0x200), "Line opened".
    for (int bit = 1; bit < 10; ++bit) status.UpdateDisplay(false, false, 0, kTapiLineDevState, 1 << bit, 0, 0);
    EXPECT_EQ(form->dpStat[0]->text(), "Ringing");  // the first line scrolled out
    EXPECT_EQ(form->dpStat[8]->text(), "Line opened");
    EXPECT_NE(form->dpStat[8]->grab().toImage(), before);  // the text is drawn
    EXPECT_TRUE(ShowsSomething(form));

    // A new call starts with empty lines.
    status.UpdateDisplay(true, false, 0, kTapiOwnState, 2, 0, 0);
    EXPECT_EQ(form->dpStat[0]->text(), "Called number is busy");
    EXPECT_EQ(form->dpStat[1]->text(), "");

    status.UpdateDisplay(false, true, 0, kTapiCallState, 0x4000, 0, 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->dpStat[1]->text(), "");  // the last report only hides
}

TEST_F(TapiStatusFormTest, PropertiesReachTheFormAndCancelAsksTheDevice) {
    TZidiStandardTapiDisplay* form = status.Display();
    // The form already exists here, so the new caption has to reach it at once and not just be
    // kept for a later window.
    status.SetCaption("Calling the office");
    EXPECT_EQ(form->windowTitle(), "Calling the office");
    status.SetPosition(poDesigned);
    EXPECT_FALSE(form->Centred());
    status.SetVisible(true);
    EXPECT_TRUE(form->isVisible());
    status.SetVisible(false);
    EXPECT_FALSE(form->isVisible());

    // Nothing to cancel on an idle device: no error.
    EXPECT_EQ(form->Device(), nullptr);
    status.UpdateDisplay(true, false, 0, kTapiCallState, 0x1, 0, 0);
    EXPECT_EQ(form->Device(), &device);
    form->CancelButton->click();
    // The state is still tsNew, so cancelling with no call doesn't move the device to tsIdle.
    EXPECT_EQ(device.TapiState(), TTapiState::tsNew);
}

TEST(TapiStatus, ADisplayThatGoesAwayLeavesItsDevice) {
    TZidiTapiDevice device(nullptr, true);
    {
        TZidiTapiStatus status;
        device.SetStatusDisplay(&status);
        EXPECT_EQ(device.StatusDisplay(), &status);
    }
    EXPECT_EQ(device.StatusDisplay(), nullptr);
}

// ---- the display and the selection dialog with a device on the fake provider ----

class TapiCallProgressTest : public testing::Test {
protected:
    void SetUp() override {
        // The variable names the fake module and is set before the unload, so that a module loaded
        // by an earlier test is dropped and the next load finds the fake one.
        setenv(TAPI_MODULE_ENV, FAKE_TAPI_MODULE, 1);
        TapiUnloadModule();
        fake.Reset();
        for (const char* line : {"Office modem", "Home modem"}) fake.AddLine(line);
        TZidiCustomTapiDevice::SetProcessRegistryFile(dir + "/TAPI Processes.ini");
        // The selector is static and outlives the fixture, so TearDown has to take it out again.
        InstallDeviceSelectionForm();
        // The port and the display must exist before the device is made, because the device looks
        // for them through their common owner.
        port = std::make_unique<TZidiCustomComPort>(&owner);
        port->SetComNumber(1);
        status = std::make_unique<TZidiTapiStatus>(&owner);
        device = std::make_unique<TZidiTapiDevice>(&owner);  // finds the port and the display
    }
    void TearDown() override {
        // Reverse order of creation: the device goes while the port and display it found still
        // exist, and the module is unloaded after the device is gone. The owner is a member and
        // outlives all three.
        device.reset();
        status.reset();
        port.reset();
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
        TapiUnloadModule();
        unsetenv(TAPI_MODULE_ENV);
    }
    void Pump() {
        // Handling one message may post another, so it pumps until a round handles none. The limit
        // of 100 rounds keeps a device that goes on posting from hanging the test.
        for (int i = 0; i < 100 && platform::PumpPending() > 0; ++i) {
        }
    }
    // Collects the texts from top to bottom and skips empty lines, so the last element is the
    // newest report.
    std::vector<std::string> Shown() const {
        std::vector<std::string> lines;
        for (QLabel* l : status->Display()->dpStat)
            if (!l->text().isEmpty()) lines.push_back(l->text().toStdString());
        return lines;
    }

    fake_tapi::FakeProvider fake;
    platform::ManualClock clock;
    test_support::TempDir temp_{"vexa-tapiforms"};
    // Must stay below temp_, since members are initialised in the order of declaration.
    std::string dir = temp_.Path();
    TZidiBaseComponent owner;
    std::unique_ptr<TZidiCustomComPort> port;
    std::unique_ptr<TZidiTapiStatus> status;
    std::unique_ptr<TZidiTapiDevice> device;
};

TEST_F(TapiCallProgressTest, ADialAsksForALineThenShowsTheCallAndItsSeconds) {
    ASSERT_EQ(device->StatusDisplay(), status.get());
    ASSERT_EQ(status->TapiDevice(), device.get());
    std::vector<std::string> offered;
    // The answer is arranged before Dial, because the dialog waits for a user once it is open.
    // Index 1 is chosen since index 0 could also come from the default selection.
    AnswerDialog<TDeviceSelectionForm>([&offered](TDeviceSelectionForm* form) {
        offered = Items(form->dsfComboBox);
        form->dsfComboBox->setCurrentIndex(1);
        form->OkButton->click();
    });
    device->Dial("5551234");
    Pump();
    // Two lines and none selected: the dialog offers the lines only.
    EXPECT_EQ(offered, (std::vector<std::string>{"Office modem", "Home modem"}));
    EXPECT_EQ(device->SelectedDevice(), "Home modem");
    ASSERT_EQ(device->TapiState(), TTapiState::tsDialing);

    TZidiStandardTapiDisplay* form = status->Display();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->dpLabel1->text(), "Dialing:");
    EXPECT_EQ(form->dpDialing->text(), "5551234");
    EXPECT_EQ(form->dpUsing->text(), "Home modem");
    EXPECT_EQ(form->dpAttempt->text(), "1");
    EXPECT_EQ(form->dpTotalAttempts->text(), "3");

    // Each second the device reports "proceeding": one line whose seconds grow.
    const size_t before = Shown().size();
    // Starts below zero so that a first reading of 0 seconds would also pass.
    int lastSeconds = -1;
    for (int i = 0; i < 5; ++i) {
        // Time moves by hand, one second a round, and the pump then delivers what became due.
        clock.Advance(1000);
        Pump();
        std::vector<std::string> lines = Shown();
        ASSERT_EQ(lines.size(), before + 1) << lines.back();
        std::smatch m;
        const std::string newest = lines.back();
        if (i == 0) {
            EXPECT_EQ(newest, "Proceeding...");
            continue;
        }
        ASSERT_TRUE(std::regex_match(newest, m, std::regex(R"(Proceeding\.\.\.\[elapsed seconds: (\d+)\])"))) << newest;
        // Asks for growth, not exact values, so the test doesn't depend on the second at which
        // counting starts.
        EXPECT_GT(std::stoi(m[1]), lastSeconds);
        lastSeconds = std::stoi(m[1]);
    }

    // Cancel drops the call; its end hides the window.
    form->CancelButton->click();
    Pump();
    EXPECT_EQ(device->TapiState(), TTapiState::tsIdle);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TapiCallProgressTest, AnsweringShowsTheCaller) {
    device->SetSelectedDevice("Office modem");
    device->AutoAnswer();
    // Both a number and a name are supplied for the caller. The display is expected to show the
    // number alone, "Caller ID: 5550001".
    fake.SetCallData(TAPI_MEDIAMODE_UNKNOWN | TAPI_MEDIAMODE_DATAMODEM, TAPI_PARTYID_ADDRESS | TAPI_PARTYID_NAME,
                     "5550001", "ALICE");
    const uint32_t call = fake.NewCall();
    // The offered call opens the window by itself, before the caller is known and before it is
    // answered.
    fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_OFFERING);
    Pump();
    TZidiStandardTapiDisplay* form = status->Display();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->dpLabel1->text(), "Answering -");
    EXPECT_EQ(form->dpAttempt->text(), "1");
    EXPECT_EQ(form->dpTotalAttempts->text(), "1");

    // The caller's data is announced separately from the call, so the display has to update a
    // window that is already open.
    fake.Post(call, TAPI_LINE_CALLINFO, TAPI_CALLINFOSTATE_CALLERID);
    fake.Post(0, TAPI_LINE_LINEDEVSTATE, TAPI_LINEDEVSTATE_RINGING, 1, 2);  // answered: reported
    Pump();
    ASSERT_EQ(device->TapiState(), TTapiState::tsAnswering);
    EXPECT_EQ(form->dpDialing->text(), "Caller ID: 5550001");
    EXPECT_EQ(form->dpUsing->text(), "Office modem");
    // The ring that is answered, then the reply to the answer request.
    const std::vector<std::string> lines = Shown();
    // Stops the test before size() - 2 can wrap around: with one line the unsigned result would be
    // a huge index.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Ringing");
    EXPECT_EQ(lines.back(), "TAPI line reply");
    // Ends the call and handles the messages that follow while the fixture's objects still exist.
    device->CancelCall();
    Pump();
}

}  // namespace
