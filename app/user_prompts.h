#pragma once
// The input boxes and file dialogs of the program's windows. Each goes through
// one function with a hook, so that a test (or a caller without a user) can
// answer it as message boxes are answered.

#include <functional>
#include <optional>

#include <QString>

class QWidget;

enum class PromptKind { Text, OpenFile, SaveFile };

struct PromptRequest {
    PromptKind kind;
    QString caption;
    QString label;   // the input box's prompt; the file dialog's filter
    QString value;   // the text shown first; the file dialog's directory or file
};

// Answers every prompt while set: a value, or nothing for Cancel.
using TPromptAnswerer = std::function<std::optional<QString>(const PromptRequest&)>;
void SetPromptAnswerer(TPromptAnswerer answerer);

// An input box; nothing when cancelled.
std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& label, const QString& value = {});
// File dialogs: the chosen path, or nothing when cancelled. `start` is a
// directory or a file name in one.
std::optional<QString> AskOpenFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
std::optional<QString> AskSaveFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                                   const QString& defaultSuffix);
