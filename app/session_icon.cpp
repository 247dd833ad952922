/*
 * Keeps a session's icon as an index into the main window's list together with a file name, and
 * lets the user replace both. Load only sets the two values; ShowIcon must follow to draw them,
 * while Change redraws by itself.
 */
#include "app/session_icon.h"

#include <algorithm>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/icon_form.h"
#include "app/main_form.h"
#include "app/window_helpers.h"

TSessionIcon::TSessionIcon(TMainform& main, QWidget* parent) : QWidget(parent), main_(main) {
    Image = new QLabel(this);
    Image->setObjectName("IconImage");
    Image->setFixedSize(36, 36);
    // A QLabel has no double-click signal, so eventFilter watches for the event.
    Image->installEventFilter(this);
    ChangeBtn = new QPushButton("Change Icon", this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Image);
    row->addWidget(ChangeBtn);
    row->addStretch();
    connect(ChangeBtn, &QPushButton::clicked, this, [this] { Guarded([this] { Change(); }); });
}

void TSessionIcon::Load(const std::string& image, const std::string& iconName) {
    Index = std::atoi(image.c_str());
    File = iconName;
    // Text that is no number gives 0. With image "3" and a name found at 5, Index becomes 5; an
    // unlisted name leaves 3.
    if (const int found = IconIndex(main_.IconNames, iconName); found >= 0) Index = found;
}

void TSessionIcon::ShowIcon() {
    const int count = static_cast<int>(main_.IM1.size());
    if (count == 0) return Image->clear();
    // With 5 icons an Index of 7 becomes 4, and the corrected value is kept. The empty list is
    // handled above because clamp needs a valid range.
    Index = std::clamp(Index, 0, count - 1);
    Image->setPixmap(main_.IM1[Index].pixmap(32, 32));
}

void TSessionIcon::Change() {
    TIMForm* icons = main_.IMForm;
    std::unique_ptr<TIMForm> own;
    // Borrows the main window's form when there is one; otherwise own holds a temporary one until
    // the function returns.
    if (!icons) icons = (own = std::make_unique<TIMForm>(main_, this)).get();
    icons->CurrentIconName = File;
    // Any other result, or no selection, leaves Index and File as they were.
    if (icons->Execute(Index) != 1 || icons->SelectedIndex() < 0) return;
    Index = icons->SelectedIndex();
    File = icons->SelectedFile();
    ShowIcon();
}

bool TSessionIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image && event->type() == QEvent::MouseButtonDblClick) {
        Guarded([this] { Change(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
