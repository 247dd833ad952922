/*
 * Lays out a row of labels and serves them by zero-based index. The constructor fills panels_ in
 * the order of the given widths, and the other methods look a panel up there. An index outside the
 * row reads as empty text or width 0, and setting or fitting such a panel does nothing.
 */
#include "app/status_bar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int width : widths) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(width);
        layout->addWidget(panel);
        panels_.push_back(panel);
    }
    // The stretch takes the spare width, so the panels stay packed together in a wide window.
    layout->addStretch(1);
}

QString TStatusBar::PanelText(int panel) const {
    return panel >= 0 && panel < PanelCount() ? panels_[panel]->text() : QString();
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    if (panel >= 0 && panel < PanelCount()) panels_[panel]->setText(text);
}

int TStatusBar::PanelWidth(int panel) const {
    return panel >= 0 && panel < PanelCount() ? panels_[panel]->width() : 0;
}

void TStatusBar::SetPanelWidth(int panel, int width) {
    if (panel >= 0 && panel < PanelCount()) panels_[panel]->setFixedWidth(std::max(width, 0));
}

// A sample 50 pixels wide in a frame of width 1 needs 50 + 2 + 2 = 54: a panel of 40 grows to 54,
// one of 60 stays.
void TStatusBar::FitPanelTo(int panel, const QString& sample) {
    if (panel < 0 || panel >= PanelCount()) return;
    QLabel* label = panels_[panel];
    // The frame on both sides and a pixel of room at each end.
    const int needed = label->fontMetrics().horizontalAdvance(sample) + 2 * label->frameWidth() + 2;
    if (needed > label->width()) label->setFixedWidth(needed);
}
