#pragma once
// The two partners the protocol component reports to: a status window and the
// transfer history log. Their concrete kinds live with the user interface.

#include <cstdint>

class TZidiCustomProtocol;

class TZidiAbstractStatus {
public:
    virtual ~TZidiAbstractStatus() = default;
    virtual void UpdateDisplay(bool first, bool last) = 0;
    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* protocol) { protocol_ = protocol; }

private:
    TZidiCustomProtocol* protocol_ = nullptr;
};

class TZidiProtocolLogBase {
public:
    virtual ~TZidiProtocolLogBase() = default;
    virtual void UpdateLog(uint16_t log) = 0;
    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* protocol) { protocol_ = protocol; }

private:
    TZidiCustomProtocol* protocol_ = nullptr;
};
