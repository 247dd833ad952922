/*
 * Builds one tree of exception types under std::exception, so that the type tells what went wrong
 * and a handler chooses how much to catch by the base it names. EBadId, for example, is caught as
 * EBadId, EOpenComm, EZIDIException or Exception. The root holds the message, and the branches
 * that stem from a numeric error keep that number beside it. Callers pass a result through
 * CheckException, which either hands the number back or throws. Catching EZIDIException leaves out
 * file, memory, string table and socket errors, because those derive directly from Exception.
 */
#pragma once
// The exception classes of the port library and CheckException, the one
// routine that turns a failing error code into an exception.

#include <exception>
#include <string>

// A forward declaration is enough because CheckException takes just a pointer; including the
// component's header here would tie every user of these exceptions to it.
class TZidiBaseComponent;

// The root of every exception the program raises on purpose; what() is the message.
class Exception : public std::exception {
public:
    // Takes the text by value and moves it in, so a temporary string is not copied. Being
    // explicit, it keeps a plain string from turning into an Exception unnoticed.
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // The pointer leads into message_, so it holds until SetMessage is called or this object is
    // destroyed. Code that needs the text after the catch block must copy it.
    const char* what() const noexcept override { return message_.c_str(); }
    // Returns a reference to the stored string, with the same lifetime as the object. Unlike
    // what(), it also gives the length, so text after an embedded null character is still
    // reachable.
    const std::string& Message() const { return message_; }
    // Lets a handler that caught by non-const reference reword the text and continue with a bare
    // "throw;", which keeps the derived type and its error code. Pointers obtained earlier from
    // what() are invalid afterwards.
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    // The one copy of the text for the whole tree; derived classes reach it through the public
    // methods, as it is private.
    std::string message_;
};

// A file or device error of the run-time library; ErrorCode is the positive number.
class EInOutError : public Exception {
public:
    // Both values come from the caller: no text is looked up and the sign is not checked. Code
    // that starts from a negative result must therefore negate it first, for example -5 to 5.
    EInOutError(std::string message, int errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    // Set once by the constructor and without a setter, so rewording the message leaves the number
    // as it was.
    int errorCode_;
};

// Out of memory, as the run-time library reports it (std::bad_alloc has no message).
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

// The string-table reader's own failures.
class EZidiStringResourceError : public Exception {
public:
    using Exception::Exception;
};

// Socket failures of the telnet connection: outside the EZIDIException tree.
// ErrorCode is the socket layer's positive number (9002-9007, 10004-11004).
class EZidiSocketException : public Exception {
public:
    // Message: the error table's text of the code.
    explicit EZidiSocketException(int code);
    // For callers that already have a text, so the error table is not consulted. The code comes
    // first here, while EInOutError takes the message first.
    EZidiSocketException(int code, std::string message) : Exception(std::move(message)), errorCode_(code) {}
    int ErrorCode() const { return errorCode_; }

private:
    // Separate from the errorCode_ of EZIDIException, since the two classes share no base below
    // Exception. A handler for Exception has to catch the concrete branch to read a number.
    int errorCode_;
};

// The base of the port library's error classes.
class EZIDIException : public Exception {
public:
    // ErrorCode = code; message = the error table's text of |code|.
    explicit EZIDIException(int code);
    // ErrorCode = 0; message = text.
    explicit EZIDIException(std::string text) : Exception(std::move(text)) {}
    // Wraps the text constructor, so the result has ErrorCode 0. It is static and returns
    // EZIDIException by value: called through a derived name such as EModem::CreateMsg it still
    // yields the base type, which a handler for EModem does not catch. Construct the derived class
    // directly when its type matters.
    static EZIDIException CreateMsg(std::string text) { return EZIDIException(std::move(text)); }
    // 0 means that the exception was made from a text alone, so a handler should rely on the
    // message in that case.
    int ErrorCode() const { return errorCode_; }

private:
    // The initializer matters because the text constructor sets the message and leaves this field
    // alone; without it ErrorCode would return an indeterminate value.
    int errorCode_ = 0;
};

// Defines a class that differs from its base in type alone. The using line inherits the
// constructors, so each class can be made from a code or from a text: EBadId(-3) goes to the int
// constructor and EBadId("text") to the string one, both ending in EZIDIException. The definition
// carries its own semicolon, so the uses below have none. A class that needs extra data must be
// written out by hand.
#define VEXA_ZIDI_EXCEPTION(name, base) \
    class name : public base {          \
    public:                             \
        using base::base;               \
    };

// A base has to stand above the classes derived from it, since the macro expands to full
// definitions in this order. The second argument decides which handlers see the error, so moving a
// class to another base changes what existing catch blocks receive. The levels are EZIDIException,
// then a group such as EOpenComm, ESerialIO, EModem or ETapi, then the single errors of that
// group.
VEXA_ZIDI_EXCEPTION(EGeneral, EZIDIException)
VEXA_ZIDI_EXCEPTION(EBadArgument, EGeneral)
VEXA_ZIDI_EXCEPTION(EGotQuitMsg, EGeneral)
VEXA_ZIDI_EXCEPTION(EBufferTooBig, EGeneral)
VEXA_ZIDI_EXCEPTION(EPortNotAssigned, EGeneral)
VEXA_ZIDI_EXCEPTION(EInternal, EGeneral)
VEXA_ZIDI_EXCEPTION(EModemNotAssigned, EGeneral)
VEXA_ZIDI_EXCEPTION(EPhonebookNotAssigned, EGeneral)
VEXA_ZIDI_EXCEPTION(ECannotUseWithWinSock, EGeneral)
VEXA_ZIDI_EXCEPTION(EOpenComm, EZIDIException)
VEXA_ZIDI_EXCEPTION(EBadId, EOpenComm)
VEXA_ZIDI_EXCEPTION(EBaudRate, EOpenComm)
VEXA_ZIDI_EXCEPTION(EByteSize, EOpenComm)
VEXA_ZIDI_EXCEPTION(EDefault, EOpenComm)
VEXA_ZIDI_EXCEPTION(EHardware, EOpenComm)
VEXA_ZIDI_EXCEPTION(EMemory, EOpenComm)
VEXA_ZIDI_EXCEPTION(ECommNotOpen, EOpenComm)
VEXA_ZIDI_EXCEPTION(EAlreadyOpen, EOpenComm)
VEXA_ZIDI_EXCEPTION(ENoHandles, EOpenComm)
VEXA_ZIDI_EXCEPTION(ENoTimers, EOpenComm)
VEXA_ZIDI_EXCEPTION(ENoPortSelected, EOpenComm)
VEXA_ZIDI_EXCEPTION(ESerialIO, EZIDIException)
VEXA_ZIDI_EXCEPTION(ENullApi, ESerialIO)
VEXA_ZIDI_EXCEPTION(ERegisterHandlerFailed, ESerialIO)
VEXA_ZIDI_EXCEPTION(EPutBlockFail, ESerialIO)
VEXA_ZIDI_EXCEPTION(EGetBlockFail, ESerialIO)
VEXA_ZIDI_EXCEPTION(EOutputBufferTooSmall, ESerialIO)
VEXA_ZIDI_EXCEPTION(EBufferIsEmpty, ESerialIO)
VEXA_ZIDI_EXCEPTION(ETracingNotEnabled, ESerialIO)
VEXA_ZIDI_EXCEPTION(ELoggingNotEnabled, ESerialIO)
VEXA_ZIDI_EXCEPTION(EBaseAddressNotSet, ESerialIO)
VEXA_ZIDI_EXCEPTION(EModem, EZIDIException)
VEXA_ZIDI_EXCEPTION(EModemNotStarted, EModem)
VEXA_ZIDI_EXCEPTION(EModemBusy, EModem)
VEXA_ZIDI_EXCEPTION(EModemNotDialing, EModem)
VEXA_ZIDI_EXCEPTION(ENotDialing, EModem)
VEXA_ZIDI_EXCEPTION(EAlreadyDialing, EModem)
VEXA_ZIDI_EXCEPTION(EModemNotResponding, EModem)
VEXA_ZIDI_EXCEPTION(EModemRejectedCommand, EModem)
VEXA_ZIDI_EXCEPTION(EModemStatusMismatch, EModem)
VEXA_ZIDI_EXCEPTION(ETrigger, EZIDIException)
VEXA_ZIDI_EXCEPTION(ETriggerTooLong, ETrigger)
VEXA_ZIDI_EXCEPTION(EBadTriggerHandle, ETrigger)
VEXA_ZIDI_EXCEPTION(EProtocol, EZIDIException)
VEXA_ZIDI_EXCEPTION(EINI, EZIDIException)
VEXA_ZIDI_EXCEPTION(EKeyTooLong, EINI)
VEXA_ZIDI_EXCEPTION(EDataTooLarge, EINI)
VEXA_ZIDI_EXCEPTION(EIniWrite, EINI)
VEXA_ZIDI_EXCEPTION(EIniRead, EINI)
VEXA_ZIDI_EXCEPTION(ERecordExists, EINI)
VEXA_ZIDI_EXCEPTION(ERecordNotFound, EINI)
VEXA_ZIDI_EXCEPTION(EDatabaseFull, EINI)
VEXA_ZIDI_EXCEPTION(EDatabaseEmpty, EINI)
VEXA_ZIDI_EXCEPTION(EBadFieldList, EINI)
VEXA_ZIDI_EXCEPTION(EBadFieldForIndex, EINI)
VEXA_ZIDI_EXCEPTION(EFax, EZIDIException)
VEXA_ZIDI_EXCEPTION(EFaxBadFormat, EFax)
VEXA_ZIDI_EXCEPTION(EBadGraphicsFormat, EFax)
VEXA_ZIDI_EXCEPTION(EConvertAbort, EFax)
VEXA_ZIDI_EXCEPTION(EUnpackAbort, EFax)
VEXA_ZIDI_EXCEPTION(ECantMakeBitmap, EFax)
VEXA_ZIDI_EXCEPTION(EFaxBadMachine, EFax)
VEXA_ZIDI_EXCEPTION(EFaxBadModemResult, EFax)
VEXA_ZIDI_EXCEPTION(EFaxTrainError, EFax)
VEXA_ZIDI_EXCEPTION(EFaxInitError, EFax)
VEXA_ZIDI_EXCEPTION(EFaxBusy, EFax)
VEXA_ZIDI_EXCEPTION(EFaxVoiceCall, EFax)
VEXA_ZIDI_EXCEPTION(EFaxDataCall, EFax)
VEXA_ZIDI_EXCEPTION(EFaxNoDialTone, EFax)
VEXA_ZIDI_EXCEPTION(EFaxNoCarrier, EFax)
VEXA_ZIDI_EXCEPTION(EFaxSessionError, EFax)
VEXA_ZIDI_EXCEPTION(EFaxPageError, EFax)
VEXA_ZIDI_EXCEPTION(ETapi, EZIDIException)
VEXA_ZIDI_EXCEPTION(ETapiAllocated, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiBadDeviceID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiBearerModeUnavail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiCallUnavail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiCompletionOverrun, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiConferenceFull, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiDialBilling, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiDialDialtone, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiDialPrompt, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiDialQuiet, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiIncompatibleApiVersion, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiIncompatibleExtVersion, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiIniFileCorrupt, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInUse, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAddress, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAddressID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAddressMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAddressState, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAppHandle, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalAppName, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalBearerMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallComplMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallParams, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallPrivilege, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallSelect, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallState, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCallStatelist, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCard, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCompletionID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalConfCallHandle, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalConsultCallHandle, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalCountryCode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDeviceClass, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDeviceHandle, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDialParams, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDigitList, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDigitMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalDigits, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalExtVersion, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalGroupID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalLineHandle, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalLineState, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalLocation, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalMediaList, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalMediaMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalMessageID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalParam, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalParkID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalParkMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalPointer, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalPrivSelect, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalRate, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalRequestMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalTerminalID, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalTerminalMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalTimeout, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalTone, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalToneList, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalToneMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalTransferMode, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiLineMapperFailed, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoConference, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoDevice, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoDriver, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoMem, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoRequest, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNotOwner, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNotRegistered, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiOperationFailed, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiOperationUnavail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiRateUnavail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiResourceUnavail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiRequestOverrun, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiStructureTooSmall, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiTargetNotFound, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiTargetSelf, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiUninitialized, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiUserUserInfoTooBig, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiReinit, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiAddressBlocked, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiBillingRejected, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiInvalFeature, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoMultipleInstance, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiBusy, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNotSet, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiNoSelect, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiLoadFail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiGetAddrFail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapi16Disabled, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiUnexpected, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiVoiceNotSupported, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiWaveFail, ETapi)
VEXA_ZIDI_EXCEPTION(ETapiTranslateFail, ETapi)

#undef VEXA_ZIDI_EXCEPTION

// Returns `code` when it is not a failure (>= 0) or the component is still
// loading. Otherwise raises: the code's class in the tree above; for -162..-2
// the run-time library's EInOutError (-8: EOutOfMemory); else EZIDIException
// "Zidi exception" with ErrorCode 0.
int CheckException(const TZidiBaseComponent* component, int code);
