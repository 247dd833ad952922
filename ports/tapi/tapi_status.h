#pragma once
// The call-progress display the telephony device reports to: an abstract
// component whose form (made by a descendant) shows each status report.

#include <string>
#include <vector>

#include "ports/core/form_position.h"
#include "ports/core/zidi_base.h"

class TZidiCustomTapiDevice;

class TZidiAbstractTapiStatus : public TZidiBaseComponent {
public:
    explicit TZidiAbstractTapiStatus(TZidiBaseComponent* owner = nullptr);
    ~TZidiAbstractTapiStatus() override;

    // Setters store the value and, when the form exists, apply it to the form.
    TPosition Position() const { return position_; }
    void SetPosition(TPosition v);
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);
    TZidiCustomTapiDevice* TapiDevice() const { return tapiDevice_; }
    void SetTapiDevice(TZidiCustomTapiDevice* device) { tapiDevice_ = device; }

    // One status report of the device (see the device's OnTapiStatus).
    virtual void UpdateDisplay(bool first, bool last, int device, int message, int param1, int param2,
                               int param3) = 0;
    virtual void CreateDisplay() = 0;
    virtual void DestroyDisplay() = 0;

    // The owner's first display not linked to a device, or null.
    static TZidiAbstractTapiStatus* FindUnlinked(TZidiBaseComponent* owner);

protected:
    // True when the form exists; ApplyToDisplay then gives it the properties.
    virtual bool DisplayExists() const { return false; }
    virtual void ApplyToDisplay() {}

private:
    TPosition position_ = TPosition::poScreenCenter;
    bool ctl3D_ = true;
    bool visible_ = false;
    std::string caption_ = "Call Progress";
    TZidiCustomTapiDevice* tapiDevice_ = nullptr;
};
