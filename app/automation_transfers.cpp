// The automation object's transfer members, on the main window's protocol
// and the script component's binary send.

#include "app/automation.h"

#include <filesystem>

#include "app/main_form.h"
#include "app/window_helpers.h"
#include "platform/qt/ui_text.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"

bool TVexaApp::TransferRunning() const { return main_ && (main_->Protocol.InProgress() || main_->Scr1.Sending()); }

bool TVexaApp::GetFileInProgress() { return TransferRunning(); }

void TVexaApp::SendFile(const QString& Filename) {
    Guarded([this, &Filename] {
        const int type = CallerProtocolType();
        if (type == 0) return;
        if (!main_->Comport.Open()) throw ECommNotOpen(ecCommNotOpen);
        // A batch protocol sends the named file alone, as a single-file one does.
        main_->DoUpload(static_cast<TProtocolType>(type), FileNameBytes(Filename));
        AwaitTransferEnd();
    });
}

void TVexaApp::Receive(const QString& Filename) {
    Guarded([this, &Filename] {
        const int type = CallerProtocolType();
        if (type == 0) return;
        if (!main_->Comport.Open()) throw ECommNotOpen(ecCommNotOpen);
        // As the window's own receive paths prepare: the destination first, so a
        // bare name lands in the download directory; then the window's download
        // steps, which also take away the ZMODEM start trigger, so the sender's
        // "rz" cannot start a second receive.
        main_->Protocol.SetDestinationDirectory(main_->ReceiveDirectory());
        main_->Protocol.SetFileName(FileNameBytes(Filename));
        main_->DoDownload(static_cast<TProtocolType>(type));
        AwaitTransferEnd();
    });
}

void TVexaApp::SendBinary(const QString& Filename) {
    Guarded([this, &Filename] {
        const std::string file = FileNameBytes(Filename);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) return;
        main_->Scr1.SetComPort(&main_->Comport);
        main_->Scr1.SendBinaryFile(file);
    });
}
