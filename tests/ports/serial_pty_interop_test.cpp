// The port over real pty pairs, with its three threads and the termios line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "tests/peers/pty_pair.h"
#include "tests/ports/com_port_fixture.h"
#include "tests/support/files.h"
#include "tests/support/port_on_pty.h"

namespace {

constexpr int kCom = 41;

using test_support::RandomBytes;

struct PtyPort : test_support::PortOnPty {
    std::string received;
    PtyPort() : PortOnPty(kCom) {
        port.SetBaud(115200);
        CollectInput(port, received);
        port.SetOpen(true);
    }
    // Collects the input as it comes, noting per delivery in `bySend` whether
    // it was sent from another thread (InSendFromOtherThread()), and writes
    // until the window's own thread reads the line; whether it does.
    bool CollectUntilTheWindowReadsTheLine(std::vector<bool>& bySend) {
        port.OnTriggerAvail = [this, &bySend](TZidiCustomComPort* cp, uint32_t count) {
            bySend.push_back(platform::InSendFromOtherThread());
            for (uint32_t i = 0; i < count; ++i) received += static_cast<char>(cp->GetChar());
        };
        return UntilTheWindowReadsTheLine(bySend);
    }
    // Collects the input as an engine-bound window would: each delivery takes
    // 300 us; `direct` counts those the window's own thread made.
    void CollectAsABusyEngine(int& direct) {
        port.OnTriggerAvail = [this, &direct](TZidiCustomComPort* cp, uint32_t count) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // the engine at work
            direct += !platform::InSendFromOtherThread();
            for (uint32_t i = 0; i < count; ++i) received += static_cast<char>(cp->GetChar());
        };
    }
    // Writes a byte at a time until a delivery comes without a send, that is
    // until the window's own thread reads the line. `bySend` is what the
    // test's handler records per delivery: InSendFromOtherThread().
    bool UntilTheWindowReadsTheLine(const std::vector<bool>& bySend) {
        for (size_t i = 1; i <= 50 && (bySend.empty() || bySend.back()); ++i) {
            const size_t had = received.size();
            pty.WriteAll("+");
            if (!PumpUntil([&] { return received.size() > had; })) return false;
        }
        return !bySend.empty() && !bySend.back();
    }
};

TEST(SerialPty, BytesBothWaysWrapTheOutputBuffer) {
    PtyPort p;
    ASSERT_TRUE(p.port.Open());
    const std::string out = RandomBytes(5 * 4096 + 123, 1);
    const std::string in = RandomBytes(300000, 2);
    std::string farEndGot;
    std::thread farEnd([&] {
        std::thread reader([&] { farEndGot = p.pty.ReadCount(out.size()); });
        p.pty.WriteAll(in);
        reader.join();
    });
    PutInOddPieces(p.port, out);
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= in.size(); }));
    farEnd.join();
    EXPECT_TRUE(farEndGot == out) << farEndGot.size() << " of " << out.size();
    EXPECT_TRUE(p.received == in) << p.received.size() << " of " << in.size();
}

// A far end that goes away: the device says it failed, so the port's owner can
// close it.
TEST(SerialPty, AFarEndThatGoesAwayMarksTheDeviceFailed) {
    PtyPort p;
    ASSERT_TRUE(p.port.Open());
    EXPECT_FALSE(p.port.Dispatcher()->Device().DeviceFailed());
    ASSERT_TRUE(p.pty.WriteAll("last words"));
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= 10; }));
    p.pty.CloseMaster();
    EXPECT_TRUE(PumpUntil([&] { return p.port.Dispatcher()->Device().DeviceFailed(); }));
    EXPECT_EQ(p.received, "last words");
    p.port.SetOpen(false);
    EXPECT_FALSE(p.port.Open());
}

// The line refuses bytes while the far end does not read: what it does not
// take waits in the output buffer, and everything arrives once, in order.
TEST(SerialPty, BytesTheLineRefusesWaitInTheBufferInOrder) {
    PtyPort p;
    const std::string out = RandomBytes(400000, 3);
    std::atomic<bool> lineFull{false};
    std::string farEndGot;
    std::thread farEnd([&] {
        for (int i = 0; i < 5000 && !lineFull; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        farEndGot = p.pty.ReadCount(out.size());
    });
    PutInOddPieces(p.port, out, [&] { lineFull = true; });
    farEnd.join();
    EXPECT_TRUE(lineFull);
    EXPECT_TRUE(farEndGot == out) << farEndGot.size() << " of " << out.size();
}

// Blocks larger than the line takes at once, while the far end reads a piece
// at a time: each goes partly straight to the line and partly through the
// output buffer, and arrives once, in order. The sender waits for room on the
// room trigger, which fires each time it is armed and the room is there.
TEST(SerialPty, LargeBlocksOnABusyLineArriveInOrderAndTheRoomTriggerFires) {
    test_support::PortOnPty line(kCom);
    TZidiCustomComPort& port = line.port;
    port.SetOutSize(16384);
    port.SetOpen(true);
    const std::string out = RandomBytes(1 << 20, 6);  // far more than the pty holds
    const uint32_t room = port.AddStatusTrigger(kStatusOutFree);
    int fired = 0;
    port.OnTriggerOutbuffFree = [&](TZidiCustomComPort*) { ++fired; };
    std::string farEndGot;
    std::thread farEnd([&] {
        for (int reads = 0; farEndGot.size() < out.size() && reads < 100000; ++reads) {
            const std::string piece = line.pty.ReadCount(1, 5000);
            if (piece.empty()) break;
            farEndGot += piece;
        }
    });
    int waits = 0;
    for (size_t sent = 0; sent < out.size();) {
        const size_t n = std::min<size_t>(9000, out.size() - sent);
        if (port.OutBuffFree() < n) {
            ++waits;
            const int before = fired;
            port.SetStatusTrigger(room, static_cast<uint32_t>(n), true);
            if (!PumpUntil([&] { return fired > before; }) || port.OutBuffFree() < n) {
                ADD_FAILURE() << "no room for " << n << " after " << sent << " bytes";
                break;
            }
        }
        port.PutBlock(out.data() + sent, static_cast<uint32_t>(n));
        sent += n;
    }
    farEnd.join();
    EXPECT_GT(waits, 0) << "the line never refused a block";
    EXPECT_EQ(fired, waits);
    EXPECT_TRUE(farEndGot == out) << farEndGot.size() << " of " << out.size();
}

// Bytes that arrive while a window handler runs are read meanwhile, offered by
// the next data-available message and scanned for data triggers like any other.
TEST(SerialPty, BytesArrivingDuringAWindowHandlerComeWithTheNextDelivery) {
    PtyPort p;
    std::vector<uint32_t> offered;
    bool secondWaiting = false;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        offered.push_back(count);
        if (offered.size() == 1) {
            p.pty.WriteAll("-and-MARK-after");
            for (int i = 0; i < 5000 && cp->InBuffUsed() < count + 15; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            secondWaiting = cp->InBuffUsed() == count + 15;
        }
        for (uint32_t i = 0; i < count; ++i) p.received += cp->GetChar();
    };
    uint32_t mark = p.port.AddDataTrigger("MARK", false);
    int marks = 0;
    p.port.OnTriggerData = [&](TZidiCustomComPort*, uint32_t h) { marks += h == mark; };
    p.pty.WriteAll("first");
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= 20 && marks > 0; }));
    EXPECT_TRUE(secondWaiting);
    EXPECT_EQ(p.received, "first-and-MARK-after");
    EXPECT_EQ(marks, 1);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], 5u);
}

// The window's thread is held busy while the far end writes in bursts, each
// one read by the dispatch thread before the next is written: the bursts are
// taken as they come and handed over together once the thread is free. Then
// bursts worth three rings arrive while it is busy again: the ring fills, the
// line keeps the rest. Every byte arrives once and in order.
TEST(SerialPty, BurstsDuringABusyHandlerComeOnceInOrderInFewerDeliveries) {
    PtyPort p;
    constexpr int kBursts = 6;
    constexpr size_t kBurst = 1000;
    const std::string lead = RandomBytes(100, 6);
    const std::string bursts = RandomBytes(kBursts * kBurst, 7);
    const std::string flood = RandomBytes(3 * kInputRingSize, 8);
    std::vector<uint32_t> offered;
    int readBursts = 0;
    std::thread flooder;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        offered.push_back(count);
        if (offered.size() == 1) {
            for (int b = 0; b < kBursts; ++b) {
                p.pty.WriteAll(bursts.substr(b * kBurst, kBurst));
                const uint32_t due = count + static_cast<uint32_t>((b + 1) * kBurst);
                for (int i = 0; i < 5000 && cp->InBuffUsed() < due; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                readBursts += cp->InBuffUsed() == due;
            }
        } else if (p.received.size() + count == lead.size() + bursts.size()) {
            // Held until the ring is full; the flood's writer blocks on the line meanwhile.
            flooder = std::thread([&] { p.pty.WriteAll(flood); });
            for (int i = 0; i < 5000 && cp->InBuffUsed() < kInputRingSize; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(cp->InBuffUsed(), kInputRingSize);
        }
        for (uint32_t i = 0; i < count; ++i) p.received += static_cast<char>(cp->GetChar());
    };
    p.pty.WriteAll(lead);
    const std::string all = lead + bursts + flood;
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= all.size(); }));
    if (flooder.joinable()) flooder.join();
    EXPECT_EQ(readBursts, kBursts);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], lead.size());
    // Read in at least kBursts + 1 pieces, handed over in two.
    EXPECT_EQ(offered[1], bursts.size());
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
}

// Once the window's thread has answered a data-available message and owns
// every handler, it reads the line itself: its deliveries are then direct
// calls, not sends from the dispatch thread. Bursts written while it is held
// busy in a handler wait on the line and come with its next reads: every
// byte once, in order, in fewer deliveries than bursts.
TEST(SerialPty, TheWindowsThreadReadsTheLineItselfOnceItHasAnswered) {
    PtyPort p;
    constexpr int kBursts = 8;
    constexpr size_t kBurst = 500;
    const std::string bursts = RandomBytes(kBursts * kBurst, 9);
    std::vector<bool> bySend;  // per delivery: sent from another thread
    bool holdBusy = false;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        bySend.push_back(platform::InSendFromOtherThread());
        if (std::exchange(holdBusy, false)) {
            for (int b = 0; b < kBursts; ++b) {
                p.pty.WriteAll(bursts.substr(b * kBurst, kBurst));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        for (uint32_t i = 0; i < count; ++i) p.received += static_cast<char>(cp->GetChar());
    };
    ASSERT_TRUE(p.UntilTheWindowReadsTheLine(bySend));
    const std::string all = p.received + "!" + bursts;
    const size_t deliveriesBefore = bySend.size();
    holdBusy = true;
    p.pty.WriteAll("!");
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= all.size(); }));
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
    EXPECT_LT(bySend.size() - deliveriesBefore, static_cast<size_t>(kBursts));
}

// A procedure handler registered while the window's thread reads the line
// takes it back: the handler runs on the dispatch thread, the window's
// deliveries are sent again, and no byte is lost or seen twice.
TEST(SerialPty, AProcedureHandlerTakesTheLineBackWithoutLoss) {
    PtyPort p;
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    const std::string stream = RandomBytes(200000, 10);
    std::thread writer([&] { p.pty.WriteAll(stream); });
    const std::string all = p.received + stream;
    std::atomic<int> onThisThread{0}, procCalls{0};
    const auto self = std::this_thread::get_id();
    uint32_t id = 0;
    ASSERT_TRUE(PumpUntil([&] { return p.received.size() >= all.size() / 4; }));
    id = p.port.Dispatcher()->RegisterProcTriggerHandler([&](uint32_t msg, uintptr_t, intptr_t) {
        if (msg != kMsgTriggerAvail) return;
        ++procCalls;
        onThisThread += std::this_thread::get_id() == self;
    });
    const size_t deliveriesAtRegistration = bySend.size();
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= all.size(); }));
    writer.join();
    p.port.Dispatcher()->DeregisterProcTriggerHandler(id);
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
    EXPECT_GT(procCalls, 0);
    EXPECT_EQ(onThisThread, 0);
    // At most a pass under way at the registration still delivers directly.
    ASSERT_GT(bySend.size(), deliveriesAtRegistration + 1);
    EXPECT_TRUE(bySend.back());
}

// While the line streams, the window's thread reads on within one report of
// the line: one serving of its queue takes several reads, each delivered as
// it comes. A procedure handler registered inside such a delivery takes the
// line back at once: no direct delivery follows, the rest comes by sends.
// Every byte once, in order.
TEST(SerialPty, TheWindowsOwnReadReadsOnWhileTheLineStreams) {
    PtyPort p;
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    const std::string stream = RandomBytes(1 << 20, 13);
    // A quick handler, so that the window is bound by the line: it copies
    // into memory already touched.
    std::string got(stream.size(), '\0');
    size_t at = 0;
    auto* d = p.port.Dispatcher();
    int pumps = 0, lastPump = -1, inOnePump = 0, most = 0, directAfterHandBack = 0;
    uint32_t proc = 0;
    bool handedBack = false;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        const bool direct = !platform::InSendFromOtherThread();
        if (direct) {
            inOnePump = pumps == lastPump ? inOnePump + 1 : 1;
            lastPump = pumps;
            most = std::max(most, inOnePump);
            directAfterHandBack += handedBack;
        }
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(got.size() - at));
        cp->GetBlock(got.data() + at, n);
        at += n;
        if (direct && inOnePump == 2 && !handedBack) {
            proc = d->RegisterProcTriggerHandler([](uint32_t, uintptr_t, intptr_t) {});
            handedBack = true;
        }
    };
    std::thread writer([&] { p.pty.WriteAll(stream); });
    EXPECT_TRUE(PumpUntil([&] {
        ++pumps;
        return at >= got.size();
    }));
    writer.join();
    if (handedBack) d->DeregisterProcTriggerHandler(proc);
    EXPECT_TRUE(got == stream) << at << " of " << stream.size();
    // Nothing more: the last delivery's end (on the dispatch thread) empties the ring.
    EXPECT_TRUE(PumpUntil([&] { return p.port.InBuffUsed() == 0; })) << p.port.InBuffUsed();
    EXPECT_GE(most, 2);
    EXPECT_TRUE(handedBack);
    EXPECT_EQ(directAfterHandBack, 0);
}

// A window's thread that stops serving its queue does not hold the line: the
// dispatch thread takes the input back and reads it into the ring meanwhile.
TEST(SerialPty, AWindowThreadThatStopsServingGivesTheLineBack) {
    PtyPort p;
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    const std::string before = p.received;
    p.pty.WriteAll("late");
    // Not pumping: only the dispatch thread can read it now.
    for (int i = 0; i < 5000 && p.port.InBuffUsed() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(p.port.InBuffUsed(), 4u);
    EXPECT_TRUE(PumpUntil([&] { return p.received == before + "late"; })) << p.received;
}

// A window handler that is slow for its bytes (a terminal's engine) while the
// line streams: its own thread still delivers, and the dispatch thread reads
// the line beside the handler's work, so a delivery carries more than one
// read of the line. Every byte once, in order.
TEST(SerialPty, AnEngineBoundWindowHasTheLineReadBesideItsWork) {
    PtyPort p;
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    const std::string stream = RandomBytes(256 * 1024, 12);
    const std::string all = p.received + stream;
    // A pty hands over at most this much a read: a delivery of more carries
    // what was read while the window worked.
    constexpr uint32_t kOneRead = 4095;
    int direct = 0, moreThanARead = 0;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // the engine at work
        if (!platform::InSendFromOtherThread()) {
            ++direct;
            moreThanARead += count > kOneRead;
        }
        for (uint32_t i = 0; i < count; ++i) p.received += static_cast<char>(cp->GetChar());
    };
    std::thread writer([&] { p.pty.WriteAll(stream); });
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= all.size(); }));
    writer.join();
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
    EXPECT_GT(direct, 0);
    EXPECT_GT(moreThanARead, 0);
}

// An engine-bound window has the line read beside it the whole time, also
// while its thread is busy outside its passes (painting, other messages):
// bytes come into the ring meanwhile, and every byte is delivered once, in
// order, on the window's own thread.
TEST(SerialPty, AnEngineBoundWindowHasTheLineReadWhileItsThreadIsBusyElsewhere) {
    PtyPort p;
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    const std::string stream = RandomBytes(512 * 1024, 13);
    const std::string all = p.received + stream;
    int direct = 0;
    p.CollectAsABusyEngine(direct);
    std::thread writer([&] { p.pty.WriteAll(stream); });
    // Between passes this thread is held busy a while; each time, what the
    // ring holds before and after is compared.
    int busySpans = 0, grewWhileBusy = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (p.received.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
        const size_t had = p.received.size();
        PumpUntil([&] { return p.received.size() > had + 16 * 1024 || p.received.size() >= all.size(); });
        if (p.received.size() >= all.size() || direct == 0) continue;
        const uint32_t before = p.port.InBuffUsed();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++busySpans;
        grewWhileBusy += p.port.InBuffUsed() > before;
    }
    writer.join();
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
    EXPECT_GT(direct, 0);
    EXPECT_GT(busySpans, 0);
    EXPECT_GT(grewWhileBusy, 0) << "in " << busySpans << " busy spans";
}

namespace {

// What the device holds received and unread, beyond the ring: its input
// queue and what the line itself holds.
uint32_t DeviceInQueue(TZidiCustomComPort& port) {
    DeviceStatus status;
    port.Dispatcher()->Device().GetComError(status);
    return status.InQueue;
}

// Waits, without serving this thread's queue, until `done` holds (at most 5 s).
bool HeldBusyUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

}  // namespace

// With the port's input size at 32 KiB, an engine-bound window whose thread is
// held busy (its ring full) has the line read on into the device's input
// queue: the device then holds more than the line alone can (a pty's line
// discipline holds 4 KiB ready to read). Every byte is delivered once, in
// order. A purge while the queue holds bytes drops them all, and the next
// bytes come right after what was delivered before it.
TEST(SerialPty, AnEngineBoundWindowsLineIsQueuedWhileItsThreadIsBusyAndAPurgeDropsTheQueue) {
    PtyPort p;
    p.port.SetInSize(32768);  // on the open port: the queue takes the new size
    std::vector<bool> bySend;
    ASSERT_TRUE(p.CollectUntilTheWindowReadsTheLine(bySend));
    constexpr uint32_t kLineHolds = 4096;
    const std::string stream = RandomBytes(1 << 20, 14);
    std::string all = p.received + stream;
    int direct = 0;
    p.CollectAsABusyEngine(direct);
    std::thread writer([&] { p.pty.WriteAll(stream); });
    int busySpans = 0, queuedWhileBusy = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.received.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
        const size_t had = p.received.size();
        PumpUntil([&] { return p.received.size() > had + 64 * 1024 || p.received.size() >= all.size(); });
        if (p.received.size() >= all.size() || direct == 0) continue;
        ++busySpans;
        queuedWhileBusy += HeldBusyUntil([&] {
            return p.received.size() + p.port.InBuffUsed() + DeviceInQueue(p.port) >= all.size() ||
                   DeviceInQueue(p.port) > 4 * kLineHolds;
        }) && DeviceInQueue(p.port) > 4 * kLineHolds;
    }
    writer.join();
    ASSERT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
    EXPECT_GT(direct, 0);
    EXPECT_GT(queuedWhileBusy, 0) << "in " << busySpans << " busy spans";

    // A burst that fills the ring and the queue while this thread is busy,
    // then a purge: nothing of it is delivered.
    constexpr uint32_t kBurst = kInputRingSize + 32768;
    p.pty.WriteAll(RandomBytes(kBurst, 15));
    EXPECT_TRUE(HeldBusyUntil([&] { return p.port.InBuffUsed() + DeviceInQueue(p.port) == kBurst; }))
        << p.port.InBuffUsed() << " in the ring, " << DeviceInQueue(p.port) << " in the device";
    EXPECT_GT(DeviceInQueue(p.port), kLineHolds);
    p.port.FlushInBuffer();
    EXPECT_EQ(p.port.InBuffUsed(), 0u);
    EXPECT_EQ(DeviceInQueue(p.port), 0u);
    p.pty.WriteAll("end");
    all += "end";
    EXPECT_TRUE(PumpUntil([&] { return p.received.size() >= all.size(); }));
    EXPECT_TRUE(p.received == all) << p.received.size() << " of " << all.size();
}

// Closing the port from a handler the window's thread runs on its own read:
// the port is let go once the pass is over, and opens again.
TEST(SerialPty, CloseInsideAHandlerOfTheWindowsOwnRead) {
    PtyPort p;
    std::vector<bool> bySend;
    bool closeNext = false, closedDirectly = false;
    p.port.OnTriggerAvail = [&](TZidiCustomComPort* cp, uint32_t count) {
        bySend.push_back(platform::InSendFromOtherThread());
        for (uint32_t i = 0; i < count; ++i) p.received += static_cast<char>(cp->GetChar());
        if (closeNext && !bySend.back()) {
            cp->SetOpen(false);
            closedDirectly = true;
        }
    };
    ASSERT_TRUE(p.UntilTheWindowReadsTheLine(bySend));
    closeNext = true;
    const size_t before = p.received.size();
    p.pty.WriteAll(RandomBytes(3000, 11));
    // A window thread held up long enough (a busy machine) has the line taken
    // back, and these bytes then come by send: more bytes until it reads again.
    PumpUntil([&] { return closedDirectly || p.received.size() >= before + 3000; });
    if (!closedDirectly) {
        ASSERT_TRUE(p.UntilTheWindowReadsTheLine(bySend));
    }
    EXPECT_TRUE(PumpUntil([&] { return closedDirectly && !p.port.DeferredClosePending(); }))
        << "closed directly " << closedDirectly << ", close pending " << p.port.DeferredClosePending() << ", "
        << bySend.size() << " deliveries, " << p.received.size() - before << " bytes since the close was asked";
    EXPECT_FALSE(p.port.Open());
    closeNext = false;
    p.port.SetOpen(true);
    ASSERT_TRUE(p.port.Open());
    // A pty keeps what it held unread at the close for the next open (its
    // slave's input outlives the close while the master is open): those
    // bytes may come first, then what is written now.
    const size_t had = p.received.size();
    p.pty.WriteAll("again");
    const auto endsWithAgain = [&] {
        return p.received.size() >= had + 5 && p.received.compare(p.received.size() - 5, 5, "again") == 0;
    };
    EXPECT_TRUE(PumpUntil(endsWithAgain)) << p.received.size() - had << " bytes since the open";
}

TEST(SerialPty, TimerTriggerFiresWithoutTraffic) {
    PtyPort p;
    uint32_t timer = p.port.AddTimerTrigger();
    uint32_t fired = 0;
    p.port.OnTriggerTimer = [&](TZidiCustomComPort*, uint32_t h) { fired = h; };
    p.port.SetTimerTrigger(timer, 2, true);
    EXPECT_TRUE(PumpUntil([&] { return fired == timer; }));
}

TEST(SerialPty, FlushWhileTheWriterIsBlocked) {
    PtyPort p;
    // Nobody reads the far end: the line fills and the writer waits.
    std::string block(1024, 'z');
    for (int i = 0; i < 200 && p.port.OutBuffFree() >= block.size(); ++i) {
        p.port.PutBlock(block.data(), static_cast<uint32_t>(block.size()));
        PumpUntil([] { return true; });
    }
    ASSERT_LT(p.port.OutBuffFree(), block.size());
    p.port.FlushOutBuffer();
    EXPECT_TRUE(PumpUntil([&] { return p.port.OutBuffFree() >= block.size(); }));
    // The line still works afterwards.
    p.pty.ReadCount(1 << 20, 50);
    p.port.PutString("after");
    EXPECT_NE(p.pty.ReadCount(5).find("after"), std::string::npos);
}

// A pty has no transmitter: what the port wrote waits in the far end's input
// until it reads it. Neither an output flush nor the close (which flushes)
// may take those bytes back, however late the far end reads.
TEST(SerialPty, WrittenBytesOutliveAFlushAndTheClose) {
    PtyPort p;
    const std::string first = RandomBytes(3000, 4);
    const std::string second = RandomBytes(2000, 5);
    p.port.PutBlock(first.data(), static_cast<uint32_t>(first.size()));
    ASSERT_TRUE(PumpUntil([&] { return p.port.OutBuffUsed() == 0; }));
    p.port.FlushOutBuffer();
    p.port.PutBlock(second.data(), static_cast<uint32_t>(second.size()));
    ASSERT_TRUE(PumpUntil([&] { return p.port.OutBuffUsed() == 0; }));
    p.port.SetOpen(false);
    EXPECT_TRUE(p.pty.ReadCount(first.size() + second.size(), 2000) == first + second);
}

TEST(SerialPty, CloseInsideHandler) {
    PtyPort p;
    p.port.AddDataTrigger("QUIT", false);
    bool returned = false;
    p.port.OnTriggerData = [&](TZidiCustomComPort* cp, uint32_t) {
        cp->SetOpen(false);
        returned = true;
    };
    p.pty.WriteAll("QUIT");
    EXPECT_TRUE(PumpUntil([&] { return returned && !p.port.DeferredClosePending(); }));
    EXPECT_FALSE(p.port.Open());
    p.port.SetOpen(true);  // the device was released and opens again
    EXPECT_TRUE(p.port.Open());
}

// Closed while the dispatch thread waits for this thread to take a delivery:
// the line is let go once that delivery is over, and an open made at once
// must not find the port "already open" because of it.
TEST(SerialPty, ReopenRightAfterACloseDuringADelivery) {
    PtyPort p;
    p.pty.WriteAll("x");
    // Not pumping: the delivery of "x" waits for this thread.
    for (int i = 0; i < 5000 && !p.port.Dispatcher()->Delivering(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(p.port.Dispatcher()->Delivering());
    p.port.SetOpen(false);
    EXPECT_NO_THROW(p.port.SetOpen(true));
    EXPECT_TRUE(p.port.Open());
    p.pty.WriteAll("y");
    EXPECT_TRUE(PumpUntil([&] { return p.received.find('y') != std::string::npos; }));
}

TEST(SerialPty, OpenErrorsGiveTheirCodesAndTexts) {
    PtyPair pty;
    pty.MapComNumber(kCom);
    int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);  // as another program holding it
    struct Case {
        std::string path;
        int code;
    };
    for (const auto& c : {Case{"/dev/no-such-serial-device", ecBadId}, Case{pty.SlavePath(), ecAlreadyOpen}}) {
        setenv(("VEXA_COM" + std::to_string(kCom)).c_str(), c.path.c_str(), 1);
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        try {
            port.SetOpen(true);
            ADD_FAILURE() << c.path << " opened";
        } catch (const EZIDIException& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(std::string(e.what()), ErrorCodeText(c.code));
        }
        EXPECT_FALSE(port.Open());
        EXPECT_EQ(port.Dispatcher(), nullptr);
    }
    close(holder);
}

// Runs `body` in a child process and gives its exit status (-1 when it did not end normally).
template <typename F>
int InChild(F body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Opens `path` in another process, as the user nobody when this one runs as root
// (root passes the terminal's exclusive mode): 0, or the open's errno.
int OpenElsewhere(const std::string& path) {
    if (geteuid() == 0) chmod(path.c_str(), 0666);
    return InChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return errno;
        close(fd);
        return 0;
    });
}

// A closed port leaves the device to everyone: the exclusive mode is cleared
// whether the port was closed or freed, or its program ended.
TEST(SerialPty, AClosedPortLetsOthersOpenTheDevice) {
    PtyPair pty;
    pty.MapComNumber(kCom);
    {
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        port.SetOpen(true);
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(OpenElsewhere(pty.SlavePath()), EBUSY) << "the open port is not exclusive";
        port.SetOpen(false);
        EXPECT_EQ(OpenElsewhere(pty.SlavePath()), 0) << "closed by the program";
        port.SetOpen(true);
        ASSERT_TRUE(port.Open());
    }
    EXPECT_EQ(OpenElsewhere(pty.SlavePath()), 0) << "freed while open";

    const int opened = InChild([] {
        TZidiCustomComPort port;
        port.SetComNumber(kCom);
        port.SetOpen(true);
        return port.Open() ? 0 : 1;
    });
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(OpenElsewhere(pty.SlavePath()), 0) << "held by a program that then ended";
}

TEST(SerialPty, PtyHasNoModemControl) {
    PtyPort p;
    EXPECT_TRUE(p.port.GetCTS());
    EXPECT_TRUE(p.port.GetDSR());
    EXPECT_TRUE(p.port.GetDCD());
    p.port.SetDTR(false);  // ignored by the line, accepted by the port
    EXPECT_FALSE(p.port.DTR());
}

}  // namespace
