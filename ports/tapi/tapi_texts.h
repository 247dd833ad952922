#pragma once
// The texts the call-progress display and the call-history file show: the
// status-text number of a telephony report, and the history line of a call
// event.

#include <cstdint>
#include <string>

// Reports the display tells apart.
constexpr uint32_t kTapiCallState = 2;
constexpr uint32_t kTapiLineDevState = 8;
constexpr uint32_t kTapiReply = 12;
constexpr uint32_t kTapiOwnState = 32;

// The error-table number of a report's text: the base of its message plus the
// number of Param1's lowest set bit (1 for bit 0). Param1 0 has no set bit and
// gives the general "state change" text, as an unknown message does.
int TapiStatusTextId(uint32_t message, uint32_t param1);
// The error-table number of the general "state change" text.
constexpr int kTapiStateChangeText = 13597;

// The history file's events.
enum class TTapiLogCode {
    ltapiNone, ltapiCallStart, ltapiCallFinish, ltapiDial, ltapiAccept, ltapiAnswer, ltapiConnect,
    ltapiCancel, ltapiDrop, ltapiBusy, ltapiDialFail, ltapiNoDialTone, ltapiReceivedDigit,
};

// What follows " : " on the event's line ("\r\n" line ends; the finish line
// is followed by an empty line). Empty for ltapiNone.
std::string TapiLogText(TTapiLogCode code, const std::string& number);
