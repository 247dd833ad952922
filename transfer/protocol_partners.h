#pragma once
// The two partners the protocol component reports to: a status window and the
// transfer history log. Their concrete kinds live with the user interface
// (the status window) and in protocol_log.h (the history log).

#include <cstdint>
#include <string>

#include "ports/core/form_position.h"

class TZidiCustomProtocol;

class TZidiAbstractStatus {
public:
    // A derived kind calls DestroyDisplay in its own destructor: the form is its.
    virtual ~TZidiAbstractStatus() = default;
    // First: the transfer starts (show); last: it ended (hide); else refresh.
    virtual void UpdateDisplay(bool first, bool last) = 0;
    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* protocol) { protocol_ = protocol; }
    // The protocol component is going away.
    virtual void Notification(TZidiCustomProtocol* protocol, bool removing) {
        if (removing && protocol == protocol_) protocol_ = nullptr;
    }

    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; ApplyToDisplay(); }
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool on) { ctl3D_ = on; ApplyToDisplay(); }
    bool Visible() const { return visible_; }
    void SetVisible(bool on) { visible_ = on; ApplyToDisplay(); }
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; ApplyToDisplay(); }

protected:
    virtual void CreateDisplay() = 0;
    virtual void DestroyDisplay() = 0;
    // Puts the properties on the form when there is one.
    virtual void ApplyToDisplay() {}
    // After CreateDisplay: the form's own look becomes the properties', and the
    // caption the default one (the form keeps its own until the next change).
    void TakeDisplayProperties(TPosition position, bool ctl3D, bool visible) {
        position_ = position;
        ctl3D_ = ctl3D;
        visible_ = visible;
        caption_ = "Protocol Status";
    }

private:
    TZidiCustomProtocol* protocol_ = nullptr;
    TPosition position_ = poScreenCenter;
    bool ctl3D_ = true;
    bool visible_ = false;
    std::string caption_ = "Protocol Status";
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
