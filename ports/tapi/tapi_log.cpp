/*
 * Appends time-stamped call events to a history file, opening and closing it for each entry so
 * that no handle stays open between calls. Live logs are also kept in a shared list, where an
 * unlinked one can be found by owner.
 */
#include "ports/tapi/tapi_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/data_dir.h"
#include "platform/live_list.h"
#include "ports/core/exceptions.h"
#include "ports/tapi/tapi_device.h"


namespace {

// The locale's date and time, as the program log stamps its lines.
std::string LocalDateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

} // namespace

TZidiTapiLog::TZidiTapiLog(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    platform::LiveObjects<TZidiTapiLog>().Add(this);
    // A device of the owner without a call log links this one.
    AnnounceInsertion();
}

TZidiTapiLog::~TZidiTapiLog() {
    // The device may have been given another log since, so its link is cleared only if it still
    // points here.
    if (tapiDevice_ && tapiDevice_->TapiLog() == this) tapiDevice_->SetTapiLog(nullptr);
    platform::LiveObjects<TZidiTapiLog>().Remove(this);
}

TZidiTapiLog* TZidiTapiLog::FindUnlinked(TZidiBaseComponent* owner) {
    if (!owner) return nullptr;
    return platform::LiveObjects<TZidiTapiLog>().Find(
        [owner](auto* log) { return log->Owner() == owner && !log->TapiDevice(); });
}

std::string TZidiTapiLog::HistoryPath() const {
    // A name with a slash is used as it stands; a bare "calls.txt" is looked up in the data
    // directory, ignoring case.
    if (historyName_.find('/') != std::string::npos) return historyName_;
    return platform::FindFileIgnoreCase(platform::DataDir() + "/" + historyName_);
}

void TZidiTapiLog::UpdateLog(TTapiLogCode code) {
    if (historyName_.empty()) return;
    std::string text = TapiLogText(code, DialedNumber ? DialedNumber() : std::string());
    if (text.empty()) return;
    std::string line = LocalDateTime() + " : " + text;
    std::string path = HistoryPath();
    std::FILE* file = std::fopen(path.c_str(), "ab");
    bool written = file && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // Saved before fclose, which can overwrite errno.
    int error = errno;
    // Buffered data may reach the disk only at fclose, so its failure counts too, but an earlier
    // write error is kept.
    if (file && std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) throw EInOutError("I/O error writing " + path + ": " + std::strerror(error), error);
}
