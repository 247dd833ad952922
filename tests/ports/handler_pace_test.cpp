// The judgement of a window handler's pace that decides whether the serial
// line is read beside the window or by the window's own thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ports/serial/handler_pace.h"

namespace {

using std::chrono::microseconds;

struct Read {
    int us;          // the deliveries of one read took this long
    uint64_t bytes;  // for this many bytes
};

struct SpanCase {
    std::string name;
    std::vector<Read> reads;
    int slowAt;  // the read (0-based) that completes a slow span; -1: none
};

std::vector<Read> Repeat(Read r, int times) { return std::vector<Read>(times, r); }

std::vector<Read> Join(std::vector<Read> a, const std::vector<Read>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HandlerPace, SpansOfReadsJudgeTheHandlerNotItsSlowStretches) {
    const std::vector<SpanCase> cases = {
        // A quick handler (plain text: 5 us a read of a pty, at most 4095
        // bytes) with a slow stretch of two reads in a row is not taken for a
        // slow one.
        {"quick with a slow stretch", Join(Join(Repeat({5, 4095}, 3), Repeat({40, 4095}, 2)), Repeat({5, 4095}, 40)),
         -1},
        // An engine-bound handler (ANSI art: 28 us a read) is found slow
        // once its reads make up a span of 32 KiB.
        {"steadily slow", Repeat({28, 4095}, 12), 8},
        {"exactly at the pace", Repeat({16, 4096}, 8), 7},
        {"just under the pace", Repeat({15, 4096}, 40), -1},
        // Deliveries of a few bytes (a typing host) say nothing however long
        // they take for their bytes.
        {"small deliveries", Repeat({20, 100}, 2000), -1},
        // A slow span then a quick one: each span is judged on its own.
        {"slow, then quick", Join(Repeat({40, 4096}, 8), Repeat({2, 4096}, 24)), 7},
    };
    for (const SpanCase& c : cases) {
        HandlerPace pace;
        std::vector<int> slow;
        for (size_t i = 0; i < c.reads.size(); ++i)
            if (pace.AddToSpan(microseconds(c.reads[i].us), c.reads[i].bytes)) slow.push_back(static_cast<int>(i));
        const std::vector<int> expected = c.slowAt < 0 ? std::vector<int>{} : std::vector<int>{c.slowAt};
        EXPECT_EQ(slow, expected) << c.name;
    }
}

TEST(HandlerPace, AResetSpanStartsEmpty) {
    HandlerPace pace;
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(pace.AddToSpan(microseconds(100), 4096));
    pace.Reset();
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(pace.AddToSpan(microseconds(100), 4096)) << i;
    EXPECT_TRUE(pace.AddToSpan(microseconds(100), 4096));
}

TEST(HandlerPace, OneStretchOnItsOwn) {
    EXPECT_TRUE(HandlerPace::Slow(microseconds(16), 4096));
    EXPECT_FALSE(HandlerPace::Slow(microseconds(15), 4096));
    EXPECT_TRUE(HandlerPace::Slow(microseconds(8), 2048));
    EXPECT_FALSE(HandlerPace::Slow(microseconds(1000), 2047));  // too few bytes to say
}

} // namespace
