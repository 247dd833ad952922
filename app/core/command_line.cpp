#include "app/core/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

void EraseFirst(std::string& text, char c) {
    if (auto at = text.find(c); at != std::string::npos) text.erase(at, 1);
}

std::string Trimmed(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return std::string(text.substr(first, last - first));
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A decimal number (optional sign), or `fallback` for anything else.
int NumberOr(const std::string& text, int fallback) {
    std::string t = Trimmed(text);
    size_t digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (t.size() == digits || t.size() - digits > 9) return fallback;
    if (!std::all_of(t.begin() + static_cast<long>(digits), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fallback;
    return std::stoi(t);
}

// A name (first character from "A" to "z" by code) is looked up; dotted
// numbers are used as they are. `probe` is the text whose first character decides.
void SetHost(CommandLinePlan& plan, std::string host, const std::string& probe) {
    plan.Host = std::move(host);
    plan.LookUpHost = !probe.empty() && probe[0] >= 'A' && probe[0] <= 'z';
}

void ParseBrowserAddress(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::BrowserAddress;
    plan.Display.push_back(params[0]);
    std::string rest = params[0].substr(params[0].find("//") + 2);
    EraseFirst(rest, '@');
    std::string host;
    if (auto colon = rest.find(':'); colon == std::string::npos) {
        host = rest;
        plan.WsPort = "telnet";
    } else {
        host = rest.substr(0, colon);
        if (rest.find('/') == std::string::npos) {
            plan.Display.push_back("NetScape 4");
            plan.WsPort = Trimmed(rest.substr(colon + 1));
        } else {
            plan.Display.push_back("Internet Explorer");
            rest.pop_back();
            plan.WsPort = rest.substr(colon + 1);
        }
    }
    if (auto slash = host.find('/'); slash != std::string::npos) host.erase(slash);
    plan.Display.push_back(host);
    SetHost(plan, host, host);
    if (params.size() == 3) plan.WsPort = params[2];
}

void ParseTelnetHost(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::TelnetHost;
    std::string host = params[1];
    EraseFirst(host, '@');
    plan.Display.push_back("NetScape 4");
    SetHost(plan, host, params[1]);
    if (params.size() == 3) plan.WsPort = params[2];
}

void ParseSwitches(const std::vector<std::string>& params, CommandLinePlan& plan) {
    plan.Road = CommandLineRoad::Switches;
    auto at = [&](size_t i) { return i < params.size() ? params[i] : std::string(); };
    // Every position is examined, a switch's own arguments too.
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string name = Upper(params[i]);
        if (name == "-START") {
            plan.Session = at(i + 1);
        } else if (name == "-OPEN") {
            plan.ComNumber = NumberOr(at(i + 1), 0);
            plan.Baud = NumberOr(at(i + 2), kDefaultOpenBaud);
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
