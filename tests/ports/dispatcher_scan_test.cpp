// Byte streams in, trigger messages out: data triggers, the avail level and
// how handlers taking bytes steer what fires next.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ports/dispatcher_rig.h"

namespace {

struct Pattern {
    std::string Text;
    bool IgnoreCase = false;
};

struct ScanCase {
    const char* Name;
    std::vector<Pattern> Patterns;  // added in this order
    uint32_t AvailLevel;
    Take HandlerTakes;
    std::vector<std::string> Reads;  // one receive event each ("" = event, no data)
    const char* Expected;
};

const ScanCase kScanCases[] = {
    {"pattern split across reads", {{"CONNECT"}}, 0, Take::Offered, {"CON", "NECT"}, "data:CONNECT"},
    {"pattern split byte by byte", {{"OK"}}, 0, Take::Offered, {"O", "K", "O"}, "data:OK"},
    {"ignore case", {{"connect", true}}, 0, Take::Offered, {"xxCoNnEcT"}, "data:connect"},
    {"case matters without ignore case", {{"connect"}}, 0, Take::Offered, {"CONNECT"}, ""},
    {"overlapping prefix", {{"aab"}}, 0, Take::Offered, {"aaab"}, "data:aab"},
    {"restart inside a partial match", {{"abac"}}, 0, Take::Offered, {"ababac"}, "data:abac"},
    {"repeated occurrences", {{"aa"}}, 0, Take::Offered, {"aaaa"}, "data:aa data:aa"},
    {"same byte: last added fires first", {{"OK"}, {"K"}}, 0, Take::Offered, {"OK"}, "data:K data:OK"},
    {"avail before data, offered bytes taken", {{"OK"}}, 1, Take::Offered, {"xyOK"},
     "avail:2 data:OK avail:2"},
    {"avail before data, nothing taken: data waits for more input", {{"OK"}}, 1, Take::Nothing,
     {"xyOK", "z"}, "avail:2 data:OK avail:5"},
    {"pattern at the start: no avail before it", {{"OK"}}, 1, Take::Offered, {"OKz"},
     "data:OK avail:3"},
    {"avail level not reached", {}, 4, Take::Offered, {"abc"}, ""},
    {"avail once per arrival, not for unread data", {}, 1, Take::Nothing, {"abc", "", "d"},
     "avail:3 avail:4"},
    // A byte already fed to the triggers is not fed again after the avail message.
    {"matched byte not scanned twice", {{"OK"}, {"KK"}}, 1, Take::Offered, {"xOK", "x"},
     "avail:1 data:OK avail:2 avail:1"},
    // A handler that reads everything at the avail message (the modem engine)
    // still gets the later matches in the bytes it took.
    {"bytes taken during avail are still scanned", {{"OK"}, {"RING"}}, 1, Take::All,
     {"\r\nOK\r\nRING\r\n"}, "avail:2 data:OK data:RING"},
    {"flush at avail drops the waiting match", {{"OK"}}, 1, Take::Flush, {"xyOK"}, "avail:2"},
    {"flush at data stops the scan", {{"AB"}, {"C"}}, 0, Take::Flush, {"ABC"}, "data:AB"},
    {"longest pattern sets the avail count", {{"K"}, {"OK"}}, 1, Take::Offered, {"abOK"},
     "avail:2 data:OK data:K avail:2"},
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.Name; }

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, FiresExpectedMessages) {
    const ScanCase& c = GetParam();
    DispatcherRig rig;
    for (const auto& p : c.Patterns) rig.AddData(p.Text, p.IgnoreCase);
    rig.d.SetAvailTriggerLevel(c.AvailLevel);
    rig.take = c.HandlerTakes;
    for (const auto& read : c.Reads) {
        if (read.empty()) {
            rig.d.OnReceiveEvent();
        } else {
            rig.Feed(read);
        }
    }
    EXPECT_EQ(rig.Log(), c.Expected);
    for (const auto& m : rig.fired) {
        EXPECT_EQ(m.Dispatcher, rig.d.Handle());
        if (m.Msg == kMsgTriggerData) {
            EXPECT_EQ(m.Value, rig.names[m.WParam].size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, ScanTable, testing::ValuesIn(kScanCases), CaseName());

TEST(DispatcherScan, AvailOffersTheBytesBeforeThePattern) {
    DispatcherRig rig;
    rig.AddData("OK");
    rig.d.SetAvailTriggerLevel(1);
    rig.Feed("xyOK");
    ASSERT_GE(rig.fired.size(), 3u);
    EXPECT_EQ(rig.fired[0].Taken, "xy");
    EXPECT_EQ(rig.fired[2].Taken, "OK");
    EXPECT_EQ(rig.d.InBuffUsed(), 0u);
}

TEST(DispatcherScan, ReadOutsideDeliveryIsNotScannedLater) {
    DispatcherRig rig;
    rig.AddData("OK");
    // A wait for a string keeps the triggers quiet while it reads the bytes.
    bool old = false;
    rig.d.SwapDelivering(old, true);
    rig.Feed("OK");
    EXPECT_EQ(rig.d.GetChar(), 'O');
    EXPECT_EQ(rig.d.GetChar(), 'K');
    rig.d.SwapDelivering(old, old);
    rig.Feed("x");
    EXPECT_EQ(rig.Log(), "");
}

TEST(DispatcherScan, FullRingOfUnscannedBytesIsScannedWhole) {
    DispatcherRig rig;
    rig.AddData("END");
    bool old = false;
    rig.d.SwapDelivering(old, true);
    std::string lap(kInputRingSize - 3, '.');
    rig.Feed(lap + "END" + "more");  // the ring takes exactly one lap
    EXPECT_EQ(rig.d.InBuffUsed(), kInputRingSize);
    rig.d.SwapDelivering(old, false);
    rig.d.OnReceiveEvent();
    EXPECT_EQ(rig.Log(), "data:END");
    // Once read, the rest of the device input comes in.
    for (uint32_t i = 0; i < kInputRingSize; ++i) rig.d.GetChar();
    rig.d.OnReceiveEvent();
    EXPECT_EQ(rig.d.InBuffUsed(), 4u);
}

TEST(DispatcherScan, BytesReadAcrossTheRingEndStayInOrder) {
    DispatcherRig rig;
    std::string first(kInputRingSize - 2, 'a');
    rig.Feed(first);
    for (size_t i = 0; i < first.size(); ++i) rig.d.GetChar();
    rig.AddData("wxyz");
    rig.Feed("wxyz");
    EXPECT_EQ(rig.Log(), "data:wxyz");
    std::string read;
    for (int c; (c = rig.d.GetChar()) >= 0;) read += static_cast<char>(c);
    EXPECT_EQ(read, "wxyz");
}

} // namespace
