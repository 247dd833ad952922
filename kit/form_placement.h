#pragma once
// Placing forms: centred over a control or on the screen, and the explode
// opening effect, drawn as an outline by a frameless overlay window that does
// not take input (nothing is drawn on the screen itself).

#include <QWidget>
#include <functional>

#include "kit/core/geometry.h"

// Centres `form` over `control`, kept inside the screen; shows it modally when
// asked and returns the dialog's result (0 otherwise). Nothing for a null control or form.
int ShowFormCentered(QWidget* control, QWidget* form, bool modal);
void CenterFormOnScreen(QWidget* form);

// Planes x bits per pixel of the display (0 without one).
int GetDisplayBits();

// Shows the explode rectangles one after another. `pause` waits between steps
// (the default sleeps `delay` milliseconds); tests pass their own.
class TKitExplodeOverlay : public QWidget {
public:
    using Pause = std::function<void(int milliseconds)>;
    explicit TKitExplodeOverlay(Pause pause = {});
    void Run(const std::vector<TKitRect>& steps, int delay);
    // The rectangles shown so far, in order.
    const std::vector<TKitRect>& Shown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Pause pause_;
    std::vector<TKitRect> shown_;
};

// A negative x starts at the mouse cursor. Steps of 3 or fewer become 40; a delay
// below 1 becomes 1. `overlay` null: a temporary one is used.
void ExplodeFrom(QWidget* form, int x, int y, int delay, int steps, TKitExplodeOverlay* overlay = nullptr);
void ExplodeFromExt(QWidget* form, int x, int y, bool twoStages, int delay, int startHeight, int startWidth, int steps,
                    TKitExplodeOverlay* overlay = nullptr);
// From the cursor with the application object's effect delay, 40 steps.
void ExplodeForm(QWidget* form);
void ExplodeFormExt(QWidget* form);
