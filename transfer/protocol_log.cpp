/*
 * Turns transfer events into text lines appended to a history file, and removes what some failed
 * receives leave behind. UpdateLog drives it: it takes one status snapshot from the attached
 * protocol, has HistoryLines build the text, hands path and text to Append, then asks
 * DeleteFailedReceive about the file. With an empty history name or no protocol attached it
 * returns at once, so a failed file then stays whatever the policy.
 */
#include "transfer/protocol_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/data_dir.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "ports/core/tick_timer.h"
#include "transfer/protocol_component.h"
#include "transfer/transfer_status.h"

namespace {

constexpr const char* kEol = "\r\n";
// A transfer shorter than this many ticks (about a second) logs its size as its rate.
constexpr int64_t kShortTransferTicks = 17;

// strftime returns 0 when the text does not fit the 64 bytes, so too long a stamp comes back empty
// rather than cut.
std::string LocalStamp(const char* format, std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// Whole bytes per second, rounded down: 10000 bytes in 3 seconds log as 3333. The test on secs
// also keeps a zero out of the division.
int64_t LoggedCps(const ProtocolStatusSnapshot& s) {
    int64_t secs = TicksToSecs(s.ElapsedTicks);
    if (s.ElapsedTicks <= kShortTransferTicks || secs <= 0) return s.FileLength;
    return s.FileLength / secs;
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path, int err) {
    throw EInOutError("I/O error " + what + " " + path + ": " + std::strerror(err), IoResultFromErrno(err));
}

}  // namespace

std::string DateTimeTextAt(std::time_t moment) { return LocalStamp("%x", moment) + " " + LocalStamp("%X", moment); }

std::string LocalDateTimeText() { return DateTimeTextAt(std::time(nullptr)); }

std::string HistoryLines(uint16_t code, const ProtocolStatusSnapshot& s, const std::string& statusMessage,
                         const std::string& timeText) {
    const std::string p = ProtocolName(s.ProtocolType);
    // Relies on the receive codes being numbered before the transmit ones: lfReceiveSkip is 3, so
    // lfTransmitOk, 5, gives " transmit ".
    const std::string d = code <= lfReceiveSkip ? " receive " : " transmit ";
    const std::string& f = s.FileName;
    switch (code) {
    case lfReceiveStart:
    case lfTransmitStart: return p + d + "started on  " + timeText + " : " + f + kEol;
    case lfReceiveOk:
    case lfTransmitOk:
        return p + d + "finished OK " + timeText + " : " + f + kEol + "   Elapsed time: " +
               MinutesAndSeconds(TicksToSecs(s.ElapsedTicks)) + "   CPS: " + std::to_string(LoggedCps(s)) +
               "   Size: " + std::to_string(s.FileLength) + kEol + kEol;
    case lfReceiveFail: return p + " receive failed " + f + " " + statusMessage + kEol + kEol;
    case lfReceiveSkip: return p + " receive skipped " + f + " " + statusMessage + kEol + kEol;
    case lfTransmitFail: return p + " transmit failed " + f + " " + statusMessage + kEol + kEol;
    case lfTransmitSkip: return p + " transmit skipped " + f + " " + statusMessage + kEol + kEol;
    default: return {};
    }
}

bool DeleteFailedReceive(TDeleteFailed policy, const ProtocolStatusSnapshot& s) {
    // These two tests come before the policy, so ecCantWriteFile keeps the file even under
    // dfAlways.
    if (!s.WorkFileCreated || s.ProtocolError == ecCantWriteFile) return false;
    switch (policy) {
    case dfAlways: return true;
    // Zmodem and B Plus can resume a partial file, so what they received is kept for another try.
    case dfNonRecoverable: return s.ProtocolType != ptZmodem && s.ProtocolType != ptBPlus;
    default: return false;
    }
}

std::string TZidiProtocolLog::HistoryPath() const {
    std::string name = platform::ToForwardSlashes(historyName_);
    // front() needs a name that is not empty; UpdateLog has already returned when it is.
    if (name.front() != '/') name = platform::DataDir() + "/" + name;
    return platform::FindFileIgnoreCase(name);
}

void TZidiProtocolLog::Append(const std::string& path, const std::string& lines) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) RaiseIo("opening", path, errno);
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (done < lines.size()) {
        ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close can overwrite it. A write of 0 bytes sets no errno, so
            // it is reported as EIO instead of looping forever.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            RaiseIo("writing", path, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) RaiseIo("closing", path, errno);
}

TZidiProtocolLog::~TZidiProtocolLog() {
    // The protocol must not write to a log that is gone.
    if (Protocol() != nullptr) Protocol()->Notification(this, true);
}

void TZidiProtocolLog::UpdateLog(uint16_t log) {
    if (historyName_.empty() || Protocol() == nullptr) return;
    const ProtocolStatusSnapshot s = Protocol()->StatusSnapshot();
    const std::string lines =
        HistoryLines(log, s, Protocol()->StatusMessage(static_cast<uint32_t>(s.StatusCode)), DateTimeText());
    if (lines.empty()) return;
    // When this throws, the removal below is not reached and the failed file stays.
    Append(HistoryPath(), lines);
    // A failed removal is of no consequence to the transfer: the file simply stays.
    if (log == lfReceiveFail && DeleteFailedReceive(deleteFailed_, s)) ::unlink(s.FileName.c_str());
}
