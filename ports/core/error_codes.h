/*
 * Fixes the numbers by which failures travel between the layers as plain ints and by which their
 * texts are found. ErrorCodeText narrows a code to 16 bits, drops its sign and looks the result up
 * in the string table, then in a short built-in list of system messages: -3005 asks for string
 * 3005. A code and a text id of the same magnitude therefore meet at the same string, and new
 * values must avoid each other whatever their sign. They must also fit 16 bits, since -40000 would
 * narrow to 25536 and ask for that string instead.
 */
#pragma once
// Error codes of the port library and of everything built on it.
//
// 0 and positive values are success (often a count or a handle); -N is failure N
// and its text is string N of the error table (ErrorCodeText). The thousands
// group the codes by area; CheckException turns a failing code into the
// matching exception class (ports/exceptions.h).

constexpr int ecOK = 0;

// ---- run-time library file and device errors (-2 to -162) ----
constexpr int ecFileNotFound = -2;
// IoResultFromErrno gives 3, this code without its sign, for ENOTDIR and also for ENAMETOOLONG, so
// an overlong name reports as a path that was not found.
constexpr int ecPathNotFound = -3;
// Covers both the process limit (EMFILE) and the system-wide limit (ENFILE) on open files;
// IoResultFromErrno gives 4 for either.
constexpr int ecTooManyFiles = -4;
// Wider than a permission problem: IoResultFromErrno gives 5 for EACCES and EPERM, but also when
// the path is a directory (EISDIR) or already exists (EEXIST).
constexpr int ecAccessDenied = -5;
constexpr int ecInvalidHandle = -6;
constexpr int ecOutOfMemory = -8;
constexpr int ecInvalidDrive = -15;
constexpr int ecNoMoreFiles = -18;
// The built-in system messages have no entry for 100, so without a string table ErrorCodeText
// returns an empty text for this code; -5 would still get one.
constexpr int ecDiskRead = -100;
// Also stands for a file over the size limit (EFBIG) and an exhausted quota (EDQUOT), which
// IoResultFromErrno maps to 101 along with ENOSPC.
constexpr int ecDiskFull = -101;
// IoResultFromErrno yields none of the codes from here to -105, so they can't come from a mapped
// errno.
constexpr int ecNotAssigned = -102;
constexpr int ecNotOpen = -103;
constexpr int ecNotOpenInput = -104;
constexpr int ecNotOpenOutput = -105;
// The counterpart of EROFS, a read-only file system; a plain lack of permission becomes -5
// instead.
constexpr int ecWriteProtected = -150;
constexpr int ecUnknownUnit = -151;
constexpr int ecDriveNotReady = -152;
constexpr int ecUnknownCommand = -153;
constexpr int ecCrcError = -154;
constexpr int ecBadRequest = -155;
constexpr int ecSeekError = -156;
constexpr int ecUnknownMedia = -157;
constexpr int ecSectorNotFound = -158;
constexpr int ecOutOfPaper = -159;
constexpr int ecDeviceWrite = -160;
constexpr int ecDeviceRead = -161;
// The catch-all of IoResultFromErrno: an errno without a case of its own, such as EIO, becomes
// 162, so this code does not prove a hardware fault.
constexpr int ecHardwareFailure = -162;
// First means most negative, so a range test reads code >= ecFirstRuntimeError && code <=
// ecLastRuntimeError: -103 passes, -1001 does not. Both bounds repeat the value of a real code
// (-162 and -2), and a switch that names a bound and its twin as separate cases won't compile.
constexpr int ecFirstRuntimeError = -162;  // the run-time range is [-162, -2]
constexpr int ecLastRuntimeError = -2;

// ---- general (EGeneral) ----
constexpr int ecNoDispatcher = -1001;
constexpr int ecBadArgument = -1002;
constexpr int ecGotQuitMsg = -1003;
constexpr int ecBufferTooBig = -1004;
constexpr int ecPortNotAssigned = -1005;
constexpr int ecInternal = -1006;
constexpr int ecModemNotAssigned = -1007;
constexpr int ecPhonebookNotAssigned = -1008;
constexpr int ecCannotUseWithWinSock = -1009;

// ---- opening a port (EOpenComm) ----
constexpr int ecBadId = -2001;
constexpr int ecBaudRate = -2002;
constexpr int ecByteSize = -2003;
constexpr int ecDefault = -2004;
constexpr int ecHardware = -2005;
constexpr int ecMemory = -2006;
// Not the same as ecNotOpen (-103), which lies in the run-time range; a test for one misses the
// other.
constexpr int ecCommNotOpen = -2007;
constexpr int ecAlreadyOpen = -2008;
constexpr int ecNoHandles = -2009;
constexpr int ecNoTimers = -2010;
constexpr int ecNoPortSelected = -2011;

// ---- serial I/O and the device layer (ESerialIO) ----
constexpr int ecNullApi = -3001;
constexpr int ecNotSupported = -3002;
constexpr int ecRegisterHandlerFailed = -3003;
constexpr int ecPutBlockFail = -3004;
// TZidiBaseDispatcher::GetBlock returns this when fewer bytes are unread than were asked for. It
// takes nothing in that case, so the same request can be repeated once more input has arrived.
constexpr int ecGetBlockFail = -3005;
constexpr int ecOutputBufferTooSmall = -3006;
// PeekChar and GetChar return either a byte (0 to 255) or this code in the same int. Test for a
// negative result before narrowing to uint8_t, or the code turns into an ordinary byte: -3007
// would become 65.
constexpr int ecBufferIsEmpty = -3007;
constexpr int ecTracingNotEnabled = -3008;
constexpr int ecLoggingNotEnabled = -3009;
constexpr int ecBaseAddressNotSet = -3010;

// ---- modem (EModem) ----
constexpr int ecModemNotStarted = -4001;
constexpr int ecModemBusy = -4002;
constexpr int ecModemNotDialing = -4003;
constexpr int ecNotDialing = -4004;
constexpr int ecAlreadyDialing = -4005;
constexpr int ecModemNotResponding = -4006;
constexpr int ecModemRejectedCommand = -4007;
constexpr int ecModemStatusMismatch = -4008;

// ---- triggers (ETrigger) ----
constexpr int ecNoMoreTriggers = -5001;
// A DataTriggerRec has room for kMaxPatternLength (21) pattern bytes, so a pattern of 22 can't be
// stored.
constexpr int ecTriggerTooLong = -5002;
constexpr int ecBadTriggerHandle = -5003;

// ---- file-transfer protocols (EProtocol for -6006, -6008, -6009) ----
constexpr int ecInitFail = -6001;
constexpr int ecNoSearchMask = -6002;
constexpr int ecNoMatchingFiles = -6003;
constexpr int ecDirNotFound = -6004;
constexpr int ecCancelRequested = -6005;
constexpr int ecTimeout = -6006;
constexpr int ecProtocolError = -6007;
constexpr int ecTooManyErrors = -6008;
constexpr int ecSequenceError = -6009;
constexpr int ecNoFilename = -6010;
constexpr int ecFileRejected = -6011;
constexpr int ecCantWriteFile = -6012;
constexpr int ecTableFull = -6013;
constexpr int ecAbortNoCarrier = -6014;
constexpr int ecBadProtocolFunction = -6015;

// ---- INI record database (EINI; -7003, -7006, -7012 raise EInternal) ----
constexpr int ecKeyTooLong = -7001;
constexpr int ecDataTooLarge = -7002;
constexpr int ecNoFieldsDefined = -7003;
constexpr int ecIniWrite = -7004;
constexpr int ecIniRead = -7005;
constexpr int ecNoIndexKey = -7006;
constexpr int ecRecordExists = -7007;
constexpr int ecRecordNotFound = -7008;
constexpr int ecMustHaveIdxVal = -7009;
constexpr int ecDatabaseFull = -7010;
constexpr int ecDatabaseEmpty = -7011;
constexpr int ecDatabaseNotPrepared = -7012;
constexpr int ecBadFieldList = -7013;
constexpr int ecBadFieldForIndex = -7014;

// ---- fax (EFax; only these codes have classes, the table runs to -8092) ----
constexpr int ecFaxBadFormat = -8001;
constexpr int ecBadGraphicsFormat = -8002;
constexpr int ecConvertAbort = -8003;
constexpr int ecUnpackAbort = -8004;
constexpr int ecCantMakeBitmap = -8005;
// The numbering jumps here from -8005 to -8060. A code in between has no constant, yet
// ErrorCodeText still looks up its text, because it works from the number alone.
constexpr int ecFaxBadMachine = -8060;
constexpr int ecFaxBadModemResult = -8061;
constexpr int ecFaxTrainError = -8062;
constexpr int ecFaxInitError = -8063;
constexpr int ecFaxBusy = -8064;
constexpr int ecFaxVoiceCall = -8065;
constexpr int ecFaxDataCall = -8066;
constexpr int ecFaxNoDialTone = -8067;
constexpr int ecFaxNoCarrier = -8068;
constexpr int ecFaxSessionError = -8069;
constexpr int ecFaxPageError = -8070;

// ---- socket layer (raised as EZidiSocketException with the positive number) ----
constexpr int ecWinsockErrorCaption = 9001;  // a caption, not an error
// Positive from here to the end of the socket numbers, so a check for a result below zero does not
// catch them.
constexpr int ecCantLoadWinsock = 9002;
constexpr int ecWinsockVersion = 9003;
constexpr int ecWinsockNotInitialized = 9004;
constexpr int ecBadSocketPort = 9005;
constexpr int ecSocketConnected = 9006;
constexpr int ecCantResolveAddress = 9007;

// Socket error numbers (positive; the socket layer maps the system's errors to these).
constexpr int wsaBaseErr = 10000;
// These follow the Windows Sockets numbering and are not wsaBaseErr plus the Linux errno.
// ETIMEDOUT, for instance, is 110 on common Linux platforms but 10060 here, so a system error has
// to be mapped case by case.
constexpr int wsaEINTR = 10004;
constexpr int wsaEBADF = 10009;
constexpr int wsaEACCES = 10013;
constexpr int wsaEFAULT = 10014;
constexpr int wsaEINVAL = 10022;
constexpr int wsaEMFILE = 10024;
// On a non-blocking socket this means that the operation can't finish now, not that the connection
// has failed.
constexpr int wsaEWOULDBLOCK = 10035;
constexpr int wsaEINPROGRESS = 10036;
constexpr int wsaEALREADY = 10037;
constexpr int wsaENOTSOCK = 10038;
constexpr int wsaEDESTADDRREQ = 10039;
constexpr int wsaEMSGSIZE = 10040;
constexpr int wsaEPROTOTYPE = 10041;
constexpr int wsaENOPROTOOPT = 10042;
constexpr int wsaEPROTONOSUPPORT = 10043;
constexpr int wsaESOCKTNOSUPPORT = 10044;
constexpr int wsaEOPNOTSUPP = 10045;
constexpr int wsaEPFNOSUPPORT = 10046;
constexpr int wsaEAFNOSUPPORT = 10047;
constexpr int wsaEADDRINUSE = 10048;
constexpr int wsaEADDRNOTAVAIL = 10049;
constexpr int wsaENETDOWN = 10050;
constexpr int wsaENETUNREACH = 10051;
constexpr int wsaENETRESET = 10052;
constexpr int wsaECONNABORTED = 10053;
constexpr int wsaECONNRESET = 10054;
constexpr int wsaENOBUFS = 10055;
constexpr int wsaEISCONN = 10056;
constexpr int wsaENOTCONN = 10057;
constexpr int wsaESHUTDOWN = 10058;
constexpr int wsaETOOMANYREFS = 10059;
constexpr int wsaETIMEDOUT = 10060;
constexpr int wsaECONNREFUSED = 10061;
constexpr int wsaELOOP = 10062;
constexpr int wsaENAMETOOLONG = 10063;
constexpr int wsaEHOSTDOWN = 10064;
constexpr int wsaEHOSTUNREACH = 10065;
constexpr int wsaENOTEMPTY = 10066;
constexpr int wsaEPROCLIM = 10067;
constexpr int wsaEUSERS = 10068;
constexpr int wsaEDQUOT = 10069;
constexpr int wsaESTALE = 10070;
constexpr int wsaEREMOTE = 10071;
constexpr int wsaSYSNOTREADY = 10091;
constexpr int wsaVERNOTSUPPORTED = 10092;
constexpr int wsaNOTINITIALISED = 10093;
constexpr int wsaEDISCON = 10101;
// The name-lookup failures do match the resolver's h_errno values, offset by 11000: HOST_NOT_FOUND
// is 1 and NO_DATA is 4, giving 11001 and 11004.
constexpr int wsaHOST_NOT_FOUND = 11001;
constexpr int wsaTRY_AGAIN = 11002;
constexpr int wsaNO_RECOVERY = 11003;
constexpr int wsaNO_DATA = 11004;

// ---- telephony (ETapi) ----
// A telephony error value (top bit set) becomes -(ecTapiBase + its low 31 bits).
constexpr int ecTapiBase = 13800;
// Worked example of the rule above: 0x80000001 has 1 in its low 31 bits, and -(13800 + 1) is
// -13801. The values below are fixed by that sum, so the gaps at -13804, -13824 and -13849 must
// stay; closing one would shift the later codes onto wrong errors.
constexpr int ecTapiAllocated = -13801;
constexpr int ecTapiBadDeviceID = -13802;
constexpr int ecTapiBearerModeUnavail = -13803;
constexpr int ecTapiCallUnavail = -13805;
constexpr int ecTapiCompletionOverrun = -13806;
constexpr int ecTapiConferenceFull = -13807;
constexpr int ecTapiDialBilling = -13808;
constexpr int ecTapiDialDialtone = -13809;
constexpr int ecTapiDialPrompt = -13810;
constexpr int ecTapiDialQuiet = -13811;
constexpr int ecTapiIncompatibleApiVersion = -13812;
constexpr int ecTapiIncompatibleExtVersion = -13813;
constexpr int ecTapiIniFileCorrupt = -13814;
constexpr int ecTapiInUse = -13815;
constexpr int ecTapiInvalAddress = -13816;
constexpr int ecTapiInvalAddressID = -13817;
constexpr int ecTapiInvalAddressMode = -13818;
constexpr int ecTapiInvalAddressState = -13819;
constexpr int ecTapiInvalAppHandle = -13820;
constexpr int ecTapiInvalAppName = -13821;
constexpr int ecTapiInvalBearerMode = -13822;
constexpr int ecTapiInvalCallComplMode = -13823;
constexpr int ecTapiInvalCallParams = -13825;
constexpr int ecTapiInvalCallPrivilege = -13826;
constexpr int ecTapiInvalCallSelect = -13827;
constexpr int ecTapiInvalCallState = -13828;
constexpr int ecTapiInvalCallStatelist = -13829;
constexpr int ecTapiInvalCard = -13830;
constexpr int ecTapiInvalCompletionID = -13831;
constexpr int ecTapiInvalConfCallHandle = -13832;
constexpr int ecTapiInvalConsultCallHandle = -13833;
constexpr int ecTapiInvalCountryCode = -13834;
constexpr int ecTapiInvalDeviceClass = -13835;
constexpr int ecTapiInvalDeviceHandle = -13836;
constexpr int ecTapiInvalDialParams = -13837;
constexpr int ecTapiInvalDigitList = -13838;
constexpr int ecTapiInvalDigitMode = -13839;
constexpr int ecTapiInvalDigits = -13840;
constexpr int ecTapiInvalExtVersion = -13841;
constexpr int ecTapiInvalGroupID = -13842;
constexpr int ecTapiInvalLineHandle = -13843;
constexpr int ecTapiInvalLineState = -13844;
constexpr int ecTapiInvalLocation = -13845;
constexpr int ecTapiInvalMediaList = -13846;
constexpr int ecTapiInvalMediaMode = -13847;
constexpr int ecTapiInvalMessageID = -13848;
constexpr int ecTapiInvalParam = -13850;
constexpr int ecTapiInvalParkID = -13851;
constexpr int ecTapiInvalParkMode = -13852;
constexpr int ecTapiInvalPointer = -13853;
constexpr int ecTapiInvalPrivSelect = -13854;
constexpr int ecTapiInvalRate = -13855;
constexpr int ecTapiInvalRequestMode = -13856;
constexpr int ecTapiInvalTerminalID = -13857;
constexpr int ecTapiInvalTerminalMode = -13858;
constexpr int ecTapiInvalTimeout = -13859;
constexpr int ecTapiInvalTone = -13860;
constexpr int ecTapiInvalToneList = -13861;
constexpr int ecTapiInvalToneMode = -13862;
constexpr int ecTapiInvalTransferMode = -13863;
constexpr int ecTapiLineMapperFailed = -13864;
constexpr int ecTapiNoConference = -13865;
constexpr int ecTapiNoDevice = -13866;
constexpr int ecTapiNoDriver = -13867;
constexpr int ecTapiNoMem = -13868;
constexpr int ecTapiNoRequest = -13869;
constexpr int ecTapiNotOwner = -13870;
constexpr int ecTapiNotRegistered = -13871;
constexpr int ecTapiOperationFailed = -13872;
constexpr int ecTapiOperationUnavail = -13873;
constexpr int ecTapiRateUnavail = -13874;
constexpr int ecTapiResourceUnavail = -13875;
constexpr int ecTapiRequestOverrun = -13876;
constexpr int ecTapiStructureTooSmall = -13877;
constexpr int ecTapiTargetNotFound = -13878;
constexpr int ecTapiTargetSelf = -13879;
constexpr int ecTapiUninitialized = -13880;
constexpr int ecTapiUserUserInfoTooBig = -13881;
constexpr int ecTapiReinit = -13882;
constexpr int ecTapiAddressBlocked = -13883;
constexpr int ecTapiBillingRejected = -13884;
constexpr int ecTapiInvalFeature = -13885;
constexpr int ecTapiNoMultipleInstance = -13886;
// The offsets leap from 86 to 128 here. The conversion rule still reaches these numbers: a
// telephony value of 0x80000080 would also come out as -13928.
constexpr int ecTapiBusy = -13928;
constexpr int ecTapiNotSet = -13929;
constexpr int ecTapiNoSelect = -13930;
constexpr int ecTapiLoadFail = -13931;
constexpr int ecTapiGetAddrFail = -13932;
constexpr int ecTapi16Disabled = -13933;
constexpr int ecTapiUnexpected = -13934;
constexpr int ecTapiVoiceNotSupported = -13935;
constexpr int ecTapiWaveFail = -13936;
constexpr int ecTapiTranslateFail = -13942;
// Listed out of numeric order, after -13942; don't take the last entry for the lowest code when
// choosing a new one.
constexpr int ecTapiWaveReadFail = -13940;  // raises ETapiWaveFail as well

// ---- texts that are not error codes (positive string ids) ----
constexpr int idsTapiCallStateBase = 13500;    // + number of the lowest set bit (1-32)
// Bit numbers start at 1, so this base can equal the last call-state text (13500 + 32) without a
// clash. A mask of 0x4 has 3 as its lowest bit number and selects 13535; bit 32 selects 13564,
// just below idsTapiLineReply.
constexpr int idsTapiLineDevStateBase = 13532; // + number of the lowest set bit
constexpr int idsTapiLineReply = 13565;
constexpr int idsTapiOwnStateBase = 13596;     // + number of the lowest set bit
// Equals idsTapiOwnStateBase + 1, the text that bit number 1 selects there.
constexpr int idsTapiStateChange = 13597;
constexpr int idsLogTypeBase = 15000;          // dispatch-log entry type names 15001-15020
// A dispatch-log subtype is a uint8_t, so even 255 gives 15355 and stays below the header texts at
// 15501.
constexpr int idsLogSubtypeBase = 15100;       // dispatch-log subtype names 15101-15351
constexpr int idsLogHeader1 = 15501;
constexpr int idsLogHeader2 = 15502;
// Counted from 1: the lowest bit of the status byte has text 15601 and the highest 15608.
constexpr int idsModemStatusBitBase = 15600;   // 15601-15608
// Counted from 0, unlike the bases above: the base itself is a text, so option 0 selects 15700 and
// option 42 selects 15742, the last one.
constexpr int idsTelnetOptionBase = 15700;     // 15700-15742
