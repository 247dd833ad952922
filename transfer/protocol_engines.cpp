/*
 * Ties each protocol type to a row of function pointers, so that callers can run any engine
 * without knowing which one it is. Small set-up adapters give the engines' differing start
 * routines one signature, and option routines copy the component's kept values into the engine's
 * part. A row's set-up has to succeed before its option routine or machines are used, since they
 * work on what it created. Entries may be null where an engine needs no such step, so tear-down
 * and option routines must be tested before a call.
 */
#include "transfer/protocol_engines.h"

#include <array>

#include "transfer/ascii.h"
#include "transfer/bplus.h"
#include "transfer/kermit.h"
#include "transfer/protocol_component.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace {

// The three flags tell the variants apart: plain XMODEM gives false, false, false; CRC gives true,
// false, false; 1K gives true, true, false; 1KG gives true, false, true. This set-up has no
// failing result.
int SetupXmodem(ProtocolRecord& rec, TProtocolType type) {
    XmodemInit(rec, type != ptXmodem, type == ptXmodem1K, type == ptXmodem1KG);
    return 0;
}

// Entries are matched by position: set-up, tear-down, the receive pair, the transmit pair,
// options. The two pairs have identical types, so swapping them would compile and run the wrong
// direction.
constexpr ProtocolEngine kXmodemEngine{SetupXmodem,    nullptr,        XmodemPrepareReceive, XmodemReceive,
                                       XmodemPrepareTransmit, XmodemTransmit, nullptr};

int SetupYmodem(ProtocolRecord& rec, TProtocolType type) { return YmodemInit(rec, true, type == ptYmodemG); }

constexpr ProtocolEngine kYmodemEngine{SetupYmodem,           YmodemDone,     YmodemPrepareReceive, YmodemReceive,
                                       YmodemPrepareTransmit, YmodemTransmit, nullptr};

int SetupZmodem(ProtocolRecord& rec, TProtocolType) { return ZmodemInit(rec); }

// The component's kept ZMODEM options, in the order a change of type applies them.
void ApplyZmodemOptions(TZidiCustomProtocol& component, ProtocolRecord& rec) {
    ZmodemPart* z = ZmodemPartOf(rec);
    // Without a ZMODEM part there is nothing to write to; the kept values stay in the component
    // for a later call.
    if (z == nullptr) return;
    z->OptionOverride = component.ZmodemOptionOverride();
    z->FileMgmtOption = (component.ZmodemSkipNoFile() ? kZmodemSkipNoFile : 0) | component.ZmodemFileOption();
    z->Recover = component.ZmodemRecover();
    ZmodemSet8K(rec, component.Zmodem8K());
    // Takes the wait from the record as it stands now, so FinishWait must be set before this runs.
    ZmodemSetFinishRetry(rec, rec.FinishWait, component.ZmodemFinishRetry());
}

constexpr ProtocolEngine kZmodemEngine{SetupZmodem,           ZmodemDone,     ZmodemPrepareReceive, ZmodemReceive,
                                       ZmodemPrepareTransmit, ZmodemTransmit, ApplyZmodemOptions};

int SetupBPlus(ProtocolRecord& rec, TProtocolType) { return BPlusInit(rec); }

constexpr ProtocolEngine kBPlusEngine{SetupBPlus,          BPlusDone,     BPlusPrepareReceive, BPlusReceive,
                                      BPlusPrepareTransmit, BPlusTransmit, nullptr};

int SetupAscii(ProtocolRecord& rec, TProtocolType) { return AsciiInit(rec); }

// The component's kept ASCII options; AsciiSuppressCtrlZ is a bit of the record's options.
void ApplyAsciiOptions(TZidiCustomProtocol& component, ProtocolRecord& rec) {
    const KeptProtocolOptions& kept = component.KeptOptions();
    AsciiSetDelays(rec, kept.AsciiCharDelay, kept.AsciiLineDelay);
    // Plain char may be signed; the cast keeps a code such as 0xE9 as 233 and not as a negative
    // number.
    AsciiSetEOLChar(rec, static_cast<uint8_t>(kept.AsciiEOLChar));
    AsciiSetTranslation(rec, kept.AsciiCRTranslation, kept.AsciiLFTranslation);
    AsciiSetEOFTimeout(rec, kept.AsciiEOFTimeout);
}

constexpr ProtocolEngine kAsciiEngine{SetupAscii,           AsciiDone,     AsciiPrepareReceive, AsciiReceive,
                                      AsciiPrepareTransmit, AsciiTransmit, ApplyAsciiOptions};

int SetupKermit(ProtocolRecord& rec, TProtocolType) { return KermitInit(rec); }

// The component's kept Kermit options (already clamped by its setters), in
// the order a change of type applies them.
void ApplyKermitOptions(TZidiCustomProtocol& component, ProtocolRecord& rec) {
    if (KermitPartOf(rec) == nullptr) return;
    const KeptProtocolOptions& o = component.KeptOptions();
    if (o.KermitMaxLen > kermit::kMaxShortLen) {
        KermitSetLongLen(rec, o.KermitMaxLen);
    } else {
        KermitSetMaxLen(rec, o.KermitMaxLen);
        // Clears a long length left by an earlier call, which would otherwise remain beside the
        // new short one.
        KermitSetLongLen(rec, 0);
    }
    KermitSetWindows(rec, o.KermitMaxWindows);
    KermitSetSWCTurnDelay(rec, o.KermitSWCTurnDelay);
    KermitSetTimeoutSecs(rec, o.KermitTimeoutSecs);
    // Count first, then character, the reverse of the order in the options struct; both convert
    // silently, so a swap would go unnoticed.
    KermitSetPadding(rec, o.KermitPadCount, o.KermitPadCharacter);
    KermitSetTerminator(rec, o.KermitTerminator);
    KermitSetCtlPrefix(rec, o.KermitCtlPrefix);
    KermitSetHighbitPrefix(rec, o.KermitHighbitPrefix);
    KermitSetRepeatPrefix(rec, o.KermitRepeatPrefix);
}

constexpr ProtocolEngine kKermitEngine{SetupKermit,           KermitDone,     KermitPrepareReceive, KermitReceive,
                                       KermitPrepareTransmit, KermitTransmit, ApplyKermitOptions};

std::array<ProtocolEngine, ptBPlus + 1> BuildTable() {
    // Empty braces leave every slot with null pointers, and a null Setup is how the lookup
    // recognises a type without an engine. The array ends at ptBPlus, so a type numbered higher
    // needs a larger table and a new limit in the lookup.
    std::array<ProtocolEngine, ptBPlus + 1> engines{};
    for (uint8_t type : {ptXmodem, ptXmodemCRC, ptXmodem1K, ptXmodem1KG}) engines[type] = kXmodemEngine;
    engines[ptYmodem] = engines[ptYmodemG] = kYmodemEngine;
    engines[ptZmodem] = kZmodemEngine;
    engines[ptBPlus] = kBPlusEngine;
    engines[ptAscii] = kAsciiEngine;
    engines[ptKermit] = kKermitEngine;
    return engines;
}

}  // namespace

const ProtocolEngine* FindProtocolEngine(uint8_t type) {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned pointer.
    static const std::array<ProtocolEngine, ptBPlus + 1> table = BuildTable();
    // The argument is a raw byte, so the range is checked before indexing: ptBPlus + 1 gives null
    // and not a read past the table.
    if (type == ptNoProtocol || type > ptBPlus) return nullptr;
    const ProtocolEngine& engine = table[type];
    return engine.Setup != nullptr ? &engine : nullptr;
}
