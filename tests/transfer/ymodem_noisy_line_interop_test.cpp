// Our YMODEM sender to our receiver, each on its own pty, through a relay that
// damages the line. A batch reported as a success has delivered every file
// exactly (YMODEM cuts the padding off); otherwise a failure is reported.
// Time-outs are shortened so a run that has to give up does so within seconds.
#include <gtest/gtest.h>

#include <chrono>

#include "ports/serial/com_port.h"
#include "tests/peers/noisy_relay.h"
#include "tests/peers/pty_pair.h"
#include "transfer/protocol_component.h"
#include "transfer/ymodem.h"
#include "peer_process.h"
#include "transfer_rig.h"

namespace {

struct Station : peer_process::PtyStation {
    Station(int com, TProtocolType type, bool sender) : PtyStation(com, type) {
        protocol.SetHandshakeWait(9);
        protocol.SetTransmitTimeout(18);
        // A sender waits longer than the receiver, so one silence gets one answer.
        protocol.SetXYmodemBlockWait(sender ? 18 : 9);
    }
};

TEST(YmodemNoisyLine, SuccessOnlyWithTheExactFiles) {
    const std::string first = RandomBytes(10000, 41), second = RandomBytes(1000, 42);
    int successes = 0, failures = 0;
    for (const NoiseCase& noise : kNoiseCases) {
        for (TProtocolType type : {ptYmodem, ptYmodemG}) {
            for (uint32_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(std::string(noise.name) + (type == ptYmodemG ? ", G" : "") + ", seed " +
                             std::to_string(seed));
                TempDir from, to;
                WriteFile(from.File("a.bin"), first);
                WriteFile(from.File("b.bin"), second);
                Station sender(50, type, true), receiver(51, type, false);
                sender.protocol.SetFileMask(from.File("*.bin"));
                receiver.protocol.SetDestinationDirectory(to.Path());
                NoisyRelay relay(sender.pty.Master(), receiver.pty.Master(), noise.rates, seed);
                receiver.protocol.StartReceive();
                sender.protocol.StartTransmit();
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!(sender.finish && receiver.finish) && std::chrono::steady_clock::now() < deadline) {
                    if (platform::PumpPending() == 0) platform::WaitForMessage(2);
                }
                ASSERT_TRUE(sender.finish && receiver.finish)
                    << "a side never reported its end: sender " << sender.finish.value_or(1) << " in "
                    << int(YmodemPartOf(sender.protocol.Record())->YState) << "/"
                    << int(sender.protocol.Record().Xm.XState) << ", receiver " << receiver.finish.value_or(1)
                    << " in " << int(YmodemPartOf(receiver.protocol.Record())->YState) << "/"
                    << int(receiver.protocol.Record().Xm.XState);
                bool exact = ReadFile(to.File("a.bin")) == first && ReadFile(to.File("b.bin")) == second;
                if (*receiver.finish == 0) {
                    EXPECT_TRUE(exact) << "reported received, bytes differ";
                }
                if (*sender.finish == 0) {
                    EXPECT_TRUE(exact) << "reported sent, bytes differ";
                }
                if (std::string(noise.name) == "clean") {
                    EXPECT_EQ(*receiver.finish, 0);
                }
                (*receiver.finish == 0 ? successes : failures) += 1;
            }
        }
    }
    RecordProperty("successes", successes);
    RecordProperty("failures", failures);
}

}  // namespace
