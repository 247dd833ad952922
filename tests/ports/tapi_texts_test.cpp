// The call-progress texts by report and the call-history file's lines.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "ports/core/string_resource.h"
#include "ports/tapi/tapi_log.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

TEST(TapiTexts, ReportToTextNumber) {
    struct Case {
        uint32_t message, param1;
        int id;
    };
    // The number is a base for the message plus the index of the lowest set bit: 13501 for call
    // states, 13533 for line states, 13597 for our own. 0x8000 is bit 15, hence 13516, and bit 31
    // of a call state gives 13532, just below the line-state base, so the ranges do not overlap. A
    // reply is 13565 whatever its value; an unknown message such as 7 gets 13597.
    const Case cases[] = {
        {kTapiCallState, 0x1, 13501},       {kTapiCallState, 0x200, 13510},  // proceeding
        {kTapiCallState, 0x8000, 13516},    {kTapiCallState, 0x4001, 13501}, // lowest set bit
        {kTapiLineDevState, 0x1, 13533},    {kTapiLineDevState, 0x2, 13534},
        {kTapiLineDevState, 0x200, 13542},  {kTapiOwnState, 2, 13598},
        {kTapiOwnState, 4, 13599},          {kTapiOwnState, 8, 13600},
        {kTapiOwnState, 1, 13597},          {kTapiReply, 0, 13565},
        {kTapiReply, 0x8, 13565},           {7, 0x1, 13597},
        {kTapiCallState, 0, 13597},         {kTapiLineDevState, 0, 13597},  // no set bit
        {kTapiCallState, 0x80000000u, 13532},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << "/" << std::hex << c.param1);
        EXPECT_EQ(TapiStatusTextId(c.message, c.param1), c.id);
    }
    // Every call-state, line-state and reply number has a text, as have our own.
    for (int id = 13501; id <= 13565; ++id) EXPECT_FALSE(ErrorStrings().GetString(id).empty()) << id;
    for (int id = 13597; id <= 13601; ++id) EXPECT_FALSE(ErrorStrings().GetString(id).empty()) << id;
}

namespace {

// Points VEXA_HOME at a fresh temporary directory, so that the history file under its default name
// lands there, and puts the old value back afterwards.
class TapiLogTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("VEXA_HOME");
        // Copied into a string because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (old) oldHome = old;
        setenv("VEXA_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (oldHome.empty()) {
            unsetenv("VEXA_HOME");
        } else {
            setenv("VEXA_HOME", oldHome.c_str(), 1);
        }
    }
    std::string Read(const std::string& path) { return test_support::ReadFile(path); }
    // Must stay declared before dir, whose initializer asks it for the path; members are
    // initialized in the order of declaration.
    test_support::TempDir temp_{"vexa-tapilog"};
    std::string dir = temp_.Path();
    std::string oldHome;
};

} // namespace

// In the C locale the stamp is "%x %X": mm/dd/yy hh:mm:ss.
TEST_F(TapiLogTest, EveryEventLineAppendedToAFileItCreates) {
    TZidiTapiLog log;
    log.DialedNumber = [] { return std::string("5551234"); };
    EXPECT_EQ(log.HistoryPath(), dir + "/ZIDITAPI.HIS");
    // Codes 1 to 12 are written in the order of the texts listed below, so renumbering the enum or
    // moving a text breaks the match.
    for (int code = 1; code <= 12; ++code) log.UpdateLog(static_cast<TTapiLogCode>(code));
    log.UpdateLog(TTapiLogCode::ltapiNone);  // writes nothing

    std::string stamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d : )";
    std::string expected;
    for (const char* text : {"call started\r\n", "call finished\r\n\r\n", "  dialing 5551234\r\n", "  accepting\r\n",
                             "  answering\r\n", "  connected\r\n", "  cancelled\r\n", "  dropped\r\n", "  busy\r\n",
                             "  dial failed\r\n", "  no dialtone\r\n", "  received digit\r\n"}) {
        // The texts go into the pattern unescaped, which works because none of them holds a
        // character special to a regex.
        expected += stamp + text;
    }
    std::string written = Read(dir + "/ZIDITAPI.HIS");
    // regex_match must cover the whole file, so a line written for ltapiNone would fail here.
    EXPECT_TRUE(std::regex_match(written, std::regex(expected))) << written;

    // A second log appends to the same file.
    TZidiTapiLog again;
    again.UpdateLog(TTapiLogCode::ltapiBusy);
    std::string appended = Read(dir + "/ZIDITAPI.HIS");
    EXPECT_TRUE(std::regex_match(appended, std::regex(expected + stamp + "  busy\r\n"))) << appended;
}

TEST_F(TapiLogTest, EmptyNameWritesNothingAndAnUnwritableFileRaises) {
    TZidiTapiLog log;
    log.SetTapiHistoryName("");
    log.UpdateLog(TTapiLogCode::ltapiCallStart);
    // The directory being empty also shows that an empty name does not fall back to the default
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // A directory under the file's name makes the open fail whatever rights the test runs with,
    // which removing write permission would not do for root.
    std::filesystem::create_directory(dir + "/taken");
    log.SetTapiHistoryName(dir + "/taken");
    EXPECT_THROW(log.UpdateLog(TTapiLogCode::ltapiCallStart), EInOutError);
}
