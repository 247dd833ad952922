#pragma once
// What the program's command line asks for, worked out without acting on it:
// a telnet address handed over by a web browser, "telnet host [port]", or the
// switches -START, -OPEN, -SCRIPT and -TCP. The main window carries it out.

#include <optional>
#include <string>
#include <vector>

enum class CommandLineRoad {
    None,            // no parameters at all: the auto-start session may run
    BrowserAddress,  // parameter 1 holds "//"
    TelnetHost,      // "telnet" in parameter 1, a host in parameter 2
    Switches,        // anything else: the switches found, possibly none
};

struct CommandLinePlan {
    CommandLineRoad Road = CommandLineRoad::None;

    // ---- browser address and "telnet host" ----
    // Lines shown in the terminal before connecting, in order.
    std::vector<std::string> Display;
    // The host to reach; empty when the address names none (it cannot connect).
    std::string Host;
    // True when the host is a name to look up rather than an address to use.
    bool LookUpHost = false;
    // The port to connect to, when the line names one (else the port's own).
    std::optional<std::string> WsPort;

    // ---- switches (the last of each kind wins) ----
    std::string Session;   // -START name
    int ComNumber = 0;     // -OPEN port [baud]; 0 when not given or not a number
    int Baud = 38400;      // 38400 when not given (or not a number: see OpenBaudBad)
    bool OpenGiven = false;    // -OPEN was there, whatever followed it
    std::string OpenPortText;  // the word after -OPEN, as given
    std::string OpenBaudText;  // the speed word after the port, as given; empty when none
    bool OpenBaudBad = false;  // a speed was given that is not a number
    std::string Script;    // -SCRIPT file
    std::string TcpHost;   // -TCP host [port]
    int TcpPort = 23;
};

// The default baud of -OPEN and port of -TCP.
constexpr int kDefaultOpenBaud = 38400;
constexpr int kDefaultTcpPort = 23;

// `params` are the parameters after the program's name.
CommandLinePlan ParseCommandLine(const std::vector<std::string>& params);

// Requests answered before the program starts (a Linux addition): "--help" or
// "-h" prints the usage, "--version" the program's name and version.
enum class CommandLineRequest { Run, Help, Version };
CommandLineRequest InfoRequest(const std::vector<std::string>& params);
std::string CommandLineUsage();
constexpr const char* kVersionText = "Vexa 6.9";

// Words that look like options ("-" or "/" and a letter) but are no switch the
// program knows, and are not a switch's own argument. The program goes on
// without them, as it always did; they are named so that a typing error shows.
std::vector<std::string> UnknownOptions(const std::vector<std::string>& params);

// Why a TCP port (a number or a service name) or an IPv4 address in dotted
// numbers cannot be connected to; empty when it can be tried.
std::string PortProblem(const std::string& port);
std::string AddressProblem(const std::string& address);
