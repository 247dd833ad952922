#pragma once
// The bars of caption buttons across the top of the main window and of the
// sessions window: equal buttons side by side, laid out again on each resize.

#include <initializer_list>

#include <QWidget>

#include "kit/transparent_button.h"

// A bar of fixed height whose events `watcher` filters (it lays the buttons out).
inline QWidget* NewButtonBar(QWidget* parent, const char* name, int height, QObject* watcher) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setFixedHeight(height);
    bar->installEventFilter(watcher);
    return bar;
}

// A button of a bar. No glyph strips yet: the caption stands in the middle.
inline TTransparentButton* NewBarButton(QWidget* bar, const char* name, const char* caption) {
    auto* button = new TTransparentButton(bar);
    button->setObjectName(name);
    button->SetCaption(caption);
    button->SetAutoGray(false);
    button->SetTextAlign(ttaCenter);
    return button;
}

// Lays `buttons` left to right, each `width` wide, within a bar `height` high.
inline void LayBarButtons(std::initializer_list<TTransparentButton*> buttons, int width, int height) {
    int left = 0;
    for (TTransparentButton* b : buttons) {
        b->setGeometry(left, 1, width, height - 2);
        left += width;
    }
}
