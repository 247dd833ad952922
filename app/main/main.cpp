// Vexa: starts the main window and runs the program's message loop.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>

#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "platform/message_window.h"
#include "platform/qt/qt_message_bridge.h"

namespace {

// The program's one handler for exceptions that reach the loop: a message box.
void ShowException(std::exception_ptr error) {
    QString text = "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    ShowMessageBox(QApplication::activeWindow(), QMessageBox::Critical, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "vexa: no display available; set DISPLAY or WAYLAND_DISPLAY "
                     "(or QT_QPA_PLATFORM=offscreen) and start it again.\n");
        return 2;
    }
    QApplication app(argc, argv);
    platform::QtMessageBridge bridge;
    platform::SetExceptionHook(ShowException);

    std::vector<std::string> parameters;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) parameters.push_back(arguments[i].toLocal8Bit().toStdString());

    TProgramForms forms = CreateProgramForms(std::move(parameters));
    QObject::connect(forms.Mainform, &TMainform::Closed, &app, &QCoreApplication::quit);
    forms.Mainform->show();
    const int exitCode = app.exec();
    FreeProgramForms(forms);
    return exitCode;
}
