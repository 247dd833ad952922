#pragma once
// The call-history file: one line per call event, each stamped with the
// locale's date and time, appended to TapiHistoryName in the data directory.

#include <functional>
#include <string>

#include "ports/core/zidi_base.h"
#include "ports/tapi/tapi_texts.h"

class TZidiTapiLog : public TZidiBaseComponent {
public:
    using TZidiBaseComponent::TZidiBaseComponent;

    // Empty: nothing is logged. A bare name is found in the data directory.
    const std::string& TapiHistoryName() const { return historyName_; }
    void SetTapiHistoryName(std::string name) { historyName_ = std::move(name); }

    // The number being dialled, asked for the dialing line (the telephony
    // device gives it when it links the log).
    std::function<std::string()> DialedNumber;

    // Appends the event's line, creating the file when it is missing; a file
    // that cannot be written raises EInOutError.
    virtual void UpdateLog(TTapiLogCode code);

    // The path the log writes to.
    std::string HistoryPath() const;

private:
    std::string historyName_ = "ZIDITAPI.HIS";
};
