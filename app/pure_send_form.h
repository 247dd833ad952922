#pragma once
// "Send pure binary file": picks the file the main window sends unchanged.

#include "app/app_dialog.h"

class QLineEdit;
class TFilePanes;

class TPureSend : public TAppDialog {
    Q_OBJECT
public:
    // Opens on `uploadDir`.
    TPureSend(QWidget* parent, const QString& uploadDir);
    TFilePanes* Panes;
    QLineEdit* FE;  // the file to send
};
