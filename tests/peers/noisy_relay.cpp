/*
 * Carries bytes between two descriptors on one background thread and damages them on the way. Run
 * polls both sides and hands a readable one to Forward, which reads a chunk, may sleep, puts it
 * through that direction's NoiseStream and writes the result to the other side. Both directions
 * share the thread, so a pause or a full receiver in one also holds up the other. The counters are
 * atomic because Stats may be called while the thread runs.
 */
#include "tests/peers/noisy_relay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

std::string NoiseStream::Pass(const char* data, size_t n, NoiseStats& stats) {
    std::string out;
    out.reserve(n + n / 8);
    for (size_t i = 0; i < n; ++i) {
        ++stats.bytes;
        char c = data[i];
        // Every chance is drawn for every byte, so a byte's fate does not
        // depend on what happened to the bytes before it.
        bool drop = Chance(rates_.drop);
        bool flip = Chance(rates_.flip);
        bool twice = Chance(rates_.duplicate);
        int bit = static_cast<int>(rng_() % 8);
        // A drop wins over the other faults: the byte is not counted as flipped or duplicated,
        // even if those were drawn too.
        if (drop) {
            ++stats.dropped;
            continue;
        }
        if (flip) {
            c = static_cast<char>(c ^ (1 << bit));
            ++stats.flipped;
        }
        out += c;
        // Comes after the flip, so both copies carry the same damage.
        if (twice) {
            out += c;
            ++stats.duplicated;
        }
    }
    return out;
}

int NoiseStream::PauseMs(NoiseStats& stats) {
    if (!Chance(rates_.pause)) return 0;
    ++stats.pauses;
    // Gives 1 to maxPauseMs, for example 1 + (0 to 49) for 50. The max keeps the modulus from
    // being zero.
    return 1 + static_cast<int>(rng_() % static_cast<uint32_t>(std::max(rates_.maxPauseMs, 1)));
}

// The two seeds differ, so the directions are damaged independently: seed 3 gives 7 and 8, seed 4
// gives 9 and 10.
NoisyRelay::NoisyRelay(int a, int b, const NoiseRates& rates, uint32_t seed)
    : a_(a), b_(b), aToB_(rates, seed * 2 + 1), bToA_(rates, seed * 2 + 2), thread_([this] { Run(); }) {}

NoisyRelay::~NoisyRelay() {
    stop_ = true;
    thread_.join();
}

NoiseStats NoisyRelay::Stats() const {
    return NoiseStats{bytes_, flipped_, dropped_, duplicated_, pauses_};
}

void NoisyRelay::Run() {
    while (!stop_) {
        pollfd fds[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        if (fds[0].revents & POLLIN) Forward(a_, b_, aToB_);
        if (fds[1].revents & POLLIN) Forward(b_, a_, bToA_);
        // A side with no reader left (a closed pty slave) reports a hang-up
        // without data; wait rather than spin on it.
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void NoisyRelay::Forward(int from, int to, NoiseStream& stream) {
    char buf[4096];
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return;
    NoiseStats s;
    int pause = stream.PauseMs(s);
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    std::string out = stream.Pass(buf, static_cast<size_t>(n), s);
    bytes_ += s.bytes;
    flipped_ += s.flipped;
    dropped_ += s.dropped;
    duplicated_ += s.duplicated;
    pauses_ += s.pauses;
    WriteAll(to, out);
}

bool NoisyRelay::WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && !stop_) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // No room yet. The wait is short so that stop_ is noticed and the destructor's join is
            // not held up by a side nobody reads.
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 20);
        }
    }
    return done == bytes.size();
}
