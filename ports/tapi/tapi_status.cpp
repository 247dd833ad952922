#include "ports/tapi/tapi_status.h"

#include "ports/tapi/tapi_device.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& DisplaysLock() {
    static std::mutex lock;
    return lock;
}
std::vector<TZidiAbstractTapiStatus*>& AllDisplays() {
    static std::vector<TZidiAbstractTapiStatus*> displays;
    return displays;
}

}  // namespace

TZidiAbstractTapiStatus::TZidiAbstractTapiStatus(TZidiBaseComponent* owner) : TZidiBaseComponent(owner) {
    std::lock_guard guard(DisplaysLock());
    AllDisplays().push_back(this);
}

TZidiAbstractTapiStatus::~TZidiAbstractTapiStatus() {
    if (tapiDevice_ && tapiDevice_->StatusDisplay() == this) tapiDevice_->SetStatusDisplay(nullptr);
    std::lock_guard guard(DisplaysLock());
    auto& all = AllDisplays();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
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
    std::lock_guard guard(DisplaysLock());
    for (auto* display : AllDisplays())
        if (display->Owner() == owner && !display->TapiDevice()) return display;
    return nullptr;
}
