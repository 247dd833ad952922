#pragma once
// A B+ terminal and a protocol component sharing one port, as the program wires them.

#include <optional>
#include <string>

#include "ports/serial/com_port.h"
#include "terminal/bp_terminal.h"
#include "transfer/protocol_component.h"

// The protocol receives into `dir` and reports its end in `finish`; the terminal,
// with `emulator`, gets its window and hands transfers to the protocol.
inline void WireBPTerminal(TZidiBPTerminal& terminal, TZidiEmulator& emulator, TZidiProtocol& protocol,
                           TZidiCustomComPort& port, const std::string& dir, std::optional<int>& finish) {
    protocol.SetComPort(&port);
    protocol.SetDestinationDirectory(dir + "/");
    protocol.OnProtocolFinish = [&finish](TZidiCustomProtocol*, int code) { finish = code; };
    terminal.SetEmulator(&emulator);
    terminal.CreateWnd();
    terminal.SetComPort(&port);
    terminal.SetProtocol(&protocol);
}
