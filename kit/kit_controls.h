#pragma once
// The kit's control bases and labels. A base control reports mouse enter and
// leave and its bounds changes; the parent's "background changed" and
// "transparency changed" notices become repaints. The simple label draws its
// caption with a 3D effect and can act as a link.

#include <QWidget>
#include <functional>
#include <memory>

#include "kit/core/containers.h"
#include "kit/core/geometry.h"
#include "kit/kit_color.h"
#include "kit/style_objects.h"

// A reference to an image list with two indices; negative and unchanged
// indices are ignored. Any change, of the reference, an index or the list
// itself, calls `OnChange`; the list's destruction clears the reference.
class TKitImageListLink {
public:
    TKitImageListLink();
    TKitImageListLink(const TKitImageListLink&) = delete;
    TKitImageListLink& operator=(const TKitImageListLink&) = delete;

    TKitImageList* ImageList() const { return changes_.Sender ? list_ : nullptr; }
    void SetImageList(TKitImageList* list);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value);
    int ListIndex() const { return listIndex_; }
    void SetListIndex(int value);
    // The image the indices choose (ListIndex-th strip, ImageIndex-th image);
    // null when there is no list or either index is past its end.
    QImage SelectedImage() const;
    std::function<void()> OnChange;

private:
    TKitImageList* list_ = nullptr;
    int imageIndex_ = 0, listIndex_ = 0;
    TKitChangeLink changes_;
};

class TKitBaseControl : public QWidget {
public:
    explicit TKitBaseControl(QWidget* parent = nullptr);
    std::function<void()> OnMouseEnter, OnMouseExit;
    // 1 resize, 2 move, combined.
    std::function<void(int)> OnBoundsChanged;
    TKitImageListLink& ImageLink() { return imageLink_; }
    // The parent's background changed: a transparent-capable control repaints.
    void ParentBackgroundChanged();
    virtual bool IsTransparentCapable() const { return false; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    TKitImageListLink imageLink_;
};

class TKitBaseGraphicControl : public TKitBaseControl {
public:
    explicit TKitBaseGraphicControl(QWidget* parent = nullptr);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    bool IsTransparentCapable() const override;

private:
    bool transparent_ = true;
};

// A windowed control filling its background with `Color`; wheel steps are
// the delta divided by 120.
class TKitCustomControl : public QWidget {
public:
    explicit TKitCustomControl(QWidget* parent = nullptr);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    bool TransparentBackground() const { return transparentBackground_; }
    void SetTransparentBackground(bool value);
    std::function<void(int x, int y, int steps)> OnMouseWheel;
    TKitImageListLink& ImageLink() { return imageLink_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* event) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void NotifyChildren();
    TColor color_ = clBtnFace;
    bool transparentBackground_ = false;
    TKitImageListLink imageLink_;
};

// The text-drawing flags of an alignment: 0, 1, 2, 4, 5, 6, 8, 9, 10.
unsigned AlignmentFlags(TKitAlignment alignment);

enum TKitJumpModes { jmInternet, jmApplication, jmNone, jmCustom };

// Opens a target with the desktop's default handler; false when it failed.
using TKitOpener = std::function<bool(const QString& target)>;
bool KitOpenWithDesktop(const QString& target);

class TKitSimpleLabel : public TKitBaseGraphicControl {
public:
    explicit TKitSimpleLabel(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    TKitAlignment Alignment() const { return alignment_; }
    void SetAlignment(TKitAlignment value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    bool MultiLine() const { return multiLine_; }
    void SetMultiLine(bool value);
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool value);
    QWidget* FocusControl() const { return focusControl_; }
    void SetFocusControl(QWidget* control);
    TKit3DCaption& Font3D() { return font3D_; }

    TKitJumpModes JumpMode() const { return jumpMode_; }
    void SetJumpMode(TKitJumpModes mode);
    QString Jump() const { return jump_; }
    void SetJump(const QString& value) { jump_ = value; }
    TColor ActiveColor() const { return activeColor_; }
    void SetActiveColor(TColor value) { activeColor_ = value; }
    TColor InActiveColor() const { return inActiveColor_; }
    void SetInActiveColor(TColor value) { inActiveColor_ = value; }
    bool JumpUnderline() const { return jumpUnderline_; }
    void SetJumpUnderline(bool value) { jumpUnderline_ = value; }
    int PressCount() const { return pressCount_; }
    TColor FontColor() const { return fontColor_; }

    std::function<void()> OnClick;
    // Replaces the desktop opener (tests, or a program with its own).
    TKitOpener Opener;

    // The target a click opens in the current mode.
    QString JumpTarget() const;
    void Click();
    void AdjustSize();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ApplyFontColor(TColor color);
    unsigned TextFormat() const;

    QString caption_;
    TKitAlignment alignment_ = TKitAlignment::agTopLeft;
    bool autoSize_ = true, multiLine_ = false, showAccelChar_ = true;
    QWidget* focusControl_ = nullptr;
    int shortcutId_ = 0;
    TKit3DCaption font3D_;
    TKitJumpModes jumpMode_ = jmNone;
    QString jump_;
    TColor activeColor_ = RGBColor(128, 0, 128), inActiveColor_ = clBlue, fontColor_ = clBlack;
    bool jumpUnderline_ = true;
    int pressCount_ = 0;
    bool pressedInside_ = false;
};
