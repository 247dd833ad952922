/*
 * Delivers change notices; EndUpdate clears the lock before calling Change, which would otherwise
 * stay silent.
 */
#include "kit/core/kit_object.h"

void TKitObject::Change() {
    if (!updateLock_ && OnChange) OnChange(*this);
}

void TKitObject::EndUpdate(bool notify) {
    updateLock_ = 0;
    if (notify) Change();
}
