/*
 * Opens a modal message box, or, while an answerer is set, lets that function choose the button
 * and opens no window.
 */
#include "platform/qt/message_box.h"

#include <QApplication>

namespace {
// Built on first use, so an answerer can be set even during static initialisation.
TMessageBoxAnswerer& Answerer() {
    static TMessageBoxAnswerer answerer;
    return answerer;
}
}  // namespace

void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                           QMessageBox::StandardButtons buttons, const QString& title) {
    if (Answerer()) return Answerer()(icon, text, buttons);
    QMessageBox box(icon, title.isEmpty() ? QCoreApplication::applicationName() : title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
