#pragma once
// The automation server's start switches and its registration with the
// session bus: "-REGSERVER" writes a D-Bus activation file that starts the
// program with "-AUTOMATION" when a client first calls its name,
// "-UNREGSERVER" removes it. Both run before any window (and without a
// display) and end the program.

#include <string>
#include <vector>

constexpr const char* kAutomationBusName = "com.orvmicro.Vexa";
constexpr const char* kAutomationObjectPath = "/VexaApp";
constexpr const char* kAutomationInterface = "com.orvmicro.Vexa.IVexaApp";

enum class ServerSwitch { None, Register, Unregister };

// The registration switch among the parameters ("REGSERVER" or "UNREGSERVER"
// after "-" or "/", any letter case); the first one found counts.
ServerSwitch FindServerSwitch(const std::vector<std::string>& params);

// True for "-AUTOMATION", "/EMBEDDING" and the like: the program was started
// by the bus. The main window's command line skips them.
bool IsStartedBySwitch(const std::string& word);

// $XDG_DATA_HOME/dbus-1/services/com.orvmicro.Vexa.service
// ($HOME/.local/share when XDG_DATA_HOME is unset or not absolute).
std::string ServiceFilePath();

// The activation file's text for the program at `programPath` (absolute).
std::string ServiceFileText(const std::string& programPath);

// Write or remove the activation file; false with `error` set on failure.
// Removing a file that is not there succeeds.
bool RegisterServer(const std::string& programPath, std::string& error);
bool UnregisterServer(std::string& error);

// Carries out a registration switch: 0 on success, 1 with the reason in
// `message` otherwise. `programPath` is this program's absolute path.
int RunServerSwitch(ServerSwitch which, const std::string& programPath, std::string& message);
