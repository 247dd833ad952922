// Vexa: starts the main window and runs the program's message loop.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>

#include "app/core/command_line.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "platform/data_dir.h"
#include "platform/message_window.h"
#include "platform/qt/qt_message_bridge.h"
#include "ports/ui/device_selection_form.h"
#include "ports/ui/tapi_line_dialog.h"

namespace {

// The window message boxes centre on; the main window once it exists.
QWidget* gBoxParent = nullptr;

// The program's one handler for exceptions that reach the loop: a message box.
void ShowException(std::exception_ptr error) {
    QString text = "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    ShowMessageBox(gBoxParent ? gBoxParent : QApplication::activeWindow(), QMessageBox::Critical, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window (and without a display).
    switch (InfoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        case CommandLineRequest::Help: std::fputs(CommandLineUsage().c_str(), stdout); return 0;
        case CommandLineRequest::Version: std::printf("%s\n", kVersionText); return 0;
        case CommandLineRequest::Run: break;
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "vexa: no display available; set DISPLAY or WAYLAND_DISPLAY "
                     "(or QT_QPA_PLATFORM=offscreen) and start it again.\n");
        return 2;
    }
    // The shipped files (the transfer animation, ...) the user's data directory lacks.
    platform::SeedDataDir(platform::ShippedDataDir(), platform::DataDir());
    QApplication app(argc, argv);
    platform::QtMessageBridge bridge;
    platform::SetExceptionHook(ShowException);
    // The telephony device asks the user for a line through this dialog.
    InstallDeviceSelectionForm();
    InstallTapiLineDialog();

    std::vector<std::string> parameters;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) parameters.push_back(arguments[i].toLocal8Bit().toStdString());

    for (const std::string& word : UnknownOptions(parameters))
        std::fprintf(stderr, "vexa: unknown option \"%s\" (ignored; see vexa --help)\n", word.c_str());

    TProgramForms forms = CreateProgramForms(std::move(parameters));
    gBoxParent = forms.Mainform;
    QObject::connect(forms.Mainform, &TMainform::Closed, &app, &QCoreApplication::quit);
    forms.Mainform->show();
    const int exitCode = app.exec();
    gBoxParent = nullptr;
    FreeProgramForms(forms);
    return exitCode;
}
