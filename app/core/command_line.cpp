/*
 * Turns the parameters into a plan, and checks them, without connecting or opening anything.
 * ParseCommandLine chooses one of three parsers by the first parameter, and that parser fills the
 * CommandLinePlan. The table kOptions feeds the usage text, the test for known switches and the
 * search for unknown ones, while ParseSwitches compares the names itself. PortProblem and
 * AddressProblem explain why a destination cannot be tried.
 */
#include "app/core/command_line.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/trim.h"

namespace {

// Takes out the one character and keeps the text around it: "@host" becomes "host".
void EraseFirst(std::string& text, char c) {
    if (auto at = text.find(c); at != std::string::npos) text.erase(at, 1);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A decimal number (optional sign), or nothing for anything else.
std::optional<int> Number(const std::string& text) {
    std::string t = platform::TrimBlanksAndControls(text);
    size_t digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    // At most nine digits, leading zeros counted, so the value stays within a 32-bit int and stoi
    // cannot throw for overflow: 999999999 passes, ten digits give nothing.
    if (t.size() == digits || t.size() - digits > 9) return std::nullopt;
    if (!std::all_of(t.begin() + static_cast<long>(digits), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(t);
}

int NumberOr(const std::string& text, int fallback) { return Number(text).value_or(fallback); }

// A name (first character from "A" to "z" by code) is looked up; dotted
// numbers are used as they are. `probe` is the text whose first character decides.
void SetHost(CommandLinePlan& plan, std::string host, const std::string& probe) {
    plan.Host = std::move(host);
    plan.LookUpHost = !probe.empty() && probe[0] >= 'A' && probe[0] <= 'z';
}

// Needs "//" in params[0], which ParseCommandLine has checked. Display receives the whole address,
// then a browser line if a port was given, then the host.
void ParseBrowserAddress(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::BrowserAddress;
    plan.Display.push_back(params[0]);
    std::string rest = params[0].substr(params[0].find("//") + 2);
    EraseFirst(rest, '@');
    std::string host;
    if (auto colon = rest.find(':'); colon == std::string::npos) {
        host = rest;
        // A service name rather than a number; PortProblem resolves such names through the
        // services database.
        plan.WsPort = "telnet";
    } else {
        host = rest.substr(0, colon);
        if (rest.find('/') == std::string::npos) {
            plan.Display.push_back("NetScape 4");
            plan.WsPort = platform::TrimBlanksAndControls(rest.substr(colon + 1));
        } else {
            plan.Display.push_back("Internet Explorer");
            // Drops the last character so that the closing slash does not end up in the port:
            // "host:2323/" becomes "host:2323" and the port "2323".
            rest.pop_back();
            plan.WsPort = rest.substr(colon + 1);
        }
    }
    // Without a colon the slash is still in the host at this point: "host/" becomes "host".
    if (auto slash = host.find('/'); slash != std::string::npos) host.erase(slash);
    plan.Display.push_back(host);
    SetHost(plan, host, host);
    // A third parameter overrides the port found in the address.
    if (params.size() == 3) plan.WsPort = params[2];
}

void ParseTelnetHost(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::TelnetHost;
    std::string host = params[1];
    EraseFirst(host, '@');
    plan.Display.push_back("NetScape 4");
    // The parameter as typed decides about the look-up, before '@' is taken out. '@' is one code
    // below 'A', so "@host" gives the host "host" with LookUpHost false.
    SetHost(plan, host, params[1]);
    if (params.size() == 3) plan.WsPort = params[2];
}

// Declared ahead because ParseSwitches needs it, while its definition needs the kOptions table
// further down.
bool IsKnownSwitch(const std::string& word);

void ParseSwitches(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::Switches;
    // Reading past the end gives an empty word, so a switch at the end of the line needs no check
    // of its own.
    auto at = [&](size_t i) { return i < params.size() ? params[i] : std::string(); };
    // Every position is examined, a switch's own arguments too.
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string name = Upper(params[i]);
        if (name == "-START") {
            plan.Session = at(i + 1);
        } else if (name == "-OPEN") {
            plan.OpenGiven = true;
            plan.OpenPortText = at(i + 1);
            plan.ComNumber = NumberOr(at(i + 1), 0);
            // A next switch is no speed; any other word is one, and must be a number.
            const std::string speed = IsKnownSwitch(at(i + 2)) ? std::string() : at(i + 2);
            plan.OpenBaudText = speed;
            plan.Baud = NumberOr(speed, kDefaultOpenBaud);
            // Baud falls back to the default for a bad speed as well, so this flag tells the cases
            // apart: "-OPEN 3 fast" gives 38400 and true, "-OPEN 3" and "-OPEN 3 -TCP host" give
            // 38400 and false.
            plan.OpenBaudBad = !speed.empty() && !Number(speed);
        } else if (name == "-SCRIPT") {
            plan.Script = at(i + 1);
        } else if (name == "-TCP") {
            plan.TcpHost = at(i + 1);
            plan.TcpPort = NumberOr(at(i + 2), kDefaultTcpPort);
        }
    }
}

}  // namespace

CommandLinePlan ParseCommandLine(const std::vector<std::string>& params) {
    CommandLinePlan plan;
    if (params.empty()) return plan;
    if (params[0].find("//") != std::string::npos)
        ParseBrowserAddress(params, plan);
    else if (params.size() >= 2 && params[0].find("telnet") != std::string::npos)
        ParseTelnetHost(params, plan);
    else
        ParseSwitches(params, plan);
    return plan;
}

namespace {

// One row of kOptions. Names there must be upper case, as they are compared with upper-cased
// words. A new switch needs a row and a branch in ParseSwitches; with the row alone it is listed
// and accepted but has no effect.
struct OptionHelp {
    const char* Name;
    const char* Arguments;
    int ArgumentCount;  // words after the switch that belong to it (at most)
    const char* Meaning;
};

// Every switch the program knows, in the order the usage shows them.
constexpr OptionHelp kOptions[] = {
    {"-START", "name", 1, "dial the phonebook session of that name"},
    {"-OPEN", "port [baud]", 2, "open serial port COM<port> (baud 38400 when not given)"},
    {"-SCRIPT", "file", 1, "run the script of that name from the script directory"},
    {"-TCP", "host [port]", 2, "connect to host by telnet (port 23 when not given)"},
};
// Switches of the automation server, after "-" or "/".
constexpr const char* kServerSwitches[] = {"REGSERVER", "UNREGSERVER", "AUTOMATION", "EMBEDDING"};

// The second character must be a letter or '-', so a negative number such as "-5" is not taken for
// an option.
bool LooksLikeOption(const std::string& word) {
    return word.size() >= 2 && (word[0] == '-' || word[0] == '/') &&
           (std::isalpha(static_cast<unsigned char>(word[1])) || word[1] == '-');
}

bool IsKnownSwitch(const std::string& word) {
    const std::string name = Upper(word);
    for (const OptionHelp& o : kOptions)
        if (name == o.Name) return true;
    // The size test guards substr(1), which throws on an empty word; ParseSwitches passes one when
    // nothing follows the port of -OPEN.
    for (const char* server : kServerSwitches)
        if (name.size() > 1 && name.substr(1) == server) return true;
    return false;
}

}  // namespace

// These words are compared exactly, unlike the switches, so "-H" is no request. The first match in
// the list decides between help and version.
CommandLineRequest InfoRequest(const std::vector<std::string>& params) {
    for (const std::string& p : params) {
        if (p == "--help" || p == "-h") return CommandLineRequest::Help;
        if (p == "--version") return CommandLineRequest::Version;
    }
    return CommandLineRequest::Run;
}

std::string CommandLineUsage() {
    std::string text =
        "Usage: vexa [switch...]\n"
        "       vexa telnet://host[:port][/]\n"
        "       vexa telnet host [port]\n"
        "\nSwitches (any letter case; a later switch of the same kind wins):\n";
    for (const OptionHelp& o : kOptions) {
        std::string left = std::string("  ") + o.Name + " " + o.Arguments;
        // Pads to column 24, where the fixed help lines below start their text too, and keeps at
        // least one space after a longer entry.
        left.resize(std::max<size_t>(left.size() + 1, 24), ' ');
        text += left + o.Meaning + "\n";
    }
    text +=
        "  -h, --help            show this text and exit\n"
        "  --version             show the version and exit\n"
        "\nCOM<n> is the device VEXA_COM<n> names, else the settings' Ports section,\n"
        "else /dev/ttyS<n-1>. With no parameters the auto-start session is dialled.\n";
    return text;
}

std::vector<std::string> UnknownOptions(const std::vector<std::string>& params) {
    std::vector<std::string> unknown;
    if (ParseCommandLine(params).Road != CommandLineRoad::Switches) return unknown;
    for (size_t i = 0; i < params.size(); ++i) {
        bool argument = false;
        // Looks back as far as the largest ArgumentCount, which is 2; a switch with more arguments
        // needs a higher bound. In "-START a -x" the switch is two words back but owns one, so
        // "-x" is reported; in "-OPEN 3 -x" it counts as the speed and is not.
        for (size_t back = 1; back <= 2 && back <= i; ++back)
            for (const OptionHelp& o : kOptions)
                if (Upper(params[i - back]) == o.Name && static_cast<int>(back) <= o.ArgumentCount) argument = true;
        if (!argument && LooksLikeOption(params[i]) && !IsKnownSwitch(params[i])) unknown.push_back(params[i]);
    }
    return unknown;
}

std::string PortProblem(const std::string& port) {
    if (port.empty()) return "no port is given";
    // A sign alone counts as numeric here, since no characters remain to test; NumberOr then gives
    // -1 and the range check refuses it.
    const bool numeric = std::all_of(port.begin() + (port[0] == '-' || port[0] == '+' ? 1 : 0), port.end(),
                                     [](unsigned char c) { return std::isdigit(c); });
    if (numeric) {
        const int number = NumberOr(port, -1);
        // Six characters leave room for a sign and five digits, as in "+65535". Longer texts are
        // refused even if leading zeros make the value small.
        if (port.size() > 6 || number < 1 || number > 65535) return "port " + port + " is not between 1 and 65535";
        return {};
    }
    if (getservbyname(port.c_str(), "tcp") == nullptr) return "\"" + port + "\" is not a known TCP service";
    return {};
}

std::string AddressProblem(const std::string& address) {
    in_addr parsed{};
    // inet_pton returns 1 only for a complete dotted address, so a host name has to be looked up
    // before its result is tested here.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return address + " is not an IPv4 address";
    return {};
}
