/*
 * Keeps the call-progress display's properties and its place in the list of live displays, where
 * an owner's display without a device can be looked up. A setter stores its value first and
 * touches the form just when DisplayExists says there is one, so values set earlier stay stored
 * until a form is made.
 */
#include "ports/tapi/tapi_status.h"

#include "platform/live_list.h"
#include "ports/tapi/tapi_device.h"

TZidiAbstractTapiStatus::TZidiAbstractTapiStatus(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    platform::LiveObjects<TZidiAbstractTapiStatus>().Add(this);
    // A device of the owner without a display links this one.
    AnnounceInsertion();
}

TZidiAbstractTapiStatus::~TZidiAbstractTapiStatus() {
    // The device is asked whether it still holds this display, so one that has since been given
    // another keeps it.
    if (tapiDevice_ && tapiDevice_->StatusDisplay() == this) tapiDevice_->SetStatusDisplay(nullptr);
    platform::LiveObjects<TZidiAbstractTapiStatus>().Remove(this);
}

void TZidiAbstractTapiStatus::SetPosition(TPosition v) {
    position_ = v;
    if (DisplayExists()) ApplyToDisplay();
}

void TZidiAbstractTapiStatus::SetCtl3D(bool v) {
    ctl3D_ = v;
    if (DisplayExists()) ApplyToDisplay();
}

void TZidiAbstractTapiStatus::SetVisible(bool v) {
    visible_ = v;
    if (DisplayExists()) ApplyToDisplay();
}

void TZidiAbstractTapiStatus::SetCaption(std::string v) {
    caption_ = std::move(v);
    if (DisplayExists()) ApplyToDisplay();
}

TZidiAbstractTapiStatus* TZidiAbstractTapiStatus::FindUnlinked(TZidiBaseComponent* owner) {
    if (!owner) return nullptr;
    return platform::LiveObjects<TZidiAbstractTapiStatus>().Find(
        [owner](auto* display) { return display->Owner() == owner && !display->TapiDevice(); });
}
