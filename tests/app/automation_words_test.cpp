// The automation interface's words for line settings and protocols, and its
// registration with the session bus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/automation_registration.h"
#include "app/core/automation_words.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

// Matching ignores case but takes the whole word, so "spaces" gives pNone just as "none" does. The
// way back is therefore not lossless: "spaces" would read back as "NONE".
TEST(AutomationWords, ParityBothWays) {
    const struct {
        const char* word;
        TParity parity;
    } cases[] = {
        {"none", pNone}, {"ODD", pOdd}, {"Even", pEven}, {"mark", pMark}, {"space", pSpace},
        // Anything else, a blank after a word included, is no parity.
        {"space ", pNone}, {"", pNone}, {"spaces", pNone},
    };
    // The quotes make the trailing blank of "space " visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ParityOfWord(c.word), c.parity) << '"' << c.word << '"';
    EXPECT_EQ(ParityWord(pSpace), "SPACE");
    EXPECT_EQ(ParityWord(pNone), "NONE");
    EXPECT_EQ(ParityWord(pMark), "MARK");
}

TEST(AutomationWords, FlowControlWordsSetAndReadBack) {
    const struct {
        const char* word;
        THWFlowOptionSet hardware;
        TSWFlowOptions software;
        const char* readBack;
    } cases[] = {
        {"none", 0, swfNone, "NONE"},
        {"Hardware", hwfUseRTS | hwfRequireCTS, swfNone, "HARDWARE"},
        {"SOFTWARE", 0, swfBoth, "SOFTWARE"},
        {"both", hwfUseRTS | hwfRequireCTS, swfBoth, "BOTH"},
    };
    for (const auto& c : cases) {
        // Starts from values that differ from every row in both halves, so a word that sets only
        // one of them fails. "Hardware" must replace DTR/DSR by RTS/CTS, not add to them, and must
        // clear swfReceive.
        TFlowSetting flow{hwfUseDTR | hwfRequireDSR, swfReceive};
        ASSERT_TRUE(ApplyFlowControlWord(c.word, flow)) << c.word;
        EXPECT_EQ(flow.hardware, c.hardware) << c.word;
        EXPECT_EQ(flow.software, c.software) << c.word;
        EXPECT_EQ(FlowControlWord(flow), c.readBack) << c.word;
    }
    // Other words change nothing.
    TFlowSetting flow{hwfUseDTR, swfTransmit};
    EXPECT_FALSE(ApplyFlowControlWord("xonxoff", flow));
    EXPECT_EQ(flow.hardware, hwfUseDTR);
    EXPECT_EQ(flow.software, swfTransmit);
    // Any hardware option reads as hardware; one software direction as software.
    EXPECT_EQ(FlowControlWord({hwfRequireDSR, swfNone}), "HARDWARE");
    EXPECT_EQ(FlowControlWord({0, swfReceive}), "SOFTWARE");
    EXPECT_EQ(FlowControlWord({hwfUseDTR, swfTransmit}), "BOTH");
}

// The whole argument list is searched for a server switch, while IsStartedBySwitch judges a single
// argument. Both need the leading dash or slash.
TEST(AutomationRegistration, SwitchesAfterDashOrSlashInAnyCase) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(FindServerSwitch(Args{"-REGSERVER"}), ServerSwitch::Register);
    EXPECT_EQ(FindServerSwitch(Args{"/regserver"}), ServerSwitch::Register);
    EXPECT_EQ(FindServerSwitch(Args{"-OPEN", "1", "/UnRegServer"}), ServerSwitch::Unregister);
    EXPECT_EQ(FindServerSwitch(Args{"REGSERVER"}), ServerSwitch::None);
    // The switch on the activation file's Exec line must not count as a request to register.
    EXPECT_EQ(FindServerSwitch(Args{"-AUTOMATION"}), ServerSwitch::None);
    EXPECT_TRUE(IsStartedBySwitch("-Automation"));
    EXPECT_TRUE(IsStartedBySwitch("/EMBEDDING"));
    EXPECT_FALSE(IsStartedBySwitch("AUTOMATION"));
}

// A data directory of its own for one test.
class ScopedDataHome {
public:
    const std::string& Dir() const { return temp_.Path(); }

private:
    // Declared before env_, which reads its path. Destruction runs the other way, so the variable
    // is restored before the directory goes.
    test_support::TempDir temp_{"vexa-xdg"};
    test_support::ScopedEnv env_{"XDG_DATA_HOME", temp_.Path()};
};

TEST(AutomationRegistration, RegisterWritesActivationFileAndUnregisterRemovesIt) {
    ScopedDataHome home;
    const std::string file = home.Dir() + "/dbus-1/services/com.orvmicro.Vexa.service";
    // An assertion, not an expectation: if the path did not follow XDG_DATA_HOME, the test stops
    // here, before registering could write into the user's real data directory.
    ASSERT_EQ(ServiceFilePath(), file);
    std::string message;
    ASSERT_EQ(RunServerSwitch(ServerSwitch::Register, "/opt/vexa/bin/vexa", message), 0) << message;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[D-BUS Service]\nName=com.orvmicro.Vexa\nExec=/opt/vexa/bin/vexa -AUTOMATION\n");
    // No file with the ".new" suffix may stay beside the finished one.
    EXPECT_FALSE(fs::exists(file + ".new"));
    // Again over an existing file, then away; removing twice is no error.
    EXPECT_EQ(RunServerSwitch(ServerSwitch::Register, "/opt/vexa/bin/vexa", message), 0);
    // Removal needs no program path, so an empty one is passed.
    EXPECT_EQ(RunServerSwitch(ServerSwitch::Unregister, "", message), 0) << message;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RunServerSwitch(ServerSwitch::Unregister, "", message), 0) << message;
}

TEST(AutomationRegistration, UnwritableDirectoryIsAnErrorWithItsReason) {
    ScopedDataHome home;
    // A file where the services directory should be.
    fs::create_directories(home.Dir() + "/dbus-1");
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // registering. A plain file in the way blocks the directory even for root, which permission
    // bits would not.
    std::ofstream(home.Dir() + "/dbus-1/services") << "x";
    std::string message;
    EXPECT_EQ(RunServerSwitch(ServerSwitch::Register, "/usr/bin/vexa", message), 1);
    EXPECT_NE(message.find("cannot register the automation server"), std::string::npos) << message;
    // The reason must also name the path that failed, not only the operation.
    EXPECT_NE(message.find("dbus-1/services"), std::string::npos) << message;
}
