/*
 * Turns a help context number into a page address and hands it either to an installed sink or to a
 * single help window. The sink is asked first, so while one is set no window is created.
 */
#include "app/help_window.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "kit/form_styler.h"

namespace {

// A static inside a function is built on first use, so the sink can be set even during start-up of
// other globals.
THelpSink& Sink() {
    static THelpSink sink;
    return sink;
}

constexpr int kPagedContexts[] = {6, 7, 13, 16, 17, 19, 20, 24, 25, 27};

class THelpWindow : public QWidget {
public:
    THelpWindow() : QWidget(nullptr, Qt::Window) {
        setObjectName("HelpWindow");
        setWindowTitle("Vexa Help");
        // Closing deletes the window, which clears the QPointer in ShowHelpContext; the next
        // request then builds a new one.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        Browser = new QTextBrowser(this);
        Browser->setObjectName("HelpBrowser");
        Browser->setOpenLinks(true);
        layout->addWidget(Browser);
        new TKitFormStyler(this);
        resize(560, 460);
    }
    QTextBrowser* Browser;
};

}  // namespace

QString HelpPage(int context) {
    // Context 7 is listed and gives "qrc:/help/context-7.html"; 0 and 8 are not and give the
    // contents page. A new page needs its number in the list.
    for (int paged : kPagedContexts)
        if (paged == context) return QString("qrc:/help/context-%1.html").arg(context);
    return QStringLiteral("qrc:/help/contents.html");
}

// Passing an empty function brings the window back into use.
void SetHelpSink(THelpSink sink) { Sink() = std::move(sink); }

void ShowHelpContext(QWidget*, int context) {
    const QString page = HelpPage(context);
    if (Sink()) return Sink()(context, page);
    static QPointer<THelpWindow> window;
    if (!window) window = new THelpWindow();
    window->Browser->setSource(QUrl(page));
    window->show();
    window->raise();
    window->activateWindow();
}
