#pragma once
// A noisy line for tests: a relay between two descriptors (pty masters or
// socket ends) that flips bits, drops and duplicates bytes and pauses, at set
// rates. Each direction draws from its own generator seeded from one seed, so
// the n-th byte of a direction always meets the same fate.
//
//   PtyPair left, right;
//   NoisyRelay relay(left.Master(), right.Master(), {.flip = 1e-3, .drop = 1e-3}, seed);
//   ... run both ends on left.SlavePath() and right.SlavePath() ...
//   relay.Stats()  // what was done to the bytes

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

// Chances per byte, except `pause`, which is per chunk read from a side.
struct NoiseRates {
    double flip = 0;       // one bit of the byte inverted
    double drop = 0;       // the byte is lost
    double duplicate = 0;  // the byte goes twice
    double pause = 0;      // the chunk waits up to maxPauseMs before it goes on
    int maxPauseMs = 50;
};

// Named rates the transfer tests run over the relay: a clean line, each fault
// alone, a mix of them, and a heavily damaged line.
struct NoiseCase {
    const char* name;
    NoiseRates rates;
};

inline const NoiseCase kNoiseCases[] = {
    {"clean", {}},
    {"flips", {.flip = 2e-4}},
    {"drops", {.drop = 2e-4}},
    {"duplicates", {.duplicate = 2e-4}},
    {"mixed", {.flip = 1e-4, .drop = 1e-4, .duplicate = 1e-4, .pause = 0.02, .maxPauseMs = 200}},
    {"heavy", {.flip = 2e-3, .drop = 2e-3, .duplicate = 2e-3}},
};

struct NoiseStats {
    uint64_t bytes = 0;  // bytes read from both sides
    uint64_t flipped = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t pauses = 0;
};

// The damage done to one direction's bytes; usable without a relay.
class NoiseStream {
public:
    NoiseStream(const NoiseRates& rates, uint32_t seed) : rates_(rates), rng_(seed) {}
    // The bytes to deliver for `n` bytes read; counts into `stats`.
    std::string Pass(const char* data, size_t n, NoiseStats& stats);
    // How long to hold the next chunk, 0 for none.
    int PauseMs(NoiseStats& stats);

private:
    bool Chance(double rate) { return rate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < rate; }

    NoiseRates rates_;
    std::mt19937 rng_;
};

class NoisyRelay {
public:
    NoisyRelay(int a, int b, const NoiseRates& rates, uint32_t seed);
    ~NoisyRelay();  // stops the relay; the descriptors stay open
    NoisyRelay(const NoisyRelay&) = delete;
    NoisyRelay& operator=(const NoisyRelay&) = delete;

    NoiseStats Stats() const;

private:
    void Run();
    void Forward(int from, int to, NoiseStream& stream);
    bool WriteAll(int fd, const std::string& bytes);

    int a_, b_;
    NoiseStream aToB_, bToA_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0}, flipped_{0}, dropped_{0}, duplicated_{0}, pauses_{0};
    std::thread thread_;
};
