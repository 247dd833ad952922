#pragma once
// "Auto start": the session the program connects to when it starts. A double
// click on a session copies its name; Clear empties it; the main window stores
// the name on OK.

#include <string>
#include <vector>

#include "app/app_dialog.h"

class QLineEdit;
class QListWidget;

class TAutostartFrm : public TAppDialog {
    Q_OBJECT
public:
    TAutostartFrm(QWidget* parent, const std::vector<std::string>& sessions, const std::string& current);
    QListWidget* LB1;
    QLineEdit* Edit1;
    QPushButton* ClearBtn;
};
