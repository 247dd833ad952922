#pragma once
// The call-history file: one line per call event, each stamped with the
// locale's date and time, appended to TapiHistoryName in the data directory.

#include <functional>
#include <string>

#include "ports/core/zidi_base.h"
#include "ports/tapi/tapi_texts.h"

class TZidiCustomTapiDevice;

class TZidiTapiLog : public TZidiBaseComponent {
public:
    explicit TZidiTapiLog(TZidiBaseComponent* owner = nullptr);
    // A linked device lets go of the log.
    ~TZidiTapiLog() override;

    // The device whose calls are logged (set when the device links the log).
    TZidiCustomTapiDevice* TapiDevice() const { return tapiDevice_; }
    void SetTapiDevice(TZidiCustomTapiDevice* device) { tapiDevice_ = device; }
    // The owner's first log not linked to a device, or null.
    static TZidiTapiLog* FindUnlinked(TZidiBaseComponent* owner);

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
    TZidiCustomTapiDevice* tapiDevice_ = nullptr;
};
