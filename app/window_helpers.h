#pragma once
// Small helpers that every window of the program uses.

#include <exception>
#include <initializer_list>
#include <string>

#include <QHBoxLayout>
#include <QString>

#include "platform/message_window.h"
#include "platform/qt/ui_text.h"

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

// Text of the program (8-bit) as Qt text and back; file names go through
// FileNameText and FileNameBytes instead.
inline QString Q(const std::string& text) { return UiText(text); }
inline std::string S(const QString& text) { return UiBytes(text); }

// A row of buttons: `left` at the left, `right` pushed to the right.
inline QHBoxLayout* ButtonsAtRight(std::initializer_list<QWidget*> right, std::initializer_list<QWidget*> left = {}) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : left) row->addWidget(w);
    row->addStretch();
    for (QWidget* w : right) row->addWidget(w);
    return row;
}
