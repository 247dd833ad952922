// The transfer history file: its exact lines per event, and which failed
// downloads it removes.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_log.h"
#include "transfer_rig.h"

namespace {

// 2026-12-31 13:02:03 in the test's time zone (UTC).
std::time_t LastDayOf2026() {
    // The TZ change lasts for the rest of the process. timegm reads the fields as UTC whatever TZ
    // says, so the setting matters only to code that turns the moment back into local time.
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from zero, so 126 and 11 mean December 2026.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 13;
    t.tm_min = 2;
    t.tm_sec = 3;
    return timegm(&t);
}

// A protocol component whose last status message showed `fill`'s figures.
struct LoggedTransfer {
    TZidiProtocol protocol;
    TZidiProtocolLog log;
    explicit LoggedTransfer(const std::string& history) {
        // In the C locale the short date is month/day/two-digit year and the time is 24-hour,
        // which the expected lines rely on.
        std::setlocale(LC_TIME, "C");
        protocol.SetProtocolLog(&log);
        log.SetHistoryName(history);
        std::time_t moment = LastDayOf2026();
        // The log takes its date from this callback, so its lines do not depend on when the test
        // runs. `moment` is captured by value because the callback outlives the constructor.
        log.DateTimeText = [moment] { return DateTimeTextAt(moment); };
    }
    // Sets up the state that a following UpdateLog call reports. `size` fills both the file size
    // and the bytes transferred, so each record looks like a whole file even when it is logged as
    // a failure.
    void Show(uint8_t type, const std::string& file, int64_t size, int64_t ticks, int32_t status = psOK,
              int32_t error = 0, bool created = true) {
        ProtocolRecord& r = protocol.Record();
        r.ProtocolType = type;
        r.PathName = file;
        r.FileSize = size;
        r.BytesTransferred = size;
        r.ElapsedTicks = ticks;
        r.ProtocolStatus = status;
        r.ProtocolError = error;
        r.WorkFileCreated = created;
        // Published last, once every field is set, so that the status message matches the record.
        PublishStatusSnapshot(r);
    }
};

TEST(ProtocolLog, DateAndTimeUseTheLocalesShortDateAndLongTime) {
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(DateTimeTextAt(LastDayOf2026()), "12/31/26 13:02:03");
}

TEST(ProtocolLog, EveryEventWritesTheGoldenLines) {
    TempDir dir;
    LoggedTransfer t(dir.File("history.his"));
    // The failed receive below must write its line without trying to remove the path it names.
    t.log.SetDeleteFailed(dfNever);
    // 1365 ticks are 75 seconds.
    t.Show(ptZmodem, "/srv/in/a.bin", 1048576, 1365);
    // Start and end are logged from one published record; only the event code differs.
    t.log.UpdateLog(lfReceiveStart);
    t.log.UpdateLog(lfReceiveOk);
    t.Show(ptXmodemCRC, "/srv/in/b.txt", 4000, 12, psTimeout);
    t.log.UpdateLog(lfReceiveFail);
    // Zero bytes in zero ticks also covers an event with no elapsed time to divide by.
    t.Show(ptYmodem, "/srv/in/c.txt", 0, 0, psSkipFile);
    t.log.UpdateLog(lfReceiveSkip);
    t.Show(ptBPlus, "/home/u/out.zip", 70000, 400);
    t.log.UpdateLog(lfTransmitStart);
    t.log.UpdateLog(lfTransmitOk);
    t.Show(ptKermit, "/home/u/k.dat", 5, 17, psCancelRequested);
    t.log.UpdateLog(lfTransmitOk);
    t.log.UpdateLog(lfTransmitFail);
    t.Show(ptAscii, "/home/u/t.txt", 5, 3, psFileRejected);
    t.log.UpdateLog(lfTransmitSkip);
    t.log.UpdateLog(8);  // not an event: nothing
    // The whole file is compared, so the order of the calls above, the line ends and the absence
    // of extra lines all count.
    EXPECT_EQ(ReadFile(dir.File("history.his")),
              ReadFile(std::string(VEXA_SOURCE_DIR) + "/tests/transfer/data/history.golden"));
}

TEST(ProtocolLog, AppendsToAnExistingFileAndNamesNothingWhenEmpty) {
    TempDir dir;
    WriteFile(dir.File("h"), "before\r\n");
    LoggedTransfer t(dir.File("h"));
    t.Show(ptXmodem, "/x", 1, 1);
    t.log.UpdateLog(lfTransmitStart);
    EXPECT_EQ(ReadFile(dir.File("h")), "before\r\nXmodem transmit started on  12/31/26 13:02:03 : /x\r\n");
    t.log.SetHistoryName("");
    t.log.UpdateLog(lfTransmitStart);
    // The size is unchanged from the previous check: 8 bytes of "before" with its line end plus 52
    // for the one event make 60, so the second UpdateLog added nothing.
    EXPECT_EQ(ReadFile(dir.File("h")).size(), 60u);
}

TEST(ProtocolLog, AnUnusableFileRaisesTheIoError) {
    TempDir dir;
    LoggedTransfer t(dir.File("missing/dir/h"));
    t.Show(ptXmodem, "/x", 1, 1);
    try {
        t.log.UpdateLog(lfTransmitStart);
        // FAIL returns from the test rather than throwing, so the handler below cannot take it for
        // the expected error.
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), 2) << e.what();  // not found
        EXPECT_NE(std::string(e.what()).find(dir.File("missing/dir/h")), std::string::npos);
    }
    // Root may write to a file whatever its mode bits say, so the read-only half runs only for an
    // ordinary user.
    if (geteuid() != 0) {
        WriteFile(dir.File("ro"), "");
        chmod(dir.File("ro").c_str(), 0444);
        t.log.SetHistoryName(dir.File("ro"));
        EXPECT_THROW(t.log.UpdateLog(lfTransmitStart), EInOutError);
    }
}

TEST(ProtocolLog, ARelativeNameLivesInTheDataDirectory) {
    TempDir dir;
    setenv("VEXA_HOME", dir.Path().c_str(), 1);
    LoggedTransfer t("ZIDI.HIS");
    t.Show(ptXmodem, "/x", 1, 1);
    t.log.UpdateLog(lfTransmitStart);
    // Cleared once the line is written, so that later tests do not inherit the directory.
    unsetenv("VEXA_HOME");
    EXPECT_TRUE(std::filesystem::exists(dir.File("ZIDI.HIS")));
}

// One row of the table: the policy and the state of the failed receive, then whether the partial
// file should be gone afterwards.
struct DeletionCase {
    TDeleteFailed policy;
    uint8_t protocol;
    int error;
    bool created;
    bool deleted;
};

// A file goes only if the transfer created it and the failure was not a write error. Beyond that,
// dfAlways removes it for the listed protocols, while dfNonRecoverable keeps it for Zmodem and
// BPlus.
TEST(ProtocolLog, FailedReceiveRemovesOnlyAFileItMadeAsThePolicySays) {
    const DeletionCase cases[] = {
        {dfNever, ptXmodem, ecTimeout, true, false},
        {dfAlways, ptXmodem, ecTimeout, true, true},
        {dfAlways, ptZmodem, ecTimeout, true, true},
        {dfAlways, ptXmodem, ecCantWriteFile, true, false},
        {dfAlways, ptXmodem, ecTimeout, false, false},  // the user's own file stays
        {dfNonRecoverable, ptXmodem, ecTimeout, true, true},
        {dfNonRecoverable, ptKermit, ecTimeout, true, true},
        {dfNonRecoverable, ptZmodem, ecTimeout, true, false},
        {dfNonRecoverable, ptBPlus, ecTimeout, true, false},
        {dfNonRecoverable, ptXmodem, ecCantWriteFile, true, false},
        {dfNonRecoverable, ptAscii, ecTimeout, false, false},
        {dfAlways, ptXmodem, 0, true, false},  // logged as "can't write" before the end sets -6012
    };
    for (const auto& c : cases) {
        TempDir dir;
        LoggedTransfer t(dir.File("h"));
        WriteFile(dir.File("part"), "partial");
        t.log.SetDeleteFailed(c.policy);
        // A row with error 0 carries its failure in the status alone: the last row becomes
        // psCantWriteFile with no error code, and the file must stay even under dfAlways.
        t.Show(c.protocol, dir.File("part"), 7, 5, c.error == 0 ? psCantWriteFile : psTimeout, c.error, c.created);
        t.log.UpdateLog(lfReceiveFail);
        // Existence is negated to match `deleted`. The casts below print the protocol as a number,
        // since a uint8_t would be streamed as a character.
        EXPECT_EQ(!std::filesystem::exists(dir.File("part")), c.deleted)
            << int(c.policy) << " " << int(c.protocol) << " " << c.error << " " << c.created;
    }
}

}  // namespace
