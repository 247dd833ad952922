// hayes_sim: simulated Hayes modems on ptys, for tests and for trying the
// program by hand. See tests/peers/hayes_modem.md for the control commands.
//
//   hayes_sim --modem <number>=<link> [--modem ...]
//
// Each modem gets a raw pty whose slave is published as the symlink <link>
// (point VEXA_COM<n> at it). The modems share a switchboard: dialling another
// modem's number rings it. Control lines are read from standard input, answers
// go to standard output; the program ends when standard input closes or on
// "quit". Time is the real monotonic clock.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/peers/hayes_modem.h"

namespace {

// The steady clock does not jump when the wall clock is set, so guard times and dial delays keep
// their length. The modems take this function as their clock and Run() compares their deadlines
// with it, so both must stay on the same time base.
int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kReadChunk = 4096;
// Limit for the bytes queued towards a program, used by ProgramEnd::Room(). With 262,000 bytes
// waiting, 144 more are offered room.
constexpr size_t kMaxBacklog = 256 * 1024;

// Writes from the front of pending until it is empty or the descriptor takes no more. True also
// covers the second case: what is left stays queued, in order, for the next POLLOUT. False means
// the write failed for another reason. The descriptor must be non-blocking, or one full reader
// would stall every modem.
bool WriteSome(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
    return true;
}

// A program on the far end of a call: its standard input and output are the line.
class ProgramEnd : public hayes::FarEnd {
public:
    // Returns null when a pipe or the fork fails. A command the shell cannot run still gives an
    // object: the child exits, and the call then ends through Read() returning false.
    static std::unique_ptr<ProgramEnd> Start(const std::string& command) {
        int in[2], out[2];
        if (pipe(in) != 0) return nullptr;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return nullptr;
        }
        pid_t pid = fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The dup2 copies stay open as standard input and output. The child must give up in[1]
            // in particular: holding the write end of its own input, it would never read end of
            // file when the modem hangs up.
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent keeps only its own ends. If out[1] stayed open here, read() on out[0] would
        // not report end of file after the program exits, and the call would never end.
        close(in[0]);
        close(out[1]);
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        auto end = std::make_unique<ProgramEnd>();
        end->pid_ = pid;
        end->toProgram_ = in[1];
        end->fromProgram_ = out[0];
        return end;
    }
    ~ProgramEnd() override { Stop(); }
    // Only queues; the bytes leave in Flush() once poll reports that the pipe can take them.
    void Send(std::string_view bytes) override { pending_.append(bytes); }
    void HangUp() override { Stop(); }
    // Send() does not enforce the limit, so the queue may exceed it. The comparison comes first
    // because the unsigned subtraction would otherwise wrap to a huge room.
    size_t Room() const override { return pending_.size() >= kMaxBacklog ? 0 : kMaxBacklog - pending_.size(); }

    int FromFd() const { return fromProgram_; }
    // Gives -1 while nothing is queued, so that Run() does not wait for POLLOUT on an idle pipe.
    // Such a pipe is nearly always writable and would keep the loop spinning.
    int ToFd() const { return pending_.empty() ? -1 : toProgram_; }
    void Flush() {
        // When the program no longer reads its input, the queue is dropped and ToFd() goes back to
        // -1. The call itself goes on until the program's output ends.
        if (toProgram_ >= 0 && !WriteSome(toProgram_, pending_)) pending_.clear();
    }
    // Reads the program's output; false once it has ended.
    bool Read(std::string& out) {
        char buf[kReadChunk];
        ssize_t n = read(fromProgram_, buf, sizeof buf);
        if (n > 0) {
            out.assign(buf, static_cast<size_t>(n));
            return true;
        }
        // Nothing to read yet counts as true with out left empty, which is how Serve() tells it
        // from data. End of file and other errors give false.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }

private:
    // Reached from both HangUp() and the destructor; the -1 marks make a second call do nothing.
    // The pipes close first, then the child is signalled, and waitpid blocks until it has exited
    // so that no zombie remains.
    void Stop() {
        if (toProgram_ >= 0) close(toProgram_);
        if (fromProgram_ >= 0) close(fromProgram_);
        toProgram_ = fromProgram_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    int toProgram_ = -1;
    int fromProgram_ = -1;
    std::string pending_;
};

struct PtyModem {
    std::string number, link;
    int master = -1;
    std::string slaveName;
    std::string toDte;
    int64_t quietUntil = 0;  // no slave open: the master reports a hang-up; look again later
    hayes::HayesModem modem{MonotonicMs};
    ProgramEnd* program = nullptr;  // owned by the modem's far end while online

    bool OpenPty() {
        int slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        // Raw mode turns off the pty's own echo, line editing and CR/LF translation; echo has to
        // come from the modem's E setting alone. 19200 is just the starting speed, which the
        // "baud" command shows until the terminal sets another.
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        tcsetattr(slave, TCSANOW, &t);
        // The master reports a hang-up only when no slave descriptor is open. Keeping this one
        // would hide the terminal closing its port.
        close(slave);
        fcntl(master, F_SETFL, O_NONBLOCK);
        slaveName = name;
        // symlink() fails if the name exists, and a reopened pty may have a different slave name,
        // so the old link goes first.
        unlink(link.c_str());
        return symlink(slaveName.c_str(), link.c_str()) == 0;
    }
    void ClosePty() {
        if (master >= 0) close(master);
        master = -1;
        // Output meant for the old line must not show up on the pty that replaces it.
        toDte.clear();
    }
};

class Simulator {
public:
    // The entry splits at the first '=', so the link path may itself contain one: "5551=/tmp/a=b"
    // gives number 5551 and link /tmp/a=b. False for a missing '=', an empty number or a pty that
    // cannot be set up.
    bool AddModem(const std::string& entry) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        auto m = std::make_unique<PtyModem>();
        m->number = entry.substr(0, eq);
        m->link = entry.substr(eq + 1);
        if (!m->OpenPty()) return false;
        // The callbacks keep this address. It stays valid when the unique_ptr moves into the map,
        // because the PtyModem itself does not move.
        PtyModem* raw = m.get();
        raw->modem.ToDte = [raw](std::string_view b) {
            if (raw->master >= 0) raw->toDte.append(b);
        };
        raw->modem.DteBacklog = [raw] { return raw->toDte.size(); };
        raw->modem.OpenProgram = [raw](const std::string& command) -> std::unique_ptr<hayes::FarEnd> {
            auto end = ProgramEnd::Start(command);
            raw->program = end.get();
            return end;
        };
        raw->modem.AttachSwitchboard(&board_, raw->number);
        modems_[raw->number] = std::move(m);
        return true;
    }

    // Each round builds the poll set afresh, waits, runs complete control lines, lets the modems
    // act on the time, serves the descriptors and polls the modems again. fds and owners run in
    // parallel: the same index must describe the same descriptor in both.
    int Run() {
        bool controlOpen = true;
        std::string controlLine;
        while (controlOpen && !quit_) {
            std::vector<pollfd> fds;
            std::vector<std::pair<PtyModem*, int>> owners;  // kind: 0 master, 1 program out, 2 program in
            // Entry 0 is standard input and has no modem, which is why the serving loop below
            // starts at 1.
            fds.push_back({0, POLLIN, 0});
            owners.push_back({nullptr, -1});
            int64_t now = MonotonicMs();
            for (auto& [number, m] : modems_) {
                SyncProgram(*m);
                short ev = 0;
                if (m->master >= 0 && now >= m->quietUntil) {
                    // While the far end is full the bytes are left unread in the pty, so the
                    // terminal is held back instead of data being lost.
                    if (m->modem.WantsDteBytes()) ev |= POLLIN;
                    if (!m->toDte.empty()) ev |= POLLOUT;
                }
                // A master with nothing to wait for is left out altogether: poll reports POLLHUP
                // even when no events are asked for, and a closed port would wake the loop at once
                // every time.
                if (ev) {
                    fds.push_back({m->master, ev, 0});
                    owners.push_back({m.get(), 0});
                }
                if (m->program) {
                    fds.push_back({m->program->FromFd(), POLLIN, 0});
                    owners.push_back({m.get(), 1});
                    if (m->program->ToFd() >= 0) {
                        fds.push_back({m->program->ToFd(), POLLOUT, 0});
                        owners.push_back({m.get(), 2});
                    }
                }
            }
            // Waits at most 20 ms, less if a modem has something due. With now at 1000 and
            // deadlines 1012 and 1005 the timeout goes 20, 12, 5; an overdue deadline gives 0. The
            // cap also bounds how late a quiet port is looked at again.
            int timeout = 20;
            for (auto& [number, m] : modems_) {
                int64_t next = m->modem.NextDeadline();
                if (next >= 0) timeout = static_cast<int>(std::clamp<int64_t>(next - now, 0, timeout));
            }
            poll(fds.data(), fds.size(), timeout);
            // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and ends
            // the loop.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[1024];
                ssize_t n = read(0, buf, sizeof buf);
                if (n <= 0) {
                    controlOpen = false;
                } else {
                    controlLine.append(buf, static_cast<size_t>(n));
                    size_t nl;
                    // One read may bring several commands or part of one. An unfinished line stays
                    // in controlLine until its newline arrives.
                    while ((nl = controlLine.find('\n')) != std::string::npos) {
                        Control(controlLine.substr(0, nl));
                        controlLine.erase(0, nl + 1);
                    }
                }
            }
            // What came due during the wait happens before the bytes read now: an
            // escape whose guard time passed is seen even if ATH0 is already waiting.
            for (auto& [number, m] : modems_) m->modem.Poll();
            for (size_t i = 1; i < fds.size(); ++i) Serve(*owners[i].first, owners[i].second, fds[i].revents);
            for (auto& [number, m] : modems_) m->modem.Poll();
        }
        for (auto& [number, m] : modems_) unlink(m->link.c_str());
        return 0;
    }

private:
    // A call that ended (a hang-up by the DTE) took its program with it.
    static void SyncProgram(PtyModem& m) {
        // program points into an object the modem owns, so it must be dropped once the call is
        // over. This runs before the pointer is used both when the poll set is built and in
        // Serve(), since a control line or an earlier entry may have ended the call in between.
        auto mode = m.modem.State();
        if (mode != hayes::HayesModem::Mode::Online && mode != hayes::HayesModem::Mode::OnlineCommand) {
            m.program = nullptr;
        }
    }

    void Serve(PtyModem& m, int kind, short revents) {
        SyncProgram(m);
        if (revents == 0) return;
        if (kind == 0) {
            if (revents & POLLOUT) WriteSome(m.master, m.toDte);
            if (revents & POLLIN) {
                char buf[kReadChunk];
                ssize_t n = read(m.master, buf, sizeof buf);
                if (n > 0) m.modem.FromDte(std::string_view(buf, static_cast<size_t>(n)));
            }
            // No slave open (the port closed): nothing to read until one is.
            if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) m.quietUntil = MonotonicMs() + 20;
        } else if (kind == 1 && m.program) {
            std::string out;
            if (!m.program->Read(out)) {
                // Cleared before the hang-up, so that no pointer to the far end is left once it is
                // destroyed.
                m.program = nullptr;
                m.modem.RemoteHangUp();  // frees the program's far end
            } else if (!out.empty()) {
                m.modem.FromFar(out);
            }
        } else if (kind == 2 && m.program) {
            m.program->Flush();
        }
    }

    PtyModem* Find(const std::string& number) {
        auto it = modems_.find(number);
        return it == modems_.end() ? nullptr : it->second.get();
    }

    void Reply(const std::string& s) {
        // The flush matters when output goes to a pipe: a test waiting for its answer would
        // otherwise wait on a buffered line.
        std::cout << s << '\n' << std::flush;
    }

    // A line is "<command> <number> <rest>". The command is checked before the number, so a
    // misspelt one is reported as such even without a modem. Blank lines get no answer.
    void Control(const std::string& line) {
        std::istringstream in(line);
        std::string cmd, number;
        in >> cmd;
        if (cmd.empty()) return;
        if (cmd == "quit") {
            quit_ = true;
            return Reply("ok");
        }
        static const std::vector<std::string> known = {"scenario", "reg", "mute", "style", "ring", "period",
                                                       "ringonce", "hangup", "hangup-close", "log", "state", "baud"};
        if (std::find(known.begin(), known.end(), cmd) == known.end()) return Reply("error unknown command " + cmd);
        in >> number;
        PtyModem* m = Find(number);
        if (!m) return Reply("error no modem " + number);
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (cmd == "scenario") return SetScenarios(*m, rest);
        if (cmd == "reg") {
            // A missing value leaves its -1 in place and is refused: "reg 5551 12" sets n to 12
            // but v stays -1.
            int n = -1, v = -1;
            std::istringstream r(rest);
            r >> n >> v;
            if (n < 0 || n > 255 || v < 0 || v > 255) return Reply("error reg <n> <v>");
            m->modem.SetRegister(n, v);
            return Reply("ok");
        }
        if (cmd == "mute") {
            // Anything other than exactly "on" unmutes, including an empty rest.
            m->modem.SetMuted(rest == "on");
            return Reply("ok");
        }
        if (cmd == "style") {
            std::istringstream r(rest);
            std::string letterCase;
            // Built from defaults each time, so an omitted chunk and gap mean 0, and any noise set
            // before is cleared.
            hayes::ReplyStyle style;
            r >> letterCase >> style.ChunkSize >> style.ChunkGapMs;
            if (letterCase == "lower") style.LetterCase = hayes::ReplyStyle::Case::Lower;
            else if (letterCase == "mixed") style.LetterCase = hayes::ReplyStyle::Case::Mixed;
            else if (letterCase != "upper") return Reply("error style upper|lower|mixed [<chunk> <gap ms>]");
            m->modem.SetReplyStyle(style);
            return Reply("ok");
        }
        if (cmd == "ring") {
            std::istringstream r(rest);
            std::string caller, name;
            r >> caller >> name;
            m->modem.IncomingCall(caller, name);
            return Reply("ok");
        }
        if (cmd == "period") {
            // Text that is not a number becomes 0 here and is refused along with zero and negative
            // periods.
            int64_t ms = std::atoll(rest.c_str());
            if (ms <= 0) return Reply("error period <ms>");
            m->modem.RingPeriodMs = ms;
            return Reply("ok");
        }
        if (cmd == "ringonce") {
            m->modem.RingOnce();
            return Reply("ok");
        }
        if (cmd == "hangup") {
            m->program = nullptr;
            m->modem.RemoteHangUp();
            return Reply("ok");
        }
        if (cmd == "hangup-close") {
            // The far end hangs up by closing the line: the slave sees a hang-up,
            // and a new pty takes the link.
            m->program = nullptr;
            m->modem.RemoteHangUp();
            m->ClosePty();
            return Reply(m->OpenPty() ? "ok" : "error new pty");
        }
        if (cmd == "log") {
            std::cout << m->modem.LogText();
            // Each "log" command therefore returns just what happened since the one before.
            m->modem.ClearLog();
            return Reply("ok");
        }
        if (cmd == "state") {
            // Indexed by the value of Mode, so the names must keep the order of that enum and grow
            // with it.
            static const char* names[] = {"command", "dialing", "answering", "ringing", "online", "online-command"};
            return Reply(names[static_cast<int>(m->modem.State())]);
        }
        if (cmd == "baud") {
            termios t{};
            // Asking the master gives the settings shared with the slave, so this shows the speed
            // the terminal program has chosen.
            if (m->master < 0 || tcgetattr(m->master, &t) != 0) return Reply("error no line");
            static const std::map<speed_t, int> rates = {
                {B300, 300},     {B1200, 1200},   {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
                {B19200, 19200}, {B38400, 38400}, {B57600, 57600},   {B115200, 115200}, {B230400, 230400}};
            auto it = rates.find(cfgetospeed(&t));
            return Reply(it == rates.end() ? "other" : std::to_string(it->second));
        }
        Reply("error unknown command " + cmd);
    }

    // Takes "<number> <text>[;<text>...]", one scenario per dial attempt: "5552 busy;connect:9600"
    // is busy once, then connects on each later attempt. All texts are parsed before any is
    // stored, so an error leaves the earlier scenarios in force. A ';' always separates, even
    // inside a program's command.
    void SetScenarios(PtyModem& m, const std::string& rest) {
        std::istringstream r(rest);
        std::string dialled, list;
        r >> dialled;
        std::getline(r >> std::ws, list);  // the rest: a program's command has blanks
        std::vector<hayes::Scenario> attempts;
        std::stringstream parts(list);
        std::string one;
        while (std::getline(parts, one, ';')) {
            hayes::Scenario s;
            if (!hayes::ParseScenario(one, s)) return Reply("error scenario " + one);
            attempts.push_back(s);
        }
        if (dialled.empty() || attempts.empty()) return Reply("error scenario <number> <text>[;<text>...]");
        m.modem.SetScenario(dialled, attempts);
        Reply("ok");
    }

    // Declared before modems_ so that it is destroyed after them; the modems hold a pointer to it.
    hayes::Switchboard board_;
    std::map<std::string, std::unique_ptr<PtyModem>> modems_;
    bool quit_ = false;
};

} // namespace

int main(int argc, char** argv) {
    // Writing to a program that has exited would otherwise kill the simulator. Ignored, the signal
    // becomes a write error that WriteSome() reports.
    signal(SIGPIPE, SIG_IGN);
    Simulator sim;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--modem" && i + 1 < argc) {
            if (!sim.AddModem(argv[++i])) {
                std::fprintf(stderr, "hayes_sim: cannot set up modem %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: hayes_sim --modem <number>=<link> [--modem ...]\n");
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: hayes_sim --modem <number>=<link> [--modem ...]\n");
        return 2;
    }
    // Printed once all links exist, so a test can wait for this line before it opens a port.
    std::cout << "ready" << std::endl;
    return sim.Run();
}
