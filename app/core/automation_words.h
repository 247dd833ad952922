#pragma once
// The automation interface's words for the port's line settings and the
// file-protocol names, both ways. Plain functions over the port's enums, so
// the object's property rules are tested without a bus or a window.

#include <string>

#include "ports/serial/com_port.h"

// "NONE", "ODD", "EVEN", "MARK" or "SPACE".
std::string ParityWord(TParity parity);
// The word upper-cased; any other word (a blank after it too) is pNone.
TParity ParityOfWord(const std::string& word);

struct TFlowSetting {
    THWFlowOptionSet hardware = 0;
    TSWFlowOptions software = swfNone;
};
// "NONE", "HARDWARE" (any hardware option), "SOFTWARE", or "BOTH" when
// software flow is on and a hardware option was found too.
std::string FlowControlWord(const TFlowSetting& flow);
// Applies a word (upper-cased) to `flow`: "NONE" clears both; "HARDWARE" sets
// RTS and CTS with no software flow; "SOFTWARE" clears the hardware options and
// sets both software directions; "BOTH" sets both. False (and `flow` unchanged)
// for any other word.
bool ApplyFlowControlWord(const std::string& word, TFlowSetting& flow);
