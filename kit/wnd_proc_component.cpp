/*
 * Hooks the owner widget, and optionally the application's main form, with a Qt event filter and
 * routes their events to virtual handlers. Loaded ends the loading phase and installs the hook
 * through HookOwner; a later SetEnabled can do so too. From then on eventFilter picks the handler
 * by the watched object until RemoveHook or the owner's destruction.
 */
#include "kit/wnd_proc_component.h"

#include <QEvent>

#include "kit/core/kit_errors.h"
#include "kit/kit_application.h"

TKitWndProcComponent::TKitWndProcComponent(QWidget* owner) : owner_(owner) {
    // The direct connection runs OwnerDestroyed inside the owner's destructor, so the flags change
    // before any queued work could look at them.
    if (owner) connect(owner, &QObject::destroyed, this, &TKitWndProcComponent::OwnerDestroyed, Qt::DirectConnection);
}

TKitWndProcComponent::~TKitWndProcComponent() { RemoveHook(); }

void TKitWndProcComponent::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (Designing) return;
    if (enabled)
        HookOwner();
    else
        UnhookOwner();
}

void TKitWndProcComponent::Loaded() {
    loading_ = false;
    if (!Designing) HookOwner();
}

void TKitWndProcComponent::HookOwner() {
    // Testing hooked_ here lets Loaded and SetEnabled(true) come in either order without
    // installing twice.
    if (enabled_ && !hooked_) InstallHook();
}

bool TKitWndProcComponent::InstallHook() {
    if (!owner_ || hooked_ || Designing) return false;
    try {
        destroying_ = false;
        if (HookMainWindow && TKitApplication::Instance()) {
            mainWindow_ = TKitApplication::Instance()->MainForm();
            if (mainWindow_) {
                mainWindow_->installEventFilter(this);
                mainHooked_ = true;
            }
        }
        owner_->installEventFilter(this);
        hooked_ = true;
        return true;
    } catch (const Exception&) {
        RemoveHook();
        return false;
    }
}

bool TKitWndProcComponent::RemoveHook() {
    if (hooked_ && owner_) owner_->removeEventFilter(this);
    hooked_ = false;
    if (mainHooked_ && mainWindow_) mainWindow_->removeEventFilter(this);
    mainHooked_ = false;
    mainWindow_ = nullptr;
    destroying_ = false;
    return true;
}

bool TKitWndProcComponent::OwnerReady() const { return owner_ && !loading_ && !destroying_; }

bool TKitWndProcComponent::AppWndHook(QEvent*) { return true; }

bool TKitWndProcComponent::NewWndProc(QEvent*) { return false; }

bool TKitWndProcComponent::eventFilter(QObject* watched, QEvent* event) {
    // When the main form is also the owner, its events skip this branch and reach NewWndProc.
    if (mainHooked_ && watched == mainWindow_ && watched != owner_) return AppWndHook(event);
    if (watched != owner_ || !hooked_) return false;
    if (destroying_) return true;
    return NewWndProc(event);
}

void TKitWndProcComponent::OwnerDestroyed() {
    destroying_ = true;
    hooked_ = false;
    owner_ = nullptr;
}
