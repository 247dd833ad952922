// The program registered with a session bus of the test's own: the first
// call to its name starts it (with no display), and unregistering removes
// the activation file. Every step is bounded by `timeout`.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app_fixture.h"

namespace {

const std::string kProgram = VEXA_BINARY_DIR "/app/vexa";

// Runs a shell command; its output (stdout and stderr) and exit status.
std::string RunShell(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    std::array<char, 4096> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

class AutomationRegistrationTest : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "the program is not built here (no GUI)";
    }
    // The environment of a user with no display, homes in the test's directory.
    std::string Env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS HOME='" +
               Path("home") + "' XDG_DATA_HOME='" + Path("data") + "' XDG_CONFIG_HOME='" + Path("config") +
               "' VEXA_HOME='" + Path("home") + "' ";
    }
    std::string ServiceFile() const { return Path("data") + "/dbus-1/services/com.orvmicro.Vexa.service"; }
};

TEST_F(AutomationRegistrationTest, RegisteredProgramStartsOnTheFirstCallAndUnregisters) {
    int status = 0;
    std::string output = RunShell(Env() + "timeout 30 " + kProgram + " -REGSERVER", status);
    ASSERT_EQ(status, 0) << output;
    const std::string absolute = std::filesystem::canonical(kProgram).string();
    EXPECT_EQ(Contents(ServiceFile()),
              "[D-BUS Service]\nName=com.orvmicro.Vexa\nExec=" + absolute + " -AUTOMATION\n");

    // A fresh bus reading that data directory; the started program is ended
    // by its process id once it has answered.
    const std::string script =
        "dbus-send --session --print-reply --reply-timeout=60000 --dest=com.orvmicro.Vexa /VexaApp "
        "com.orvmicro.Vexa.IVexaApp.GetConnected; "
        "pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:com.orvmicro.Vexa | awk '/uint32/ {print $2}'); "
        "[ -n \"$pid\" ] && kill \"$pid\"";
    Put(Path("call.sh"), script + "\n");
    output = RunShell(Env() + "timeout 90 dbus-run-session -- bash '" + Path("call.sh") + "'", status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("boolean false"), std::string::npos) << output;

    output = RunShell(Env() + "timeout 30 " + kProgram + " /unregserver", status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(std::filesystem::exists(ServiceFile()));
}

TEST_F(AutomationRegistrationTest, ARegistrationThatCannotBeWrittenSaysWhyAndFails) {
    Put(Path("data") + "/dbus-1/services", "a file where the folder should be");
    int status = 0;
    const std::string output = RunShell(Env() + "timeout 30 " + kProgram + " -RegServer", status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("cannot register the automation server"), std::string::npos) << output;
}

}  // namespace
