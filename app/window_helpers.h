#pragma once
// Small helpers that every window of the program uses.

#include <exception>
#include <initializer_list>

#include <QHBoxLayout>

#include "platform/message_window.h"

// Runs a command of a window; an exception goes to the program's one handler
// instead of through Qt's event loop.
template <typename F>
void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        platform::ReportException(std::current_exception());
    }
}

// A row of buttons: `left` at the left, `right` pushed to the right.
inline QHBoxLayout* ButtonsAtRight(std::initializer_list<QWidget*> right, std::initializer_list<QWidget*> left = {}) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : left) row->addWidget(w);
    row->addStretch();
    for (QWidget* w : right) row->addWidget(w);
    return row;
}
