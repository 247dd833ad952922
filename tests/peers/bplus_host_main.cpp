// bplus_host: the test B+ host as a program on a line (a pty end, a socket, or
// standard input and output), on the real clock.
//
//   bplus_host [--fd N] [--window 0-2] [--units N] [--checksum] [--block N] [--timeout S]
//              [--text TEXT] (--download FILE [--name NAME] | --upload NAME --out FILE)
//
// --download sends FILE to the terminal under NAME (default: FILE's name);
// --upload asks the terminal for NAME and writes what arrives to FILE. The
// host first writes TEXT (if any), then ENQ, then its parameters. Exits 0 when
// the script ran to its end, 1 when the terminal sent a failure packet or the
// time ran out, 2 on a usage error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/peers/bplus_host.h"

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bplus_host [--fd N] [--window 0-2] [--units N] [--checksum] [--block N] [--timeout S] "
                 "[--text TEXT] (--download FILE [--name NAME] | --upload NAME --out FILE)\n");
    return 2;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int inFd = 0, outFd = 1;
    int timeoutSec = 600, block = 2048;
    BPlusHost::Params params;
    std::string download, name, upload, out, text;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--checksum") {
            params.crc = false;
        } else if (!hasValue) {
            return Usage();
        } else if (a == "--fd") {
            inFd = outFd = std::atoi(argv[++i]);
        } else if (a == "--window") {
            params.window = std::atoi(argv[++i]);
        } else if (a == "--units") {
            params.units = std::atoi(argv[++i]);
        } else if (a == "--block") {
            block = std::atoi(argv[++i]);
        } else if (a == "--timeout") {
            timeoutSec = std::atoi(argv[++i]);
        } else if (a == "--text") {
            text = argv[++i];
        } else if (a == "--download") {
            download = argv[++i];
        } else if (a == "--name") {
            name = argv[++i];
        } else if (a == "--upload") {
            upload = argv[++i];
        } else if (a == "--out") {
            out = argv[++i];
        } else {
            return Usage();
        }
    }
    if (download.empty() == upload.empty() || (!upload.empty() && out.empty()) || block < 1 || block > 2048)
        return Usage();

    BPlusHost host;
    if (!text.empty()) host.SendRaw(text);
    host.SendEnq();
    host.Negotiate(params);
    if (!download.empty()) {
        std::ifstream in(download, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "bplus_host: cannot read %s\n", download.c_str());
            return 2;
        }
        std::stringstream data;
        data << in.rdbuf();
        if (name.empty()) name = download.substr(download.find_last_of('/') + 1);
        host.Download(name, data.str(), block);
    } else {
        host.Upload(upload);
    }

    const int64_t deadline = NowMs() + int64_t(timeoutSec) * 1000;
    std::string reply;
    host.Poll(NowMs(), reply);
    char buffer[16384];
    while (!host.Done() && !host.Failed() && NowMs() < deadline) {
        if (!reply.empty() && !WriteAll(outFd, reply)) break;
        reply.clear();
        pollfd p{inFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        std::string got;
        if (ready > 0) {
            const ssize_t n = ::read(inFd, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;  // the line is gone
            if (n > 0) got.assign(buffer, size_t(n));
        }
        host.Feed(got, NowMs(), reply);
        host.Poll(NowMs(), reply);
    }
    if (!reply.empty()) WriteAll(outFd, reply);  // the last acknowledgement
    if (!upload.empty() && host.Done()) std::ofstream(out, std::ios::binary) << host.Received();
    if (host.Failed()) std::fprintf(stderr, "bplus_host: the terminal failed: %s\n", host.FailureText().c_str());
    else if (!host.Done()) std::fprintf(stderr, "bplus_host: the transfer did not end\n");
    // The terminal reads our last acknowledgement and then leaves the line: wait
    // for that (end of file or hang-up), at most 2 s, before closing our end, so
    // the acknowledgement is never cut off with the line.
    const int64_t closeBy = NowMs() + 2000;
    while (NowMs() < closeBy) {
        pollfd p{inFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(inFd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    return host.Done() && !host.Failed() ? 0 : 1;
}
