#pragma once
// The modem engine: drives a Hayes-style modem on an open port. It sends AT
// command strings, recognises the modem's replies with data triggers, counts
// down dial and answer attempts with a timer trigger, reads the connect speed
// and the error-correction and compression tags, waits for rings, and reports
// each outcome as a numbered event to its listeners.
//
// The operations run on the caller's thread; the trigger handler runs on the
// dispatcher's thread. The engine has its own lock: the handler and the
// operations take it for their steps, never across a wait, and events leave
// after it is released. A command's last character is queued under the lock
// together with the new State, so a reply that comes back at once finds the
// engine waiting for it.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_window.h"

class TZidiBaseDispatcher;

// Events (to every listener).
constexpr uint32_t kModemOk = 0x7E28;
constexpr uint32_t kModemConnect = 0x7E29;
constexpr uint32_t kModemBusy = 0x7E2A;
constexpr uint32_t kModemVoice = 0x7E2B;
constexpr uint32_t kModemNoCarrier = 0x7E2C;
constexpr uint32_t kModemNoDialtone = 0x7E2D;
constexpr uint32_t kModemError = 0x7E2E;
constexpr uint32_t kModemGotLineSpeed = 0x7E2F;     // lParam: ConnectSpeed
constexpr uint32_t kModemGotErrCorrection = 0x7E30;
constexpr uint32_t kModemGotDataCompression = 0x7E31;
constexpr uint32_t kModemCmdTimedOut = 0x7E32;
constexpr uint32_t kModemDialTimedOut = 0x7E33;
constexpr uint32_t kModemAnswerTimedOut = 0x7E34;
constexpr uint32_t kModemDialCount = 0x7E35;        // wParam: seconds left
constexpr uint32_t kModemAnswerCount = 0x7E36;      // wParam: seconds left
constexpr uint32_t kModemRing = 0x7E37;
constexpr uint32_t kModemIsConnected = 0x7E38;
constexpr uint32_t kModemConnectFailed = 0x7E39;
constexpr uint32_t kModemCommandProcessed = 0x7E3A; // wParam 1 OK, 2 ERROR, 3 timed out

// The engine's slot among the dispatcher's data pointers.
constexpr int kModemDataPointer = 3;

// Responses, numbered as the Part numbers them (index = number - 1).
enum ModemResponseId { mrOk = 1, mrConnect, mrBusy, mrVoice, mrNoCarrier, mrNoDialtone, mrError, mrRing };
enum class ModemCommandId { Init, Dial, DialTerm, DialCancel, Hangup, Config, Answer };

enum ModemState : uint8_t {
    msIdle = 0,
    msCommand = 1,
    msDialing = 2,
    msWaitSpeed = 3,   // connected, waiting for the first speed digit
    msReadSpeed = 4,
    msAnswering = 5,
    msRingWait = 6,
    msTagWait = 7,
};

constexpr int kMaxModemTags = 5;

struct ModemConfig {
    std::string InitCmd, DialCmd, DialTerm, DialCancel, HangupCmd, ConfigCmd, AnswerCmd;
    std::array<std::string, 8> Responses;    // by number - 1
    std::vector<std::string> ErrorCorrectionTags;  // at most five, non-empty
    std::vector<std::string> DataCompressionTags;
    bool LockDTE = true;
};

struct ModemEngine;
// A listener procedure: the event, its wParam and lParam, and (with
// PassRecord) the engine record. lParam always carries the event's value (the
// connect speed for 0x7E2F), copied when the event was sent.
using ModemListenerProc = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam, ModemEngine* record)>;

struct ModemTrigger {
    std::string Text;
    uint32_t Handle = 0;
    bool Armed = false;
};

struct ModemEngine {
    // Commands and responses (by number - 1), tags.
    std::array<std::string, 7> Commands;
    std::array<ModemTrigger, 8> Responses;
    std::vector<ModemTrigger> ErrorTags, CompressTags;

    // Timing: ticks, except the two time-outs in seconds.
    // Atomic: the waits read them on either thread without the lock.
    std::atomic<int32_t> DialTimeout{60};
    std::atomic<int32_t> AnswerTimeout{60};
    std::atomic<int32_t> DelayFactor{2};
    std::atomic<int32_t> CmdTimeout{182};
    std::atomic<int32_t> DTRDropHold{8};
    std::atomic<int32_t> CharDelay{0};
    std::atomic<int32_t> TildeDelay{9};
    std::atomic<int32_t> RingWaitTimeout{182};
    int32_t TagWait = 9;
    int32_t SpeedWait = 36;
    bool LockDTE = true;

    TZidiBaseDispatcher* Dispatcher = nullptr;
    uint32_t HandlerId = 0;
    bool Started = false;
    uint8_t State = msIdle;
    bool Sending = false;    // a command is on its way out (its waits pump messages)
    bool Cancelling = false; // a cancel is on its way out; replies meanwhile are ignored
    uint32_t TimerHandle = 0;
    uint32_t LastEvent = 0;

    std::string SpeedText;
    int32_t ConnectSpeed = 0;
    bool GotErrorCorrection = false;
    bool GotDataCompression = false;
    int32_t Countdown = 0;
    int32_t RingCount = 0;
    int32_t RingsLeft = 0;
    std::string LastResponse;
    bool LineEnded = false;

    struct Listener {
        platform::Hwnd Window = 0;
        ModemListenerProc Proc;
        bool Removed = false;
    };
    std::vector<Listener> Listeners;  // newest first
    bool PassRecord = false;
    void* Owner = nullptr;            // the component, for its listener

    // The engine's waits (tilde, character delay, abort delays, DTR drop).
    // Tests replace it to run the waits in virtual time.
    std::function<void(int64_t ticks, bool pump)> Delay;
    // Called right after a command's last character is queued (tests hold
    // the engine there to let the reply race the operation).
    std::function<void()> OnLastCharQueued;

    mutable std::mutex Lock;
};

using ModemEnginePtr = std::shared_ptr<ModemEngine>;

int InitModemEngine(ModemEnginePtr& engine, TZidiBaseDispatcher& dispatcher, const ModemConfig& config);
void DoneModemEngine(ModemEnginePtr& engine);
void AddModemListener(ModemEngine& e, platform::Hwnd window, ModemListenerProc proc);
int StartModemEngine(const ModemEnginePtr& engine);
void StopModemEngine(ModemEngine& e);
int ModemSendCommand(ModemEngine& e, const std::string& cmd);
int ModemDial(ModemEngine& e, const std::string& number);
int ModemAnswer(ModemEngine& e);
int ModemAutoAnswer(ModemEngine& e, int32_t rings);
int ModemHangUp(ModemEngine& e);
int ModemCancel(ModemEngine& e);
bool ModemIsAttemptingConnect(const ModemEngine& e);
int ModemExtendConnectAttempt(ModemEngine& e, int32_t secs);
int32_t ModemConnectSpeed(const ModemEngine& e);
uint8_t ModemCurrentState(const ModemEngine& e);

void SetModemDialTimeout(ModemEngine& e, int32_t secs);
void SetModemAnswerTimeout(ModemEngine& e, int32_t secs);
void SetModemDelayFactor(ModemEngine& e, int32_t ticks);
void SetModemCmdTimeout(ModemEngine& e, int32_t ticks);
void SetModemDTRDropHold(ModemEngine& e, int32_t ticks);
void SetModemCharDelay(ModemEngine& e, int32_t ticks);
void SetModemTildeDelay(ModemEngine& e, int32_t ticks);
void SetModemRingWaitTimeout(ModemEngine& e, int32_t ticks);
// Commands, responses and LockDTE of a running engine; -4002 while it is not idle.
int SetModemCommand(ModemEngine& e, ModemCommandId which, const std::string& text);
int SetModemResponse(ModemEngine& e, int number, const std::string& text);
void SetModemLockDTE(ModemEngine& e, bool lock);
