// The automation object's transfer members, on the main window's protocol
// and the script component's binary send.

#include "app/automation.h"

#include "app/main_form.h"
#include "ports/core/exceptions.h"

namespace {
[[noreturn]] void NotYet() { throw EGeneral(std::string("Transfers through automation are not available yet")); }
}  // namespace

bool TVexaApp::TransferRunning() const { return false; }

bool TVexaApp::GetFileInProgress() { return TransferRunning(); }

void TVexaApp::SendFile(const QString&) {
    Guarded([] { NotYet(); });
}

void TVexaApp::Receive(const QString&) {
    Guarded([] { NotYet(); });
}

void TVexaApp::SendBinary(const QString&) {
    Guarded([] { NotYet(); });
}
