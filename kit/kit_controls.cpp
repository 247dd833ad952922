/*
 * Implements the kit's widget bases and a label that can act as a link. Image-list changes reach a
 * control through its link's OnChange, which schedules a repaint. Transparency runs from parent to
 * child: a custom control with a transparent background tells its direct children when it moves or
 * resizes, and those that can be transparent repaint. In the label, a left press followed by a
 * release inside leads to Click, which runs the handler and, in two of the jump modes, opens the
 * target.
 */
#include "kit/kit_controls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QShortcutEvent>
#include <QStandardPaths>
#include <QUrl>

#include "kit/core/kit_paths.h"
#include "kit/drawing.h"
#include "kit/gdi.h"
#include "kit/kit_application.h"

TKitImageListLink::TKitImageListLink() {
    changes_.OnChange = [this](TKitBaseContainer&) {
        if (OnChange) OnChange();
    };
}

void TKitImageListLink::SetImageList(TKitImageList* list) {
    // ImageList() gives null once the list is gone, although list_ may still hold the old address,
    // so code here asks it rather than testing list_.
    if (ImageList() == list) return;
    if (changes_.Sender) changes_.Sender->UnregisterChanges(changes_);
    list_ = list;
    if (list_) list_->RegisterChanges(changes_);
    if (OnChange) OnChange();
}

QImage TKitImageListLink::SelectedImage() const {
    TKitImageList* list = ImageList();
    // The setters reject only negative indices, so an index can be set before its list arrives;
    // the upper bounds are checked here, at the time of use.
    if (!list || listIndex_ >= list->Count()) return {};
    const TKitImageListItem& strip = list->Images(listIndex_);
    if (imageIndex_ >= strip.Count()) return {};
    return ImageFromPixmap(strip.Image(imageIndex_));
}

void TKitImageListLink::SetImageIndex(int value) {
    if (value < 0 || value == imageIndex_) return;
    imageIndex_ = value;
    if (OnChange) OnChange();
}

void TKitImageListLink::SetListIndex(int value) {
    if (value < 0 || value == listIndex_) return;
    listIndex_ = value;
    if (OnChange) OnChange();
}

TKitBaseControl::TKitBaseControl(QWidget* parent) : QWidget(parent) {
    imageLink_.OnChange = [this] { update(); };
}

void TKitBaseControl::ParentBackgroundChanged() {
    if (IsTransparentCapable()) update();
}

void TKitBaseControl::enterEvent(QEnterEvent*) {
    if (OnMouseEnter) OnMouseEnter();
}

void TKitBaseControl::leaveEvent(QEvent*) {
    if (OnMouseExit) OnMouseExit();
}

void TKitBaseControl::moveEvent(QMoveEvent*) {
    if (OnBoundsChanged) OnBoundsChanged(2);
}

void TKitBaseControl::resizeEvent(QResizeEvent*) {
    if (OnBoundsChanged) OnBoundsChanged(1);
}

TKitBaseGraphicControl::TKitBaseGraphicControl(QWidget* parent) : TKitBaseControl(parent) { resize(30, 30); }

void TKitBaseGraphicControl::SetTransparent(bool value) {
    if (transparent_ == value) return;
    transparent_ = value;
    // Qt does not clear the area behind a widget with this attribute, so it must follow the flag:
    // an opaque control has to paint all its pixels itself.
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
}

bool TKitBaseGraphicControl::IsTransparentCapable() const {
    // A dynamic_cast, because TKitCustomControl does not declare Q_OBJECT and qobject_cast could
    // not tell it from a plain QWidget. Under another kind of parent the result is false even when
    // transparent_ is set.
    auto* parent = dynamic_cast<TKitCustomControl*>(parentWidget());
    return transparent_ && parent && parent->TransparentBackground();
}

TKitCustomControl::TKitCustomControl(QWidget* parent) : QWidget(parent) {
    resize(100, 40);
    imageLink_.OnChange = [this] { update(); };
}

void TKitCustomControl::SetColor(TColor value) {
    color_ = value;
    update();
}

void TKitCustomControl::SetTransparentBackground(bool value) {
    transparentBackground_ = value;
    NotifyChildren();
}

void TKitCustomControl::NotifyChildren() {
    for (QObject* child : children())
        if (auto* control = dynamic_cast<TKitBaseControl*>(child)) control->ParentBackgroundChanged();
}

void TKitCustomControl::paintEvent(QPaintEvent*) {
    if (transparentBackground_) return;
    QPainter painter(this);
    GdiFillRect(painter, FromQRect(rect()), color_);
}

void TKitCustomControl::wheelEvent(QWheelEvent* event) {
    if (!OnMouseWheel) return;
    QPoint at = event->position().toPoint();
    OnMouseWheel(at.x(), at.y(), event->angleDelta().y() / 120);
}

void TKitCustomControl::moveEvent(QMoveEvent*) {
    if (transparentBackground_) NotifyChildren();
}

void TKitCustomControl::resizeEvent(QResizeEvent*) {
    if (transparentBackground_) NotifyChildren();
    update();
}

unsigned AlignmentFlags(TKitAlignment alignment) {
    // Row times four plus column: the low two bits hold the column, and 4 or 8 the row. Alignment
    // value 5 is row 1, column 2, and gives 6.
    static const unsigned flags[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    return flags[int(alignment)];
}

bool KitOpenWithDesktop(const QString& target) {
    // The desktop's opener; its exit status tells whether a handler took the target.
    QString opener = QStandardPaths::findExecutable("xdg-open");
    QStringList arguments{target};
    if (opener.isEmpty()) {
        opener = QStandardPaths::findExecutable("gio");
        arguments.prepend("open");
    }
    if (opener.isEmpty()) return false;
    QProcess process;
    process.start(opener, arguments);
    // Blocks the caller for up to ten seconds. A failed start also ends up here; a process still
    // running is killed and given a second to finish before the QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TKitSimpleLabel::TKitSimpleLabel(QWidget* parent) : TKitBaseGraphicControl(parent) {}

void TKitSimpleLabel::SetCaption(const QString& value) {
    caption_ = value;
    // The old mnemonic is released first, or its key would go on arriving here. A caption of
    // "&Open" grabs Alt+O; one without a mnemonic leaves the id at 0.
    if (shortcutId_) releaseShortcut(shortcutId_);
    shortcutId_ = 0;
    QKeySequence mnemonic = QKeySequence::mnemonic(value);
    if (!mnemonic.isEmpty()) shortcutId_ = grabShortcut(mnemonic);
    AdjustSize();
    update();
}

void TKitSimpleLabel::SetAlignment(TKitAlignment value) { alignment_ = value; update(); }
void TKitSimpleLabel::SetAutoSize(bool value) { autoSize_ = value; AdjustSize(); }
void TKitSimpleLabel::SetMultiLine(bool value) { multiLine_ = value; AdjustSize(); update(); }
void TKitSimpleLabel::SetShowAccelChar(bool value) { showAccelChar_ = value; AdjustSize(); update(); }
void TKitSimpleLabel::SetFocusControl(QWidget* control) { focusControl_ = control; }

unsigned TKitSimpleLabel::TextFormat() const {
    unsigned format = AlignmentFlags(alignment_) | DT_WORDBREAK | DT_EXPANDTABS;
    if (!multiLine_) format |= DT_SINGLELINE;
    if (!showAccelChar_) format |= DT_NOPREFIX;
    return format;
}

void TKitSimpleLabel::AdjustSize() {
    if (!autoSize_) return;
    TKitRect r = FromQRect(rect());
    // The call replaces the current bounds in r with the measured extent of the text, which
    // becomes the new size.
    CalcText3DRect(font(), caption_, &font3D_, 0, showAccelChar_, multiLine_, r);
    resize(std::max(0, r.Right - r.Left), std::max(0, r.Bottom - r.Top));
}

void TKitSimpleLabel::paintEvent(QPaintEvent*) {
    if (Transparent() && caption_.isEmpty()) return;
    QPainter painter(this);
    if (!Transparent()) painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setFont(font());
    painter.setPen(ToQColor(isEnabled() ? fontColor_ : clGrayText));
    TKitRect r = FromQRect(rect());
    unsigned format = TextFormat();
    int row = int(alignment_) / 3;
    // Vertical flags of the DrawText kind act on single lines only, so a multi-line caption below
    // the top row has its rectangle moved beforehand.
    if (multiLine_ && row > 0) AlignText3D(alignment_, caption_, &font3D_, r, showAccelChar_, true, font(), r);
    DrawText3D(painter, caption_, &font3D_, nullptr, isEnabled() ? kText3DEnabled : 0, format, r);
}

void TKitSimpleLabel::ApplyFontColor(TColor color) {
    fontColor_ = color;
    update();
}

// Applies the link colour and underline as they stand at this moment; their setters only store
// values, so set them first or call this again. Going back to jmNone makes the text black,
// whatever colour it had earlier.
void TKitSimpleLabel::SetJumpMode(TKitJumpModes mode) {
    jumpMode_ = mode;
    QFont f = font();
    if (mode == jmNone) {
        unsetCursor();
        fontColor_ = clBlack;
        if (jumpUnderline_) f.setUnderline(false);
    } else {
        pressCount_ = 0;
        fontColor_ = inActiveColor_;
        if (jumpUnderline_) f.setUnderline(true);
        setCursor(Qt::PointingHandCursor);
    }
    setFont(f);
    update();
}

QString TKitSimpleLabel::JumpTarget() const {
    // A jump text that is not blank wins. Otherwise the caption serves without its ampersands:
    // "&Read me" becomes "Read me", and in jmInternet mode a caption with an @ gets the mailto:
    // prefix.
    if (!IsBlank(jump_.toStdString())) return jump_;
    QString caption = caption_;
    caption.remove('&');
    if (jumpMode_ == jmInternet && caption.contains('@')) return "mailto:" + caption;
    return caption;
}

void TKitSimpleLabel::Click() {
    // Runs before the mode is read, so a handler can still change the mode or the jump text for
    // this same click.
    if (OnClick) OnClick();
    if (jumpMode_ != jmInternet && jumpMode_ != jmApplication) return;
    TKitOpener open = Opener ? Opener : TKitOpener(KitOpenWithDesktop);
    bool opened = open(JumpTarget());
    // A failed internet link turns into plain disabled text, while a failed jmApplication link
    // stays usable.
    if (!opened && jumpMode_ == jmInternet) {
        SetJumpMode(jmNone);
        setEnabled(false);
    }
}

void TKitSimpleLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedInside_ = true;
    if (jumpMode_ != jmNone) {
        ++pressCount_;
        // The release does not undo this colour; it stays until SetJumpMode sets another.
        ApplyFontColor(activeColor_);
    }
}

void TKitSimpleLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedInside_) return;
    // Cleared before Click, so the press is already over when handlers run. A release outside the
    // label ends the press without a click.
    pressedInside_ = false;
    if (rect().contains(event->position().toPoint())) Click();
}

bool TKitSimpleLabel::event(QEvent* event) {
    // The label's own shortcut is consumed even when the focus cannot move, for example with no
    // focus control set; other events go on to the base class.
    if (event->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(event)->shortcutId() == shortcutId_) {
        if (showAccelChar_ && focusControl_ && isEnabled() && focusControl_->focusPolicy() != Qt::NoFocus)
            focusControl_->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return TKitBaseGraphicControl::event(event);
}
