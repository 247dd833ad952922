/*
 * Reads a phonebook record's option fields into the program settings and then copies those
 * settings into the protocol component, so both start from the same checked values. Flags and
 * numbers are parsed here, while the Kermit values and the ASCII end-of-file timeout come from
 * shared session helpers. The order matters at the end, where telephony overrides one property.
 */
#include "app/session_options.h"

#include <algorithm>

#include "ports/core/zidi_base.h"
#include "transfer/protocol_component.h"

namespace {

// Only the exact text "1" is true; an empty field or "01" is false.
bool Flag(const PhoneRecord& record, const char* field) { return record[field] == "1"; }

// The field as a number, else `fallback`; then kept within [low, high].
int Number(const PhoneRecord& record, const char* field, int fallback, int low, int high) {
    int value = fallback;
    // Resetting value makes the result independent of what a failed conversion left in it. The
    // fallback is for text that is no number; a number out of range moves to the nearer limit
    // instead, so a CharDelay of "-5" becomes 0.
    if (!PCharToInt(record[field], value)) value = fallback;
    return std::clamp(value, low, high);
}

}  // namespace

void ApplySessionProtocolOptions(const PhoneRecord& record, bool tapiInUse, TZidiCustomProtocol& protocol,
                                 ProgramSettings& s) {
    s.HonorDirectory = Flag(record, "Hincom");
    s.IncludeDirectory = Flag(record, "IncOut");
    s.RTSLowforWrite = Flag(record, "RtsLow");
    s.AbortNoCarrier = Flag(record, "Abortcd");
    s.ZmodemOptionOverride = Flag(record, "FileOver");
    s.ZmodemSkipNoFile = Flag(record, "SkipNew");
    s.ZmodemRecover = Flag(record, "Crash");
    s.Zmodem8K = Flag(record, "Z8K");
    // List choices outside their lists would name no option: they take the session default.
    s.WriteFailAction = Number(record, "NameC", wfWriteRename, wfWriteNone, wfWriteResume);
    s.ZmodemFileOption = Number(record, "Fileman", zfoWriteClobber, zfoNoOption, zfoWriteProtect);
    s.KermitMaxLen = SessionKermitMaxLen(record);
    s.KermitMaxWindows = SessionKermitMaxWindows(record);
    s.KermitTimeoutSecs = SessionKermitTimeoutSecs(record);
    s.AsciiCharDelay = Number(record, "CharDelay", 0, 0, INT32_MAX);
    s.AsciiLineDelay = Number(record, "Linedelay", 0, 0, INT32_MAX);
    s.AsciiCRTranslation = Number(record, "CRTrans", aetNone, aetNone, aetAddLFAfter);
    s.AsciiLFTranslation = Number(record, "LFTrans", aetNone, aetNone, aetAddLFAfter);
    s.AsciiEOFTimeout = SessionAsciiEOFTimeout(record);

    protocol.SetHonorDirectory(s.HonorDirectory);
    protocol.SetIncludeDirectory(s.IncludeDirectory);
    protocol.SetRTSLowForWrite(s.RTSLowforWrite);
    protocol.SetAbortNoCarrier(s.AbortNoCarrier);
    protocol.SetZmodemOptionOverride(s.ZmodemOptionOverride);
    protocol.SetZmodemSkipNoFile(s.ZmodemSkipNoFile);
    protocol.SetZmodemRecover(s.ZmodemRecover);
    protocol.SetZmodem8K(s.Zmodem8K);
    // The stored numbers were clamped to the first and last list entries above, so these casts
    // stay within the enum's range.
    protocol.SetWriteFailAction(static_cast<TWriteFailAction>(s.WriteFailAction));
    protocol.SetZmodemFileOption(static_cast<TZmodemFileOptions>(s.ZmodemFileOption));
    protocol.SetKermitMaxLen(s.KermitMaxLen);
    protocol.SetKermitMaxWindows(s.KermitMaxWindows);
    protocol.SetKermitTimeoutSecs(s.KermitTimeoutSecs);
    protocol.SetAsciiCharDelay(s.AsciiCharDelay);
    protocol.SetAsciiLineDelay(s.AsciiLineDelay);
    protocol.SetAsciiCRTranslation(static_cast<TAsciiEOLTranslation>(s.AsciiCRTranslation));
    protocol.SetAsciiLFTranslation(static_cast<TAsciiEOLTranslation>(s.AsciiLFTranslation));
    protocol.SetAsciiEOFTimeout(s.AsciiEOFTimeout);
    // Has to follow the SetAbortNoCarrier call above, which would otherwise put the record's value
    // back. Only the protocol is changed: s.AbortNoCarrier still holds what the record says.
    if (tapiInUse) protocol.SetAbortNoCarrier(true);
}
