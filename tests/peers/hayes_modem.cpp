/*
 * Plays a modem with an AT command set: the terminal's bytes come in through FromDte, replies
 * leave through ToDte and line states through OnLines, while mode_ decides whether a byte is a
 * command, an abort or data for far_. Nothing happens by itself: due times are compared with
 * clock_ in Poll, and NextDeadline tells the driver when to call it next. A dial ends as its
 * Scenario says, or rings another modem on the Switchboard. Two such modems then call each other's
 * methods directly, without locks, so both must be driven from one thread.
 */
#include "tests/peers/hayes_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hayes {

namespace {

constexpr int64_t kAnswerHandshakeMs = 200;
constexpr int64_t kRingCountResetMs = 8000;  // S1 clears after rings stop this long
// The limit includes the "AT". CommandByte stores up to one byte more than this, so a stored line
// of 256 bytes marks one that was too long.
constexpr size_t kMaxCommandLine = 255;
constexpr size_t kFarRoomLimit = 64 * 1024;

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

// The far end of a call between two simulators on a switchboard.
class PeerLink : public FarEnd {
public:
    // The peer is not owned. A modem that goes away calls PeerGone on the other side, which drops
    // the link pointing at it.
    explicit PeerLink(HayesModem* peer) : peer_(peer) {}
    void Send(std::string_view bytes) override { peer_->FromFar(bytes); }
    void HangUp() override { peer_->PeerGone(); }
    // Back-pressure from the peer's terminal side: with a backlog of 60000 bytes there is room for
    // 65536 - 60000 = 5536, and from 65536 on none. Without a DteBacklog callback the full 64 KB
    // is reported.
    size_t Room() const override {
        size_t backlog = peer_->DteBacklog ? peer_->DteBacklog() : 0;
        return backlog >= kFarRoomLimit ? 0 : kFarRoomLimit - backlog;
    }

private:
    HayesModem* peer_;
};

} // namespace

HayesModem::HayesModem(Clock clock) : clock_(std::move(clock)) { Reset(); }

// Leaves the board first so that no new call finds this modem, then tells whoever still points at
// it: a peer being rung, the far end of a connected call, or the caller of a ring not yet
// answered.
HayesModem::~HayesModem() {
    if (board_) board_->Detach(ownNumber_);
    if (mode_ == Mode::Dialing && peer_) peer_->PeerGone();
    if (far_) far_->HangUp();
    if (caller_) caller_->PeerGone();
}

// Restores registers and options but leaves mode_ alone, so a call stays up across ATZ or AT&F. S0
// becomes 0, which turns automatic answering off. The DCD line is worked out again because cMode_
// may have changed.
void HayesModem::Reset() {
    std::fill(std::begin(s_), std::end(s_), 0);
    s_[2] = '+';
    s_[3] = '\r';
    s_[4] = '\n';
    s_[5] = 8;
    s_[6] = 2;
    s_[7] = 50;
    s_[8] = 2;
    s_[10] = 14;
    s_[12] = 50;
    echo_ = true;
    quiet_ = false;
    verbose_ = true;
    xLevel_ = 4;
    cMode_ = 1;
    dMode_ = 2;
    callerId_ = false;
    UpdateDCD();
}

void HayesModem::SetRegister(int n, int v) {
    if (n >= 0 && n < 256) s_[n] = std::clamp(v, 0, 255);
}

// The board keeps a plain pointer until the destructor detaches it, so the board must outlive the
// modem. The number may hold only digits, * and #, since StartDial strips everything else before
// the lookup.
void HayesModem::AttachSwitchboard(Switchboard* board, const std::string& ownNumber) {
    board_ = board;
    ownNumber_ = ownNumber;
    board->Attach(ownNumber, this);
}

// Each dial of the number uses the next entry and the last one repeats: with busy and connect, the
// first call is busy and all later ones connect. Setting the list again starts from the first
// entry.
void HayesModem::SetScenario(const std::string& number, std::vector<Scenario> attempts) {
    scenarios_[number] = std::move(attempts);
    attempts_[number] = 0;
}

void HayesModem::AddLog(LogEntry::Kind k, std::string text) {
    log_.push_back({clock_(), k, std::move(text)});
}

std::string HayesModem::LogText() const {
    // Indexed by LogEntry::Kind, so the order must follow that enum.
    static const char* kinds[] = {"dte", "dtr", "cmd", "result", "event"};
    std::string out;
    for (const auto& e : log_) {
        out += std::to_string(e.TimeMs) + ' ' + kinds[static_cast<int>(e.What)] + ' ' + Escaped(e.Text) + '\n';
    }
    return out;
}

std::vector<std::pair<int64_t, char>> HayesModem::DteBytes() const {
    std::vector<std::pair<int64_t, char>> out;
    for (const auto& e : log_) {
        if (e.What == LogEntry::Kind::DteByte) out.emplace_back(e.TimeMs, e.Text[0]);
    }
    return out;
}

// ---- lines ----

void HayesModem::SetLine(uint8_t bit, bool on) {
    uint8_t next = on ? uint8_t(lines_ | bit) : uint8_t(lines_ & ~bit);
    // OnLines hears only real changes, so callers may set a line to the state it already has.
    if (next == lines_) return;
    lines_ = next;
    if (OnLines) OnLines(lines_);
}

// Has to run after a change of mode_ or cMode_ that can affect the carrier. Going between Online
// and OnlineCommand needs no call, since both count as carrier. With &C0 the line is on all the
// time.
void HayesModem::UpdateDCD() {
    bool carrier = mode_ == Mode::Online || mode_ == Mode::OnlineCommand;
    SetLine(kLineDCD, cMode_ == 0 || carrier);
}

// Only the drop from on to off acts, as &D chose: 1 goes to command mode with the call kept, 2
// hangs up, 3 hangs up and resets. NO CARRIER goes out before the reset, so it still uses the old
// reply format; the reset then puts dMode_ back to 2.
void HayesModem::SetDTR(bool on) {
    if (on == dtr_) return;
    dtr_ = on;
    AddLog(LogEntry::Kind::Dtr, on ? "on" : "off");
    if (on) return;
    bool inCall = mode_ == Mode::Online || mode_ == Mode::OnlineCommand || mode_ == Mode::Dialing ||
                  mode_ == Mode::Answering;
    switch (dMode_) {
    case 1:
        if (mode_ == Mode::Online) {
            mode_ = Mode::OnlineCommand;
            Reply(Result::Ok);
        }
        break;
    case 2:
    case 3:
        if (inCall) {
            HangUpLocal(true);
            Reply(Result::NoCarrier);
        }
        if (dMode_ == 3) Reset();
        break;
    default: break;
    }
}

// FromDte does not check this itself, so the driver should ask before passing bytes on. Only an
// online call whose far end is full says no.
bool HayesModem::WantsDteBytes() const {
    return mode_ != Mode::Online || !far_ || far_->Room() > 0;
}

// ---- output ----

void HayesModem::SendNow(const std::string& bytes) {
    if (!bytes.empty() && ToDte) ToDte(bytes);
}

// Keeps output in order: a delay counts from the last queued item, not from now. Three pieces at
// time 1000 with delays 0, 10 and 10 go out at 1000, 1010 and 1020, and an echo emitted at 1005
// with no delay waits until 1020. Only an empty queue allows sending at once.
void HayesModem::Emit(const std::string& bytes, int64_t extraDelayMs) {
    if (bytes.empty()) return;
    int64_t now = clock_();
    int64_t at = std::max(now, outClearMs_) + extraDelayMs;
    if (at <= now && out_.empty()) {
        SendNow(bytes);
        return;
    }
    out_.push_back({at, bytes});
    outClearMs_ = at;
}

// The letter case is applied before the noise is added, so noise goes out as given. Mixed case
// counts from the start of the text, line ends included: CR LF "BUSY" gives "BuSy". The first
// chunk waits extraDelayMs and each later one ChunkGapMs after the one before.
void HayesModem::EmitStyled(const std::string& text, int64_t extraDelayMs) {
    if (muted_) return;
    std::string body = text;
    for (size_t i = 0; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        switch (style_.LetterCase) {
        case ReplyStyle::Case::Upper: break;
        case ReplyStyle::Case::Lower: body[i] = static_cast<char>(std::tolower(c)); break;
        case ReplyStyle::Case::Mixed: body[i] = static_cast<char>(i % 2 ? std::tolower(c) : std::toupper(c)); break;
        }
    }
    body = style_.NoiseBefore + body + style_.NoiseAfter;
    if (style_.ChunkSize == 0) {
        Emit(body, extraDelayMs);
        return;
    }
    for (size_t i = 0; i < body.size(); i += style_.ChunkSize) {
        Emit(body.substr(i, style_.ChunkSize), i == 0 ? extraDelayMs : style_.ChunkGapMs);
    }
}

int HayesModem::ResultNumber(Result r) const {
    switch (r) {
    case Result::Ok: return 0;
    case Result::Connect: return 1;
    case Result::Ring: return 2;
    case Result::NoCarrier: return 3;
    case Result::Error: return 4;
    case Result::NoDialtone: return 6;
    case Result::Busy: return 7;
    case Result::NoAnswer: return 8;
    case Result::Voice: return 9;
    }
    return 4;
}

std::string HayesModem::ResultText(Result r, const std::string& connectText) const {
    switch (r) {
    case Result::Ok: return "OK";
    case Result::Connect: return connectText.empty() ? "CONNECT" : "CONNECT " + connectText;
    case Result::Ring: return "RING";
    case Result::NoCarrier: return "NO CARRIER";
    case Result::Error: return "ERROR";
    case Result::NoDialtone: return "NO DIALTONE";
    case Result::Busy: return "BUSY";
    case Result::NoAnswer: return "NO ANSWER";
    case Result::Voice: return "VOICE";
    }
    return "ERROR";
}

// X3 is the odd level: it reports BUSY but turns NO DIALTONE into NO CARRIER, the reverse of X2.
// NO ANSWER and VOICE are lost only at X0.
Result HayesModem::FilterByX(Result r) const {
    // X0/X1 know neither busy nor dial tone; X2 adds the dial tone, X3 busy, X4 both.
    if (r == Result::Busy && xLevel_ < 3) return Result::NoCarrier;
    if (r == Result::NoDialtone && (xLevel_ < 2 || xLevel_ == 3)) return Result::NoCarrier;
    if ((r == Result::NoAnswer || r == Result::Voice) && xLevel_ == 0) return Result::NoCarrier;
    return r;
}

void HayesModem::Reply(Result r, const std::string& connectText) {
    std::string text = ResultText(r, connectText);
    // Logged before the quiet test, so the log shows results that Q1 keeps from the terminal.
    AddLog(LogEntry::Kind::Result, text);
    if (quiet_) return;
    std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
    if (verbose_) EmitStyled(crlf + text + crlf);
    else EmitStyled(std::to_string(ResultNumber(r)) + static_cast<char>(s_[3]));
}

// ---- input ----

void HayesModem::FromDte(std::string_view bytes) {
    // The mode is looked up again for each byte, because one byte can change it. After the S3 that
    // ends a dial line, even a line feed in the same block counts as a key and aborts the call.
    for (char c : bytes) {
        AddLog(LogEntry::Kind::DteByte, std::string(1, c));
        switch (mode_) {
        case Mode::Online: OnlineByte(c); break;
        case Mode::Dialing:
        case Mode::Answering:
            // Any key aborts a call being set up.
            HangUpLocal(true);
            Reply(Result::NoCarrier);
            break;
        default: CommandByte(c); break;
        }
        // Set after the byte is handled, so that OnlineByte can measure the gap to the byte
        // before.
        lastDteByteMs_ = clock_();
    }
}

// Counts escape characters, while Poll completes the escape after the closing silence. With a
// guard of 1000 ms and a byte at 3000, pluses at 5000, 5200 and 5400 count 1, 2, 3, and the escape
// falls due at 6400. A quick fourth plus sets the count to 0. The pluses themselves still go to
// the far end.
void HayesModem::OnlineByte(char c) {
    int64_t now = clock_();
    int64_t gap = now - lastDteByteMs_;
    if (c == static_cast<char>(s_[2])) {
        // The escape: three within the guard of each other, silence before and after.
        if (plusCount_ == 0 || plusCount_ >= 3) plusCount_ = gap >= GuardMs() ? 1 : 0;
        else plusCount_ = gap < GuardMs() ? plusCount_ + 1 : 1;
    } else {
        plusCount_ = 0;
    }
    if (far_) far_->Send(std::string_view(&c, 1));
}

// The echo comes before the command runs, so ATE0 is still echoed in full. S3 is tested first,
// then S5, then S4, which matters if registers share a value.
void HayesModem::CommandByte(char c) {
    if (echo_ && !muted_) Emit(std::string(1, c));
    if (c == static_cast<char>(s_[3])) {
        std::string line = line_;
        line_.clear();
        if (line.size() >= 2 && (line.compare(0, 2, "AT") == 0 || line.compare(0, 2, "at") == 0)) {
            // No command starts with \x01, so a line that is too long ends in ERROR, and a
            // following A/ repeats that error.
            RunLine(line.size() > kMaxCommandLine ? std::string("\x01") : line.substr(2));
        }
        return;
    }
    if (c == static_cast<char>(s_[5])) {
        if (!line_.empty()) line_.pop_back();
        return;
    }
    if (c == static_cast<char>(s_[4])) return;
    // Hunt for the "AT" (or "at") prefix; "A/" repeats the last line.
    if (line_.empty()) {
        if (c == 'A' || c == 'a') line_ = c;
        return;
    }
    if (line_.size() == 1) {
        if (c == '/') {
            line_.clear();
            // Runs at once, without waiting for S3.
            RunLine(lastLine_);
            return;
        }
        bool matches = (line_[0] == 'A' && c == 'T') || (line_[0] == 'a' && c == 't');
        if (!matches) {
            line_.clear();
            // The mismatched byte may itself start a command: in "AAT" the second A replaces the
            // first, and the T then matches.
            if (c == 'A' || c == 'a') line_ = c;
            return;
        }
    }
    if (line_.size() <= kMaxCommandLine) line_ += c;
}

// For A/ the argument is lastLine_ itself, which makes the assignment a harmless self-assignment.
// A command that sends its own result sets resultDone, so that no OK follows it. An empty line
// gets OK.
void HayesModem::RunLine(const std::string& cmds) {
    lastLine_ = cmds;
    AddLog(LogEntry::Kind::Command, "AT" + cmds);
    bool resultDone = false;
    if (!RunCommands(cmds, resultDone)) Reply(Result::Error);
    else if (!resultDone) Reply(Result::Ok);
}

namespace {
// The number after a command letter (absent: 0); moves past it.
int TakeNumber(const std::string& s, size_t& i, bool& present) {
    int v = 0;
    present = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // The cap keeps a long run of digits from overflowing int, and is still far above every
        // limit the callers test.
        v = std::min(v * 10 + (s[i] - '0'), 100000);
        present = true;
        ++i;
    }
    return v;
}
} // namespace

// Runs the commands from left to right and stops at the first bad one; those before it keep their
// effect. ATE0X9 turns the echo off and then answers ERROR. A missing number counts as 0, so ATE
// equals ATE0. O, A and D end the line, and what follows them is not run as commands.
bool HayesModem::RunCommands(const std::string& cmds, bool& resultDone) {
    size_t i = 0;
    bool present = false;
    while (i < cmds.size()) {
        char c = Upper(cmds[i++]);
        if (c == ' ') continue;
        switch (c) {
        case 'Z': Reset(); break;
        case 'E': echo_ = TakeNumber(cmds, i, present) != 0; break;
        case 'Q': quiet_ = TakeNumber(cmds, i, present) != 0; break;
        case 'V': verbose_ = TakeNumber(cmds, i, present) != 0; break;
        case 'L':
        case 'M': TakeNumber(cmds, i, present); break;
        case 'X': {
            int x = TakeNumber(cmds, i, present);
            if (x > 4) return false;
            xLevel_ = x;
            break;
        }
        case 'I': {
            TakeNumber(cmds, i, present);
            std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
            // Uses Emit, so the reply style's case, noise and chunks do not touch this text.
            if (!quiet_ && !muted_) Emit(crlf + "VEXA TEST MODEM" + crlf);
            break;
        }
        case 'H': {
            TakeNumber(cmds, i, present);
            if (mode_ == Mode::OnlineCommand || mode_ == Mode::Ringing) HangUpLocal(true);
            break;
        }
        case 'O':
            TakeNumber(cmds, i, present);
            if (mode_ != Mode::OnlineCommand) return false;
            mode_ = Mode::Online;
            plusCount_ = 0;
            Reply(Result::Connect, xLevel_ > 0 ? std::to_string(speed_) : "");
            resultDone = true;
            return true;
        case 'A':
            StartAnswer();
            resultDone = true;
            return true;
        case 'D':
            if (mode_ != Mode::Command && mode_ != Mode::Ringing) return false;
            // All the rest of the line is the dial string, so letters such as T or P after the D
            // are not read as commands.
            StartDial(cmds.substr(i));
            resultDone = true;
            return true;
        case 'S':
            if (!RunRegister(cmds, i)) return false;
            break;
        case '&':
            if (!RunAmpersand(cmds, i)) return false;
            break;
        case '+': {
            std::string rest = cmds.substr(i);
            for (auto& ch : rest) ch = Upper(ch);
            if (rest.rfind("VCID=", 0) == 0 && rest.size() >= 6 && (rest[5] == '0' || rest[5] == '1')) {
                callerId_ = rest[5] == '1';
                i += 6;
            } else if (rest.rfind("VCID?", 0) == 0) {
                std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
                if (!quiet_ && !muted_) Emit(crlf + "+VCID: " + (callerId_ ? "1" : "0") + crlf);
                i += 5;
            } else {
                return false;
            }
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Takes "7=50", "7?" or a bare "7", which is accepted without effect. "7=" with no digits stores
// 0. A query answers with three digits, 050 for a value of 50, and the OK follows from RunLine.
bool HayesModem::RunRegister(const std::string& cmds, size_t& i) {
    bool present = false;
    int n = TakeNumber(cmds, i, present);
    if (!present || n > 255) return false;
    if (i < cmds.size() && cmds[i] == '=') {
        ++i;
        int v = TakeNumber(cmds, i, present);
        if (v > 255) return false;
        s_[n] = v;
        UpdateDCD();
        return true;
    }
    if (i < cmds.size() && cmds[i] == '?') {
        ++i;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03d", s_[n]);
        std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
        if (!quiet_ && !muted_) Emit(verbose_ ? crlf + buf + crlf : std::string(buf) + crlf);
        return true;
    }
    return true;
}

// &W and &V are accepted and do nothing, &F does the same as Z, and a lone & at the end of the
// line is an error.
bool HayesModem::RunAmpersand(const std::string& cmds, size_t& i) {
    if (i >= cmds.size()) return false;
    char c = Upper(cmds[i++]);
    bool present = false;
    int v = TakeNumber(cmds, i, present);
    switch (c) {
    case 'F': Reset(); return true;
    case 'W':
    case 'V': return true;
    case 'C':
        if (v > 1) return false;
        cMode_ = v;
        UpdateDCD();
        return true;
    case 'D':
        if (v > 3) return false;
        dMode_ = v;
        return true;
    default: return false;
    }
}

// ---- calls ----

void HayesModem::StartDial(const std::string& dialString) {
    // "T555-0100" becomes "5550100", and this form is the key for both scenarios and switchboard.
    // A scripted number wins over a modem on the board, and the default scenario comes last.
    std::string number;
    for (char c : dialString) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') number += c;
    }
    dialedNumber_ = number;
    AddLog(LogEntry::Kind::Event, "dial " + number);
    auto it = scenarios_.find(number);
    if (it != scenarios_.end() && !it->second.empty()) {
        size_t& n = attempts_[number];
        dialing_ = it->second[std::min(n, it->second.size() - 1)];
        ++n;
    } else if (board_ && board_->Find(number)) {
        dialing_ = Scenario{};
        dialing_.Outcome = Scenario::Kind::RingPeer;
    } else {
        dialing_ = defaultScenario_;
    }
    mode_ = Mode::Dialing;
    caller_ = nullptr;
    if (dialing_.Outcome == Scenario::Kind::RingPeer) {
        HayesModem* peer = board_ ? board_->Find(number) : nullptr;
        // mode_ is already Dialing here, so a modem that dials its own number finds itself engaged
        // and gets the busy result.
        if (!peer || peer->mode_ != Mode::Command) {
            dialDueMs_ = clock_() + dialing_.DelayMs;  // unknown or engaged: ends below
            peer_ = nullptr;
            return;
        }
        peer_ = peer;
        dialDueMs_ = -1;
        answerDeadlineMs_ = clock_() + int64_t(s_[7]) * 1000;
        // Set before the ring, because the ring already produces output on the peer, and a hang-up
        // there must be able to reach this modem.
        peer->caller_ = this;
        peer->IncomingCall(ownNumber_);
        return;
    }
    // Silence arms no due time, so FinishDial is not reached and no result comes from it. A key
    // from the terminal still aborts the call.
    dialDueMs_ = dialing_.Outcome == Scenario::Kind::Silence ? -1 : clock_() + dialing_.DelayMs;
}

void HayesModem::FinishDial() {
    dialDueMs_ = -1;
    using K = Scenario::Kind;
    switch (dialing_.Outcome) {
    case K::Busy: EndCallWith(Result::Busy); break;
    case K::NoDialtone: EndCallWith(Result::NoDialtone); break;
    case K::NoAnswer: EndCallWith(Result::NoAnswer); break;
    case K::NoCarrier: EndCallWith(Result::NoCarrier); break;
    case K::Voice: EndCallWith(Result::Voice); break;
    case K::Error: EndCallWith(Result::Error); break;
    case K::Silence: break;
    case K::RingPeer:
        // The number is unknown or its modem is in use.
        EndCallWith(board_ && board_->Find(dialedNumber_) ? Result::Busy : Result::NoCarrier);
        break;
    case K::Program:
        // No OpenProgram callback, or one that returns null, counts as a failed call.
        far_ = OpenProgram ? OpenProgram(dialing_.Program) : nullptr;
        if (!far_) EndCallWith(Result::NoCarrier);
        else GoOnline(dialing_.Speed, &dialing_);
        break;
    // Goes online without a far end: typed bytes are logged and dropped, and incoming data can
    // still be given through FromFar.
    case K::Connect: GoOnline(dialing_.Speed, &dialing_); break;
    }
}

void HayesModem::EndCallWith(Result r) {
    mode_ = Mode::Command;
    speed_ = 0;
    UpdateDCD();
    // The X level is applied here, at the end of a failed call, so the callers pass the true
    // outcome.
    Reply(FilterByX(r));
}

// Sends the CONNECT result in the form the scenario asks for. Speed 14400 with the tags ARQ and
// V42 gives "CONNECT 14400/ARQ/V42" inline; the other forms put each tag on a line of its own,
// before or after. X0 leaves out speed and tags. Data arriving while this text is still queued
// lines up behind it in Emit.
void HayesModem::GoOnline(uint32_t speed, const Scenario* s) {
    mode_ = Mode::Online;
    speed_ = speed;
    plusCount_ = 0;
    answerDeadlineMs_ = -1;
    dialDueMs_ = -1;
    UpdateDCD();
    AddLog(LogEntry::Kind::Event, "online " + std::to_string(speed));
    std::string speedText = s && !s->SpeedText.empty() ? s->SpeedText : std::to_string(speed);
    std::vector<std::string> tags = s ? s->Tags : std::vector<std::string>{};
    Scenario::TagForm form = s ? s->TagPlacement : Scenario::TagForm::Inline;
    std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
    auto tagLines = [&] {
        for (const auto& t : tags) EmitStyled(crlf + t + crlf);
    };
    if (form == Scenario::TagForm::First && xLevel_ > 0 && verbose_ && !quiet_) tagLines();
    std::string text = xLevel_ == 0 ? "" : speedText;
    if (form == Scenario::TagForm::Inline && xLevel_ > 0) {
        for (const auto& t : tags) text += "/" + t;
    }
    int64_t lineEnd = s ? s->LineEndDelayMs : 0;
    if (lineEnd > 0 && verbose_ && !quiet_) {
        std::string full = ResultText(Result::Connect, text);
        // This path bypasses Reply to hold back the closing line end, so it has to log the result
        // itself.
        AddLog(LogEntry::Kind::Result, full);
        EmitStyled(crlf + full);
        Emit(crlf, lineEnd);
    } else {
        Reply(Result::Connect, text);
    }
    if (form == Scenario::TagForm::OwnLines && xLevel_ > 0 && verbose_ && !quiet_) tagLines();
}

// dialDueMs_ serves here as the end of the handshake. With no caller, Poll finds nobody to
// connect, and the call ends in NO CARRIER once the S7 seconds are over.
void HayesModem::StartAnswer() {
    mode_ = Mode::Answering;
    nextRingMs_ = -1;
    dialDueMs_ = clock_() + kAnswerHandshakeMs;
    answerDeadlineMs_ = clock_() + int64_t(s_[7]) * 1000;
    AddLog(LogEntry::Kind::Event, "answer");
}

// Runs on the calling modem. The answering side has gone online by then and took its speed from
// this modem's dialing_.
void HayesModem::PeerAnswered(HayesModem* peer) {
    peer_ = peer;
    far_ = std::make_unique<PeerLink>(peer);
    GoOnline(dialing_.Speed, &dialing_);
}

// The other modem ended the call. A ring just stops, without a result, while an answer under way
// or a call that was up gives NO CARRIER. Links are cleared before RemoteHangUp, so no notice goes
// back to the side that left.
void HayesModem::PeerGone() {
    if (mode_ == Mode::Ringing || (mode_ == Mode::Answering && caller_)) {
        // The caller gave up before the answer.
        caller_ = nullptr;
        nextRingMs_ = -1;
        if (mode_ == Mode::Answering) EndCallWith(Result::NoCarrier);
        else mode_ = Mode::Command;
        return;
    }
    caller_ = nullptr;
    peer_ = nullptr;
    far_.reset();
    RemoteHangUp();
}

// Clears all call state before telling the other side, so a call back into this modem finds it
// idle; the local far keeps the link alive until then. Who is told depends on the stage: the
// connected far end, the peer being rung, or the caller. It sends no result, since that differs:
// ATH gives OK, an aborting key NO CARRIER.
void HayesModem::HangUpLocal(bool tellFar) {
    AddLog(LogEntry::Kind::Event, "hang up");
    auto far = std::move(far_);
    HayesModem* peer = peer_;
    HayesModem* caller = caller_;
    peer_ = caller_ = nullptr;
    dialDueMs_ = answerDeadlineMs_ = nextRingMs_ = -1;
    speed_ = 0;
    plusCount_ = 0;
    Mode old = mode_;
    mode_ = Mode::Command;
    UpdateDCD();
    if (!tellFar) return;
    if (far) far->HangUp();
    else if (old == Mode::Dialing && peer) peer->PeerGone();
    else if (caller) caller->PeerGone();
}

void HayesModem::RemoteHangUp() {
    AddLog(LogEntry::Kind::Event, "remote hang up");
    switch (mode_) {
    case Mode::Online:
    case Mode::OnlineCommand:
    case Mode::Dialing:
    case Mode::Answering:
        HangUpLocal(false);
        Reply(Result::NoCarrier);
        break;
    case Mode::Ringing:
        mode_ = Mode::Command;
        nextRingMs_ = -1;
        caller_ = nullptr;
        break;
    case Mode::Command: break;
    }
}

void HayesModem::FromFar(std::string_view bytes) {
    // Data that arrives after an escape, in OnlineCommand, is dropped and not kept for ATO.
    if (mode_ == Mode::Online) Emit(std::string(bytes));
}

// ---- rings ----

void HayesModem::IncomingCall(const std::string& callerNumber, const std::string& callerName) {
    // Does not check the mode: StartDial makes sure the modem is in Command first. S1 starts at 0,
    // so the first ring counts as 1 and can carry the caller's number.
    callerNumber_ = callerNumber;
    callerName_ = callerName;
    mode_ = Mode::Ringing;
    s_[1] = 0;
    DoRing();
}

// Rings without a call behind it. From Command the mode stays and no next ring is planned, but S1
// counts on if the rings come less than 8 s apart, so S0 can still trigger an answer.
void HayesModem::RingOnce() {
    if (mode_ != Mode::Command && mode_ != Mode::Ringing) return;
    callerNumber_.clear();
    DoRing();
}

void HayesModem::DoRing() {
    int64_t now = clock_();
    s_[1] = std::min(s_[1] + 1, 255);
    AddLog(LogEntry::Kind::Event, "ring " + std::to_string(s_[1]));
    SetLine(kLineRI, true);
    riOffMs_ = now + RiPulseMs;
    Reply(Result::Ring);
    // The caller's data follows the first ring only, and an unknown number is given as "O".
    if (s_[1] == 1 && callerId_ && !quiet_ && !muted_) {
        std::string crlf = {static_cast<char>(s_[3]), static_cast<char>(s_[4])};
        std::string nmbr = callerNumber_.empty() ? "O" : callerNumber_;
        std::string text = crlf + "DATE = 0101" + crlf + "TIME = 0000" + crlf + "NMBR = " + nmbr + crlf;
        if (!callerName_.empty()) text += "NAME = " + callerName_ + crlf;
        EmitStyled(text);
    }
    ringCountResetMs_ = now + kRingCountResetMs;
    nextRingMs_ = mode_ == Mode::Ringing ? now + RingPeriodMs : -1;
    // Must come after nextRingMs_ is set, as StartAnswer clears it. With S0 = 2, the first ring
    // passes and the second is answered.
    if (s_[0] > 0 && s_[1] >= s_[0]) StartAnswer();
}

// ---- time ----

int64_t HayesModem::NextDeadline() const {
    // Returns the earliest absolute due time, possibly one already past, or -1 when nothing waits.
    // A timer that Poll checks must be listed here too, or a driver sleeping until this time would
    // miss it.
    int64_t next = -1;
    auto consider = [&](int64_t t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    if (!out_.empty()) consider(out_.front().AtMs);
    consider(dialDueMs_);
    consider(answerDeadlineMs_);
    consider(nextRingMs_);
    consider(riOffMs_);
    consider(ringCountResetMs_);
    if (plusCount_ == 3 && mode_ == Mode::Online) consider(lastDteByteMs_ + GuardMs());
    return next;
}

// Handles what has fallen due, queued output first. The order at the end matters: the answer
// deadline is tested last, so a call that connects in this same pass is online by then and does
// not time out.
void HayesModem::Poll() {
    int64_t now = clock_();
    while (!out_.empty() && out_.front().AtMs <= now) {
        std::string bytes = std::move(out_.front().Bytes);
        // Removed before sending, so the queue is consistent if the callback leads back into Emit.
        out_.pop_front();
        SendNow(bytes);
    }
    if (riOffMs_ >= 0 && now >= riOffMs_) {
        riOffMs_ = -1;
        SetLine(kLineRI, false);
    }
    if (ringCountResetMs_ >= 0 && now >= ringCountResetMs_) {
        ringCountResetMs_ = -1;
        // While a call is ringing the count stays, even if the ring period is longer than the
        // reset time; DoRing arms the reset again.
        if (mode_ != Mode::Ringing) s_[1] = 0;
    }
    if (plusCount_ == 3 && mode_ == Mode::Online && now - lastDteByteMs_ >= GuardMs()) {
        plusCount_ = 0;
        mode_ = Mode::OnlineCommand;
        AddLog(LogEntry::Kind::Event, "escape");
        Reply(Result::Ok);
    }
    if (mode_ == Mode::Ringing && nextRingMs_ >= 0 && now >= nextRingMs_) DoRing();
    if (mode_ == Mode::Dialing && dialDueMs_ >= 0 && now >= dialDueMs_) FinishDial();
    if (mode_ == Mode::Answering && dialDueMs_ >= 0 && now >= dialDueMs_) {
        dialDueMs_ = -1;
        if (HayesModem* caller = caller_) {
            far_ = std::make_unique<PeerLink>(caller);
            GoOnline(caller->dialing_.Speed, nullptr);
            caller->PeerAnswered(this);
        }
    }
    // A dial has this deadline only when it rings a peer.
    if ((mode_ == Mode::Dialing || mode_ == Mode::Answering) && answerDeadlineMs_ >= 0 &&
        now >= answerDeadlineMs_) {
        // S7: no carrier in time.
        HangUpLocal(true);
        Reply(Result::NoCarrier);
    }
}

// ---- switchboard ----

void Switchboard::Attach(const std::string& number, HayesModem* modem) { modems_[number] = modem; }

void Switchboard::Detach(const std::string& number) { modems_.erase(number); }

HayesModem* Switchboard::Find(const std::string& number) const {
    auto it = modems_.find(number);
    return it == modems_.end() ? nullptr : it->second;
}

// ---- scenario text ----

bool ParseScenario(const std::string& text, Scenario& out) {
    using K = Scenario::Kind;
    // Built up aside and copied to out only at the end, so a text that is refused leaves out
    // unchanged.
    Scenario s;
    std::string head = text;
    std::string options;
    // A program's command may contain commas, so it is taken whole and can have no options.
    // "busy,delay=3000" splits into the head "busy" and the option "delay=3000".
    if (auto comma = text.find(','); comma != std::string::npos && text.rfind("program:", 0) != 0) {
        head = text.substr(0, comma);
        options = text.substr(comma + 1);
    }
    static const std::map<std::string, K> plain = {
        {"busy", K::Busy},   {"nodialtone", K::NoDialtone}, {"noanswer", K::NoAnswer},
        {"nocarrier", K::NoCarrier}, {"voice", K::Voice},   {"error", K::Error},
        {"silence", K::Silence}, {"ring", K::RingPeer},
    };
    if (auto it = plain.find(head); it != plain.end()) {
        s.Outcome = it->second;
    } else if (head.rfind("program:", 0) == 0) {
        s.Outcome = K::Program;
        s.Program = head.substr(8);
    } else if (head.rfind("connect-text:", 0) == 0) {
        // Tested before plain "connect", which is a prefix of it. Only the shown text changes;
        // Speed keeps its default.
        s.SpeedText = head.substr(13);
    } else if (head.rfind("connect", 0) == 0) {
        std::string rest = head.substr(7);
        if (rest.rfind("-lines", 0) == 0) {
            s.TagPlacement = Scenario::TagForm::OwnLines;
            rest = rest.substr(6);
        } else if (rest.rfind("-first", 0) == 0) {
            s.TagPlacement = Scenario::TagForm::First;
            rest = rest.substr(6);
        }
        if (!rest.empty() && rest[0] == ':') {
            rest = rest.substr(1);
            size_t slash = rest.find('/');
            std::string speed = rest.substr(0, slash);
            // "connect:/ARQ" gives a tag alone and keeps the default speed.
            if (!speed.empty()) {
                if (speed.size() > 9 || speed.find_first_not_of("0123456789") != std::string::npos) return false;
                s.Speed = static_cast<uint32_t>(std::stoul(speed));
            }
            while (slash != std::string::npos) {
                size_t next = rest.find('/', slash + 1);
                // For "14400/ARQ/V42" the slashes are at 5 and 9: the first pass takes 9 - 5 - 1 =
                // 3 characters, "ARQ", and the second takes the rest, "V42".
                s.Tags.push_back(rest.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
                slash = next;
            }
        } else if (!rest.empty()) {
            return false;
        }
    } else {
        return false;
    }
    while (!options.empty()) {
        size_t comma = options.find(',');
        std::string opt = options.substr(0, comma);
        options = comma == std::string::npos ? "" : options.substr(comma + 1);
        size_t eq = opt.find('=');
        if (eq == std::string::npos) return false;
        std::string key = opt.substr(0, eq), value = opt.substr(eq + 1);
        // At most nine digits, so the conversion below cannot fail or overflow. A sign is refused
        // as well, which keeps delays from being negative.
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
        int64_t v = std::stoll(value);
        if (key == "delay") s.DelayMs = v;
        else if (key == "lineend") s.LineEndDelayMs = v;
        else return false;
    }
    out = s;
    return true;
}

} // namespace hayes
