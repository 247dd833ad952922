#pragma once
// "Status": the port's line settings, the terminal's emulation and size, the
// keyboard switches and the port's buffers and flow control, as labels.

#include <string>
#include <utility>
#include <vector>

#include "app/app_dialog.h"

// One row of the window: a caption and its value.
using TStatusRows = std::vector<std::pair<std::string, std::string>>;

class TStatusForm : public TAppDialog {
    Q_OBJECT
public:
    TStatusForm(QWidget* parent, const TStatusRows& rows);
    // The value shown for `caption` (empty when there is no such row).
    QString Value(const QString& caption) const;
};
