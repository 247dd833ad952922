/*
 * Checks the port selection dialog against a port list fixed through environment variables. The
 * first test maps two pseudo-terminals and reads the choice back as a port number. The second
 * leaves no port, then opens a component without a number so that it runs the dialog modally.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include "ports/serial/com_port.h"
#include "ports/core/exceptions.h"
#include "ports/ui/com_select_form.h"
#include "tests/peers/pty_pair.h"
#include "tests/ports/dialog_answer.h"

namespace {

QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

TEST(ComSelectForm, ListsAvailablePortsAndReturnsTheChoice) {
    App();
    PtyPair a, b;
    // Numbers 1 to 50 get a missing path before the two mappings, so ports of the host cannot
    // disturb the count of 2.
    for (int n = 1; n <= 50; ++n) setenv(("VEXA_COM" + std::to_string(n)).c_str(), "/nonexistent", 1);
    a.MapComNumber(3);
    b.MapComNumber(12);
    TComSelectForm form;
    EXPECT_EQ(form.windowTitle(), "Select Port");
    ASSERT_EQ(form.PortsComboBox()->count(), 2);
    EXPECT_EQ(form.PortsComboBox()->itemText(0), "COM3");
    EXPECT_EQ(form.ChosenPort(), 3);
    form.PortsComboBox()->setCurrentIndex(1);
    EXPECT_EQ(form.ChosenPort(), 12);
    EXPECT_TRUE(form.OkButton()->isEnabled());
}

TEST(ComSelectForm, EmptyListMeansNoPortSelected) {
    App();
    for (int n = 1; n <= 50; ++n) setenv(("VEXA_COM" + std::to_string(n)).c_str(), "/nonexistent", 1);
    TComSelectForm form;
    EXPECT_EQ(form.PortsComboBox()->count(), 0);
    EXPECT_FALSE(form.OkButton()->isEnabled());
    EXPECT_EQ(form.ChosenPort(), 0);

    // A port without a number asks the dialog; Cancel leaves it closed.
    InstallComSelectForm();
    // Queued before SetOpen, which blocks in the dialog's loop until this answer runs.
    AnswerDialog<TComSelectForm>([](TComSelectForm* d) { d->reject(); });
    TZidiCustomComPort port;
    EXPECT_THROW(port.SetOpen(true), ENoPortSelected);
    EXPECT_FALSE(port.Open());
    TZidiCustomComPort::SetPortChooser(nullptr);
}

}  // namespace
