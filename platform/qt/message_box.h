#pragma once
// The program's message boxes. Every question and warning of the program goes
// through ShowMessageBox, so that a test (or a caller without a user) can
// answer it and none blocks.

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

// Replaces the box when set: gets the icon, the text and the buttons, returns
// the button chosen.
using TMessageBoxAnswerer =
    std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString&, QMessageBox::StandardButtons)>;
void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer);

// `title` empty: the application's name.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           const QString& title = {});
