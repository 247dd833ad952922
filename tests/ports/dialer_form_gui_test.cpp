// The dial-progress window over a modem component on the fake line, with the
// simulator at its far end on the real clock; the Qt loop serves the message
// queue and a Qt timer polls the simulator.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/qt/qt_message_bridge.h"
#include "ports/core/exceptions.h"
#include "ports/ui/dialer_form.h"
#include "tests/ports/modem_sim_port.h"

namespace {

// Member order matters: destruction runs backwards, so the poll timer stops first, then the dialog
// goes before the modem it points to, and the modem before its port.
struct FormRig {
    platform::QtMessageBridge bridge;
    SimPort p;
    TZidiModem modem;
    TZidiDialerDialog dialog;
    QTimer poll;
    std::vector<std::string> shown;  // the lines when the window closed

    // Each text in attempts becomes one scenario for the number 5551234, used up one per dial:
    // {"busy", "busy", "connect:28800"} answers busy to the first two calls and connects the
    // third.
    explicit FormRig(const std::vector<const char*>& attempts) {
        std::vector<hayes::Scenario> scenarios;
        for (const char* text : attempts) {
            hayes::Scenario s;
            EXPECT_TRUE(hayes::ParseScenario(text, s));
            scenarios.push_back(s);
        }
        p.WithSim([&](hayes::HayesModem& s) { s.SetScenario("5551234", scenarios); });
        p.Open();
        modem.SetComPort(&p.port);
        modem.SetDialTimeout(5);
        dialog.SetModem(&modem);
        dialog.PhoneNumber = "5551234";
        dialog.RetrySecs = 1;
        // The timer is a member, so this connection ends with it and the captured rig is still
        // there whenever the lambda runs.
        QObject::connect(&poll, &QTimer::timeout, [this] { p.WithSim([](hayes::HayesModem& s) { s.Poll(); }); });
        poll.start(5);
        dialog.OnFormCreated = [this](TDialerForm& form, TZidiCustomModemDialer&) {
            // The texts are copied as strings when the form finishes, while its labels still
            // exist; the tests read them after Execute has returned.
            QObject::connect(&form, &QDialog::finished, [this, &form] {
                for (int i = 0; i < TDialerForm::kLineCount; ++i) shown.push_back(form.Line(i)->text().toStdString());
            });
        };
    }
    // Compares whole lines, so a text that is only part of a shown line does not count.
    bool Shown(const std::string& text) const {
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
};

} // namespace

// The window holds 13 lines, indexes 0 to 12. The fourteenth AddLine moves each line up by one, so
// "2" lands at index 0, while ReplaceLine rewrites the last line and leaves "13" at index 11 where
// it was.
TEST(DialerForm, FourteenthLineScrollsTheFirstOut) {
    TDialerForm form;
    EXPECT_EQ(form.windowTitle(), "Dial Progress");
    EXPECT_EQ(form.CycleButton()->text(), "&Cycle");
    EXPECT_EQ(form.ExtendButton()->text(), "&Extend");
    EXPECT_EQ(form.AbortButton()->text(), "Abort");
    for (int i = 1; i <= 13; ++i) form.AddLine(std::to_string(i));
    EXPECT_EQ(form.Line(0)->text(), "1");
    form.AddLine("14");
    EXPECT_EQ(form.Line(0)->text(), "2");
    EXPECT_EQ(form.Line(12)->text(), "14");
    form.ReplaceLine("fourteen");
    EXPECT_EQ(form.Line(12)->text(), "fourteen");
    EXPECT_EQ(form.Line(11)->text(), "13");
}

// The third dial connects, so Execute returns true after two busy results. The 5 in the first line
// matches the dial timeout set by the rig.
TEST(DialerForm, BusyTwiceThenConnected) {
    FormRig rig({"busy", "busy", "connect:28800"});
    EXPECT_TRUE(rig.dialog.Execute());
    EXPECT_TRUE(rig.Shown("Connection Result: Remote is busy"));
    EXPECT_TRUE(rig.Shown("Connected at 28800 baud"));
    EXPECT_TRUE(rig.Shown("Modem connected!"));
    EXPECT_EQ(rig.shown[0], "Dialing . . . 5");
}

TEST(DialerForm, OutcomesCloseTheWindow) {
    struct Case {
        const char* scenario;
        int maxTries;
        TDialerOptions options;
        bool busyLine;
    };
    // With one try allowed, the first busy answer is reported and then ends the run. With ten
    // tries but mdAbortOnBusy, the same answer ends it with nine tries unused and no result line.
    const Case cases[] = {
        {"busy", 1, mdAbortOnNoDialtone, true},   // attempts used up: the line, then abort
        {"busy", 10, mdAbortOnBusy, false},       // closes at once, without the line
    };
    for (const auto& c : cases) {
        // A fresh rig for each case, so neither the scenario nor the recorded lines carry over.
        FormRig rig({c.scenario});
        rig.dialog.MaxDialTries = c.maxTries;
        rig.dialog.DialerOptions = c.options;
        EXPECT_FALSE(rig.dialog.Execute());
        EXPECT_EQ(rig.Shown("Connection Result: Remote is busy"), c.busyLine);
    }
}

// While it dials, the dialog borrows event handlers of the modem and the port. The test sets its
// own handlers first, aborts with Esc, and then checks that they work again and that the ones it
// left empty are empty.
TEST(DialerForm, EscAbortsAndEveryHookIsBack) {
    FormRig rig({"silence"});
    int busy = 0;
    rig.modem.OnModemBusy = [&](TZidiCustomModem*) { ++busy; };
    std::string own;
    rig.p.port.OnTriggerTimer = [&](TZidiCustomComPort*, uint32_t) { own += "t"; };
    // The rig's own hook is kept and called from the new one, so the lines are still recorded on
    // closing.
    auto created = rig.dialog.OnFormCreated;
    rig.dialog.OnFormCreated = [&](TDialerForm& form, TZidiCustomModemDialer& d) {
        created(form, d);
        // The form is the timer's context object, so the shot is dropped if the form is destroyed
        // before the 700 ms are over. Until then the silent line leaves the attempt unanswered.
        QTimer::singleShot(700, &form, [&form] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&form, &esc);
        });
    };
    EXPECT_FALSE(rig.dialog.Execute());
    EXPECT_FALSE(rig.modem.IsAttemptingConnect());
    // An assertion that stops the test, because the next line calls the handler.
    ASSERT_TRUE(rig.modem.OnModemBusy);
    rig.modem.OnModemBusy(&rig.modem);
    EXPECT_EQ(busy, 1);
    EXPECT_FALSE(rig.modem.OnModemIsConnected);
    EXPECT_FALSE(rig.modem.OnDestroying);
    // Drops ticks noted while dialing, so that only the one-tick timer armed next can add a "t".
    own.clear();
    uint32_t t = rig.p.port.AddTimerTrigger();
    rig.p.port.SetTimerTrigger(t, 1, true);
    EXPECT_TRUE(rig.p.RunUntil([&] { return !own.empty(); }));
    // A borrower left behind would run on a freed dialer or window here.
    EXPECT_EQ(own, "t");
}

// Each step supplies what the one before lacked: a modem, then a port, then only the phone number
// is empty. The hook would set opened if the form were created before the number is checked.
TEST(DialerForm, RefusesBeforeTheWindowOpens) {
    TZidiDialerDialog none;
    none.PhoneNumber = "1";
    EXPECT_THROW(none.Execute(), EModemNotAssigned);
    TZidiModem portless;
    none.SetModem(&portless);
    EXPECT_THROW(none.Execute(), EPortNotAssigned);
    FormRig rig({"connect"});
    rig.dialog.PhoneNumber = "";
    bool opened = false;
    rig.dialog.OnFormCreated = [&](TDialerForm&, TZidiCustomModemDialer&) { opened = true; };
    EXPECT_THROW(rig.dialog.Execute(), EBadArgument);
    EXPECT_FALSE(opened);
}

TEST(DialerForm, TheDialogFollowsItsModemComingAndGoing) {
    // Declared first so that it outlives the components it owns.
    TZidiBaseComponent owner;
    TZidiDialerDialog dialog(&owner);
    dialog.PhoneNumber = "1";
    EXPECT_EQ(dialog.Modem(), nullptr);
    // The dialog links this modem without a SetModem call, because both have the same owner.
    auto modem = std::make_unique<TZidiModem>(&owner);
    EXPECT_EQ(dialog.Modem(), modem.get());
    TZidiModem second(&owner);  // one is linked already: it stays
    EXPECT_EQ(dialog.Modem(), modem.get());
    // The second modem still lives under the same owner, yet the dialog does not take it up in
    // place of the one that went.
    modem.reset();
    EXPECT_EQ(dialog.Modem(), nullptr);
    EXPECT_THROW(dialog.Execute(), EModemNotAssigned);  // not a freed modem

    // A modem of another owner, linked by hand, is dropped just the same.
    auto foreign = std::make_unique<TZidiModem>();
    dialog.SetModem(foreign.get());
    foreign.reset();
    EXPECT_EQ(dialog.Modem(), nullptr);
}

// The window on a real serial line (a pty) against the simulator program.
#include "tests/ports/hayes_sim_process.h"

TEST(DialerFormPty, BusyTwiceThenConnectingOnASerialLine) {
    platform::QtMessageBridge bridge;
    // The simulator's line "100" is reached as port number 45; its commands below use the first
    // name and the port component the second.
    HayesSimProcess sim({{"100", 45}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 5551234 busy;busy;connect:31200/LAPM/V42BIS"), "ok");
    TZidiCustomComPort port;
    port.SetComNumber(45);
    port.SetBaud(115200);
    port.SetOpen(true);
    TZidiModem modem;
    modem.SetComPort(&port);
    TZidiDialerDialog dialog;
    dialog.SetModem(&modem);
    dialog.PhoneNumber = "5551234";
    dialog.RetrySecs = 1;
    std::vector<std::string> shown;
    dialog.OnFormCreated = [&](TDialerForm& form, TZidiCustomModemDialer&) {
        QObject::connect(&form, &QDialog::finished, [&] {
            for (int i = 0; i < TDialerForm::kLineCount; ++i) shown.push_back(form.Line(i)->text().toStdString());
        });
    };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Connection Result: Remote is busy"), 2);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Connected at 31200 baud"), shown.end());
    std::string log = sim.Command("log 100");
    size_t dials = 0;
    // Each find starts one character past the last match, so no dial command is counted twice. Two
    // busy answers and one connection make three dials.
    for (size_t at = 0; (at = log.find("cmd ATDT5551234", at)) != std::string::npos; ++at) ++dials;
    EXPECT_EQ(dials, 3u);
}
