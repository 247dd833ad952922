#pragma once
// The protocol record every transfer runs over, whatever its protocol: the
// shared part (line triggers, counters, the file and its buffer, the hooks
// through which the engines reach files and the protocol component) and the
// engines' own parts.
//
// One record per protocol component. Engines run under its recursive Lock
// (a batch engine calls a block engine's machine under it); they run on the
// dispatcher's thread and reach the user interface only by the messages of
// protocol_frame.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/tick_timer.h"
#include "transfer/held_input.h"
#include "transfer/protocol_types.h"
#include "transfer/status_snapshot.h"

class TZidiCustomComPort;
class TZidiBaseDispatcher;
struct ProtocolRecord;
struct EngineFrame;

constexpr uint32_t kFileBufferSize = 8192;
// Received data is gathered into pieces of this size before it is written:
// fewer, larger writes while a fast line streams.
constexpr uint32_t kWriteBufferSize = 65536;
constexpr size_t kMaxPathLen = 255;

// A state machine as the dispatcher calls it: (message, trigger, lParam with
// the dispatcher's handle in the high word). Returns 1 once done.
using ProtocolMachine = int (*)(uint32_t msg, uintptr_t trigger, intptr_t lParam);
using ProtocolPrepare = void (*)(ProtocolRecord& rec);

// The ten replaceable hooks.
using StatusHookFn = std::function<void(ProtocolRecord&, uint32_t options)>;
using LogHookFn = std::function<void(ProtocolRecord&, uint16_t code)>;
// Fills PathName; false when there is no (further) name or the name is refused.
using NameHookFn = std::function<bool(ProtocolRecord&)>;
using FileHookFn = std::function<void(ProtocolRecord&)>;
// Fills up to count bytes at FilePos; count becomes what was read; true at end of file.
using ReadBlockFn = std::function<bool(ProtocolRecord&, uint8_t* dest, int32_t& count)>;
// Writes count bytes at FilePos; true on failure.
using WriteBlockFn = std::function<bool(ProtocolRecord&, const uint8_t* src, int32_t count)>;

// What a next-file or accept message carries: the name the engine proposes,
// and the name the component answers with. The engine keeps it alive and
// reads it only when the answer came in time (see protocol_frame.cpp).
struct NameEnvelope {
    std::array<char, kMaxPathLen + 1> Name{};
    std::atomic<bool> Served{false};
};

// The XMODEM block engine's part (also driven by the batch engine).
struct XmodemPart {
    bool CrcMode = false;
    bool OneKMode = false;
    bool GMode = false;
    int32_t MaxBlockErrors = 5;
    int32_t XYmodemBlockWait = 91;
    bool WaitForAck = true;
    uint8_t StartChar = 0x01;
    uint8_t ReplyChar = 0x15;
    int32_t EotNakCount = 0;
    int32_t EotCount = 0;
    int32_t CanCount = 0;
    int32_t ExtraBytes = 3;
    uint8_t XState = 0;
    // A request that waited when the send started (FlushInputKeepingRequest).
    int32_t PendingRequest = -1;
    // Set by a batch engine that drives the receiver: settles a file whose
    // blocks all came (cut, dated, checked against its announced length)
    // before it is logged; false (reported) makes it a failed file.
    bool (*SettleFile)(ProtocolRecord& rec) = nullptr;
};

// Two minutes less a margin for the status pacing that notices it, in ticks.
constexpr int64_t kDefaultSilenceLimit = 2000;

// Engines with more state than the shared part lay it out in a derived part.
struct ProtocolPart {
    virtual ~ProtocolPart() = default;
};

struct ProtocolRecord {
    // ---- triggers and partners ----
    uint32_t StatusTrigger = 0;
    uint32_t TimeoutTrigger = 0;
    uint32_t OutFreeTrigger = 0;
    uint32_t OutUsedTrigger = 0;
    uint32_t CarrierTrigger = 0;
    platform::Hwnd NotifyWindow = 0;
    TZidiCustomComPort* Port = nullptr;
    // The open port's dispatcher (null while the port is closed).
    TZidiBaseDispatcher* Dispatcher = nullptr;

    // ---- transfer settings and progress ----
    bool BatchProtocol = false;
    bool FileStarted = false;
    bool Timing = false;
    uint8_t ProtocolType = ptNoProtocol;
    uint8_t BlockCheckMethod = bcmNone;
    int32_t HandshakeRetry = 10;
    int32_t HandshakeWait = 182;
    int32_t RetryCount = 0;
    int32_t BlockLen = 128;
    int32_t BlockNum = 0;
    uint32_t Options = 0;
    int32_t TransmitTimeout = 1092;
    int32_t FinishWait = 0;
    int32_t ReceiveTimeout = 0;
    int32_t ProtocolStatus = psOK;
    int32_t BlockBytes = 0;
    int32_t ProtocolError = 0;
    int64_t FileSize = 0;
    // Modification time of the current file, seconds since 1970 UTC (0 = none).
    int64_t FileDate = 0;
    uint32_t BlockCheck = 0;
    int64_t InitFilePos = 0;
    std::vector<uint8_t> BlockBuffer;
    ProtocolMachine StateMachine = nullptr;
    uint32_t StateMachineId = 0;  // its registration with the dispatcher
    // The frame of the machine whose step runs now (a batch engine's, or the
    // block engine's it drives), for the moves of protocol_frame.h.
    const EngineFrame* Machine = nullptr;
    // What the running machine took from the line and has not used yet.
    HeldInput Held;
    std::recursive_mutex Lock;
    // Machine calls that found this record through its dispatcher and have
    // not returned yet; the record is freed only once none is left.
    std::atomic<int> MachineCalls{0};
    bool ForceStatus = false;
    bool AwaitFirstChar = false;
    int32_t InProgressCount = 0;
    int32_t BlockErrors = 0;
    int32_t TotalErrors = 0;
    int32_t ActualCPS = 0;
    int32_t Overhead = 0;
    int32_t TurnDelay = 0;
    int32_t StatusInterval = 10;
    int32_t SavedStatus = 0;
    int64_t BytesRemaining = 0;
    int64_t BytesTransferred = 0;
    int64_t ElapsedTicks = 0;
    EventTimer StatusTimer;
    EventTimer Timer;
    // The silence watch: the tick the peer last sent a byte or the file got
    // further, the error count then, the file and the furthest count of its
    // bytes seen, and the longest silence a transfer waits out whatever its
    // engine's retries allow (0: no limit).
    int64_t LastActivityTicks = 0;
    int32_t ActivityErrors = 0;
    std::string ActivityPath;
    int64_t ActivityBytes = 0;
    int64_t SilenceLimit = kDefaultSilenceLimit;

    // ---- the file and its buffer ----
    bool AtEOF = false;
    bool FileOpen = false;
    bool LastBlock = false;
    int32_t BlockPos = 0;
    uint8_t WriteFailAction = wfWriteRename;
    int64_t BufferStart = 0;
    int64_t BufferEnd = 0;
    int64_t LastPos = 0;
    int64_t FilePos = 0;
    int64_t EOFPos = 0;
    std::vector<uint8_t> FileBuffer;
    // Kept as a setting; local paths are used as given on this system.
    bool UpcaseFileNames = true;
    bool FindFirst = false;
    std::string PathName;
    std::string SearchMask = "*.*";
    // The mask search: the matching names of the directory, and the next one.
    std::vector<std::string> SearchNames;
    size_t SearchNext = 0;
    bool Searching = false;
    int WorkFile = -1;
    // True once this transfer created or emptied the file it receives into, so
    // that a failed receive never deletes a file the user already had.
    bool WorkFileCreated = false;
    std::string DestDir;

    // ---- hooks ----
    StatusHookFn ShowStatus;
    LogHookFn LogFile;
    NameHookFn NextFile;
    NameHookFn AcceptFile;
    FileHookFn PrepareReading;
    ReadBlockFn ReadProtocolBlock;
    FileHookFn FinishReading;
    FileHookFn PrepareWriting;
    WriteBlockFn WriteProtocolBlock;
    FileHookFn FinishWriting;

    // Envelopes of name messages the component did not answer in time; freed
    // once served, or with the record.
    std::vector<std::unique_ptr<NameEnvelope>> LateEnvelopes;
    // The figures of the last status or log message, for the user interface.
    StatusSnapshotSlot Snapshot;

    // ---- engine parts ----
    XmodemPart Xm;
    std::unique_ptr<ProtocolPart> Part;
};
