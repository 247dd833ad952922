#pragma once
// Small helpers that every window of the program uses.

#include <exception>
#include <string>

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
