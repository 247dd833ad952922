// rate_relay: runs two programs joined through a relay that carries bytes at
// the pace of a serial line, and times the run.
//
//   rate_relay [-t timeout_s] [-f fifo_bytes] -r bits_per_second sock|pty 'cmd A' 'cmd B'
//
// Each program gets one end of its own link as fd 0 and 1 (sock: a socket
// pair; pty: the slave of a pty pair, set raw); the relay holds the other ends
// and moves bytes between them, each direction on its own clock: a byte costs
// 10 bit times, as on an 8N1 line (start bit, 8 data bits, stop bit). Each
// direction buffers at most fifo_bytes (default 1024, a modem's buffer): a
// sender that outruns the line is held back by its link filling up, as by
// flow control.
//
// When a program's end closes, what is still buffered toward the other is
// delivered and then the other's link is closed too (a hang-up).
//
// Result on stderr in linkpair's form, so the peer harness can time it:
//   linkpair: mode=.. seconds=.. A=<status> B=<status> cpu_user=.. cpu_sys=..
// followed by a line with the bytes carried each way. Exit 0 iff both exit 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace {

constexpr int kBitsPerByte = 10;  // 8N1

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(2);
}

void MakeRaw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// One program's link: the end the relay holds and the end the program gets.
struct Link {
    int near = -1;
    int far = -1;
};

Link MakeLink(bool pty) {
    Link link;
    if (pty) {
        if (openpty(&link.near, &link.far, nullptr, nullptr, nullptr) != 0) Die("openpty");
        MakeRaw(link.far);
    } else {
        int s[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) Die("socketpair");
        link.near = s[0];
        link.far = s[1];
    }
    fcntl(link.near, F_SETFL, fcntl(link.near, F_GETFL) | O_NONBLOCK);
    fcntl(link.near, F_SETFD, FD_CLOEXEC);
    fcntl(link.far, F_SETFD, FD_CLOEXEC);  // each program holds its own link only
    return link;
}

// Runs `cmd` in a shell on `fd` as its standard input and output, in a group
// of its own, so a time-out can kill all of it.
test_support::PeerProcess Spawn(const char* cmd, int fd) {
    test_support::PeerProcess program({"/bin/sh", "-c", cmd},
                                      {.in = test_support::Stdio::Of(fd), .out = test_support::Stdio::Of(fd),
                                       .defaultSignals = true});
    if (!program.Started()) Die("spawn");
    return program;
}

// One direction of the line: bytes read from `from`, written to `to` no
// faster than the line rate.
struct Direction {
    int from = -1;
    int to = -1;
    std::vector<unsigned char> fifo;
    size_t head = 0;  // first byte still to write
    size_t tail = 0;  // end of the bytes read
    double credit = 0;  // bytes the line may carry now
    double lastCredit = 0;
    bool pty = false;
    bool sourceClosed = false;
    bool done = false;
    unsigned long long carried = 0;

    size_t Buffered() const { return tail - head; }
    size_t Room() const { return fifo.size() - tail + head; }
};

// Takes what the source offers, as far as the fifo has room.
void Fill(Direction& d) {
    if (d.sourceClosed || d.Room() == 0) return;
    if (d.head > 0) {
        std::memmove(d.fifo.data(), d.fifo.data() + d.head, d.Buffered());
        d.tail -= d.head;
        d.head = 0;
    }
    ssize_t n = read(d.from, d.fifo.data() + d.tail, d.fifo.size() - d.tail);
    if (n > 0) {
        d.tail += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        d.sourceClosed = true;  // EOF on a socket, EIO on a pty master
    }
}

// Writes the bytes the line has carried by now. At most a few milliseconds of
// credit is kept, so an idle line does not save up a burst.
void Drain(Direction& d, double now, double bytesPerSecond) {
    double maxCredit = std::max(16.0, bytesPerSecond * 0.004);
    d.credit = std::min(maxCredit, d.credit + (now - d.lastCredit) * bytesPerSecond);
    d.lastCredit = now;
    size_t n = std::min(d.Buffered(), static_cast<size_t>(d.credit));
    if (n > 0) {
        ssize_t w = d.pty ? write(d.to, d.fifo.data() + d.head, n) : send(d.to, d.fifo.data() + d.head, n, MSG_NOSIGNAL);
        if (w > 0) {
            d.head += static_cast<size_t>(w);
            d.credit -= static_cast<double>(w);
            d.carried += static_cast<unsigned long long>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            d.head = d.tail;  // the receiver is gone: what was on the line is lost
            d.sourceClosed = true;
        }
    }
    if (d.sourceClosed && d.Buffered() == 0) d.done = true;
}

// One program's end closed and everything toward the other was delivered:
// the other sees its line end (EOF on a socket, a hang-up on a pty).
void HangUp(Direction& ended, Direction& reverse) {
    if (ended.pty) {
        close(ended.to);  // also the reverse direction's source
        reverse.sourceClosed = reverse.done = true;
        reverse.head = reverse.tail;
    } else {
        shutdown(ended.to, SHUT_WR);
    }
}

std::string Status(test_support::PeerProcess& program) {
    if (!program.Poll()) return "none";
    if (program.ExitCode()) return "exit" + std::to_string(*program.ExitCode());
    return "signal" + std::to_string(program.EndSignal());
}

int Usage() {
    std::fprintf(stderr, "usage: rate_relay [-t timeout_s] [-f fifo_bytes] -r bits_per_second sock|pty 'cmdA' 'cmdB'\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int timeout = 600;
    long fifoBytes = 1024;
    double bitsPerSecond = 0;
    for (int o; (o = getopt(argc, argv, "t:f:r:")) != -1;) {
        if (o == 't') timeout = std::atoi(optarg);
        else if (o == 'f') fifoBytes = std::atol(optarg);
        else if (o == 'r') bitsPerSecond = std::atof(optarg);
        else return Usage();
    }
    if (argc - optind != 3 || bitsPerSecond <= 0 || fifoBytes <= 0) return Usage();
    std::string mode = argv[optind];
    if (mode != "sock" && mode != "pty") return Usage();
    const double bytesPerSecond = bitsPerSecond / kBitsPerByte;

    signal(SIGPIPE, SIG_IGN);
    Link a = MakeLink(mode == "pty");
    Link b = MakeLink(mode == "pty");
    const double start = Now();
    test_support::PeerProcess pa = Spawn(argv[optind + 1], a.far);
    test_support::PeerProcess pb = Spawn(argv[optind + 2], b.far);
    close(a.far);
    close(b.far);

    Direction ab, ba;
    ab.from = ba.to = a.near;
    ab.to = ba.from = b.near;
    ab.fifo.resize(static_cast<size_t>(fifoBytes));
    ba.fifo.resize(static_cast<size_t>(fifoBytes));
    ab.lastCredit = ba.lastCredit = start;
    ab.pty = ba.pty = mode == "pty";

    bool aExited = false, bExited = false;
    double deadline = start + timeout;
    bool graceStarted = false;
    while (!(aExited && bExited)) {
        double now = Now();
        if (now > deadline) {
            if (graceStarted)
                std::fprintf(stderr, "rate_relay: one program ended, the other not within 10 s of the line's end; killing\n");
            else
                std::fprintf(stderr, "rate_relay: timeout after %d s, killing\n", timeout);
            pa.Signal(SIGKILL);
            pb.Signal(SIGKILL);
            deadline = now + 3600;
        }
        for (Direction* d : {&ab, &ba}) {
            if (d->done) continue;
            Fill(*d);
            Drain(*d, now, bytesPerSecond);
            if (d->done) HangUp(*d, d == &ab ? ba : ab);
        }
        aExited = pa.Poll().has_value();
        bExited = pb.Poll().has_value();
        // A program that ended leaves the other 10 s more (as linkpair), from
        // the moment the line has carried the last of its bytes: on a socket it
        // can end long before the line has taken what it wrote.
        if (!graceStarted && aExited != bExited && (aExited ? ab : ba).done) {
            graceStarted = true;
            deadline = std::min(deadline, Now() + 10);
        }
        // Sleep until the next byte is due, a source has data, or a fifo has room.
        pollfd fds[4];
        int nfds = 0;
        for (Direction* d : {&ab, &ba}) {
            if (d->done) continue;
            if (!d->sourceClosed && d->Room() > 0) fds[nfds++] = {d->from, POLLIN, 0};
        }
        // Bytes go out in steps of about a millisecond of line time.
        const double step = std::max(1.0, bytesPerSecond * 0.001);
        double waitSec = 0.01;
        for (Direction* d : {&ab, &ba}) {
            if (d->done || d->Buffered() == 0) continue;
            double need = std::min(static_cast<double>(d->Buffered()), step);
            waitSec = std::min(waitSec, std::max(0.0, (need - d->credit) / bytesPerSecond));
        }
        timespec ts{0, static_cast<long>(waitSec * 1e9)};
        ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr);
    }
    const double seconds = Now() - start;
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    std::fprintf(stderr, "linkpair: mode=relay-%s-%.0f seconds=%.6f A=%s B=%s cpu_user=%.3f cpu_sys=%.3f\n",
                 mode.c_str(), bitsPerSecond, seconds, Status(pa).c_str(), Status(pb).c_str(),
                 static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6,
                 static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6);
    std::fprintf(stderr, "rate_relay: carried A->B %llu B->A %llu bytes; line %.0f bytes/s (10 bits a byte)\n",
                 ab.carried, ba.carried, bytesPerSecond);
    bool ok = pa.Poll() == 0 && pb.Poll() == 0;
    return ok ? 0 : 1;
}
