// The binary send driving the program's real progress window, offscreen: the
// values it shows follow the send, and its Cancel stops the send.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "tests/script/script_rig.h"
#include "transfer/ui/protocol_display.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"

namespace {

// Qt's own events are processed along with the port's messages, so the window repaints and reacts
// while the test waits, for 15 seconds at most.
bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PumpUntil(done, std::chrono::seconds(15), [] { QApplication::processEvents(); });
}

TEST(BinarySendDisplay, ShowsTheSendAndItsCancelStopsIt) {
    test_support::TempDir temp("vexa-script");
    const std::string home = temp.Path();
    // Set before the display is created, so that the folder with the copied clip is already in
    // place when the window needs it.
    setenv("VEXA_HOME", home.c_str(), 1);
    std::filesystem::copy_file(std::string(VEXA_BINARY_DIR) + "/data/160.avi", home + "/160.avi");
    const int64_t size = 300000;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(home + "/big.bin", std::ios::binary) << std::string(size, 'x');

    auto line = std::make_shared<FakeLine>();
    TZidiWinsockPort port;
    port.SetComNumber(1);
    port.SetAutoOpen(false);
    // Puts the fake line under the port; it has to be in place before SetOpen.
    port.DispatcherFactory = [&](TZidiCustomComPort& p) { return std::make_unique<TZidiWin32Dispatcher>(&p, line); };
    port.SetOpen(true);
    TProtocolDisplay display(nullptr, &port);
    TZidiScript script;
    script.SetComPort(&port);
    script.SetProtStatus(&display);
    std::vector<int> finished;
    script.OnScriptFinish = [&](TZidiCustomScript*, int result) { finished.push_back(result); };

    line->HoldOutput(true);  // the line takes nothing until released: the send stops part-way
    script.CompileLines({"SENDFILE '" + home + "/big.bin'", "DISPLAY after"});
    script.StartScript();
    ASSERT_TRUE(PumpUntil([&] { return display.TransferredBytes() >= 2048; }));
    TFiTrans* form = display.Form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(display.BinaryTransfer());
    EXPECT_EQ(form->File1->text().toStdString(), home + "/big.bin");
    EXPECT_EQ(form->Pst->text(), "Binary Transfer in progress");
    EXPECT_EQ(form->FSize->text(), "300000");
    // How far the send gets before it stalls is not fixed, so the labels are compared with the
    // display's own count and not with set numbers.
    EXPECT_EQ(form->FTrans->text(), QString::number(display.TransferredBytes()));
    EXPECT_EQ(form->FLeft->text(), QString::number(size - display.TransferredBytes()));
    // Half the size is added to round to the nearest percent: 2048 of 300000 gives 354800 /
    // 300000, shown as 1.
    EXPECT_EQ(form->Gauge2->value(), static_cast<int>((display.TransferredBytes() * 100 + size / 2) / size));
    EXPECT_TRUE(form->AVI1->Running());
    // The picture is saved just when the variable names a folder; the checks do not depend on it.
    if (const char* shots = std::getenv("VEXA_SCREENSHOT_DIR")) {
        form->AVI1->Tick();
        form->grab().save(QString(shots) + "/binary-send.png");
    }

    // Clicked while the line still holds its output. The output is released afterwards so that the
    // send can come to its end.
    form->Cancel->click();
    EXPECT_TRUE(display.Cancelled());
    line->HoldOutput(false);
    line->SendHeldOutput();
    ASSERT_TRUE(PumpUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<int>{1});  // the send does not change the result
    EXPECT_FALSE(script.Sending());
    EXPECT_FALSE(form->isVisible());
    // Fewer bytes than the file holds prove that the cancel cut the send short.
    EXPECT_LT(static_cast<int64_t>(line->Written().size()), size);

    script.SetProtStatus(nullptr);
    EXPECT_FALSE(display.ScriptAbort);  // the hook leaves with the link
    port.SetOpen(false);
    unsetenv("VEXA_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
