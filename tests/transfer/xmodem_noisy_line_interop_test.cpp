// Our XMODEM sender to our receiver, each on its own pty, through a relay that
// damages the line. Whatever the damage, a transfer reported as a success has
// delivered the file exactly (up to the Ctrl-Z padding of the last block);
// otherwise a failure is reported. Time-outs are shortened so a run that has
// to give up does so within seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <vector>

#include "ports/serial/com_port.h"
#include "tests/peers/noisy_relay.h"
#include "tests/peers/pty_pair.h"
#include "transfer/protocol_component.h"
#include "peer_process.h"
#include "transfer_rig.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Station : peer_process::PtyStation {
    enum class Role { Sender, Receiver };
    Station(int com, TProtocolType type, Role role) : PtyStation(com, type) {
        protocol.SetHandshakeWait(9);      // half a second
        protocol.SetTransmitTimeout(18);   // a second
        // The receiver NAKs a block cut short after its block wait; a sender
        // with the same wait would resend on the same silence, and the two
        // answers to one block would put the ends out of step.
        protocol.SetXYmodemBlockWait(role == Role::Sender ? 18 : 9);
    }
};

// The data, then Ctrl-Z padding shorter than one 1K block.
bool ArrivedExactly(const std::string& got, const std::string& data) {
    return got.size() >= data.size() && got.compare(0, data.size(), data) == 0 && got.size() - data.size() < 1024 &&
           got.find_first_not_of('\x1A', data.size()) == std::string::npos;
}

// The relay's cases, and pauses alone.
std::vector<NoiseCase> NoiseWithPauses() {
    std::vector<NoiseCase> cases(std::begin(kNoiseCases), std::end(kNoiseCases));
    cases.push_back({"pauses", {.pause = 0.05, .maxPauseMs = 300}});
    return cases;
}

TEST(XmodemNoisyLine, SuccessOnlyWithTheExactFile) {
    const TProtocolType types[] = {ptXmodem, ptXmodemCRC, ptXmodem1K};
    const std::string data = RandomBytes(10000, 99);
    int successes = 0, failures = 0;
    for (const NoiseCase& noise : NoiseWithPauses()) {
        for (TProtocolType type : types) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(std::string(noise.name) + ", type " + std::to_string(type) + ", seed " +
                             std::to_string(seed));
                TempDir dir;
                WriteFile(dir.File("in.bin"), data);
                Station sender(48, type, Station::Role::Sender), receiver(49, type, Station::Role::Receiver);
                sender.protocol.SetFileMask(dir.File("in.bin"));
                receiver.protocol.SetFileName(dir.File("out.bin"));
                NoisyRelay relay(sender.pty.Master(), receiver.pty.Master(), noise.rates, seed);
                receiver.protocol.StartReceive();
                sender.protocol.StartTransmit();
                auto deadline = SteadyClock::now() + std::chrono::seconds(60);
                while (!(sender.finish && receiver.finish) && SteadyClock::now() < deadline) {
                    if (platform::PumpPending() == 0) platform::WaitForMessage(2);
                }
                ASSERT_TRUE(sender.finish && receiver.finish) << "a side never reported its end";
                bool exact = ArrivedExactly(ReadFile(dir.File("out.bin")), data);
                if (*receiver.finish == 0) {
                    EXPECT_TRUE(exact) << "reported received, bytes differ";
                }
                if (*sender.finish == 0) {
                    EXPECT_TRUE(exact) << "reported sent, bytes differ";
                }
                bool harmless = std::string(noise.name) == "clean" || std::string(noise.name) == "pauses";
                if (harmless) {
                    EXPECT_EQ(*receiver.finish, 0);
                }
                (*receiver.finish == 0 ? successes : failures) += 1;
            }
        }
    }
    // The rates are low enough that most runs get through.
    EXPECT_GT(successes, failures);
    RecordProperty("failures", failures);
}

}  // namespace
