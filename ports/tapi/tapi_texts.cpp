/*
 * Maps telephony reports to numbers in the error table, and call events to the text of their
 * history lines. Neither function keeps state; the error-table text itself is fetched by the
 * caller.
 */
#include "ports/tapi/tapi_texts.h"

#include <bit>

namespace {

constexpr int kCallStateBase = 13500;
constexpr int kLineDevStateBase = 13532;
constexpr int kOwnStateBase = 13596;
constexpr int kReplyText = 13565;

} // namespace

int TapiStatusTextId(uint32_t message, uint32_t param1) {
    int base = 0;
    switch (message) {
    case kTapiCallState: base = kCallStateBase; break;
    case kTapiLineDevState: base = kLineDevStateBase; break;
    case kTapiOwnState: base = kOwnStateBase; break;
    case kTapiReply: return kReplyText;
    default: return kTapiStateChangeText;
    }
    // Without a set bit countr_zero would return 32, and a call state would get 13533, the number
    // of line-device bit 0.
    if (param1 == 0) return kTapiStateChangeText;
    // Bits above the lowest set one are ignored. Call state 0x200 gives 13500 + 9 + 1 = 13510, own
    // state 8 gives 13596 + 3 + 1 = 13600.
    return base + std::countr_zero(param1) + 1;
}

std::string TapiLogText(TTapiLogCode code, const std::string& number) {
    switch (code) {
    case TTapiLogCode::ltapiCallStart: return "call started\r\n";
    case TTapiLogCode::ltapiCallFinish: return "call finished\r\n\r\n";
    case TTapiLogCode::ltapiDial: return "  dialing " + number + "\r\n";
    case TTapiLogCode::ltapiAccept: return "  accepting\r\n";
    case TTapiLogCode::ltapiAnswer: return "  answering\r\n";
    case TTapiLogCode::ltapiConnect: return "  connected\r\n";
    case TTapiLogCode::ltapiCancel: return "  cancelled\r\n";
    case TTapiLogCode::ltapiDrop: return "  dropped\r\n";
    case TTapiLogCode::ltapiBusy: return "  busy\r\n";
    case TTapiLogCode::ltapiDialFail: return "  dial failed\r\n";
    case TTapiLogCode::ltapiNoDialTone: return "  no dialtone\r\n";
    case TTapiLogCode::ltapiReceivedDigit: return "  received digit\r\n";
    case TTapiLogCode::ltapiNone: break;
    }
    return "";
}
