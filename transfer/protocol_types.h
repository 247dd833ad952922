#pragma once
// The enumerations and message numbers shared by the transfer engines, the
// protocol component and its owners.

#include <cstdint>

// Numbered 0 to 10; settings and phonebook entries store the number.
enum TProtocolType : uint8_t {
    ptNoProtocol,
    ptXmodem,
    ptXmodemCRC,
    ptXmodem1K,
    ptXmodem1KG,
    ptYmodem,
    ptYmodemG,
    ptZmodem,
    ptKermit,
    ptAscii,
    ptBPlus,
};

enum TBlockCheckMethod : uint8_t { bcmNone, bcmChecksum, bcmChecksum2, bcmCrc16, bcmCrc32, bcmCrcK };

enum TWriteFailAction : uint8_t { wfWriteNone, wfWriteFail, wfWriteRename, wfWriteAnyway, wfWriteResume };

// Option bits of the protocol record.
constexpr uint32_t apIncludeDirectory = 0x01;
constexpr uint32_t apHonorDirectory = 0x02;
constexpr uint32_t apRTSLowForWrite = 0x04;
constexpr uint32_t apAbortNoCarrier = 0x08;
constexpr uint32_t apBP2KTransmit = 0x80;
constexpr uint32_t apAsciiSuppressCtrlZ = 0x100;

// Messages between the engines and the protocol component's hidden window.
constexpr uint32_t kMsgProtocolDriven = 0x7E05;   // a batch engine drives a block machine
constexpr uint32_t kMsgProtocolCancel = 0x7E14;
constexpr uint32_t kMsgProtocolStatus = 0x7E15;   // wParam: 0, 1 first, 2 last
constexpr uint32_t kMsgProtocolLog = 0x7E16;      // wParam: log code
constexpr uint32_t kMsgProtocolNextFile = 0x7E17; // lParam: name envelope
constexpr uint32_t kMsgProtocolAccept = 0x7E18;   // lParam: name envelope
constexpr uint32_t kMsgProtocolFinish = 0x7E19;   // wParam: error code (posted)
constexpr uint32_t kMsgProtocolResume = 0x7E1A;   // wParam: proposed write-fail action
constexpr uint32_t kMsgProtocolError = 0x7E1B;    // wParam: error code

// How long an engine waits for the component to answer a message.
constexpr uint32_t kProtocolSendTimeoutMs = 1000;

// Status codes of a transfer (texts in the protocol string table).
enum ProtocolStatusCode : int32_t {
    psOK = 0,
    psProtocolHandshake = 1,
    psInvalidDate = 2,
    psFileRejected = 3,
    psFileRenamed = 4,
    psSkipFile = 5,
    psFileDoesntExist = 6,
    psCantWriteFile = 7,
    psTimeout = 8,
    psBlockCheckError = 9,
    psLongPacket = 10,
    psDuplicateBlock = 11,
    psProtocolError = 12,
    psCancelRequested = 13,
    psEndFile = 14,
    psResumeBad = 15,
    psSequenceError = 16,
    psAbortNoCarrier = 17,
    psGotCrcE = 18,
    psGotCrcG = 19,
    psGotCrcW = 20,
    psGotCrcQ = 21,
    psTryResume = 22,
    psHostResume = 23,
};

// Log codes of message 0x7E16.
enum ProtocolLogCode : uint16_t {
    lfReceiveStart,
    lfReceiveOk,
    lfReceiveFail,
    lfReceiveSkip,
    lfTransmitStart,
    lfTransmitOk,
    lfTransmitFail,
    lfTransmitSkip,
};
