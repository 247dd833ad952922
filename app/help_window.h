#pragma once
// The program's help: an HTML page per help context, shown in a window of our
// own. Every dialog's Help button and the main window's Help command go through
// ShowHelpContext; a test (or a caller without a user) can take the request
// instead of the window.

#include <functional>

#include <QString>

class QWidget;

// Context 0 is the contents page.
constexpr int kHelpContents = 0;

// The page a context shows ("qrc:/help/..."); unknown contexts show the contents.
QString HelpPage(int context);

// When set, takes every request in place of the window: the context and its page.
using THelpSink = std::function<void(int context, const QString& page)>;
void SetHelpSink(THelpSink sink);

// Shows `context` in the help window (one window, raised and reused).
void ShowHelpContext(QWidget* parent, int context);
