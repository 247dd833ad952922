/*
 * The telephony provider's interface: plain C, loaded at run time.
 *
 * The provider is a shared module that presents telephone lines (AT modems
 * on serial devices) and the calls on them. The program never links it: the
 * binding (ports/tapi/tapi_binding.h) opens it with dlopen at first use and
 * takes each entry point below by its name with dlsym, so every function
 * here is exported with C linkage under exactly that name.
 *
 * Module lookup, in order:
 *   1. the path in the environment variable VEXA_TAPI_MODULE, when set and
 *      not empty (tests point it at their fake module; nothing else is
 *      tried then, so a wrong path reads as "no module");
 *   2. "libvexatapi.so" in the directory of the running program;
 *   3. "libvexatapi.so" through the dynamic loader's library path.
 * A module that cannot be loaded gives -13931; a module lacking an entry
 * point gives -13932 when that entry point is called.
 *
 * Unit tests load a fake module (tests/ports/fake_tapi, built as a shared
 * library) the same way, by setting VEXA_TAPI_MODULE to its path; it plays
 * scripted messages and exports its own control functions (fake_tapi_*),
 * which the tests take from the loaded module by name.
 *
 * Conventions:
 *   - Results (int32_t): 0 success; a positive request id for requests that
 *     complete later (their TAPI_LINE_REPLY carries the id and a result);
 *     an error is 0x80000000 | code, a negative number. The program shows
 *     error e as -(13800 + (e & 0x7FFFFFFF)): TAPI_ERR_CALLUNAVAIL is -13805.
 *   - Handles (application, line, call) are uint32_t, never 0 when valid.
 *   - Structures the provider fills start with dwTotalSize (set by the
 *     caller: the bytes it owns), dwNeededSize (set by the provider: the bytes
 *     the whole answer takes) and dwUsedSize (the bytes written). A buffer
 *     smaller than the fixed part gives TAPI_ERR_STRUCTURETOOSMALL; a buffer
 *     holding the fixed part but not the variable part succeeds with the
 *     fixed part filled, the variable sizes 0 and dwNeededSize telling the
 *     size to retry with. Variable data (names, numbers) lies inside the same
 *     buffer at dwXxxOffset (from the start of the structure), dwXxxSize bytes
 *     including the terminating zero.
 *   - Only API version TAPI_API_VERSION is offered: lineNegotiateAPIVersion
 *     fails with TAPI_ERR_INCOMPATIBLEAPIVERSION unless the range holds it.
 *   - Entry points the program does not use return TAPI_ERR_OPERATIONUNAVAIL.
 *
 * Delivery: every line message goes to the callback given to lineInitialize
 * through host->post, which the program implements by posting to the thread
 * that initialised (its user-interface thread), so callbacks run in that
 * thread's message loop, in the order the provider posted them. A request's
 * TAPI_LINE_REPLY is posted after the call-state messages it caused. With a
 * null host the provider calls the callback on its own threads.
 */
#ifndef VEXA_PLATFORM_TAPI_TAPI_API_H
#define VEXA_PLATFORM_TAPI_TAPI_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAPI_MODULE_NAME "libvexatapi.so"
#define TAPI_MODULE_ENV "VEXA_TAPI_MODULE"
#define TAPI_API_VERSION 0x00010004u

/* ---- errors: 0x80000000 | (program code - 13800) ---- */
#define TAPI_ERROR(n) ((int32_t)(0x80000000u | (uint32_t)(n)))
#define TAPI_ERR_ALLOCATED TAPI_ERROR(0x01)
#define TAPI_ERR_BADDEVICEID TAPI_ERROR(0x02)
#define TAPI_ERR_BEARERMODEUNAVAIL TAPI_ERROR(0x03)
#define TAPI_ERR_CALLUNAVAIL TAPI_ERROR(0x05)
#define TAPI_ERR_INCOMPATIBLEAPIVERSION TAPI_ERROR(0x0C)
#define TAPI_ERR_INUSE TAPI_ERROR(0x0F)
#define TAPI_ERR_INVALADDRESS TAPI_ERROR(0x10)
#define TAPI_ERR_INVALADDRESSID TAPI_ERROR(0x11)
#define TAPI_ERR_INVALAPPHANDLE TAPI_ERROR(0x14)
#define TAPI_ERR_INVALCALLHANDLE TAPI_ERROR(0x18)
#define TAPI_ERR_INVALCALLPARAMS TAPI_ERROR(0x19)
#define TAPI_ERR_INVALCALLSELECT TAPI_ERROR(0x1B)
#define TAPI_ERR_INVALCALLSTATE TAPI_ERROR(0x1C)
#define TAPI_ERR_INVALDEVICECLASS TAPI_ERROR(0x23)
#define TAPI_ERR_INVALDIGITMODE TAPI_ERROR(0x27)
#define TAPI_ERR_INVALLINEHANDLE TAPI_ERROR(0x2B)
#define TAPI_ERR_INVALMEDIAMODE TAPI_ERROR(0x2F)
#define TAPI_ERR_INVALPARAM TAPI_ERROR(0x32)
#define TAPI_ERR_INVALPOINTER TAPI_ERROR(0x35)
#define TAPI_ERR_INVALPRIVSELECT TAPI_ERROR(0x36)
#define TAPI_ERR_NODEVICE TAPI_ERROR(0x42)
#define TAPI_ERR_NOMEM TAPI_ERROR(0x44)
#define TAPI_ERR_OPERATIONFAILED TAPI_ERROR(0x48)
#define TAPI_ERR_OPERATIONUNAVAIL TAPI_ERROR(0x49)
#define TAPI_ERR_RESOURCEUNAVAIL TAPI_ERROR(0x4B)
#define TAPI_ERR_STRUCTURETOOSMALL TAPI_ERROR(0x4D)
#define TAPI_ERR_UNINITIALIZED TAPI_ERROR(0x50)

/* ---- line messages (the callback's message) ---- */
#define TAPI_LINE_CALLINFO 1u       /* param1: TAPI_CALLINFOSTATE_* bits */
#define TAPI_LINE_CALLSTATE 2u      /* param1: call state, param2: its mode, param3: privilege */
#define TAPI_LINE_CLOSE 3u          /* the line was closed by the provider */
#define TAPI_LINE_LINEDEVSTATE 8u   /* param1: TAPI_LINEDEVSTATE_*; ringing: param3 ring count */
#define TAPI_LINE_MONITORDIGITS 9u  /* param1: the digit, param2: its digit mode */
#define TAPI_LINE_REPLY 12u         /* param1: request id, param2: result (0 or an error) */

/* ---- call states (TAPI_LINE_CALLSTATE param1) ---- */
#define TAPI_CALLSTATE_IDLE 0x00000001u
#define TAPI_CALLSTATE_OFFERING 0x00000002u
#define TAPI_CALLSTATE_ACCEPTED 0x00000004u
#define TAPI_CALLSTATE_DIALTONE 0x00000008u
#define TAPI_CALLSTATE_DIALING 0x00000010u
#define TAPI_CALLSTATE_RINGBACK 0x00000020u
#define TAPI_CALLSTATE_BUSY 0x00000040u
#define TAPI_CALLSTATE_SPECIALINFO 0x00000080u
#define TAPI_CALLSTATE_CONNECTED 0x00000100u
#define TAPI_CALLSTATE_PROCEEDING 0x00000200u
#define TAPI_CALLSTATE_ONHOLD 0x00000400u
#define TAPI_CALLSTATE_CONFERENCED 0x00000800u
#define TAPI_CALLSTATE_ONHOLDPENDCONF 0x00001000u
#define TAPI_CALLSTATE_ONHOLDPENDTRANSFER 0x00002000u
#define TAPI_CALLSTATE_DISCONNECTED 0x00004000u
#define TAPI_CALLSTATE_UNKNOWN 0x00008000u

/* ---- disconnect modes (param2 of a DISCONNECTED call state) ---- */
#define TAPI_DISCONNECTMODE_NORMAL 0x00000001u
#define TAPI_DISCONNECTMODE_UNKNOWN 0x00000002u
#define TAPI_DISCONNECTMODE_REJECT 0x00000004u
#define TAPI_DISCONNECTMODE_BUSY 0x00000020u
#define TAPI_DISCONNECTMODE_NOANSWER 0x00000040u
#define TAPI_DISCONNECTMODE_BADADDRESS 0x00000080u
#define TAPI_DISCONNECTMODE_UNAVAIL 0x00000800u
#define TAPI_DISCONNECTMODE_NODIALTONE 0x00001000u

/* ---- line-device states (TAPI_LINE_LINEDEVSTATE param1) ---- */
#define TAPI_LINEDEVSTATE_OTHER 0x00000001u
#define TAPI_LINEDEVSTATE_RINGING 0x00000002u
#define TAPI_LINEDEVSTATE_CONNECTED 0x00000004u
#define TAPI_LINEDEVSTATE_DISCONNECTED 0x00000008u
#define TAPI_LINEDEVSTATE_INSERVICE 0x00000040u
#define TAPI_LINEDEVSTATE_OUTOFSERVICE 0x00000080u
#define TAPI_LINEDEVSTATE_OPEN 0x00000200u
#define TAPI_LINEDEVSTATE_CLOSE 0x00000400u
#define TAPI_LINEDEVSTATE_REINIT 0x00040000u
#define TAPI_LINEDEVSTATE_REMOVED 0x01000000u
#define TAPI_LINEDEVSTATE_ALL 0x01FFFFFFu
#define TAPI_ADDRESSSTATE_ALL 0x000001FFu

/* ---- call-information changes (TAPI_LINE_CALLINFO param1) ---- */
#define TAPI_CALLINFOSTATE_MEDIAMODE 0x00000800u
#define TAPI_CALLINFOSTATE_CALLERID 0x00008000u

/* ---- media modes ---- */
#define TAPI_MEDIAMODE_UNKNOWN 0x00000002u
#define TAPI_MEDIAMODE_INTERACTIVEVOICE 0x00000004u
#define TAPI_MEDIAMODE_AUTOMATEDVOICE 0x00000008u
#define TAPI_MEDIAMODE_DATAMODEM 0x00000010u
#define TAPI_MEDIAMODE_G3FAX 0x00000020u

/* ---- caller-id flags (TapiCallInfo.dwCallerIDFlags) ---- */
#define TAPI_PARTYID_BLOCKED 0x00000001u
#define TAPI_PARTYID_OUTOFAREA 0x00000002u
#define TAPI_PARTYID_NAME 0x00000004u
#define TAPI_PARTYID_ADDRESS 0x00000008u
#define TAPI_PARTYID_PARTIAL 0x00000010u
#define TAPI_PARTYID_UNKNOWN 0x00000020u
#define TAPI_PARTYID_UNAVAIL 0x00000040u

/* ---- call parameters, privileges, selections ---- */
#define TAPI_BEARERMODE_VOICE 0x00000001u
#define TAPI_CALLPARAMFLAGS_IDLE 0x00000002u
#define TAPI_ADDRESSMODE_ADDRESSID 0x00000001u
#define TAPI_CALLPRIVILEGE_NONE 0x00000001u
#define TAPI_CALLPRIVILEGE_MONITOR 0x00000002u
#define TAPI_CALLPRIVILEGE_OWNER 0x00000004u
#define TAPI_CALLSELECT_LINE 0x00000001u
#define TAPI_CALLSELECT_ADDRESS 0x00000002u
#define TAPI_CALLSELECT_CALL 0x00000004u
#define TAPI_DIGITMODE_PULSE 0x00000001u
#define TAPI_DIGITMODE_DTMF 0x00000002u
#define TAPI_STRINGFORMAT_ASCII 0x00000001u
#define TAPI_STRINGFORMAT_BINARY 0x00000004u

/* The device class lineGetID hands a connected call's descriptor over by. */
#define TAPI_DEVICECLASS_DATAMODEM "comm/datamodem"

/* ---- structures ---- */

/* An extension id (no extensions are offered: all zero). */
typedef struct TapiExtensionId {
    uint32_t dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
} TapiExtensionId;

/* A line's capabilities (lineGetDevCaps). The name is never empty. */
typedef struct TapiLineDevCaps {
    uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    uint32_t dwProviderInfoSize, dwProviderInfoOffset;
    uint32_t dwLineNameSize, dwLineNameOffset; /* the name, zero-terminated */
    uint32_t dwPermanentLineID;
    uint32_t dwStringFormat;                   /* TAPI_STRINGFORMAT_ASCII */
    uint32_t dwNumAddresses;                   /* 1 */
    uint32_t dwMaxRate;                        /* bits per second */
    uint32_t dwBearerModes;
    uint32_t dwMediaModes;                     /* TAPI_MEDIAMODE_* offered */
    uint32_t dwLineStates;                     /* TAPI_LINEDEVSTATE_* reported */
} TapiLineDevCaps;

/* A call's information (lineGetCallInfo). */
typedef struct TapiCallInfo {
    uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    uint32_t hLine;
    uint32_t dwLineDeviceID;
    uint32_t dwAddressID;
    uint32_t dwBearerMode;
    uint32_t dwRate;
    uint32_t dwMediaMode;                      /* TAPI_MEDIAMODE_* */
    uint32_t dwCallStates;
    uint32_t dwOrigin;                         /* 1 outbound, 2 inbound */
    uint32_t dwCallerIDFlags;                  /* TAPI_PARTYID_* */
    uint32_t dwCallerIDSize, dwCallerIDOffset; /* the number, when ADDRESS is set */
    uint32_t dwCallerIDNameSize, dwCallerIDNameOffset; /* the name, when NAME is set */
    uint32_t dwCalledIDFlags;
    uint32_t dwCalledIDSize, dwCalledIDOffset;
} TapiCallInfo;

#define TAPI_CALLORIGIN_OUTBOUND 0x00000001u
#define TAPI_CALLORIGIN_INBOUND 0x00000002u

/* A call's status (lineGetCallStatus). */
typedef struct TapiCallStatus {
    uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    uint32_t dwCallState;       /* TAPI_CALLSTATE_* */
    uint32_t dwCallStateMode;   /* the disconnect mode for DISCONNECTED */
    uint32_t dwCallPrivilege;
} TapiCallStatus;

/* Parameters of a call to make (lineMakeCall, lineOpen). Input only: the
 * caller sets dwTotalSize (TAPI_CALLPARAMS_SIZE); the rest is zero. */
typedef struct TapiCallParams {
    uint32_t dwTotalSize;
    uint32_t dwBearerMode;      /* TAPI_BEARERMODE_VOICE */
    uint32_t dwMinRate, dwMaxRate;
    uint32_t dwMediaMode;       /* TAPI_MEDIAMODE_* */
    uint32_t dwCallParamFlags;  /* TAPI_CALLPARAMFLAGS_* */
    uint32_t dwAddressMode;     /* TAPI_ADDRESSMODE_ADDRESSID */
    uint32_t dwAddressID;
    uint32_t dwReserved[20];
} TapiCallParams;

#define TAPI_CALLPARAMS_SIZE 112u
#ifdef __cplusplus
static_assert(sizeof(TapiCallParams) == TAPI_CALLPARAMS_SIZE, "call parameters are 112 bytes");
#else
_Static_assert(sizeof(TapiCallParams) == TAPI_CALLPARAMS_SIZE, "call parameters are 112 bytes");
#endif

/* A sized answer of bytes or text (lineGetID, lineGetDevConfig, ...). */
typedef struct TapiVarString {
    uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    uint32_t dwStringFormat;    /* TAPI_STRINGFORMAT_* */
    uint32_t dwStringSize, dwStringOffset;
} TapiVarString;

/* lineGetID(..., "comm/datamodem"): the string part (binary) holds this. The
 * descriptor is a duplicate that now belongs to the caller; the provider
 * keeps its own to drop the call and to watch the carrier. The name is the
 * device path, zero-terminated; dwRate is the rate the device was opened at. */
typedef struct TapiCommHandle {
    int32_t fd;
    uint32_t dwRate;
    char szDeviceName[1];       /* grows to the end of the string part */
} TapiCommHandle;

/* A line's settings, as the configuration dialog edits them. */
typedef struct TapiLineSettings {
    char szName[81];            /* never empty */
    int32_t comNumber;          /* COM n, mapped to a device by the serial rules */
    char szInitString[81];
    char szDialPrefix[17];      /* "ATDT", "ATDP" */
    char szCallerIdCommand[41]; /* "" when the line has none */
    int32_t hangupByDtr;        /* 1: lower DTR; 0: escape, then ATH0 */
} TapiLineSettings;

/* ---- the host (the program that loads the provider) ---- */

typedef void (*TapiLineCallback)(uint32_t hDevice, uint32_t dwMessage, uintptr_t dwInstance,
                                 uintptr_t dwParam1, uintptr_t dwParam2, uintptr_t dwParam3);

/* What the program offers the provider; given to lineInitialize and used
 * until lineShutdown. */
typedef struct TapiHost {
    uint32_t dwSize;            /* sizeof(TapiHost) */
    void* context;
    /* Runs run(arg) on the program's user-interface thread, later, in the
     * order of the posts. Safe to call from any thread. */
    void (*post)(void* context, void (*run)(void* arg), void* arg);
    /* Shows the line-settings dialog over owner (may be null); returns 1
     * when the user accepted (settings then hold the new values), else 0.
     * Null when the program has no dialog: lineConfigDialog then fails with
     * TAPI_ERR_OPERATIONUNAVAIL. */
    int32_t (*editLine)(void* context, void* owner, TapiLineSettings* settings);
} TapiHost;

/* ---- the 34 entry points ---- */

/* The application: lineApp receives its handle, numDevs the number of lines. */
int32_t lineInitialize(uint32_t* lineApp, const TapiHost* host, TapiLineCallback callback,
                       const char* appName, uint32_t* numDevs);
/* Ends an application and closes its lines. Another process's handle (left by
 * a process that ended) gives 0. */
int32_t lineShutdown(uint32_t lineApp);
int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t deviceId, uint32_t apiLowVersion,
                                uint32_t apiHighVersion, uint32_t* apiVersion,
                                TapiExtensionId* extensionId);
int32_t lineGetDevCaps(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion,
                       uint32_t extVersion, TapiLineDevCaps* lineDevCaps);
int32_t lineConfigDialog(uint32_t deviceId, void* owner, const char* deviceClass);
int32_t lineGetDevConfig(uint32_t deviceId, TapiVarString* deviceConfig, const char* deviceClass);
int32_t lineSetDevConfig(uint32_t deviceId, const void* deviceConfig, uint32_t size,
                         const char* deviceClass);

/* Lines: callbackInstance is given back with every message of the line and
 * its calls, the replies to requests on them included. privileges: TAPI_CALLPRIVILEGE_NONE to place calls, OWNER to be
 * offered incoming ones. */
int32_t lineOpen(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion,
                 uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
                 uint32_t mediaModes, const TapiCallParams* callParams);
int32_t lineClose(uint32_t line);
int32_t lineSetStatusMessages(uint32_t line, uint32_t lineStates, uint32_t addressStates);
int32_t lineGetStatusMessages(uint32_t line, uint32_t* lineStates, uint32_t* addressStates);
int32_t lineGetAddressStatus(uint32_t line, uint32_t addressId, TapiVarString* addressStatus);
/* A device of a line, an address or a call by class; "comm/datamodem" with
 * TAPI_CALLSELECT_CALL answers a TapiCommHandle (see above). */
int32_t lineGetID(uint32_t line, uint32_t addressId, uint32_t call, uint32_t select,
                  TapiVarString* deviceId, const char* deviceClass);

/* Calls. lineMakeCall, lineAccept, lineAnswer and lineDrop return a request
 * id (> 0) whose TAPI_LINE_REPLY follows; call receives the call's handle at
 * once. */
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

/* Media on a call (no line offers voice: these give TAPI_ERR_OPERATIONUNAVAIL
 * or TAPI_ERR_INVALMEDIAMODE). */
int32_t lineMonitorDigits(uint32_t call, uint32_t digitModes);
int32_t lineMonitorMedia(uint32_t call, uint32_t mediaModes);
int32_t lineMonitorTones(uint32_t call, const void* toneList, uint32_t numEntries);
int32_t lineGenerateDigits(uint32_t call, uint32_t digitMode, const char* digits,
                           uint32_t duration);
int32_t lineGenerateTone(uint32_t call, uint32_t toneMode, uint32_t duration, uint32_t numTones,
                         const void* tones);

/* Dialing rules and countries (not offered). */
int32_t lineGetCountry(uint32_t countryId, uint32_t apiVersion, TapiVarString* countryList);
int32_t lineTranslateAddress(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion,
                             const char* addressIn, uint32_t card, uint32_t translateOptions,
                             TapiVarString* translateOutput);
int32_t lineTranslateDialog(uint32_t lineApp, uint32_t deviceId, uint32_t apiVersion, void* owner,
                            const char* addressIn);
int32_t lineSetCurrentLocation(uint32_t lineApp, uint32_t location);
int32_t lineSetTollList(uint32_t lineApp, uint32_t deviceId, const char* addressIn,
                        uint32_t tollListOption);
int32_t lineGetTranslateCaps(uint32_t lineApp, uint32_t apiVersion, TapiVarString* translateCaps);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_PLATFORM_TAPI_TAPI_API_H */
