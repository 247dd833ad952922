#pragma once
// The binding to the telephony provider module: loaded by name at first use
// (see platform/tapi/tapi_api.h for the lookup), each entry point taken by
// name. Every call returns the provider's own result, or -13931 when the
// module cannot be loaded, -13932 when it lacks that entry point.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tapi/tapi_api.h"

namespace tapi32 {

// Each with the signature of its declaration in tapi_api.h.
decltype(::lineInitialize) lineInitialize;
decltype(::lineShutdown) lineShutdown;
decltype(::lineNegotiateAPIVersion) lineNegotiateAPIVersion;
decltype(::lineGetDevCaps) lineGetDevCaps;
decltype(::lineConfigDialog) lineConfigDialog;
decltype(::lineGetDevConfig) lineGetDevConfig;
decltype(::lineSetDevConfig) lineSetDevConfig;
decltype(::lineOpen) lineOpen;
decltype(::lineClose) lineClose;
decltype(::lineSetStatusMessages) lineSetStatusMessages;
decltype(::lineGetStatusMessages) lineGetStatusMessages;
decltype(::lineGetAddressStatus) lineGetAddressStatus;
decltype(::lineGetID) lineGetID;
decltype(::lineMakeCall) lineMakeCall;
decltype(::lineAccept) lineAccept;
decltype(::lineAnswer) lineAnswer;
decltype(::lineDrop) lineDrop;
decltype(::lineDeallocateCall) lineDeallocateCall;
decltype(::lineGetCallInfo) lineGetCallInfo;
decltype(::lineGetCallStatus) lineGetCallStatus;
decltype(::lineSetMediaMode) lineSetMediaMode;
decltype(::lineSetCallParams) lineSetCallParams;
decltype(::lineHandoff) lineHandoff;
decltype(::lineMonitorDigits) lineMonitorDigits;
decltype(::lineMonitorMedia) lineMonitorMedia;
decltype(::lineMonitorTones) lineMonitorTones;
decltype(::lineGenerateDigits) lineGenerateDigits;
decltype(::lineGenerateTone) lineGenerateTone;
decltype(::lineGetCountry) lineGetCountry;
decltype(::lineTranslateAddress) lineTranslateAddress;
decltype(::lineTranslateDialog) lineTranslateDialog;
decltype(::lineSetCurrentLocation) lineSetCurrentLocation;
decltype(::lineSetTollList) lineSetTollList;
decltype(::lineGetTranslateCaps) lineGetTranslateCaps;

}  // namespace tapi32

// The program's code for a binding or provider result: 0 and request ids as
// they are, the binding's own -13931/-13932 as they are, a provider error e
// as -(13800 + (e & 0x7FFFFFFF)).
int32_t TapiErrorCode(int32_t result);
// Raises the exception of a failed result (its program code); returns
// successes (0 or a request id).
int32_t CheckTapi(int32_t result);

// True when the module is loaded (or could be loaded now).
bool TapiModuleLoaded();
// An extra symbol of the loaded module (a test module's controls); null
// when the module is not loaded or lacks it.
void* TapiModuleSymbol(const char* name);
// Unloads the module; the next call loads it again (VEXA_TAPI_MODULE is read
// afresh). Also run when the program ends.
void TapiUnloadModule();

// The host services the provider gets from lineInitialize: posts run on the
// calling thread's message queue (the user-interface thread), the line
// dialog is the editor handed in below. One per thread, made at first use.
const TapiHost* TapiUiHost();
// The dialog that edits a line's settings for lineConfigDialog (installed by
// the user interface); true when the user accepted.
using TTapiLineEditor = std::function<bool(void* owner, TapiLineSettings& settings)>;
void SetTapiLineEditor(TTapiLineEditor editor);

// A growing answer buffer: the structure with its variable part. Starts at
// `first` bytes; on "structure too small" retries with 1024, and while the
// provider needs more than was given, with what it needs (bounded).
std::vector<uint8_t> TapiGrowingCall(uint32_t first, const std::function<int32_t(void* buffer)>& call,
                                     int32_t& result);
// A string of a sized structure (offset and size from its start), cut at the
// first zero; empty when it lies outside the bytes the provider used.
std::string TapiStructString(const std::vector<uint8_t>& buffer, uint32_t offset, uint32_t size);

// The line's name (capabilities of API version 0x00010004); false when the
// line does not negotiate or its capabilities cannot be read.
bool TapiLineName(uint32_t lineApp, uint32_t deviceId, std::string& name);
// The names of every line through a temporary application (a callback that
// does nothing): lines that do not negotiate are left out. The module's
// errors raise.
std::vector<std::string> TapiListLineNames();
