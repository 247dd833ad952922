/*
 * Asks the user for a text or a file path, or hands the question to an installed answerer. Each
 * function tests the answerer first and returns its reply unchanged, so no dialog opens while one
 * is set.
 */
#include "app/user_prompts.h"

#include <QFileDialog>
#include <QInputDialog>

namespace {
// A static inside the function is built on first use, so the hook is ready however early it is
// set.
TPromptAnswerer& Answerer() {
    static TPromptAnswerer answerer;
    return answerer;
}
}  // namespace

// An empty function brings the real dialogs back.
void SetPromptAnswerer(TPromptAnswerer answerer) { Answerer() = std::move(answerer); }

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& label, const QString& value) {
    if (Answerer()) return Answerer()({PromptKind::Text, caption, label, value});
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, label, QLineEdit::Normal, value, &ok);
    // An empty text confirmed with OK is returned as an empty string, not as a cancel.
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> AskOpenFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
    if (Answerer()) return Answerer()({PromptKind::OpenFile, caption, filter, start});
    const QString path = QFileDialog::getOpenFileName(parent, caption, start, filter);
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> AskSaveFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                                   const QString& defaultSuffix) {
    // The request does not carry defaultSuffix, so an answerer must give the name with its suffix.
    if (Answerer()) return Answerer()({PromptKind::SaveFile, caption, filter, start});
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets this one: "notes" with "txt" becomes "notes.txt".
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}
