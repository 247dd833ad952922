// The telephony lines in the settings: parsing, defaults, writing back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ini_file.h"
#include "platform/tapi/tapi_lines.h"

using namespace platform;

TEST(TapiLines, EntriesParseWithDefaultsAndBadOnesAreLeftOut) {
    IniFile ini;
    ini.Parse(
        "[TapiLines]\r\n"
        "Office=3|AT&F E0|ATDP9,|AT#CID=1|+++ATH0\r\n"
        "Short=4\r\n"
        "NoCallerId=5|ATZ|ATDT||DTR\r\n"
        "office=6\r\n"          // the name is taken (names ignore case)
        "Bad number=x|ATZ\r\n"
        "Bad hangup=7|ATZ|ATDT|AT|ONHOOK\r\n"
        "Zero=0\r\n");
    // Seven entries go in and three come out, in file order: the second "office", the number that
    // is not one, the unknown hang-up word and port 0 are dropped.
    auto lines = ReadTapiLines(ini);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Name, "Office");
    EXPECT_EQ(lines[0].ComNumber, 3);
    EXPECT_EQ(lines[0].InitString, "AT&F E0");
    EXPECT_EQ(lines[0].DialPrefix, "ATDP9,");
    EXPECT_EQ(lines[0].CallerIdCommand, "AT#CID=1");
    EXPECT_EQ(lines[0].HangUp, HangUpMethod::EscapeAth0);
    EXPECT_EQ(lines[1].Name, "Short");
    EXPECT_EQ(lines[1].InitString, "ATZ");
    EXPECT_EQ(lines[1].DialPrefix, "ATDT");
    EXPECT_EQ(lines[1].CallerIdCommand, "AT+VCID=1");
    EXPECT_EQ(lines[1].HangUp, HangUpMethod::Dtr);
    // An empty field differs from a missing one: Short has no caller ID field and gets AT+VCID=1,
    // while the empty field here stays empty.
    EXPECT_EQ(lines[2].CallerIdCommand, "");  // this modem has none
}

TEST(TapiLines, ANamelessLineIsNamedAfterItsPort) {
    // A name of blanks counts as none, so one is built from the port number 12.
    auto line = ParseTapiLine("  ", "12");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Name, "Modem on COM12");
}

TEST(TapiLines, WriteBackRenamesAndRefusesATakenName) {
    IniFile ini;
    ini.Parse("[TapiLines]\r\nA=1\r\nB=2\r\n");
    auto a = ReadTapiLines(ini)[0];
    a.Name = "B";
    EXPECT_FALSE(WriteTapiLine(ini, "A", a));
    a.Name = "Renamed";
    a.InitString = "ATZ S7=60";
    a.HangUp = HangUpMethod::EscapeAth0;
    ASSERT_TRUE(WriteTapiLine(ini, "A", a));
    // An old name that is not in the section is refused rather than added, which is why only two
    // lines are read back below.
    EXPECT_FALSE(WriteTapiLine(ini, "Missing", a));
    auto lines = ReadTapiLines(ini);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Name, "Renamed");  // in its place: the device ids stay
    EXPECT_EQ(lines[0].InitString, "ATZ S7=60");
    EXPECT_EQ(lines[0].HangUp, HangUpMethod::EscapeAth0);
    EXPECT_EQ(lines[1].Name, "B");
    EXPECT_FALSE(ini.Read(kTapiLinesSection, "A"));
}

TEST(TapiLines, DevicePathFollowsTheSerialRule) {
    IniFile ini;
    ini.Parse("[Ports]\r\nCOM2=/dev/ttyUSB0\r\n");
    unsetenv("VEXA_COM2");
    EXPECT_EQ(TapiDevicePath(2, ini), "/dev/ttyUSB0");
    // With no [Ports] entry the path uses the number less one, so COM4 gives ttyS3.
    EXPECT_EQ(TapiDevicePath(4, ini), "/dev/ttyS3");
    // The environment variable wins over the [Ports] entry that answered for COM2 above.
    setenv("VEXA_COM2", "/tmp/pty-link", 1);
    EXPECT_EQ(TapiDevicePath(2, ini), "/tmp/pty-link");
    unsetenv("VEXA_COM2");
}
