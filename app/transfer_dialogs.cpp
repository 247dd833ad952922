// Plain stand-ins for the dialogs of the receive and send commands: a list of
// protocols, a file chooser for one file or several, and the name box of a
// single-file receive.

#include <filesystem>

#include <QFileDialog>
#include <QInputDialog>
#include <QStringList>

#include "app/main_form.h"

namespace {

const QStringList kProtocolNames = {"Xmodem", "Xmodem crc", "Xmodem 1K", "Xmodem 1K G", "Ymodem",
                                    "Ymodem G", "Zmodem", "Kermit", "Ascii", "Compuserve B+"};

}  // namespace

void TMainform::InstallTransferDialogs() {
    ProtocolDialog = [this](int preselected) {
        bool ok = false;
        const int current = preselected >= 0 && preselected < kProtocolNames.size() ? preselected : 0;
        const QString chosen = QInputDialog::getItem(this, "File Transfer Protocol", "Protocol", kProtocolNames,
                                                     current, false, &ok);
        return ok ? static_cast<int>(kProtocolNames.indexOf(chosen)) : -1;
    };
    UploadSelDialog = [this](const std::string& directory) {
        return QFileDialog::getOpenFileName(this, "Open", QString::fromLocal8Bit(directory.c_str()), "Any FIle (*)")
            .toLocal8Bit()
            .toStdString();
    };
    SendFilesDialog = [this](std::vector<std::string>& files, std::string& directory) {
        const QStringList chosen = QFileDialog::getOpenFileNames(this, "Send Files",
                                                                 QString::fromLocal8Bit(directory.c_str()));
        for (const QString& file : chosen) files.push_back(file.toLocal8Bit().toStdString());
        if (!files.empty()) directory = std::filesystem::path(files.front()).parent_path().string();
        return !chosen.isEmpty();
    };
    ReceiveNameBox = [this]() -> std::optional<std::string> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, "File Transfer", "Input desired file name",
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return name.toLocal8Bit().toStdString();
    };
}
