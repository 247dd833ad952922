#include "kit/hide_app_btn.h"

#include <QWidget>

void THideAppBtn::SetAppVisible(bool visible) {
    appVisible_ = visible;
    if (!owner_) return;
    QWidget* window = owner_->window();
    // A tool window has no taskbar entry; changing the flag hides the window, so
    // it is shown again when it was on screen.
    bool isTool = window->windowFlags().testFlag(Qt::Tool);
    if (isTool == !visible) return;
    bool wasShown = window->isVisible();
    window->setWindowFlag(Qt::Tool, !visible);
    if (wasShown) window->show();
}
