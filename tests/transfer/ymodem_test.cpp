/*
 * Checks YMODEM from the inside out: first the pure functions that build block 0, read it back and
 * decide on cutting the padding, then whole transfers, then a receiver alone against hand-built
 * frames. In the loop tests a sending and a receiving side share one TransferLoop, and the results
 * are read from the finish codes, the bytes written to the line and the files on disk. The
 * hand-fed tests put exact bytes on a receiver's line, which allows bad checksums, hostile names
 * and missing blocks. Setup has a fixed order in these tests: YmodemInit, then the record's
 * settings, then ProtocolStart, and nothing moves until a side is served. Time comes from a manual
 * clock, so time-outs cost no real waiting.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "transfer/ymodem.h"
#include "transfer_rig.h"

namespace {

// Keeps the 0x00 bytes, so a comparison covers the separator after the name and what follows it,
// where a C string would stop at the name.
std::string HeaderText(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

// Fills up with 0x00 to len and cuts longer text off at len, so the result is a full block
// whatever the text.
std::vector<uint8_t> Bytes(const std::string& text, size_t len) {
    std::vector<uint8_t> data(len, 0);
    std::copy_n(text.begin(), std::min(text.size(), len), data.begin());
    return data;
}

// ---- block 0 from a path ----

TEST(YmodemHeaderData, LaidOutFromThePath) {
    struct Case {
        const char* path;
        int64_t size;
        int64_t date;
        bool includeDirectory;
        std::string content;
        size_t length;
    };
    const std::string longDir(150, 'd');
    // The explicit lengths keep the embedded 0x00: "report.txt", the 0x00 and "1000" make 10 + 1 +
    // 4 = 15. The literals are split after \0 because digits directly behind it would be read as
    // part of the octal escape. Dates are octal seconds in 12 digits, so 1700000000 is written
    // 014524770400; a date of 0 leaves out the field together with the space before it.
    const Case cases[] = {
        {"C:\\DATA\\Report.TXT", 1000, 0, false, std::string("report.txt\0" "1000", 15), 128},
        {"/home/u/Data.BIN", 7, 0, false, std::string("data.bin\0" "7", 10), 128},
        {"/home/u/Data.BIN", 7, 0, true, std::string("/home/u/data.bin\0" "7", 18), 128},
        {"C:\\DATA\\Report.TXT", 0, 0, true, std::string("c:/data/report.txt\0" "0", 20), 128},
        {"a.txt", 12, 1700000000, false, std::string("a.txt\0" "12 014524770400", 21), 128},
        {"a.txt", 12, 1, false, std::string("a.txt\0" "12 000000000001", 21), 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> data = YmodemHeaderData(c.path, c.size, c.date, c.includeDirectory);
        ASSERT_EQ(data.size(), c.length);
        EXPECT_EQ(HeaderText(data).substr(0, c.content.size()), c.content);
        // The rest of the block has to be 0x00 to its last byte, so a stray space or a date that
        // should have been left out fails here even though the prefix matches.
        EXPECT_EQ(std::count(data.begin() + c.content.size(), data.end(), 0),
                  static_cast<long>(data.size() - c.content.size()));
    }
    // Content of exactly 128 bytes still fits the short block; one more does not.
    std::string name125(125, 'n');  // with 0x00 and "12": 128 bytes
    EXPECT_EQ(YmodemHeaderData(name125, 12, 0, false).size(), 128u);
    EXPECT_EQ(YmodemHeaderData(name125 + "x", 12, 0, false).size(), 1024u);
    // The path alone takes 160 characters (two slashes, 150 for the directory, 8 for the file), so
    // the header needs the 1024-byte block.
    std::vector<uint8_t> long1k = YmodemHeaderData("/" + longDir + "/File.bin", 5, 1700000000, true);
    ASSERT_EQ(long1k.size(), 1024u);
    // The 11 counts the two slashes, the eight characters of "file.bin" and the 0x00. That 0x00 is
    // appended as a char, since a string literal holding just a zero would add nothing.
    EXPECT_EQ(HeaderText(long1k).substr(0, longDir.size() + 11), "/" + longDir + "/file.bin" + '\0');
}

// ---- block 0 from bytes ----

TEST(YmodemReadHeader, FieldsFromBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        bool end;
        std::string name;
        bool sizeKnown;
        int64_t size;
        bool dateGiven;
        int64_t date;
    };
    // Only the last two of the 128 bytes are set, in the place a checksum would take; the block
    // must still read as the end of the batch.
    std::string sbEnd(128, '\0');
    sbEnd[126] = 'x';
    sbEnd[127] = 'y';
    // Fields are read independently: "12x" leaves the size unknown, yet the octal 17 behind it
    // still gives a date of 15. An empty name followed by a size is not the end of the batch.
    // Names that climb or are absolute come back unchanged, because refusing them is left to the
    // receiver, as RefusesNamesOutsideTheDestination checks. Expected dates with a leading 0 are
    // octal literals in C++ too.
    const Case cases[] = {
        {"name only", std::string("a.bin\0", 6), true, false, "a.bin", false, 0, false, 0},
        {"name and size", std::string("a.bin\0" "1000", 10), true, false, "a.bin", true, 1000, false, 0},
        {"size 0", std::string("e\0" "0", 3), true, false, "e", true, 0, false, 0},
        {"size not a number", std::string("a\0" "12x 17", 8), true, false, "a", false, 0, true, 15},
        {"11-digit date", std::string("small.bin\0" "1000 15307254114", 26), true, false, "small.bin", true, 1000,
         true, 015307254114},
        {"12-digit date", std::string("a\0" "5 014524770400", 16), true, false, "a", true, 5, true, 1700000000},
        {"date of 0", std::string("a\0" "5 0", 5), true, false, "a", true, 5, true, 0},
        {"fields after the date", std::string("small.bin\0" "1000 15307254114 100644 0 1 1000", 40), true, false,
         "small.bin", true, 1000, true, 015307254114},
        {"end block", std::string(128, '\0'), true, true, "", false, 0, false, 0},
        {"end block with bytes at 126 and 127", sbEnd, true, true, "", false, 0, false, 0},
        {"no 0x00 after the name", std::string(128, 'n'), false, false, "", false, 0, false, 0},
        {"empty name", std::string("\0" "123", 4), true, false, "", true, 123, false, 0},
        {"climbing name", std::string("../x\0" "1", 6), true, false, "../x", true, 1, false, 0},
        {"absolute name", std::string("/etc/x\0" "1", 8), true, false, "/etc/x", true, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The padding supplies the 0x00 after a short name. The case without one therefore fills
        // its 128 bytes with letters, leaving no room for padding.
        std::vector<uint8_t> data = Bytes(c.bytes, c.bytes.size() <= 128 ? 128 : 1024);
        YmodemHeader h;
        ASSERT_EQ(YmodemReadHeader(data.data(), data.size(), h), c.ok);
        // After a refusal the header's fields are not looked at, so nothing here promises what
        // they hold.
        if (!c.ok) continue;
        EXPECT_EQ(h.EndOfBatch, c.end);
        EXPECT_EQ(h.Name, c.name);
        EXPECT_EQ(h.SizeKnown, c.sizeKnown);
        EXPECT_EQ(h.Size, c.size);
        EXPECT_EQ(h.DateGiven, c.dateGiven);
        EXPECT_EQ(h.Date, c.date);
    }
}

TEST(YmodemReadHeader, RoundTripsWhatTheSenderBuilds) {
    // The size needs more than 32 bits, so a narrowing on either the writing or the reading side
    // would show. The directory is dropped and the name lowered on the way out, which is why the
    // name read back differs from the path.
    std::vector<uint8_t> data = YmodemHeaderData("dir/Some File.dat", 123456789012, 1767225600, false);
    YmodemHeader h;
    ASSERT_TRUE(YmodemReadHeader(data.data(), data.size(), h));
    EXPECT_EQ(h.Name, "some file.dat");
    EXPECT_EQ(h.Size, 123456789012);
    EXPECT_EQ(h.Date, 1767225600);
}

TEST(YmodemCutsTo, OnlyPaddingShorterThanABlockGoes) {
    struct Case {
        int64_t fileSize;
        bool sizeKnown;
        int64_t headerSize;
        bool cut;
    };
    // A cut needs a known size and an excess of 1 to 1023 bytes. 2023 bytes for 1000 is 1023 too
    // many and is cut; 2024 is a whole 1K block too many and is left. A known size of 0 still
    // counts as a size, so 128 bytes for 0 are cut, and a file shorter than announced has nothing
    // to cut.
    const Case cases[] = {
        {1000, true, 1000, false}, {1001, true, 1000, true}, {2023, true, 1000, true},
        {2024, true, 1000, false}, {1024, false, 0, false},  {128, true, 0, true},
        {999, true, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(YmodemCutsTo(c.fileSize, c.sizeKnown, c.headerSize), c.cut)
            << c.fileSize << " for " << c.headerSize << (c.sizeKnown ? "" : " (no size)");
    }
}

// ---- loops of our sender and our receiver ----

void StartSend(TransferSide& s, TProtocolType type, const std::vector<std::string>& paths) {
    // The third argument asks for streaming. It goes in before the start, though the receiver's
    // handshake can still turn it off, as StreamingSenderFollowsTheReceiversHandshake shows.
    YmodemInit(*s.rec, true, type == ptYmodemG);
    for (const auto& p : paths) s.nextFiles.push_back(p);
    ProtocolStart(*s.rec, type, YmodemTransmit, YmodemPrepareTransmit);
}

void StartReceive(TransferSide& s, TProtocolType type, const std::string& dir) {
    YmodemInit(*s.rec, true, type == ptYmodemG);
    // The directory is set between the two calls: after the init, and before the receiver starts
    // running.
    s.rec->DestDir = dir;
    ProtocolStart(*s.rec, type, YmodemReceive, YmodemPrepareReceive);
}

// b receives into `dir` as `receiver` while a sends `paths` as `sender`; runs the
// loop to the end and tells whether both sides finished well.
::testing::AssertionResult SendBatch(TransferLoop& loop, TProtocolType sender, const std::vector<std::string>& paths,
                                     TProtocolType receiver, const std::string& dir) {
    StartReceive(loop.b, receiver, dir);
    StartSend(loop.a, sender, paths);
    loop.Run();
    // An empty finish compares unequal to 0, so a side that never ended counts as a failure; the
    // message shows it as -1.
    if (loop.a.finish == 0 && loop.b.finish == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sender finished " << loop.a.finish.value_or(-1) << ", receiver "
                                         << loop.b.finish.value_or(-1);
}

// Sets access and modification time alike, in whole seconds. The ASSERT leaves just this helper
// when it fails: the calling test is marked as failed but runs on.
void SetDate(const std::string& path, int64_t seconds) {
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives -1 for a file that cannot be examined, which matches none of the dates expected here, so a
// missing file fails the date check too.
int64_t DateOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

// Empty, a single byte, and the sizes just below, at and just above the two block lengths 128 and
// 1024, where an error by one in the padding or the cut would show.
constexpr size_t kBatchSizes[] = {0, 1, 127, 128, 129, 1000, 1023, 1024, 1025};

TEST(YmodemLoop, BatchArrivesWithExactSizesAndDates) {
    for (TProtocolType type : {ptYmodem, ptYmodemG}) {
        SCOPED_TRACE(type == ptYmodem ? "YMODEM" : "YMODEM-G");
        TempDir from, to;
        std::vector<std::string> paths;
        for (size_t size : kBatchSizes) {
            std::string path = from.File("f" + std::to_string(size) + ".bin");
            // The seed depends on size and protocol, and the date below on the size, so contents
            // or dates that end up on the wrong file are noticed.
            WriteFile(path, RandomBytes(size, static_cast<uint32_t>(size + type)));
            SetDate(path, 1700000000 + static_cast<int64_t>(size));
            paths.push_back(path);
        }
        TransferLoop loop;
        ASSERT_TRUE(SendBatch(loop, type, paths, type, to.Path()));
        for (size_t size : kBatchSizes) {
            std::string name = "f" + std::to_string(size) + ".bin";
            SCOPED_TRACE(name);
            EXPECT_EQ(ReadFile(to.File(name)), ReadFile(from.File(name)));
            EXPECT_EQ(DateOf(to.File(name)), 1700000000 + static_cast<int64_t>(size));
        }
        EXPECT_EQ(loop.a.statusReports.back(), 2);
        EXPECT_EQ(loop.b.statusReports.back(), 2);
        // The work file is back at -1 on both sides, so the batch ended with no file still held
        // open.
        EXPECT_EQ(loop.a.rec->WorkFile, -1);
        EXPECT_EQ(loop.b.rec->WorkFile, -1);
        // The 9 is the number of entries in kBatchSizes and has to change with that list.
        EXPECT_EQ(std::count(loop.b.logs.begin(), loop.b.logs.end(), lfReceiveOk), 9);
    }
}

TEST(YmodemLoop, SeveralMebibytes) {
    for (TProtocolType type : {ptYmodem, ptYmodemG}) {
        TempDir from, to;
        // At least 3072 blocks of 1024 bytes are needed, so the one-byte block number wraps round
        // many times. The 17 bytes on top make the file end inside a block.
        WriteFile(from.File("big.bin"), RandomBytes(3 * 1024 * 1024 + 17, 7));
        TransferLoop loop;
        ASSERT_TRUE(SendBatch(loop, type, {from.File("big.bin")}, type, to.Path()));
        EXPECT_EQ(ReadFile(to.File("big.bin")), ReadFile(from.File("big.bin")));
    }
}

// A streaming receiver acknowledges no block (block 0 included) but does
// acknowledge the second EOT, which the sender waits for.
TEST(YmodemLoop, StreamingReceiverAcknowledgesOnlyTheEot) {
    TempDir from, to;
    WriteFile(from.File("a.bin"), RandomBytes(5000, 1));
    TransferLoop loop;
    ASSERT_TRUE(SendBatch(loop, ptYmodemG, {from.File("a.bin")}, ptYmodemG, to.Path()));
    // Handshake for block 0, handshake for the data, NAK and ACK of the two
    // EOTs, handshake for the next header; the end block is not acknowledged.
    EXPECT_EQ(loop.b.line->Written(), "GG\x15\x06G");
    // The receiver asked with "G", so the sender is still streaming at the end; otherwise the line
    // above could have passed for a transfer with acknowledged blocks.
    EXPECT_TRUE(loop.a.rec->Xm.GMode);
}

// A sender set up for G that a receiver asks with "C" sends acknowledged blocks.
TEST(YmodemLoop, StreamingSenderFollowsTheReceiversHandshake) {
    TempDir from, to;
    WriteFile(from.File("a.bin"), RandomBytes(3000, 2));
    TransferLoop loop;
    ASSERT_TRUE(SendBatch(loop, ptYmodemG, {from.File("a.bin")}, ptYmodem, to.Path()));
    // The "C" changes more than the flag: the record's protocol type falls back to plain YMODEM as
    // well.
    EXPECT_FALSE(loop.a.rec->Xm.GMode);
    EXPECT_EQ(loop.a.rec->ProtocolType, ptYmodem);
    EXPECT_EQ(ReadFile(to.File("a.bin")), ReadFile(from.File("a.bin")));
}

// A batch of many files leaves no descriptor behind: each file is opened once.
TEST(YmodemLoop, ManyFilesOpenEachOnce) {
    TempDir from, to;
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back(from.File("n" + std::to_string(i)));
        // Lengths run from 0 to 6 bytes, so the batch also has empty files in its middle.
        WriteFile(paths.back(), std::string(static_cast<size_t>(i % 7), 'x'));
    }
    int opens = 0;
    TransferLoop loop;
    StartReceive(loop.b, ptYmodem, to.Path());
    // Spells out what StartSend does, so that the counting hook can go in after the init and
    // before the start. The hook passes the call on to ReadPrepare, and the transfer itself runs
    // as usual.
    YmodemInit(*loop.a.rec, true, false);
    loop.a.rec->PrepareReading = [&opens](ProtocolRecord& r) {
        ++opens;
        ReadPrepare(r);
    };
    for (const auto& p : paths) loop.a.nextFiles.push_back(p);
    ProtocolStart(*loop.a.rec, ptYmodem, YmodemTransmit, YmodemPrepareTransmit);
    loop.Run();
    ASSERT_EQ(loop.a.finish, 0);
    ASSERT_EQ(loop.b.finish, 0);
    EXPECT_EQ(opens, 300);
    EXPECT_EQ(ReadFile(to.File("n299")), std::string(299 % 7, 'x'));
}

// Sends `data` as a.bin from a to b and serves both sides until b has taken 20000
// bytes or `passes` passes went by; the clock moves only while b has taken nothing.
void StartIntoTheData(TransferLoop& loop, TempDir& from, TempDir& to, TProtocolType type, const std::string& data,
                      int passes) {
    WriteFile(from.File("a.bin"), data);
    StartReceive(loop.b, type, to.Path());
    StartSend(loop.a, type, {from.File("a.bin")});
    // Either limit can end the loop, so callers check that bytes did arrive. Time has to pass
    // before the first data for the handshake to come about; afterwards the clock stands still, so
    // no time-out can fire while the data flows.
    for (int i = 0; i < passes && loop.b.rec->BytesTransferred < 20000; ++i) {
        loop.a.Serve();
        loop.b.Serve();
        platform::PumpPending();
        if (loop.b.rec->BytesTransferred == 0) loop.clock.Advance(kTickMs);
    }
}

TEST(YmodemLoop, CancelFromEitherSideEndsBoth) {
    for (bool senderCancels : {true, false}) {
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        TempDir from, to;
        TransferLoop loop;
        // Past the receiver's first handshake, then into the data.
        StartIntoTheData(loop, from, to, ptYmodem, RandomBytes(300000, 5), 60);
        // Makes sure the cancel hits a running transfer; had the sender already ended, the checks
        // below would prove nothing about cancelling.
        ASSERT_FALSE(loop.a.finish.has_value());
        ASSERT_GT(loop.b.rec->BytesTransferred, 0);
        (senderCancels ? loop.a : loop.b).Cancel();
        loop.Run();
        EXPECT_EQ((senderCancels ? loop.a : loop.b).finish, ecCancelRequested);
        ASSERT_TRUE((senderCancels ? loop.b : loop.a).finish.has_value());
        // The side that did not cancel has to fail, but which negative code it reports is left
        // open.
        EXPECT_LT(*(senderCancels ? loop.b : loop.a).finish, 0);
        EXPECT_EQ(loop.b.rec->WorkFile, -1);
    }
}

TEST(YmodemLoop, SilentPeerEndsWithAFailure) {
    for (bool sender : {true, false}) {
        TempDir dir;
        WriteFile(dir.File("a.bin"), "abc");
        TransferLoop loop;  // the other side never starts
        if (sender) {
            StartSend(loop.a, ptYmodem, {dir.File("a.bin")});
        } else {
            StartReceive(loop.a, ptYmodem, dir.Path());
        }
        loop.Run(10 * 60 * 1000);
        ASSERT_TRUE(loop.a.finish.has_value());
        // The roles give up with different codes: a sender that nobody asks for a file ends with
        // ecTimeout, a receiver that nobody answers with ecTooManyErrors.
        EXPECT_EQ(*loop.a.finish, sender ? ecTimeout : ecTooManyErrors);
    }
}

// A receiver that goes away in the middle of a file ends the sender, streaming or not.
TEST(YmodemLoop, ReceiverGoneMidFileEndsTheSender) {
    for (TProtocolType type : {ptYmodem, ptYmodemG}) {
        SCOPED_TRACE(type == ptYmodem ? "YMODEM" : "YMODEM-G");
        TempDir from, to;
        TransferLoop loop;
        StartIntoTheData(loop, from, to, type, RandomBytes(200000, 9), 200);
        ASSERT_GT(loop.b.rec->BytesTransferred, 0);
        // Just the sender is served from here on. The clock moves on each pass, unlike in
        // StartIntoTheData, because with no answers coming back the sender needs time to pass
        // before it gives up. The bound of 20000 passes keeps a sender that never ends from
        // hanging the test.
        for (int i = 0; i < 20000 && !loop.a.finish; ++i) {
            loop.a.Serve();
            platform::PumpPending();
            loop.clock.Advance(kTickMs);
            loop.b.line->TakeEvents();  // what reaches the dead receiver is dropped
        }
        ASSERT_TRUE(loop.a.finish.has_value());
        EXPECT_LT(*loop.a.finish, 0);
    }
}

// A sender that fails between two files (the next name never answered, the
// next file gone) cancels: the receiver must not take the end of the batch
// from it and report success without the rest.
TEST(YmodemLoop, SenderFailingBetweenFilesEndsBothSidesWithAFailure) {
    for (TProtocolType type : {ptYmodem, ptYmodemG}) {
        for (bool nameUnanswered : {true, false}) {
            SCOPED_TRACE(std::string(type == ptYmodem ? "YMODEM" : "YMODEM-G") +
                         (nameUnanswered ? ", next name unanswered" : ", next file gone"));
            TempDir from, to;
            WriteFile(from.File("a.bin"), RandomBytes(3000, 3));
            WriteFile(from.File("c.bin"), RandomBytes(100, 4));
            TransferLoop loop;
            StartReceive(loop.b, type, to.Path());
            int names = 0;
            if (nameUnanswered) {
                // What the frame does with a next-file question answered too late.
                loop.a.rec->NextFile = [&names](ProtocolRecord& r) {
                    // The first question is passed on and yields a.bin; the second one fails with
                    // ecTimeout, as if its answer had come too late.
                    if (names++ == 0) return SendNextFileMessage(r);
                    r.ProtocolError = ecTimeout;
                    return false;
                };
            }
            // b.bin is never written, so in the other case opening it fails with ecFileNotFound.
            // c.bin does exist: it is the rest of the batch that a receiver reporting success
            // would have lost unnoticed.
            StartSend(loop.a, type, {from.File("a.bin"), from.File("b.bin"), from.File("c.bin")});
            loop.Run();
            ASSERT_TRUE(loop.a.finish.has_value());
            ASSERT_TRUE(loop.b.finish.has_value());
            EXPECT_EQ(*loop.a.finish, nameUnanswered ? ecTimeout : ecFileNotFound);
            EXPECT_LT(*loop.b.finish, 0);
            // The failure comes after a.bin is complete, and that file has to survive it unharmed.
            EXPECT_EQ(ReadFile(to.File("a.bin")), ReadFile(from.File("a.bin")));
            EXPECT_EQ(loop.b.rec->WorkFile, -1);
        }
    }
}

TEST(YmodemLoop, ExistingFileUnderWriteFailIsLeftAlone) {
    TempDir from, to;
    WriteFile(from.File("a.bin"), "new bytes");
    WriteFile(to.File("a.bin"), "old");
    TransferLoop loop;
    StartReceive(loop.b, ptYmodem, to.Path());
    // Set after StartReceive, which runs the init, and in time because the file is not opened
    // before a header has named it, which takes a running loop.
    loop.b.rec->WriteFailAction = wfWriteFail;
    StartSend(loop.a, ptYmodem, {from.File("a.bin")});
    loop.Run();
    EXPECT_EQ(loop.b.finish, ecCantWriteFile);
    ASSERT_TRUE(loop.a.finish.has_value());
    EXPECT_NE(*loop.a.finish, 0);
    EXPECT_EQ(ReadFile(to.File("a.bin")), "old");
}

// ---- a receiver fed by hand ----

std::string Block0(const std::string& content, size_t len = 128, bool garble = false) {
    // Frames the content as start byte (0x01 for 128 bytes, 0x02 for 1024), block number 0, its
    // complement 0xFF, the data, and the CRC of the data alone with its high byte first. Garbling
    // inverts the low CRC byte, so 0x34 is sent as 0xCB; an inverted byte never equals the
    // original, so the check is sure to fail. Empty content gives the all-zero block that ends a
    // batch.
    std::vector<uint8_t> data = Bytes(content, len);
    uint16_t crc = BlockCrc16(data.data(), static_cast<uint32_t>(len));
    std::string frame;
    frame += len == 128 ? '\x01' : '\x02';
    frame += '\0';
    frame += '\xFF';
    frame.append(data.begin(), data.end());
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(garble ? ~crc : crc);
    return frame;
}

struct HandFedReceiver {
    platform::ManualClock clock;
    TransferSide side;
    TempDir dir;

    // The receiver is already started when the constructor returns, but has not been served yet,
    // so a test can still change options or hooks before it calls Feed.
    explicit HandFedReceiver(TProtocolType type) { StartReceive(side, type, dir.Path()); }
    void Serve(int ticks) { side.ServeTicks(clock, ticks); }
    // Waits for the handshake, then feeds the bytes.
    void Feed(const std::string& bytes) {
        // Twelve ticks are enough for the first handshake to go out, and together with the four
        // after the bytes too few for a second one. GarbledHeaderIsAskedForAgain relies on this
        // when it expects exactly one "C" before the NAK.
        Serve(12);
        side.line->Receive(bytes);
        Serve(4);
    }
};

TEST(YmodemReceiver, RefusesNamesOutsideTheDestination) {
    for (bool honor : {false, true}) {
        // Covers climbing at once, climbing after a harmless first directory, an absolute path and
        // no name at all. The refusal must not depend on whether directories are honoured, so each
        // name runs both ways.
        for (const char* name : {"../evil", "a/../../evil", "/tmp/evil", ""}) {
            SCOPED_TRACE(std::string(name) + (honor ? " (directories honoured)" : ""));
            HandFedReceiver r(ptYmodem);
            if (honor) r.side.rec->Options |= apHonorDirectory;
            r.Feed(Block0(std::string(name) + std::string("\0" "5", 2)));
            r.Serve(20);
            EXPECT_EQ(r.side.finish, ecFileRejected);
            // Three 0x18 bytes in a row on the line show that the sender is told to stop as well.
            EXPECT_NE(r.side.line->Written().find("\x18\x18\x18"), std::string::npos);
        }
    }
}

TEST(YmodemReceiver, GarbledHeaderFails) {
    struct Case {
        const char* what;
        TProtocolType type;
        std::string bytes;
        int finish;
    };
    // The first block carries a correct CRC, so it is the missing 0x00 that ends the transfer,
    // with ecProtocolError. In the second the CRC is wrong, and while streaming there is no asking
    // again, so one bad block is enough for ecTooManyErrors.
    const Case cases[] = {
        {"no 0x00 after the name", ptYmodem, Block0(std::string(128, 'n')), ecProtocolError},
        {"bad CRC while streaming", ptYmodemG, Block0(std::string("a\0" "5", 3), 128, true), ecTooManyErrors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandFedReceiver r(c.type);
        r.Feed(c.bytes);
        r.Serve(20);
        EXPECT_EQ(r.side.finish, c.finish);
    }
}

// A bad CRC without streaming is answered with NAK and the header is taken again.
TEST(YmodemReceiver, GarbledHeaderIsAskedForAgain) {
    HandFedReceiver r(ptYmodem);
    r.Feed(Block0(std::string("a.bin\0" "3", 7), 128, true));
    EXPECT_EQ(r.side.line->Written(), "C\x15");
    r.side.line->Receive(Block0(std::string("a.bin\0" "3 0", 9)));
    r.Serve(3);
    // The second header gets an ACK and then a new "C" that asks for the data. The literal is
    // split because C is a hex digit and would otherwise become part of the \x06 escape.
    EXPECT_EQ(r.side.line->Written(), "C\x15\x06" "C");
    EXPECT_EQ(r.side.rec->ProtocolStatus, psProtocolHandshake);
    EXPECT_FALSE(r.side.finish.has_value());
}

// Pads short content with 0x1A up to len before the CRC is taken, so the checksum covers the
// padding. The number is followed by its complement: block 1 starts with 0x01 and 0xFE after the
// start byte.
std::string DataBlock(uint8_t number, const std::string& content, size_t len) {
    std::string data = content;
    data.resize(len, '\x1A');
    uint16_t crc = BlockCrc16(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(len));
    std::string frame;
    frame += len == 128 ? '\x01' : '\x02';
    frame += static_cast<char>(number);
    frame += static_cast<char>(255 - number);
    frame += data;
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc);
    return frame;
}

// The size a received file is logged with is its own, after the cut to the
// header's length; a file that ends short of that length (blocks lost on the
// way, the EOT still arriving) is a failure, its partial file kept.
TEST(YmodemReceiver, LoggedSizeIsTheHeadersAndAShortFileFails) {
    struct Case {
        const char* what;
        TProtocolType type;
        std::string header;
        std::string blocks;
        int64_t loggedSize;
        int log;
        bool success;
    };
    // Two EOTs, because the receiver answers the first with NAK and takes the file as ended on the
    // second.
    const std::string eot = "\x04\x04";
    // One byte in a 1K block leaves 1023 bytes of padding, the most that is cut. Without a length
    // in the header the 128 bytes stay as they came, padding included. In the last two cases the
    // EOT arrives before the announced 3000 bytes do, after 1024 bytes or none, and what came is
    // still what gets logged.
    const Case cases[] = {
        {"1 byte in a 128-byte block", ptYmodem, std::string("a.bin\0" "1", 7), DataBlock(1, "x", 128) + eot, 1, lfReceiveOk, true},
        {"1 byte in a 1K block", ptYmodemG, std::string("a.bin\0" "1", 7), DataBlock(1, "x", 1024) + eot, 1, lfReceiveOk, true},
        {"no length: the blocks' length", ptYmodem, std::string("a.bin\0", 6), DataBlock(1, "x", 128) + eot, 128, lfReceiveOk, true},
        {"3000 announced, 1024 came", ptYmodemG, std::string("a.bin\0" "3000", 10), DataBlock(1, "x", 1024) + eot, 1024, lfReceiveFail, false},
        {"3000 announced, none came", ptYmodem, std::string("a.bin\0" "3000", 10), eot, 0, lfReceiveFail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandFedReceiver r(c.type);
        std::vector<std::pair<int, int64_t>> logged;
        // The existing hook is kept and called after the size has been noted, so the side's own
        // logging goes on. The size is taken at the moment of the call, since FileSize may change
        // afterwards.
        auto send = r.side.rec->LogFile;
        r.side.rec->LogFile = [&logged, send](ProtocolRecord& rec, uint16_t code) {
            logged.emplace_back(code, rec.FileSize);
            send(rec, code);
        };
        r.Feed(Block0(c.header));
        r.Serve(12);
        r.side.line->Receive(c.blocks);
        r.Serve(20);
        if (c.success) {
            // After a good file the receiver asks for the next header, and this empty one ends the
            // batch. In the failing cases it has to finish by itself, so nothing more is sent.
            r.side.line->Receive(Block0(std::string()));
            r.Serve(20);
        }
        ASSERT_FALSE(logged.empty());
        // The last entry is the one that counts, as earlier log calls for the same file may stand
        // before it.
        EXPECT_EQ(logged.back().first, c.log);
        EXPECT_EQ(logged.back().second, c.loggedSize);
        ASSERT_TRUE(r.side.finish.has_value());
        EXPECT_EQ(*r.side.finish == 0, c.success) << *r.side.finish;
        // The file on disk has to match the logged size, so neither a cut that was merely logged
        // nor a partial file that was deleted would pass.
        EXPECT_EQ(static_cast<int64_t>(ReadFile(r.dir.File("a.bin")).size()), c.loggedSize);
        if (!c.success) {
            EXPECT_NE(r.side.line->Written().find("\x18\x18\x18"), std::string::npos);
        }
    }
}

// A date field reading 0 is reported (status 2) and ignored.
TEST(YmodemReceiver, DateOfZeroIsReported) {
    HandFedReceiver r(ptYmodem);
    std::vector<int> statuses;
    // Records the status at each report, because a passing one such as psInvalidDate may already
    // be replaced by the time the test looks at the record.
    r.side.rec->ShowStatus = [&statuses](ProtocolRecord& rec, uint32_t) { statuses.push_back(rec.ProtocolStatus); };
    r.Feed(Block0(std::string("a.bin\0" "3 0", 9)));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), psInvalidDate), statuses.end());
    EXPECT_EQ(YmodemPartOf(*r.side.rec)->HeaderDate, 0);
}

}  // namespace
