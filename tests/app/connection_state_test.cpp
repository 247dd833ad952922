// The dial queue: each chosen session once per round, the rounds counted from
// the attempts, and nothing of one queue left for the next dial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/connection_state.h"

namespace {

// Every name dialled for a queue that never connects: the first, then Next() until it stops.
std::string DialOrder(TDialQueue& queue, std::vector<std::string> names, int rounds) {
    queue.Start(std::move(names), rounds);
    std::string order = queue.Names().empty() ? "" : queue.Names().front();
    for (int guard = 0; guard < 100; ++guard) {
        auto next = queue.Next();
        if (!next) break;
        order += " " + *next;
    }
    return order;
}

TEST(DialQueue, EverySessionOncePerRoundUntilTheRoundsRunOut) {
    struct Case {
        std::vector<std::string> names;
        int rounds;
        std::string order;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, 2, "a b c a b c a b c"},
        {{"a", "b", "c"}, 0, "a b c"},
        {{"a", "b"}, 1, "a b a b"},
        // One session dials once whatever the attempts (the dialer retries it itself).
        {{"a"}, 3, "a"},
        {{}, 3, ""},
        {{"a", "b"}, -1, "a b"},
    };
    for (const Case& c : cases) {
        TDialQueue queue;
        EXPECT_EQ(DialOrder(queue, c.names, c.rounds), c.order) << c.order;
        EXPECT_FALSE(queue.Dialling());
    }
}

TEST(DialQueue, ANewDialStartsFreshAndAStoppedQueueDialsNoMore) {
    TDialQueue queue;
    queue.Start({"a", "b", "c"}, 2);
    ASSERT_EQ(queue.Next(), "b");
    // A single dial after an unfinished queue: no rounds or names of the old one.
    EXPECT_EQ(DialOrder(queue, {"x"}, 2), "x");
    EXPECT_EQ(queue.RoundsLeft(), 0);

    queue.Start({"a", "b"}, 2);
    EXPECT_TRUE(queue.Dialling());
    queue.Stop();  // a session connected
    EXPECT_FALSE(queue.Next());
    EXPECT_FALSE(queue.Dialling());
}

}  // namespace
