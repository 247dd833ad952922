#pragma once
// Answers a dialog the code under test is about to run modally: once the
// dialog's own event loop runs, `answer` gets each visible top-level window of
// the type asked for.

#include <QApplication>
#include <QTimer>
#include <QWidget>

template <typename Dialog, typename Answer>
void AnswerDialog(Answer answer) {
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) answer(d);
        }
    });
}
