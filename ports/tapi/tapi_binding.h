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

int32_t lineInitialize(uint32_t* lineApp, const TapiHost* host, TapiLineCallback callback,
                       const char* appName, uint32_t* numDevs);
int32_t lineShutdown(uint32_t lineApp);
int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t deviceId, uint32_t low, uint32_t high,
                                uint32_t* apiVersion, TapiExtensionId* extensionId);
int32_t lineGetDevCaps(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion, uint32_t extVersion,
                       TapiLineDevCaps* caps);
int32_t lineConfigDialog(uint32_t deviceId, void* owner, const char* deviceClass);
int32_t lineGetDevConfig(uint32_t deviceId, TapiVarString* config, const char* deviceClass);
int32_t lineSetDevConfig(uint32_t deviceId, const void* config, uint32_t size, const char* deviceClass);
int32_t lineOpen(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion, uint32_t extVersion,
                 uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes,
                 const TapiCallParams* callParams);
int32_t lineClose(uint32_t line);
int32_t lineSetStatusMessages(uint32_t line, uint32_t lineStates, uint32_t addressStates);
int32_t lineGetStatusMessages(uint32_t line, uint32_t* lineStates, uint32_t* addressStates);
int32_t lineGetAddressStatus(uint32_t line, uint32_t addressId, TapiVarString* status);
int32_t lineGetID(uint32_t line, uint32_t addressId, uint32_t call, uint32_t select, TapiVarString* deviceId,
                  const char* deviceClass);
int32_t lineMakeCall(uint32_t line, uint32_t* call, const char* destAddress, uint32_t countryCode,
                     const TapiCallParams* callParams);
int32_t lineAccept(uint32_t call, const char* userUserInfo, uint32_t size);
int32_t lineAnswer(uint32_t call, const char* userUserInfo, uint32_t size);
int32_t lineDrop(uint32_t call, const char* userUserInfo, uint32_t size);
int32_t lineDeallocateCall(uint32_t call);
int32_t lineGetCallInfo(uint32_t call, TapiCallInfo* callInfo);
int32_t lineGetCallStatus(uint32_t call, TapiCallStatus* callStatus);
int32_t lineSetMediaMode(uint32_t call, uint32_t mediaModes);
int32_t lineSetCallParams(uint32_t call, uint32_t bearerMode, uint32_t minRate, uint32_t maxRate,
                          const void* dialParams);
int32_t lineHandoff(uint32_t call, const char* fileName, uint32_t mediaMode);
int32_t lineMonitorDigits(uint32_t call, uint32_t digitModes);
int32_t lineMonitorMedia(uint32_t call, uint32_t mediaModes);
int32_t lineMonitorTones(uint32_t call, const void* toneList, uint32_t numEntries);
int32_t lineGenerateDigits(uint32_t call, uint32_t digitMode, const char* digits, uint32_t duration);
int32_t lineGenerateTone(uint32_t call, uint32_t toneMode, uint32_t duration, uint32_t numTones,
                         const void* tones);
int32_t lineGetCountry(uint32_t countryId, uint32_t apiVersion, TapiVarString* countryList);
int32_t lineTranslateAddress(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion, const char* addressIn,
                             uint32_t card, uint32_t translateOptions, TapiVarString* output);
int32_t lineTranslateDialog(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion, void* owner,
                            const char* addressIn);
int32_t lineSetCurrentLocation(uint32_t lineApp, uint32_t location);
int32_t lineSetTollList(uint32_t lineApp, uint32_t deviceId, const char* addressIn, uint32_t tollListOption);
int32_t lineGetTranslateCaps(uint32_t lineApp, uint32_t apiVersion, TapiVarString* caps);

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
