// The dialogs of the receive and send commands: the protocol choice, the
// "Send Files" list of a batch, a file chooser for one file, and the name box
// of a single-file receive. Each runs through RunModal, which tests answer.

#include <filesystem>

#include <QFileDialog>
#include <QInputDialog>

#include <memory>

#include "app/batch_upload_form.h"
#include "app/down_form.h"
#include "app/file_panes.h"
#include "app/main_form.h"
#include "platform/qt/ui_text.h"

void TMainform::InstallTransferDialogs() {
    ProtocolDialog = [this](int preselected) {
        TDownForm form(this);
        form.SetProtocolType(preselected + 1);
        if (RunModal(&form) != QDialog::Accepted) return -1;
        return form.ProtocolType() - 1;
    };
    UploadSelDialog = [this](const std::string& directory) {
        return FileNameBytes(QFileDialog::getOpenFileName(this, "Open", FileNameText(directory), "Any FIle (*)"));
    };
    SendFilesDialog = [this](std::vector<std::string>& files, std::string& directory) {
        std::unique_ptr<TBatchUploadForm> form(TBatchUploadForm::Create1(this, files, directory, ProgramDir));
        const bool ok = RunModal(form.get()) == QDialog::Accepted;
        directory = FileNameBytes(form->Panes->Directory());
        return ok;
    };
    ReceiveNameBox = [this]() -> std::optional<std::string> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, "File Transfer", "Input desired file name",
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return FileNameBytes(name);
    };
}
