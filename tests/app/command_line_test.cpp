// The command line as a table: argument lists and what the program is to do.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/command_line.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

struct AddressCase {
    Args args;
    CommandLineRoad road;
    Lines display;
    std::string host;
    bool lookUp;
    std::optional<std::string> wsPort;
};

TEST(CommandLine, AddressesFromBrowserAndTelnetForm) {
    const AddressCase cases[] = {
        // A host alone uses the service "telnet".
        {{"telnet://bbs.example.org"}, CommandLineRoad::BrowserAddress,
         {"telnet://bbs.example.org", "bbs.example.org"}, "bbs.example.org", true, "telnet"},
        // Host, ":" and port and nothing after it: the first browser's form.
        {{"telnet://bbs.example.org: 2323"}, CommandLineRoad::BrowserAddress,
         {"telnet://bbs.example.org: 2323", "NetScape 4", "bbs.example.org"}, "bbs.example.org", true, "2323"},
        // The same with a final "/": the other browser's form, port without the "/".
        {{"telnet://10.0.0.5:23/"}, CommandLineRoad::BrowserAddress,
         {"telnet://10.0.0.5:23/", "Internet Explorer", "10.0.0.5"}, "10.0.0.5", false, "23"},
        // Only the first "@" goes; the text round it stays.
        {{"telnet://guest@host:99"}, CommandLineRoad::BrowserAddress,
         {"telnet://guest@host:99", "NetScape 4", "guesthost"}, "guesthost", true, "99"},
        // A path after the host is cut off.
        {{"telnet://host/dir"}, CommandLineRoad::BrowserAddress, {"telnet://host/dir", "host"}, "host", true, "telnet"},
        // Exactly three parameters: the third is the port.
        {{"telnet://host:1", "x", "4000"}, CommandLineRoad::BrowserAddress,
         {"telnet://host:1", "NetScape 4", "host"}, "host", true, "4000"},
        // An address with no host cannot connect (nothing to look up).
        {{"telnet://"}, CommandLineRoad::BrowserAddress, {"telnet://", ""}, "", false, "telnet"},
        {{"telnet", "192.168.1.9"}, CommandLineRoad::TelnetHost, {"NetScape 4"}, "192.168.1.9", false, std::nullopt},
        {{"telnet", "@bbs", "2000"}, CommandLineRoad::TelnetHost, {"NetScape 4"}, "bbs", false, "2000"},
        {{"/usr/bin/telnet", "Bbs"}, CommandLineRoad::TelnetHost, {"NetScape 4"}, "Bbs", true, std::nullopt},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CommandLinePlan plan = ParseCommandLine(c.args);
        EXPECT_EQ(plan.Road, c.road);
        EXPECT_EQ(plan.Display, c.display);
        EXPECT_EQ(plan.Host, c.host);
        EXPECT_EQ(plan.LookUpHost, c.lookUp);
        EXPECT_EQ(plan.WsPort, c.wsPort);
    }
}

struct SwitchCase {
    Args args;
    std::string session;
    int comNumber, baud;
    std::string script, tcpHost;
    int tcpPort;
};

TEST(CommandLine, SwitchesInAnyCaseLastOneWinsDefaultsFillIn) {
    const SwitchCase cases[] = {
        {{"-OPEN", "2"}, "", 2, 38400, "", "", 23},
        {{"-open", "3", "9600"}, "", 3, 9600, "", "", 23},
        {{"-Open", "x", "fast"}, "", 0, 38400, "", "", 23},
        {{"-START", "My BBS", "-OPEN", "1"}, "My BBS", 1, 38400, "", "", 23},
        {{"-start", "a", "-START", "b"}, "b", 0, 38400, "", "", 23},
        {{"-tcp", "host"}, "", 0, 38400, "", "host", 23},
        {{"-TCP", "10.1.1.1", "2323", "-script", "login.scr"}, "", 0, 38400, "login.scr", "10.1.1.1", 2323},
        // A switch with nothing after it takes nothing.
        {{"-START"}, "", 0, 38400, "", "", 23},
        {{"-TCP"}, "", 0, 38400, "", "", 23},
        // Unknown words are ignored; a switch's own argument is examined too.
        {{"hello", "-SCRIPT", "-OPEN", "4"}, "", 4, 38400, "-OPEN", "", 23},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLinePlan plan = ParseCommandLine(c.args);
        EXPECT_EQ(plan.Road, CommandLineRoad::Switches);
        EXPECT_EQ(plan.Session, c.session);
        EXPECT_EQ(plan.ComNumber, c.comNumber);
        EXPECT_EQ(plan.Baud, c.baud);
        EXPECT_EQ(plan.Script, c.script);
        EXPECT_EQ(plan.TcpHost, c.tcpHost);
        EXPECT_EQ(plan.TcpPort, c.tcpPort);
    }
}

// A word after the port is the speed and must be a number; a next switch is no speed.
TEST(CommandLine, OpenSpeedThatIsNoNumberIsMarkedBad) {
    struct Case {
        Args args;
        int baud;
        bool bad;
    };
    const Case cases[] = {
        {{"-OPEN", "1"}, 38400, false},
        {{"-OPEN", "1", "9600"}, 9600, false},
        {{"-OPEN", "1", "0"}, 0, false},  // a number: refused later as no positive rate
        {{"-OPEN", "1", "-5"}, -5, false},
        {{"-OPEN", "1", "abc"}, 38400, true},
        {{"-OPEN", "1", "9600x"}, 38400, true},
        {{"-OPEN", "1", " "}, 38400, true},
        {{"-OPEN", "1", "1234567890"}, 38400, true},  // beyond any integer the port takes
        {{"-OPEN", "1", "-script", "a.scr"}, 38400, false},
        {{"-OPEN", "1", "-Tcp", "h"}, 38400, false},
        {{"-OPEN", "1", "abc", "-OPEN", "2"}, 38400, false},  // the last -OPEN wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLinePlan plan = ParseCommandLine(c.args);
        EXPECT_EQ(plan.Baud, c.baud);
        EXPECT_EQ(plan.OpenBaudBad, c.bad);
    }
}

TEST(CommandLine, NoParametersLeavesTheAutoStartToRun) {
    EXPECT_EQ(ParseCommandLine({}).Road, CommandLineRoad::None);
    // One word that is neither an address nor a switch still counts as a parameter.
    EXPECT_EQ(ParseCommandLine({"telnet"}).Road, CommandLineRoad::Switches);
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    using R = CommandLineRequest;
    const std::pair<std::vector<std::string>, R> requests[] = {
        {{"--help"}, R::Help}, {{"-h"}, R::Help}, {{"-OPEN", "1", "--help"}, R::Help},
        {{"--version"}, R::Version}, {{"-H"}, R::Run}, {{"-OPEN", "1"}, R::Run}, {{}, R::Run},
    };
    for (const auto& [args, request] : requests) EXPECT_EQ(InfoRequest(args), request) << testing::PrintToString(args);
    const std::string usage = CommandLineUsage();
    for (const char* name : {"-START name", "-OPEN port [baud]", "-SCRIPT file", "-TCP host [port]", "--help", "--version"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;

    const std::pair<std::vector<std::string>, std::vector<std::string>> unknown[] = {
        {{"-START", "x", "-Foo", "/bar"}, {"-Foo", "/bar"}},
        // Arguments of a switch are not options, even when they start with "-".
        {{"-OPEN", "1", "-9600", "-START", "-odd", "-TCP", "h", "-p"}, {}},
        {{"-open", "1", "2", "-x"}, {"-x"}},
        {{"-REGSERVER", "/Automation", "-script", "a.scr"}, {}},
        {{"telnet://host:-x"}, {}},
    };
    for (const auto& [args, names] : unknown) EXPECT_EQ(UnknownOptions(args), names) << testing::PrintToString(args);

    const CommandLinePlan plan = ParseCommandLine({"-OPEN", "abc"});
    EXPECT_TRUE(plan.OpenGiven);
    EXPECT_EQ(plan.OpenPortText, "abc");
    EXPECT_EQ(plan.ComNumber, 0);
    EXPECT_FALSE(ParseCommandLine({"-TCP", "h"}).OpenGiven);
}

TEST(CommandLine, PortsAndAddressesThatCannotBeConnectedToAreNamed) {
    const std::pair<std::string, std::string> ports[] = {
        {"23", ""}, {"65535", ""}, {"telnet", ""},
        {"99999", "port 99999 is not between 1 and 65535"}, {"-1", "port -1 is not between 1 and 65535"},
        {"0", "port 0 is not between 1 and 65535"}, {"", "no port is given"},
        {"no-such-service", "\"no-such-service\" is not a known TCP service"},
    };
    for (const auto& [port, problem] : ports) EXPECT_EQ(PortProblem(port), problem) << port;
    EXPECT_EQ(AddressProblem("127.0.0.1"), "");
    EXPECT_EQ(AddressProblem("999.999.999.999"), "999.999.999.999 is not an IPv4 address");
    EXPECT_EQ(AddressProblem("1.2.3"), "1.2.3 is not an IPv4 address");
}

}  // namespace
