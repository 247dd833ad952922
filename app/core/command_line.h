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
    int Baud = 38400;
    std::string Script;    // -SCRIPT file
    std::string TcpHost;   // -TCP host [port]
    int TcpPort = 23;
};

// The default baud of -OPEN and port of -TCP.
constexpr int kDefaultOpenBaud = 38400;
constexpr int kDefaultTcpPort = 23;

// `params` are the parameters after the program's name.
CommandLinePlan ParseCommandLine(const std::vector<std::string>& params);
