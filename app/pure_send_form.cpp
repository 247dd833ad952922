/*
 * Builds a dialog in which activating a file in the panes writes its name into FE, where a name
 * can also be typed, so FE holds the choice when the dialog ends.
 */
#include "app/pure_send_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/file_panes.h"

TPureSend::TPureSend(QWidget* parent, const QString& uploadDir)
    : TAppDialog(parent, "Send pure binary file", 0, 0) {
    Panes = new TFilePanes(this);
    Panes->SetMask("*.*");
    Panes->SetDirectory(uploadDir);
    FE = new QLineEdit(this);
    FE->setObjectName("FE");
    connect(Panes, &TFilePanes::FileActivated, FE, &QLineEdit::setText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("File to send", this));
    layout->addWidget(FE);
    layout->addWidget(Panes, 1);
    layout->addLayout(ButtonRow(false, true, true));
    resize(520, 360);
}
