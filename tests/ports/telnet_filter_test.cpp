// The telnet filter as a pure state machine: received bytes in; delivered
// bytes, replies and log entries out. Every case is also fed split at each
// byte boundary and one byte at a time: the result must not change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/telnet/telnet_connection.h"

namespace {

using Bytes = std::string;

// Builds the bytes from numbers, so a case can hold NUL; a string made from a plain literal would
// end at the first one.
Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(char(b));
    return out;
}

// In the cases below the byte after WILL, WONT, DO, DONT or SB is the telnet option: 0 is binary,
// 1 echo, 3 suppress go-ahead and 24 terminal type.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// All that one run of the filter produced. The split runs are compared with the unsplit one
// through the defaulted equality, so a field added here is compared as well.
struct Outcome {
    Bytes delivered;
    Bytes replies;
    std::string log;  // "sub:other" entries, blank-separated
    uint8_t binary = 0;

    bool operator==(const Outcome&) const = default;
};

// Prints bytes as decimal numbers, so that CR, NUL and IAC can be read in a failure message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    auto hex = [&](const Bytes& b) {
        for (unsigned char c : b) os << int(c) << ' ';
    };
    os << "delivered[";
    hex(o.delivered);
    os << "] replies[";
    hex(o.replies);
    return os << "] log[" << o.log << "] binary " << int(o.binary);
}

// Feeds the chunks of `input` cut at `cuts` through one filter.
Outcome FeedFilter(const Bytes& input, const std::vector<size_t>& cuts, bool binary = false) {
    TelnetFilter filter;
    // Sets the receiving side's mode before the first byte; negotiation in the input may still
    // change it.
    filter.Binary = binary ? kOptionOn : kOptionOff;
    Outcome o;
    filter.OnReply = [&](const uint8_t* d, size_t n) { o.replies.append(reinterpret_cast<const char*>(d), n); };
    filter.OnLog = [&](uint8_t sub, uint32_t other, std::string_view data) {
        o.log += std::to_string(sub) + ":" + std::to_string(other);
        if (!data.empty()) o.log += ":" + std::string(data);
        o.log += " ";
    };
    size_t start = 0;
    // The cuts must ascend and lie inside the input, since each chunk runs from the last end to
    // the next. Cut {1} on three bytes gives the chunks [0,1) and [1,3).
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        // The extra byte keeps the buffer from being empty when the chunk is.
        std::vector<uint8_t> out(end - start + 1);
        size_t n = filter.Filter(reinterpret_cast<const uint8_t*>(input.data()) + start, end - start, out.data());
        // A call never delivers more than it was given. That rules out holding back a CR until the
        // next byte is known: fed 13 and then 'x' singly, the second call would have to deliver
        // two bytes for one.
        EXPECT_LE(n, end - start);
        o.delivered.append(reinterpret_cast<const char*>(out.data()), n);
        start = end;
    }
    o.binary = filter.Binary;
    return o;
}

struct FilterCase {
    const char* name;
    Bytes input;
    Bytes delivered;
    Bytes replies;
    // A negotiation logs two entries: the command received (24 WILL, 25 WONT, 26 DO, 27 DONT),
    // then the answer sent (20 WILL, 21 WONT, 22 DO, 23 DONT). WILL ECHO answered by DO ECHO is
    // therefore "24:1 22:1 ". A terminal-type answer is logged as 29 with its length and text,
    // other commands as 28 with the command byte.
    std::string log;
    bool binary = false;
};

// clang-format off
const FilterCase kCases[] = {
    {"plain text", "hello\r\n", "hello\r\n", "", ""},
    {"doubled IAC", B({65, IAC, IAC, 66}), B({65, 255, 66}), "", ""},
    {"CR NUL is CR", B({'a', 13, 0, 'b'}), B({'a', 13, 'b'}), "", ""},
    {"CR then other stays", B({13, 'x', 13, 13, 0}), B({13, 'x', 13, 13}), "", ""},
    {"CR NUL binary kept", B({13, 0}), B({13, 0}), "", "", true},
    {"WILL BINARY", B({IAC, WILL, 0}), "", B({IAC, DO, 0}), "24:0 22:0 "},
    {"WONT BINARY", B({IAC, WONT, 0}), "", B({IAC, DONT, 0}), "25:0 23:0 "},
    {"DO BINARY", B({IAC, DO, 0}), "", B({IAC, WILL, 0}), "26:0 20:0 "},
    {"DONT BINARY", B({IAC, DONT, 0}), "", B({IAC, WONT, 0}), "27:0 21:0 "},
    {"WILL ECHO", B({IAC, WILL, 1}), "", B({IAC, DO, 1}), "24:1 22:1 "},
    {"WONT ECHO", B({IAC, WONT, 1}), "", B({IAC, DONT, 1}), "25:1 23:1 "},
    {"DO ECHO", B({IAC, DO, 1}), "", B({IAC, WONT, 1}), "26:1 21:1 "},
    {"DONT ECHO", B({IAC, DONT, 1}), "", B({IAC, WONT, 1}), "27:1 21:1 "},
    {"WILL SGA", B({IAC, WILL, 3}), "", B({IAC, DO, 3}), "24:3 22:3 "},
    {"WONT SGA", B({IAC, WONT, 3}), "", B({IAC, DONT, 3}), "25:3 23:3 "},
    {"DO SGA while off", B({IAC, DO, 3}), "", B({IAC, WONT, 3}), "26:3 21:3 "},
    {"DONT SGA", B({IAC, DONT, 3}), "", B({IAC, WONT, 3}), "27:3 21:3 "},
    {"WILL TTYPE", B({IAC, WILL, 24}), "", B({IAC, DONT, 24}), "24:24 23:24 "},
    {"WONT TTYPE", B({IAC, WONT, 24}), "", B({IAC, DONT, 24}), "25:24 23:24 "},
    {"DO TTYPE", B({IAC, DO, 24}), "", B({IAC, WILL, 24}), "26:24 20:24 "},
    {"DONT TTYPE", B({IAC, DONT, 24}), "", B({IAC, WONT, 24}), "27:24 21:24 "},
    {"WILL unknown", B({IAC, WILL, 31}), "", B({IAC, DONT, 31}), "24:31 23:31 "},
    {"WONT unknown", B({IAC, WONT, 31}), "", B({IAC, DONT, 31}), "25:31 23:31 "},
    {"DO unknown", B({IAC, DO, 31}), "", B({IAC, WONT, 31}), "26:31 21:31 "},
    {"DONT unknown", B({IAC, DONT, 31}), "", B({IAC, WONT, 31}), "27:31 21:31 "},
    {"terminal type", B({'a', IAC, SB, 24, 1, IAC, SE, 'b'}), "ab",
     B({IAC, SB, 24, 0, 'v', 't', '1', '0', '0', IAC, SE}), "29:5:vt100 "},
    {"other subnegotiation skipped", B({IAC, SB, 31, 0, 80, 0, 24, IAC, SE, 'z'}), "z", "", ""},
    {"IAC IAC inside subnegotiation", B({IAC, SB, 31, IAC, IAC, SE, IAC, SE, 'k'}), "k", "", ""},
    {"other command logged", B({'x', IAC, 241, 'y', IAC, 249}), "xy", "", "28:241 28:249 "},
    {"binary turns on mid-stream", B({13, 0, IAC, WILL, 0, 13, 0}), B({13, 13, 0}), B({IAC, DO, 0}),
     "24:0 22:0 "},
    {"DO BINARY: the peer's CR NUL is still CR", B({IAC, DO, 0, 'a', 13, 0, 'b'}), B({'a', 13, 'b'}),
     B({IAC, WILL, 0}), "26:0 20:0 "},
    {"binary then IAC still doubled", B({IAC, DO, 0, IAC, IAC, 13}), B({255, 13}), B({IAC, WILL, 0}),
     "26:0 20:0 "},
    {"all 0xFF text", B({IAC, IAC, IAC, IAC, IAC, IAC}), B({255, 255, 255}), "", ""},
};
// clang-format on

TEST(TelnetFilter, TableWholeAndSplitAtEveryBoundary) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome expected{c.delivered, c.replies, c.log, 0};
        Outcome whole = FeedFilter(c.input, {}, c.binary);
        // The table does not state the final mode, so it is taken from the unsplit run. That
        // comparison therefore says nothing about it, but the split runs must still end in the
        // same mode.
        expected.binary = whole.binary;
        EXPECT_EQ(whole, expected);
        // Cuts fall inside commands too: IAC WILL 0 is split after one and after two bytes, so the
        // filter has to carry its state from call to call.
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(FeedFilter(c.input, {cut}, c.binary), whole);
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.input.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(FeedFilter(c.input, everyByte, c.binary), whole) << "one byte at a time";
    }
}

// Each way is its own option: the peer's WILL makes what it sends binary, its
// DO what we send. A server that only says DO BINARY still sends CR as CR NUL.
TEST(TelnetFilter, BinaryFollowsTheNegotiationEachWay) {
    struct Case {
        Bytes input;
        // The expected Binary, set by the peer's WILL and WONT, and BinarySend, set by its DO and
        // DONT.
        uint8_t receive, send;
    };
    const Case cases[] = {
        {B({IAC, WILL, 0}), kOptionOn, kOptionOff},
        {B({IAC, DO, 0}), kOptionOff, kOptionOn},
        {B({IAC, WILL, 0, IAC, DO, 0}), kOptionOn, kOptionOn},
        {B({IAC, WILL, 0, IAC, WONT, 0}), kOptionOff, kOptionOff},
        {B({IAC, DO, 0, IAC, DONT, 0}), kOptionOff, kOptionOff},
        {B({IAC, WILL, 0, IAC, DO, 0, IAC, DONT, 0}), kOptionOn, kOptionOff},
    };
    for (const Case& c : cases) {
        TelnetFilter filter;
        // The inputs all cause answers, but only the option state left behind matters here.
        filter.OnReply = [](const uint8_t*, size_t) {};
        // Filtering never lengthens the data, so room for the input is enough.
        std::vector<uint8_t> out(c.input.size());
        filter.Filter(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), out.data());
        EXPECT_EQ(filter.Binary, c.receive) << testing::PrintToString(c.input);
        EXPECT_EQ(filter.BinarySend, c.send) << testing::PrintToString(c.input);
    }
}

TEST(TelnetFilter, EndlessSubnegotiationIsAbandoned) {
    Bytes input = B({IAC, SB, 31});
    // No IAC SE ever comes. The filter has to give up at its limit and go back to delivering; how
    // many of the 'q' bytes come through is left open, only that the text after them does.
    input += Bytes(kMaxSubnegotiation + 10, 'q');
    input += "after";
    Outcome o = FeedFilter(input, {});
    // Stops the test here if too little was delivered: size() - 5 would wrap round and substr
    // would throw.
    ASSERT_GE(o.delivered.size(), 5u);
    EXPECT_EQ(o.delivered.substr(o.delivered.size() - 5), "after");
}

// ---- sending ----

struct EncodeCase {
    const char* name;
    Bytes input;
    bool binary;
    Bytes sent;
};

// Outside binary mode a CR gets a NUL unless an LF follows. In CR CR LF the first CR is followed
// by another CR and becomes 13 0, while the second stays as it is. A CR that ends the block gets
// its NUL as well, without waiting for the next block. IAC is doubled in both modes.
const EncodeCase kEncodeCases[] = {
    {"CR LF", "a\r\nb", false, "a\r\nb"},
    {"lone CR", "a\rb", false, B({'a', 13, 0, 'b'})},
    {"CR at the end", "a\r", false, B({'a', 13, 0})},
    {"CR CR LF", "\r\r\n", false, B({13, 0, 13, 10})},
    {"IAC doubled", B({1, IAC, 2}), false, B({1, IAC, IAC, 2})},
    {"binary: CR alone", "a\rb", true, "a\rb"},
    {"binary: IAC still doubled", B({IAC, 13}), true, B({IAC, IAC, 13})},
};

TEST(TelnetFilter, SendEncoding) {
    for (const auto& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
        TelnetFilter::Encode(data, c.input.size(), c.binary, out);
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.sent);
        // EncodedSize has to agree exactly with what Encode produces, so that a caller can tell
        // whether a block fits before encoding it.
        EXPECT_EQ(TelnetFilter::EncodedSize(data, c.input.size(), c.binary), c.sent.size());
    }
}

} // namespace
