#pragma once
// The frame every transfer engine runs on: creating the record, starting and
// ending a transfer on a port's dispatcher, the per-call frame of a state
// machine, the messages to the protocol component, and the helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/protocol_record.h"

// ---- record life ----
int ProtocolInit(std::unique_ptr<ProtocolRecord>& rec, TZidiCustomComPort* port,
                 TZidiBaseDispatcher* dispatcher, uint32_t options);
void ProtocolDone(std::unique_ptr<ProtocolRecord>& rec);
void ProtocolResetHooks(ProtocolRecord& rec);
void ProtocolSetWindow(ProtocolRecord& rec, platform::Hwnd window);
void ProtocolSetPort(ProtocolRecord& rec, TZidiCustomComPort* port, TZidiBaseDispatcher* dispatcher);
void ProtocolResetCounters(ProtocolRecord& rec);

// ---- start and finish ----
void ProtocolStart(ProtocolRecord& rec, uint8_t type, ProtocolMachine machine, ProtocolPrepare prepare);
void ProtocolEnd(ProtocolRecord& rec);
void ProtocolRemoveTriggers(ProtocolRecord& rec);
// The error a status leaves at the end of a transfer (0 for the others).
int ProtocolStatusError(int32_t status);

// ---- messages to the component ----
void SendStatusMessage(ProtocolRecord& rec, uint32_t options);
void SendLogMessage(ProtocolRecord& rec, uint16_t code);
bool SendNextFileMessage(ProtocolRecord& rec);
bool SendAcceptMessage(ProtocolRecord& rec);
void ReportError(ProtocolRecord& rec, int code);
void ProtocolShowFirstStatus(ProtocolRecord& rec);
void ProtocolShowLastStatus(ProtocolRecord& rec);

// ---- the per-call frame of a state machine ----
enum class StepResult { Return, Loop, LoopWhileChar };

// What an engine tells the frame about its machines: where the state is,
// which states end it, how it stops, and its step.
struct EngineFrame {
    // The machine's state in the record; null when the record holds no
    // machine of this engine, which counts as done.
    uint8_t* (*State)(ProtocolRecord& rec);
    uint8_t Done;
    // Where cancel, carrier loss and the silence watch send the machine.
    uint8_t Finishing;
    // The engine's part of such a stop: its cancel sequence when sendCancel,
    // and whatever it notes. True when it has placed the machine itself;
    // else the frame moves it to Finishing. Null: nothing to do.
    bool (*Stop)(ProtocolRecord& rec, bool sendCancel);
    // Runs the current state once; trigger 0 asks it to look at the input.
    StepResult (*Step)(ProtocolRecord& rec, uint32_t msg, uintptr_t trigger);
    // For engines whose states say how the frame goes on after a move that
    // does not say it (null: at once).
    StepResult (*After)(uint8_t state) = nullptr;
};

// Moves the running machine to `state`; the frame goes on as `how` says, or
// as the engine's After table gives for the state.
StepResult Next(ProtocolRecord& rec, uint8_t state, StepResult how);
StepResult Next(ProtocolRecord& rec, uint8_t state);
// The last step of every machine: the last status report, the end of the
// transfer, and the machine at rest in its done state.
StepResult EndMachine(ProtocolRecord& rec);
// Whether a step runs for the trigger with this handle.
inline bool Fired(uintptr_t trigger, uint32_t handle) { return trigger != 0 && trigger == handle; }

// The record bound to the dispatcher named by a machine call's lParam, or
// null. While a MachineUse holds it, ProtocolDone does not free it.
class MachineUse {
public:
    explicit MachineUse(intptr_t lParam);
    ~MachineUse();
    MachineUse(const MachineUse&) = delete;
    MachineUse& operator=(const MachineUse&) = delete;
    ProtocolRecord* Record() const { return rec_; }

private:
    ProtocolRecord* rec_ = nullptr;
};
int RunProtocolMachine(const EngineFrame& engine, uint32_t msg, uintptr_t trigger, intptr_t lParam);
// lParam of a direct machine call on the record's dispatcher.
intptr_t MachineParam(const ProtocolRecord& rec);

// ---- reading the input ----
// Whether input waits: held by the machine or still in the line's buffer.
bool ProtocolInputWaiting(ProtocolRecord& rec);
// The next byte of the input, or -1 when none waits. Nothing is taken from
// the line beyond that byte: what follows the end of a transfer is the
// terminal's.
int ProtocolReadByte(ProtocolRecord& rec);
// Whether a step runs for the input (trigger 0) and input waits.
inline bool DataWaiting(ProtocolRecord& rec, uintptr_t trigger) { return trigger == 0 && ProtocolInputWaiting(rec); }
// Forgets the held input and empties the line's input buffer.
void ProtocolDropInput(ProtocolRecord& rec);

// Empties the input as a block sender's start does, but gives back the last
// byte waiting when it is a receiver's request (NAK, "C" or "G"), else -1: a
// receiver started first has asked already and would only ask again after
// its time-out.
int FlushInputKeepingRequest(ProtocolRecord& rec);

// ---- what every engine's machine uses ----
inline TZidiBaseDispatcher& ProtocolLine(ProtocolRecord& rec) { return *rec.Dispatcher; }
// Arms the time-out trigger for at least one tick (nothing while it is not added).
void ProtocolArmTimeout(ProtocolRecord& rec, int64_t ticks);
// Waits for `needed` bytes of room in the output buffer (the out-free trigger),
// at most the transmit time-out.
void ProtocolAwaitRoom(ProtocolRecord& rec, uint32_t needed);
// Waits for the output buffer to empty (the out-used trigger), at most `ticks`.
void ProtocolAwaitDrain(ProtocolRecord& rec, int64_t ticks);
// The data phase begins: the transfer's timer starts and status reports count
// the ticks elapsed on it.
inline void ProtocolStartTiming(ProtocolRecord& rec) {
    StartTickTimer(rec.Timer, 0);
    rec.Timing = true;
}
inline void ProtocolCountError(ProtocolRecord& rec) {
    ++rec.BlockErrors;
    ++rec.TotalErrors;
}

// ---- default file hooks ----
void ReadPrepare(ProtocolRecord& rec);
bool ReadBlock(ProtocolRecord& rec, uint8_t* dest, int32_t& count);
void ReadFinish(ProtocolRecord& rec);
void WritePrepare(ProtocolRecord& rec);
bool WriteBlock(ProtocolRecord& rec, const uint8_t* src, int32_t count);
void WriteFinish(ProtocolRecord& rec);

// ---- helpers ----
bool ProtocolNextFileByMask(ProtocolRecord& rec, std::string& name);
void ProtocolCloseSearch(ProtocolRecord& rec);
void ProtocolSetReceiveName(ProtocolRecord& rec, std::string_view name);
// A name that came from the peer, placed under DestDir: its directory part is
// kept only with honorDirectory. False (and `out` empty) for an absolute name,
// one that climbs out with "..", or an empty one.
bool ProtocolResolvePeerName(std::string_view destDir, std::string_view name, bool honorDirectory,
                             std::string& out);
// The name a batch sender puts on the wire for a local path: every "\"
// turned into "/", the separator the peers' receivers split on; the bare
// name unless includeDirectory; lower-cased when the protocol says so.
std::string WireFileName(std::string_view path, bool includeDirectory, bool lowerCase);
// The path a name stands for on this system: "\" read as "/", an existing
// file found whatever its letter case.
std::string LocalFilePath(std::string_view name);
void ProtocolSetCPS(ProtocolRecord& rec, int32_t baud);
int64_t ProtocolActualBytes(ProtocolRecord& rec);
int64_t ProtocolBytesLeft(ProtocolRecord& rec);
int64_t ProtocolEstimateSeconds(const ProtocolRecord& rec, int64_t bytes);
std::string ProtocolStatusText(uint32_t code);

// Dates on the wire are seconds since 1970 UTC, as the published protocols use
// them; a file's date is kept the same way, so these only check the range.
int64_t FileDateToUnix(int64_t fileDate);
int64_t UnixToFileDate(int64_t seconds);
int64_t UnixNow();

std::string OctalText(uint64_t value);
// 0 for an empty field, a non-octal character or a value above 64 bits.
uint64_t OctalValue(std::string_view text);

// CRC-32 register (not complemented) over the first `count` bytes (0 = all);
// also left in BlockCheck. A failure is reported and gives 0.
uint32_t FileCrc32(ProtocolRecord& rec, std::string_view fileName, int64_t count);

// The Windows error number of an errno value, as the error texts know them.
int SystemErrorNumber(int err);
