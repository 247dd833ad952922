#pragma once
// The transfer history: one or two text lines per transfer event appended to a
// file, and the removal of a failed download as the policy says.

#include <ctime>
#include <functional>
#include <string>

#include "transfer/protocol_partners.h"
#include "transfer/status_snapshot.h"

enum TDeleteFailed : uint8_t { dfNever, dfAlways, dfNonRecoverable };

// The history lines of one event, each ending CR LF; empty for an unknown code.
// `timeText` is the date and time written in start and finish lines.
std::string HistoryLines(uint16_t code, const ProtocolStatusSnapshot& s, const std::string& statusMessage,
                         const std::string& timeText);

// True when a failed receive's file is to be removed. Only a file this
// transfer created or emptied is ever removed: one the user already had stays.
bool DeleteFailedReceive(TDeleteFailed policy, const ProtocolStatusSnapshot& s);

// A moment in local time as the locale writes it: short date (%x), a blank, long time (%X).
std::string DateTimeTextAt(std::time_t moment);
// The same for now.
std::string LocalDateTimeText();

class TZidiProtocolLog : public TZidiProtocolLogBase {
public:
    TZidiProtocolLog() = default;
    ~TZidiProtocolLog() override;

    // The history file; a relative name lives in the data directory, an empty one logs nothing.
    std::string HistoryName() const { return historyName_; }
    void SetHistoryName(const std::string& name) { historyName_ = name; }
    TDeleteFailed DeleteFailed() const { return deleteFailed_; }
    void SetDeleteFailed(TDeleteFailed policy) { deleteFailed_ = policy; }

    // Raises EInOutError when the file cannot be opened or written.
    void UpdateLog(uint16_t log) override;

    // The clock of the start and finish lines; tests set a fixed one.
    std::function<std::string()> DateTimeText = LocalDateTimeText;

private:
    std::string HistoryPath() const;
    void Append(const std::string& path, const std::string& lines) const;

    std::string historyName_ = "ZIDI.HIS";
    TDeleteFailed deleteFailed_ = dfNonRecoverable;
};
