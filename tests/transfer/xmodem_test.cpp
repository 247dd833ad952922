/*
 * Checks the XMODEM sender and receiver in three settings: joined to each other in a TransferLoop,
 * alone on a silent line, and against a peer scripted byte by byte. Once started, a side moves on
 * as Serve is called, and its result lands in finish, an optional that stays empty until the end
 * is reported. Tests that step a side themselves pump the pending messages before they read it.
 * Several step a ManualClock by kTickMs, so long time-outs pass without real waiting. The line
 * remembers what a side wrote, so exact wire bytes can be compared.
 */
#include "transfer_rig.h"

#include "ports/core/error_codes.h"
#include "transfer/block_check.h"

namespace {

// blockLen is the unit the received file is padded to, so it sets the expected length as well as
// the block size.
struct Variant {
    TProtocolType type;
    size_t blockLen;
};

constexpr Variant kVariants[] = {
    {ptXmodem, 128}, {ptXmodemCRC, 128}, {ptXmodem1K, 1024}, {ptXmodem1KG, 1024}};

// Sizes sit one below, on and one above the edges of a 128-byte block, a 1024-byte block and eight
// 1K blocks, where padding or an extra block would go wrong first.
constexpr size_t kSizes[] = {0, 1, 127, 128, 129, 1000, 1023, 1024, 1025, 8191, 8192, 8193};

// Side b receives into out.bin as `receiver` while side a sends `from` as `sender`;
// runs the loop to the end and tells whether both sides finished well.
::testing::AssertionResult SendToOut(TransferLoop& loop, TempDir& dir, TProtocolType sender,
                                     const std::string& from, TProtocolType receiver) {
    loop.b.StartReceive(receiver, dir.File("out.bin"));
    loop.a.StartTransmit(sender, dir.File(from));
    loop.Run();
    // An empty finish never equals 0, so a side that did not end counts as a failure and is shown
    // as -1.
    if (loop.a.finish == 0 && loop.b.finish == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sender finished " << loop.a.finish.value_or(-1)
                                         << ", receiver " << loop.b.finish.value_or(-1);
}

TEST(XmodemLoop, EveryVariantAndSizeArrivesPadded) {
    for (const auto& v : kVariants) {
        for (size_t size : kSizes) {
            SCOPED_TRACE("type " + std::to_string(v.type) + " size " + std::to_string(size));
            TempDir dir;
            // The seed mixes size and type, so a file left over from another case would not match.
            std::string data = RandomBytes(size, static_cast<uint32_t>(size * 7 + v.type));
            WriteFile(dir.File("in.bin"), data);
            TransferLoop loop;
            ASSERT_TRUE(SendToOut(loop, dir, v.type, "in.bin", v.type));
            EXPECT_EQ(ReadFile(dir.File("out.bin")), Padded(data, v.blockLen));
            // The whole log is compared: a repeated start or a second result would fail here, not
            // just a missing one.
            EXPECT_EQ(loop.a.logs, (std::vector<int>{lfTransmitStart, lfTransmitOk}));
            EXPECT_EQ(loop.b.logs, (std::vector<int>{lfReceiveStart, lfReceiveOk}));
            EXPECT_EQ(loop.a.statusReports.front(), 1);
            EXPECT_EQ(loop.a.statusReports.back(), 2);
            EXPECT_EQ(loop.a.rec->InProgressCount, 0);
        }
    }
}

TEST(XmodemLoop, SeveralMebibytesStreamAndAcknowledged) {
    for (TProtocolType type : {ptXmodem1K, ptXmodem1KG}) {
        TempDir dir;
        // The 17 extra bytes make 3073 blocks, the last with 1007 bytes of padding. The one-byte
        // block number therefore wraps past 255 many times.
        std::string data = RandomBytes(3 * 1024 * 1024 + 17, 99);
        WriteFile(dir.File("big.bin"), data);
        TransferLoop loop;
        ASSERT_TRUE(SendToOut(loop, dir, type, "big.bin", type));
        EXPECT_EQ(ReadFile(dir.File("out.bin")), Padded(data, 1024));
    }
}

// A receiver asking for CRC or the checksum takes a G sender out of streaming.
TEST(XmodemLoop, StreamingSenderFallsBackToAcknowledgedBlocks) {
    for (TProtocolType receiver : {ptXmodem, ptXmodemCRC, ptXmodem1K}) {
        TempDir dir;
        std::string data = RandomBytes(5000, 3);
        WriteFile(dir.File("in.bin"), data);
        TransferLoop loop;
        ASSERT_TRUE(SendToOut(loop, dir, ptXmodem1KG, "in.bin", receiver));
        EXPECT_FALSE(loop.a.rec->Xm.GMode);
        // 5000 bytes pad to 5120, which is both 5 blocks of 1024 and 40 of 128, so this length
        // holds whichever block size the sender falls back to.
        EXPECT_EQ(ReadFile(dir.File("out.bin")), Padded(data, 1024));
    }
}

TEST(XmodemLoop, CancelFromEitherSideEndsBoth) {
    for (bool senderCancels : {true, false}) {
        TempDir dir;
        WriteFile(dir.File("in.bin"), RandomBytes(200000, 5));
        TransferLoop loop;
        loop.a.StartTransmit(ptXmodemCRC, dir.File("in.bin"));
        loop.b.StartReceive(ptXmodemCRC, dir.File("out.bin"));
        // Both sides are stepped by hand to stop in mid-file: 200000 bytes need 1563 short blocks.
        // The assertion after the loop proves that data had begun to arrive before the cancel.
        for (int i = 0; i < 200; ++i) {
            loop.a.Serve();
            loop.b.Serve();
        }
        ASSERT_GT(loop.b.rec->BytesTransferred, 0);
        (senderCancels ? loop.a : loop.b).Cancel();
        loop.Run();
        auto& canceller = senderCancels ? loop.a : loop.b;
        auto& other = senderCancels ? loop.b : loop.a;
        // The side that cancels must report just that; for the other any error will do, as long as
        // it ends. Side a is the sender in both rounds, so the log codes below do not depend on
        // who cancelled.
        EXPECT_EQ(canceller.finish, ecCancelRequested);
        ASSERT_TRUE(other.finish.has_value());
        EXPECT_NE(*other.finish, 0);
        EXPECT_EQ(loop.a.logs.back(), lfTransmitFail);
        EXPECT_EQ(loop.b.logs.back(), lfReceiveFail);
        EXPECT_FALSE(loop.a.rec->FileOpen);
        EXPECT_FALSE(loop.b.rec->FileOpen);
    }
}

TEST(XmodemSilentPeer, SenderGivesUpAfterHandshakeRetries) {
    TempDir dir;
    WriteFile(dir.File("in.bin"), "abc");
    platform::ManualClock clock;
    TransferSide s;
    s.StartTransmit(ptXmodemCRC, dir.File("in.bin"));
    s.ServeTicks(clock, 5000);
    EXPECT_EQ(s.finish, ecTimeout);
    EXPECT_EQ(s.rec->RetryCount, 11);
    // A sender speaks only when asked, so with no request it must time out without having written
    // a byte.
    EXPECT_EQ(s.line->Written(), "");
}

// Four unanswered "C" make the receiver ask for the checksum; a checksum
// sender answering the NAK then gets through.
TEST(XmodemSilentPeer, ReceiverFallsBackToChecksumThenGivesUp) {
    TempDir dir;
    platform::ManualClock clock;
    TransferSide r;
    r.StartReceive(ptXmodemCRC, dir.File("out.bin"));
    auto tick = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            r.Serve();
            platform::PumpPending();
            clock.Advance(kTickMs);
        }
    };
    // Four waits of 183 ticks, one after each "C", and two ticks of margin: the fifth request, now
    // a NAK, falls at about tick 732 of 734.
    tick(4 * 183 + 2);
    EXPECT_EQ(r.line->Written(), "CCCC\x15");
    EXPECT_EQ(r.rec->BlockCheckMethod, bcmChecksum);
    // Six more unanswered waits use up the retries. The receiver ends with ecTooManyErrors, where
    // the silent sender above ends with ecTimeout.
    tick(6 * 183);
    EXPECT_EQ(r.finish, ecTooManyErrors);
    EXPECT_EQ(r.logs.back(), lfReceiveFail);
}

TEST(XmodemSilentPeer, ChecksumBlockAfterFallbackIsAccepted) {
    TempDir dir;
    platform::ManualClock clock;
    TransferSide r;
    r.StartReceive(ptXmodemCRC, dir.File("out.bin"));
    for (int i = 0; i < 4 * 183 + 2; ++i) {
        r.Serve();
        clock.Advance(kTickMs);
    }
    ASSERT_EQ(r.line->Written().back(), '\x15');
    // Start byte, block number 1 and its complement 0xFE, then the data. The checksum covers the
    // 128 data bytes only, hence the offset of 3; 128 times 120 is 15360, which leaves 0 in one
    // byte.
    std::string block = "\x01\x01\xFE" + std::string(128, 'x');
    block += static_cast<char>(BlockChecksum(reinterpret_cast<const uint8_t*>(block.data() + 3), 128));
    r.line->Receive(block);
    r.Serve();
    // The end mark has to come twice: the receiver answers the first with NAK and only the second
    // with ACK.
    r.line->Receive("\x04");
    r.Serve();
    r.line->Receive("\x04");
    r.Serve();
    platform::PumpPending();
    EXPECT_EQ(r.finish, 0);
    EXPECT_EQ(ReadFile(dir.File("out.bin")), std::string(128, 'x'));
    // In order: four CRC requests, the NAK that asks for the checksum, ACK for the block, NAK for
    // the first end mark, ACK for the second.
    EXPECT_EQ(r.line->Written(), "CCCC\x15\x06\x15\x06");
}

// A sender of `data` facing a peer played by the test: the peer asks for CRC, then
// is handed, pass by pass, what the sender wrote since the last pass, and answers.
struct ScriptedSender {
    ScriptedSender(TProtocolType type, const std::string& data) {
        WriteFile(dir.File("in.bin"), data);
        s.StartTransmit(type, dir.File("in.bin"));
        // The request comes after the start, so the first block goes out during Run, where the
        // scripted peer gets to see it.
        s.line->Receive("C");
    }
    template <class Peer>
    void Run(Peer peer) {
        // Written() returns everything since the start; seen marks how much the peer has had. The
        // peer is called on quiet passes too, with an empty string, and the pass limit stops a
        // sender that never finishes.
        size_t seen = 0;
        for (int i = 0; i < 20000 && !s.finish; ++i) {
            s.Serve();
            platform::PumpPending();
            std::string written = s.line->Written();
            peer(written.substr(seen));
            seen = written.size();
            clock.Advance(kTickMs);
        }
    }
    // Members are built in this order and destroyed in reverse, so the clock is there before the
    // side and outlives it.
    TempDir dir;
    platform::ManualClock clock;
    TransferSide s;
};

// A peer that refuses every 1024-byte block: the sender drops to 128-byte
// blocks once and the file still arrives whole.
TEST(XmodemScriptedPeer, OneKSenderDropsToShortBlocks) {
    std::string data = RandomBytes(3000, 11);
    ScriptedSender sender(ptXmodem1K, data);
    TransferSide& s = sender.s;
    std::string received, pending;
    sender.Run([&](const std::string& fresh) {
        // A pass may bring part of a block or more than one, so bytes collect here and are taken
        // off in whole blocks. A 0x04 inside the data is then never mistaken for the end mark.
        pending += fresh;
        while (!pending.empty()) {
            char start = pending[0];
            if (start == '\x04') {
                pending.erase(0, 1);
                s.line->Receive("\x06");
                continue;
            }
            // Five bytes surround the data: three of header and two of CRC, so a block is 1029 or
            // 133 bytes long.
            size_t len = start == '\x02' ? 1024 + 5 : 128 + 5;
            if (pending.size() < len) break;
            if (start == '\x02') {
                s.line->Receive("\x15");
            } else {
                // The block number is not checked, so a block sent twice would be appended twice
                // and show in the final comparison.
                received += pending.substr(3, 128);
                s.line->Receive("\x06");
            }
            pending.erase(0, len);
        }
    });
    EXPECT_EQ(s.finish, 0);
    EXPECT_EQ(received, Padded(data, 128));
    EXPECT_EQ(s.rec->BlockLen, 128);
}

// A noisy line: every block is refused once, then taken. The refusals are
// counted per block, so many of them over a file do not end the transfer.
TEST(XmodemScriptedPeer, OneRefusalPerBlockStillDelivers) {
    // Exactly twelve full blocks, so nothing is padded and the received data can be compared
    // directly. One refusal for each gives the 12 errors expected at the end.
    std::string data = RandomBytes(128 * 12, 13);
    ScriptedSender sender(ptXmodemCRC, data);
    TransferSide& s = sender.s;
    std::string received, pending;
    bool refused = false;
    sender.Run([&](const std::string& fresh) {
        pending += fresh;
        while (!pending.empty()) {
            if (pending[0] == '\x04') {
                pending.erase(0, 1);
                s.line->Receive("\x06");
                continue;
            }
            if (pending.size() < 128 + 5) break;
            if (!refused) {
                s.line->Receive("\x15");
            } else {
                received += pending.substr(3, 128);
                s.line->Receive("\x06");
            }
            // Flips after each whole block: the first copy is refused, the resent one taken, and
            // the next block starts with a refusal again.
            refused = !refused;
            pending.erase(0, 128 + 5);
        }
    });
    EXPECT_EQ(s.finish, 0);
    EXPECT_EQ(received, data);
    EXPECT_EQ(s.rec->TotalErrors, 12);
}

// After the drop, a second run of refusals ends the transfer.
TEST(XmodemScriptedPeer, RefusalsAfterTheDropEndTheTransfer) {
    ScriptedSender sender(ptXmodem1K, RandomBytes(3000, 12));
    TransferSide& s = sender.s;
    sender.Run([&](const std::string& fresh) {
        // One NAK for each pass that brought bytes; silence is left unanswered, so it is refusals
        // and not time-outs that end the transfer.
        if (!fresh.empty()) s.line->Receive("\x15");
    });
    EXPECT_EQ(s.finish, ecTooManyErrors);
    EXPECT_EQ(s.rec->BlockLen, 128);
    // On giving up the sender writes three CAN bytes and three backspaces, and these must be the
    // last six bytes on the line.
    EXPECT_EQ(s.line->Written().substr(s.line->Written().size() - 6), "\x18\x18\x18\x08\x08\x08");
}

TEST(XmodemReceive, ExistingFileWithWriteFailIsRefused) {
    TempDir dir;
    WriteFile(dir.File("out.bin"), "keep me");
    platform::ManualClock clock;
    TransferSide r;
    r.Setup(ptXmodemCRC);
    // Set between Setup and ProtocolStart, so that the choice is in the record when the prepare
    // step meets the existing file.
    r.rec->WriteFailAction = wfWriteFail;
    r.rec->PathName = dir.File("out.bin");
    ProtocolStart(*r.rec, ptXmodemCRC, XmodemReceive, XmodemPrepareReceive);
    platform::PumpPending();
    EXPECT_EQ(r.finish, ecCantWriteFile);
    EXPECT_EQ(ReadFile(dir.File("out.bin")), "keep me");
    EXPECT_FALSE(r.rec->WorkFileCreated);
    // A refused overwrite is logged as a skip, not as a failed receive, though finish carries an
    // error.
    EXPECT_EQ(r.logs.back(), lfReceiveSkip);
}

TEST(XmodemReceive, RefusedFileAndMissingNameEndWithTheirErrors) {
    platform::ManualClock clock;
    TempDir dir;
    TransferSide refused;
    refused.accept = false;
    refused.StartReceive(ptXmodem, dir.File("out.bin"));
    // No Serve call is needed: both refusals come from the start itself, and pumping the messages
    // delivers them.
    platform::PumpPending();
    EXPECT_EQ(refused.finish, ecFileRejected);
    EXPECT_EQ(ReadFile(dir.File("out.bin")), "");

    TransferSide unnamed;
    unnamed.StartReceive(ptXmodem, "");
    platform::PumpPending();
    EXPECT_EQ(unnamed.finish, ecNoFilename);
}

TEST(XmodemTransmit, NoFileToSendEndsWithoutSending) {
    platform::ManualClock clock;
    TransferSide s;
    // Setup alone gives the record no file to send, so the start must end the transfer by itself.
    s.Setup(ptXmodem);
    ProtocolStart(*s.rec, ptXmodem, XmodemTransmit, XmodemPrepareTransmit);
    platform::PumpPending();
    EXPECT_EQ(s.finish, ecNoMatchingFiles);
    EXPECT_EQ(s.line->Written(), "");
    EXPECT_EQ(s.rec->InProgressCount, 0);
}

TEST(XmodemTransmit, CarrierLossEndsTheTransfer) {
    TempDir dir;
    WriteFile(dir.File("in.bin"), RandomBytes(100000, 1));
    TransferLoop loop;
    // Set before the start, so starting must leave this option in place. Only side a gets it, and
    // only its carrier is dropped.
    loop.a.rec->Options |= apAbortNoCarrier;
    loop.b.StartReceive(ptXmodem1K, dir.File("out.bin"));
    loop.a.StartTransmit(ptXmodem1K, dir.File("in.bin"));
    for (int i = 0; i < 50; ++i) {
        loop.a.Serve();
        loop.b.Serve();
    }
    loop.a.line->SetDCD(false);
    loop.Run(120000);
    EXPECT_EQ(loop.a.finish, ecAbortNoCarrier);
}

TEST(XmodemSetters, TypeFollowsTheFlags) {
    platform::ManualClock clock;
    TransferSide s;
    struct Case {
        bool crc, oneK, g;
        uint8_t type;
        int32_t blockLen;
        uint8_t check;
    };
    // One flag at a time. 1K and G turn on CRC-16 even with crc false, and only G, which does not
    // wait for ACKs between blocks, has no turn delay.
    const Case cases[] = {{false, false, false, ptXmodem, 128, bcmChecksum},
                          {true, false, false, ptXmodemCRC, 128, bcmCrc16},
                          {false, true, false, ptXmodem1K, 1024, bcmCrc16},
                          {false, false, true, ptXmodem1KG, 1024, bcmCrc16}};
    for (const auto& c : cases) {
        XmodemInit(*s.rec, c.crc, c.oneK, c.g);
        EXPECT_EQ(s.rec->ProtocolType, c.type);
        EXPECT_EQ(s.rec->BlockLen, c.blockLen);
        EXPECT_EQ(s.rec->BlockCheckMethod, c.check);
        EXPECT_EQ(s.rec->TurnDelay, c.g ? 0 : 1000);
    }
    // The setter must refuse a record that belongs to another protocol.
    s.rec->ProtocolType = ptZmodem;
    EXPECT_EQ(XmodemSetCrc(*s.rec, true), ecBadProtocolFunction);
}

}  // namespace

namespace {

// A receiver started first has asked already: the sender's start empties
// the input but acts on a request that waits last, with no time-out first.
TEST(XmodemTransmit, RequestQueuedBeforeTheStartBeginsTheSend) {
    struct Case {
        const char* waiting;
        TProtocolType type;
        char firstByte;  // 0: nothing sent yet
    };
    // Only the last waiting byte counts: noise before a NAK is ignored, while "C?" ends in
    // something that is no request, so nothing is sent yet.
    const Case cases[] = {
        {"C", ptXmodemCRC, '\x01'},          {"noise\x15", ptXmodem, '\x01'},
        {"CCC", ptXmodem1K, '\x02'},         {"G", ptXmodem1KG, '\x02'},
        {"C?", ptXmodemCRC, 0},              {"", ptXmodemCRC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waiting \"" << c.waiting << "\"");
        TempDir dir;
        WriteFile(dir.File("in.bin"), RandomBytes(3000, 1));
        TransferSide side;
        side.line->Receive(std::string(c.waiting));
        side.Serve();
        side.StartTransmit(c.type, dir.File("in.bin"));
        // Read straight after the start, with no Serve in between: the first block must have been
        // written by the start itself.
        std::string sent = side.line->Written();
        if (c.firstByte == 0) {
            EXPECT_EQ(sent, "");
        } else {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent[0], c.firstByte);
            // Block number 1 and its complement, so the send begins at the first block however
            // many requests had piled up.
            EXPECT_EQ(sent.substr(1, 2), "\x01\xFE");
        }
    }
}

}  // namespace
