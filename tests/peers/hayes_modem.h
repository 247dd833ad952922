#pragma once
// A Hayes-style modem simulator: the modem a test puts at the far end of a
// line. Bytes and DTR come in from the terminal side (the DTE); bytes and the
// DCD, DSR, CTS and RI lines go out. Time comes from an injected millisecond
// clock; nothing here sleeps or starts a thread: the owner calls Poll() when
// the clock has moved (NextDeadline() says when something is due).
//
// Command state: "AT"/"at" lines (echoed under E1) with several commands each:
// Z, &F, E, Q, V, X0-X4, &C, &D, &W, I, Sn=v, Sn?, D, A, H, O, +VCID; anything
// else is ERROR. Dialling takes its outcome from the scenario of the number
// dialled; online, data goes to the far end (another simulator through a
// switchboard, or whatever the owner plugs in) and "+++" with the S12 guard
// returns to command state.
//
// Not thread-safe: one owner thread drives a modem and its switchboard.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hayes {

// Line bits as the modem drives them (same values as the port's modem status).
constexpr uint8_t kLineCTS = 0x10;
constexpr uint8_t kLineDSR = 0x20;
constexpr uint8_t kLineRI = 0x40;
constexpr uint8_t kLineDCD = 0x80;

enum class Result { Ok, Connect, Ring, NoCarrier, Error, NoDialtone, Busy, NoAnswer, Voice };

// How replies are written: case, noise around them, and pieces with gaps.
struct ReplyStyle {
    enum class Case { Upper, Lower, Mixed };
    Case LetterCase = Case::Upper;
    std::string NoiseBefore;   // bytes written before each reply
    std::string NoiseAfter;    // and after it
    size_t ChunkSize = 0;      // 0: a reply goes out in one write
    int64_t ChunkGapMs = 0;    // between the pieces
};

// What happens when a number is dialled.
struct Scenario {
    enum class Kind {
        Connect,     // CONNECT with the speed and tags below
        Busy,
        NoDialtone,
        NoAnswer,
        NoCarrier,
        Voice,
        Error,
        Silence,     // never answers; only a DTE byte or DTR ends the dial
        RingPeer,    // rings the simulator with that number on the switchboard
        Program,     // connects to a program the owner starts (OpenProgram)
    };
    enum class TagForm { Inline, OwnLines, First };
    Kind Outcome = Kind::Connect;
    int64_t DelayMs = 200;           // dial to result
    uint32_t Speed = 28800;
    // Replaces the whole speed text after "CONNECT " (for over-long digits).
    std::string SpeedText;
    std::vector<std::string> Tags;   // "ARQ", "V42BIS"
    TagForm TagPlacement = TagForm::Inline;
    int64_t LineEndDelayMs = 0;      // the CONNECT line's end comes this late
    std::string Program;             // for Kind::Program
};

struct LogEntry {
    enum class Kind { DteByte, Dtr, Command, Result, Event };
    int64_t TimeMs = 0;
    Kind What = Kind::Event;
    std::string Text;  // the byte, "on"/"off", the command line, the result text
};

class Switchboard;

// A far end the modem is connected to while online.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    virtual void Send(std::string_view bytes) = 0;
    // The modem hung up: the far end goes away.
    virtual void HangUp() = 0;
    // Bytes the far end takes now; a DTE whose far end is full waits (CTS off).
    virtual size_t Room() const { return SIZE_MAX; }
};

class HayesModem {
public:
    using Clock = std::function<int64_t()>;
    explicit HayesModem(Clock clock);
    ~HayesModem();
    HayesModem(const HayesModem&) = delete;
    HayesModem& operator=(const HayesModem&) = delete;

    // ---- the DTE side ----
    std::function<void(std::string_view)> ToDte;   // bytes for the terminal
    std::function<void(uint8_t lines)> OnLines;      // kLine... bits after a change
    void FromDte(std::string_view bytes);
    void SetDTR(bool on);
    uint8_t Lines() const { return lines_; }
    // False while the far end has no room: the owner stops feeding bytes.
    bool WantsDteBytes() const;

    // ---- time ----
    void Poll();
    int64_t NextDeadline() const;  // -1: nothing due

    // ---- the far side ----
    // Scenarios per number, one per attempt; the last one repeats.
    void SetScenario(const std::string& number, std::vector<Scenario> attempts);
    void SetDefaultScenario(const Scenario& s) { defaultScenario_ = s; }
    // An incoming call: RING every RingPeriodMs, caller ID after the first under +VCID=1.
    void IncomingCall(const std::string& callerNumber, const std::string& callerName = "");
    // One RING with its RI pulse, as a line with a caller who gives up at once.
    void RingOnce();
    // The far end hung up (or the program ended): NO CARRIER, DCD off.
    void RemoteHangUp();
    // Bytes from the far end while online.
    void FromFar(std::string_view bytes);
    // Starts the program of a Program scenario and returns its far end (null: NO CARRIER).
    std::function<std::unique_ptr<FarEnd>(const std::string& program)> OpenProgram;
    void AttachSwitchboard(Switchboard* board, const std::string& ownNumber);

    // ---- state and settings ----
    enum class Mode { Command, Dialing, Answering, Ringing, Online, OnlineCommand };
    Mode State() const { return mode_; }
    int Register(int n) const { return (n >= 0 && n < 256) ? s_[n] : 0; }
    void SetRegister(int n, int v);
    void SetReplyStyle(const ReplyStyle& style) { style_ = style; }
    void SetMuted(bool muted) { muted_ = muted; }  // no replies at all (a dead modem)
    bool Echo() const { return echo_; }
    int XLevel() const { return xLevel_; }
    int64_t RingPeriodMs = 6000;
    int64_t RiPulseMs = 1000;

    // ---- the log ----
    const std::vector<LogEntry>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // The log as lines "<ms> <kind> <text>" (bytes escaped), for the control channel.
    std::string LogText() const;
    // The DTE bytes logged with their times.
    std::vector<std::pair<int64_t, char>> DteBytes() const;

    // Bytes already given to ToDte that the owner has not yet written out
    // (a pty front end); a modem linked to this one stops taking its DTE's
    // bytes while this is large.
    std::function<size_t()> DteBacklog;

    // Used by the switchboard.
    void PeerAnswered(HayesModem* peer);
    void PeerGone();
    std::string OwnNumber() const { return ownNumber_; }

private:
    struct Pending {
        int64_t AtMs;
        std::string Bytes;
    };
    void Reset();
    void CommandByte(char c);
    void OnlineByte(char c);
    void RunLine(const std::string& line);
    // Runs the commands after "AT"; false on a bad one (ERROR).
    bool RunCommands(const std::string& cmds, bool& resultDone);
    bool RunRegister(const std::string& cmds, size_t& i);
    bool RunAmpersand(const std::string& cmds, size_t& i);
    void StartDial(const std::string& dialString);
    void StartAnswer();
    void FinishDial();
    void GoOnline(uint32_t speed, const Scenario* s);
    void HangUpLocal(bool tellFar);
    void EndCallWith(Result r);
    void Reply(Result r, const std::string& connectText = "");
    std::string ResultText(Result r, const std::string& connectText) const;
    int ResultNumber(Result r) const;
    Result FilterByX(Result r) const;
    void Emit(const std::string& bytes, int64_t extraDelayMs = 0);
    void EmitStyled(const std::string& text, int64_t extraDelayMs = 0);
    void SendNow(const std::string& bytes);
    void SetLine(uint8_t bit, bool on);
    void UpdateDCD();
    void AddLog(LogEntry::Kind k, std::string text);
    void DoRing();
    int64_t GuardMs() const { return int64_t(s_[12]) * 20; }

    Clock clock_;
    int s_[256]{};
    bool echo_ = true, quiet_ = false, verbose_ = true, muted_ = false;
    int xLevel_ = 4, cMode_ = 1, dMode_ = 2;
    bool callerId_ = false;
    bool dtr_ = true;
    uint8_t lines_ = kLineCTS | kLineDSR;
    Mode mode_ = Mode::Command;
    std::string line_;
    std::string lastLine_;
    bool sawA_ = false;
    ReplyStyle style_;
    std::deque<Pending> out_;
    int64_t outClearMs_ = 0;  // styled output is not reordered

    // dial and call
    std::map<std::string, std::vector<Scenario>> scenarios_;
    std::map<std::string, size_t> attempts_;
    Scenario defaultScenario_;
    Scenario dialing_;
    std::string dialedNumber_;
    int64_t dialDueMs_ = -1;
    int64_t answerDeadlineMs_ = -1;
    uint32_t speed_ = 0;
    std::unique_ptr<FarEnd> far_;
    HayesModem* peer_ = nullptr;   // the modem we are ringing or calling
    Switchboard* board_ = nullptr;
    std::string ownNumber_;

    // ringing
    std::string callerNumber_, callerName_;
    int64_t nextRingMs_ = -1;
    int64_t ringCountResetMs_ = -1;
    int64_t riOffMs_ = -1;
    HayesModem* caller_ = nullptr;

    // escape guard
    int64_t lastDteByteMs_ = -1000000;
    int plusCount_ = 0;

    std::vector<LogEntry> log_;
};

// Wires simulators back to back by number: one dials, the other rings, and
// when it answers both are online with each other as far end.
class Switchboard {
public:
    void Attach(const std::string& number, HayesModem* modem);
    void Detach(const std::string& number);
    HayesModem* Find(const std::string& number) const;

private:
    std::map<std::string, HayesModem*> modems_;
};

// A scenario from its text form (the control channel's): "busy", "nodialtone",
// "noanswer", "nocarrier", "voice", "error", "silence", "ring", "connect[:speed]
// [/tag...]", "connect-lines:...", "connect-first:...", "connect-text:<text>",
// "program:<command>"; ",delay=ms" and ",lineend=ms" may follow. False when unknown.
bool ParseScenario(const std::string& text, Scenario& out);

} // namespace hayes
