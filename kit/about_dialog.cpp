/*
 * Shows an about box made from the fields of TKitAboutDlg. Execute takes one of two paths: the
 * standard style ends in a plain message box, while the others have Build lay out a dialog, which
 * is then centred, opened with an effect and run. Build works from top to bottom with a shared
 * position that each placed label moves down, so the order of its steps is the order on screen.
 * KitToneWave stands apart from the dialog and makes a short tone as a wave file in memory.
 */
#include "kit/about_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "kit/core/kit_paths.h"
#include "kit/core/kit_strings.h"
#include "kit/core/sys_info.h"
#include "kit/drawing.h"
#include "kit/form_placement.h"
#include "kit/form_styler.h"
#include "kit/kit_controls.h"
#include "platform/qt/message_box.h"
#include "platform/qt/ui_text.h"

namespace {

// With no screen the answer is 96, the base that Build scales from, so widths then stay as
// written.
int ScreenPpi() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
}

QString AppTitle() {
    QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

}  // namespace

QString TKitAboutDlg::Name() const {
    return IsBlank(Appname.toStdString()) ? AppTitle() : Appname;
}

// Draws the icon enlarged in a black frame with a shadow, on a picture of 32 * 2 + 8 = 72 pixels a
// side. The frame is drawn last because its outline covers pixels 0 to 66, one more than its size,
// and so overlaps the first line of the shadow; the icon fills 1 to 65 inside it.
QPixmap TKitAboutDlg::FramedIcon() const {
    QIcon icon = icon_.isNull() ? QApplication::windowIcon() : icon_;
    const int iconSize = 32;
    int side = iconSize * 2 + 8;
    QPixmap picture(side, side);
    picture.fill(ToQColor(clBtnFace));
    QPainter painter(&picture);
    // The shadow along the bottom and the right, from 6 pixels in.
    painter.fillRect(6, side - 6, side - 6, 6, QColor(128, 128, 128));
    painter.fillRect(side - 6, 6, 6, side - 6, QColor(128, 128, 128));
    QRect inside(1, 1, side - 6 - 1, side - 6 - 1);
    if (!icon.isNull()) painter.drawPixmap(inside, icon.pixmap(iconSize, iconSize));
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, side - 6, side - 6);
    return picture;
}

// The caller owns the dialog, and every widget made here has the dialog as parent and goes with
// it. The dialog is returned without being shown, so it can be inspected or run by other means.
std::unique_ptr<QDialog> TKitAboutDlg::Build() const {
    auto dialog = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QFont base("MS Sans Serif");
    base.setPixelSize(11);
    dialog->setFont(base);
    int ppi = ScreenPpi();
    // The width follows the screen's resolution: 440 pixels at 96 dots per inch, 550 at 120. The
    // style without an icon replaces it with a fixed 340.
    int width = int(std::lround(ppi / 96.0 * 440));

    auto* image = new QLabel(dialog.get());
    image->setObjectName("Image");
    image->setScaledContents(true);
    image->move(15, 7);
    int x = 0, y = 0, w = 0, nameFloor = 0;
    switch (IconStyle) {
    case isNone:
        width = 340;
        image->hide();
        x = 10, y = 12, w = width - 20, nameFloor = 60;
        break;
    case isStandard: {
        width -= 30;
        QIcon icon = icon_.isNull() ? QApplication::windowIcon() : icon_;
        image->setPixmap(icon.pixmap(32, 32));
        image->setGeometry(13, 7, 32, 32);
        x = 60, y = 12, w = width - 70, nameFloor = 66;
        break;
    }
    case isExtended: {
        QPixmap picture = FramedIcon();
        image->setPixmap(picture);
        image->setGeometry(15, 7, picture.width(), picture.height());
        // QRect::right() and bottom() name the last pixel inside, hence the + 1. The picture is 72
        // wide at 15, so right() is 86 and the text starts at 86 + 1 + 8 = 95.
        x = image->geometry().right() + 1 + 8, y = 24, w = width - x - 6;
        nameFloor = image->geometry().bottom() + 1;
        break;
    }
    }

    // Measures the wrapped text at the label's width, gives the label that height and moves y
    // below it by the gap. An empty text leaves y alone, so the next label takes its place.
    auto place = [&](TKitSimpleLabel* label, const QString& text, int gap) {
        if (text.isEmpty()) return;
        label->SetCaption(text);
        int labelWidth = x + w > width ? width - 6 : w;
        label->SetAutoSize(false);
        TKitRect r{0, 0, labelWidth, 0};
        CalcText3DRect(label->font(), text, &label->Font3D(), 0, true, true, r);
        label->setGeometry(x, y, labelWidth, r.Bottom - r.Top);
        if (gap >= 0) y += label->height() + gap;
    };
    auto makeLabel = [&](const char* name) {
        auto* label = new TKitSimpleLabel(dialog.get());
        label->setObjectName(name);
        label->SetMultiLine(true);
        return label;
    };

    auto* nameLabel = makeLabel("AppName");
    QFont nameFont("Arial");
    nameFont.setBold(true);
    nameFont.setPointSize(AppNameSize);
    nameLabel->setFont(nameFont);
    nameLabel->Font3D().SetStyle(TKitThreeDStyle::tdSunken);
    place(nameLabel, Name(), 10);
    // A short name must not let the version line ride up beside the icon: y goes down to at least
    // nameFloor, which is the picture's lower edge, 79, in the extended style.
    y = std::max(y, nameFloor);

    QString version = Version;
    if (UseDefault && version.isEmpty()) version = "Version " + QCoreApplication::applicationVersion();
    place(makeLabel("Version"), version, 4);
    if (Description.isEmpty())
        y += 24;
    else
        place(makeLabel("Description"), Description, 24);
    QString copyright = Copyright;
    if (UseDefault && copyright.isEmpty())
        copyright = "\nCopyright " + QString(QChar(169)) + " by " + QCoreApplication::organizationName();
    place(makeLabel("Copyright"), copyright, 1);
    if (Jump.isEmpty()) {
        y += 6;
    } else {
        auto* link = makeLabel("Jump");
        link->SetJumpMode(jmInternet);
        place(link, Jump, 6);
    }

    auto* bevel = new QFrame(dialog.get());
    bevel->setObjectName("Bevel");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(x, y, w, 2);
    y += 9;
    w = int(std::lround(ppi / 96.0 * 150));

    // The system summary: titles on the left, values beside them.
    auto* sysCaption = makeLabel("SysCaption");
    auto* sysValue = makeLabel("SysValue");
    QString titles = UiText(KitString(kKitAvailableMemoryText)) + "\n" +
                     UiText(KitString(kKitPlatformCpuText));
    // Two lines, to stand level with the two titles in the label on the left.
    QString values = QString("%1 KB\n%2x %3 %4")
                         .arg(GetPhysTotal() / 1024)
                         .arg(int(GetProcessorCount()))
                         .arg(UiText(GetProcessorName()))
                         .arg(UiText(KitString(kKitOrCompatibleText)));
    // Auto size measures from the current width: start wide so lines do not wrap.
    sysCaption->move(x, y);
    sysCaption->resize(width, 0);
    sysCaption->SetCaption(titles);
    // The values start where the titles end, so this must come after the titles' caption has set
    // the width of their label.
    sysValue->move(x + sysCaption->width(), y);
    sysValue->resize(width, 0);
    sysValue->SetCaption(values);
    y += std::max(sysCaption->height(), sysValue->height()) + 24;

    auto* ok = new QPushButton("OK", dialog.get());
    ok->setObjectName("OK");
    ok->setDefault(true);
    ok->resize(75, 25);
    ok->move(width - 6 - ok->width(), y);
    QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    auto* extra = new QPushButton(dialog.get());
    extra->setObjectName("Custom");
    extra->resize(75, 25);
    extra->move(ok->x() - 6 - extra->width(), y);
    // The second button has its place left of OK from the start, but stays hidden unless
    // CustomButton gives it a text.
    extra->hide();
    if (ShowHints && !Hints.isEmpty()) {
        // QList::value() returns an empty string past the end, so a list with fewer than three
        // hints is fine.
        ok->setToolTip(Hints.value(0));
        extra->setToolTip(Hints.value(1));
        image->setToolTip(Hints.value(2));
    }
    dialog->setFixedSize(width, ok->y() + ok->height() + 6);
    dialog->setWindowTitle(!CaptionTitle.isEmpty()
                               ? CaptionTitle
                               : UiText(KitString(kKitAboutInfoText)) + AppTitle() + "...");
    if (!CustomButton.isEmpty()) {
        extra->setText(CustomButton);
        extra->setVisible(true);
        // The callback is copied, so the button still works if this object is gone before the
        // dialog. A click runs only the callback and does not close the dialog.
        if (OnCustomClick) QObject::connect(extra, &QPushButton::clicked, [cb = OnCustomClick] { cb(); });
    }
    ok->setFocus();
    if (CaptionFill) {
        // The list is taken before the styler exists, so only the dialog's own content is shifted
        // below and nothing the styler may add.
        QList<QWidget*> content = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        auto* styler = new TKitFormStyler(dialog.get());
        styler->setObjectName("KitFormStyler1");
        styler->SetColors(Colors);
        // Our caption bar and frame lie inside the window, where the window
        // manager's lay outside: the content moves in and the window grows.
        QMargins m = dialog->contentsMargins();
        for (QWidget* w : content) w->move(w->pos() + QPoint(m.left(), m.top()));
        dialog->setFixedSize(dialog->width() + m.left() + m.right(), dialog->height() + m.top() + m.bottom());
    }
    auto* back = new TKitBack(dialog.get());
    back->setObjectName("KitBack1");
    if (TKitImageList* list = imageLink_.ImageList()) {
        back->ImageLink().SetImageList(list);
        back->ImageLink().SetListIndex(imageLink_.ListIndex());
        back->ImageLink().SetImageIndex(imageLink_.ImageIndex());
        back->SetEnabled(true);
    }
    // Called last, when all children exist and have their object names, so the handler can find
    // them and its changes are not overwritten here.
    if (OnCustomize) OnCustomize(dialog.get());
    return dialog;
}

// Returns true on both paths, so the result does not tell how the box was closed.
bool TKitAboutDlg::Execute() {
    if (Style == bsStandard) {
        QString name = Name();
        if (!CaptionTitle.isEmpty()) name += "#" + CaptionTitle;
        ShowMessageBox(nullptr, QMessageBox::Information, Copyright, QMessageBox::Ok, name);
        return true;
    }
    std::unique_ptr<QDialog> dialog = Build();
    // Execute takes no window: the dialog is centred on the screen.
    CenterFormOnScreen(dialog.get());
    // A set Exploder takes over whatever Effect says and receives it as an argument; Runner
    // likewise replaces the modal loop.
    if (Exploder)
        Exploder(dialog.get(), Effect);
    else if (Effect == deExplode)
        ExplodeForm(dialog.get());
    else if (Effect == deExplodeExt)
        ExplodeFormExt(dialog.get());
    if (Runner)
        Runner(dialog.get());
    else
        dialog->exec();
    return true;
}

// Returns a complete file of 8-bit mono PCM, one byte per sample after a 44-byte header. 100
// milliseconds give 11025 * 100 / 1000 = 1102 samples and 1146 bytes; a zero or negative duration
// gives the header alone.
std::vector<uint8_t> KitToneWave(int hertz, int milliseconds) {
    const int rate = 11025;
    int count = std::max(0, rate * milliseconds / 1000);
    std::vector<uint8_t> file;
    file.reserve(44 + size_t(count));  // the header and the samples
    // Wave files store numbers with the low byte first, whatever the machine's own order: 11025,
    // or 0x2B11, is written as 11 2B 00 00.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i))); };
    auto put16 = [&](uint16_t v) { file.push_back(uint8_t(v)); file.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* t) { file.insert(file.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out the tag and the size field itself, so it is 44 - 8 = 36 plus the
    // samples.
    put32(uint32_t(36 + count));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    // Bytes per second equal the sample rate only because a sample is one byte on one channel; a
    // change of format must change this and the block size below.
    put32(rate);
    put16(1);
    put16(8);
    tag("data");
    put32(uint32_t(count));
    for (int i = 0; i < count; ++i) {
        // The volume falls evenly to almost nothing, so the tone does not end in a click. Samples
        // swing at most 90 around the 8-bit midpoint of 128, from 38 to 218, and so fit a byte.
        double fade = 1.0 - double(i) / count;
        double sample = std::sin(2 * M_PI * hertz * i / rate) * 90 * fade;
        file.push_back(uint8_t(128 + int(std::lround(sample))));
    }
    return file;
}
