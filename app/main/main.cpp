// Vexa: starts the main window and runs the program's message loop.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>

#include "app/automation.h"
#include "app/core/automation_registration.h"
#include "app/core/command_line.h"
#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "platform/data_dir.h"
#include "platform/message_window.h"
#include "platform/qt/qt_message_bridge.h"
#include "platform/qt/ui_text.h"
#include "ports/ui/device_selection_form.h"
#include "ports/ui/tapi_line_dialog.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The window message boxes centre on; the main window once it exists.
QWidget* gBoxParent = nullptr;

// The program's one handler for exceptions that reach the loop: a message box.
void ShowException(std::exception_ptr error) {
    QString text = "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = UiText(e.what());
    } catch (...) {
    }
    ShowMessageBox(gBoxParent ? gBoxParent : QApplication::activeWindow(), QMessageBox::Critical, text);
}

// This program's absolute path, for the bus's activation file.
std::string ProgramPath(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
    return std::filesystem::absolute(argv0, ec).string();
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window (and without a display).
    switch (InfoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        case CommandLineRequest::Help: std::fputs(CommandLineUsage().c_str(), stdout); return 0;
        case CommandLineRequest::Version: std::printf("%s\n", kVersionText); return 0;
        case CommandLineRequest::Run: break;
    }
    const std::vector<std::string> words(argv + 1, argv + argc);
    // The automation server's registration: no window, no display needed.
    if (const ServerSwitch which = FindServerSwitch(words); which != ServerSwitch::None) {
        std::string message;
        const int code = RunServerSwitch(which, ProgramPath(argv[0]), message);
        std::fprintf(code == 0 ? stdout : stderr, "vexa: %s\n", message.c_str());
        return code;
    }
    // Started by the bus for a client: the bus may hand over no display.
    bool byBus = false;
    for (const std::string& word : words) byBus = byBus || IsStartedBySwitch(word);
    if (byBus && !DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    // The arguments' own bytes: they name files and sessions as the shell gave them.
    for (qsizetype i = 1; i < arguments.size(); ++i) parameters.push_back(FileNameBytes(arguments[i]));

    for (const std::string& word : UnknownOptions(parameters))
        std::fprintf(stderr, "vexa: unknown option \"%s\" (ignored; see vexa --help)\n", word.c_str());

    TProgramForms forms = CreateProgramForms(std::move(parameters));
    gBoxParent = forms.Mainform;
    QObject::connect(forms.Mainform, &TMainform::Closed, &app, &QCoreApplication::quit);
    forms.Mainform->show();
    // Automation: without a session bus, or with the name taken, the program
    // runs without it (the log says so).
    auto automation = std::make_unique<TVexaApp>(forms.Mainform);
    // (Never a bus started for the purpose: with no address there is none.)
    const char* busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (busAddress && *busAddress)
        automation->Publish(QDBusConnection::sessionBus());
    else
        forms.Mainform->Log1.WriteLine("Automation not available");
    const int exitCode = app.exec();
    automation.reset();
    gBoxParent = nullptr;
    FreeProgramForms(forms);
    return exitCode;
}
