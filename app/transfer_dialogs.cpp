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

void TMainform::InstallTransferDialogs() {
    ProtocolDialog = [this](int preselected) {
        TDownForm form(this);
        form.SetProtocolType(preselected + 1);
        if (RunModal(&form) != QDialog::Accepted) return -1;
        return form.ProtocolType() - 1;
    };
    UploadSelDialog = [this](const std::string& directory) {
        return QFileDialog::getOpenFileName(this, "Open", QString::fromLocal8Bit(directory.c_str()), "Any FIle (*)")
            .toLocal8Bit()
            .toStdString();
    };
    SendFilesDialog = [this](std::vector<std::string>& files, std::string& directory) {
        std::unique_ptr<TBatchUploadForm> form(TBatchUploadForm::Create1(this, files, directory, ProgramDir));
        const bool ok = RunModal(form.get()) == QDialog::Accepted;
        directory = form->Panes->Directory().toLocal8Bit().toStdString();
        return ok;
    };
    ReceiveNameBox = [this]() -> std::optional<std::string> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, "File Transfer", "Input desired file name",
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return name.toLocal8Bit().toStdString();
    };
}
