/*
 * Turns lines of text into draw calls on a TKitTextDevice, which a QPrinter wrapper implements
 * here. BeginDoc must come first: it starts the device job, sets printing_ and prepares page one
 * through StartPage. WriteLine expands tabs and cuts or wraps the text, then PrintLine places each
 * piece at y_ and starts a new page when the current one is full. Margins are kept in inches from
 * the paper edge and turned into pixels at each use, while y_, step_, lineCount_ and page_ carry
 * the position between calls. EndDoc closes the job and the progress window.
 */
#include "kit/line_printer.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QGuiApplication>
#include <cmath>

namespace {

// The device used without a printer: the bracketed defaults.
constexpr int kDefaultDpi = 300;

class TPrinterDevice : public TKitTextDevice {
public:
    // A PDF file name wins over a printer name; with both empty, QPrinter stays on the system
    // default printer.
    TPrinterDevice(const QString& printerName, const QString& pdfFile) : printer_(QPrinter::HighResolution) {
        if (!pdfFile.isEmpty()) {
            printer_.setOutputFormat(QPrinter::PdfFormat);
            printer_.setOutputFileName(pdfFile);
        } else if (!printerName.isEmpty()) {
            printer_.setPrinterName(printerName);
        }
    }
    int DpiX() const override { return printer_.resolution(); }
    int DpiY() const override { return printer_.resolution(); }
    // The full sheet including the strips the printer cannot reach; PrintableRect leaves them out,
    // and its x and y give the size of the left and top strips.
    QSize PageSize() const override { return printer_.pageLayout().fullRectPixels(printer_.resolution()).size(); }
    QRect PrintableRect() const override { return printer_.pageLayout().paintRectPixels(printer_.resolution()); }
    void SetFont(const QFont& font) override {
        font_ = font;
        if (painter_.isActive()) painter_.setFont(font);
    }
    int LineHeight() const override {
        // Metrics are taken against the printer, not the screen, so heights and widths come out in
        // the same pixels as the page geometry.
        QFontMetrics metrics(font_, const_cast<QPrinter*>(&printer_));
        return metrics.height() + metrics.leading();
    }
    int TextWidth(const QString& text) const override {
        return QFontMetrics(font_, const_cast<QPrinter*>(&printer_)).horizontalAdvance(text);
    }
    void DrawText(int x, int y, const QString& text) override {
        if (!painter_.isActive()) return;
        QFontMetrics metrics(font_, &printer_);
        // The layout passes the top of the line, but QPainter places text by its baseline, so the
        // ascent is added: y 100 with an ascent of 30 draws on baseline 130.
        painter_.drawText(x, y + metrics.ascent(), text);
    }
    void DrawLine(int x1, int y1, int x2, int y2, int width) override {
        if (!painter_.isActive()) return;
        painter_.setPen(QPen(Qt::black, width));
        painter_.drawLine(x1, y1, x2, y2);
    }
    // The name and orientation are set before the painter begins, because a running job no longer
    // takes them for its first page. The font follows afterwards, since begin() resets the
    // painter's state.
    bool BeginDoc(const QString& title, bool landscape) override {
        printer_.setDocName(title);
        printer_.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        if (!painter_.begin(&printer_)) return false;
        painter_.setFont(font_);
        return true;
    }
    bool NewPage() override { return printer_.newPage(); }
    bool EndDoc() override { return painter_.end(); }

private:
    QPrinter printer_;
    // Declared after printer_ so that it is destroyed first; a QPainter has to end before the
    // device it paints on goes away.
    QPainter painter_;
    QFont font_;
};

}  // namespace

// Returns null when neither a file nor a printer is named and the system has no default printer.
// TLinePrinter accepts that null and falls back to its fixed page size.
std::unique_ptr<TKitTextDevice> MakePrinterDevice(const QString& printerName, const QString& pdfFile) {
    if (pdfFile.isEmpty() && printerName.isEmpty() && QPrinterInfo::defaultPrinter().isNull()) return nullptr;
    return std::make_unique<TPrinterDevice>(printerName, pdfFile);
}

// CustomizeWindowHint with only the title hint gives a title bar without a close button, so the
// window stays until Progress closes it.
TPrntProgDlg::TPrntProgDlg() : QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Print Progress");
    auto* grid = new QGridLayout(this);
    lblStatus = new QLabel(this);
    lblTitle = new QLabel(this);
    lblPageNumber = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblTitle->setObjectName("lblTitle");
    lblPageNumber->setObjectName("lblPageNumber");
    grid->addWidget(lblStatus, 0, 0, 1, 2);
    grid->addWidget(lblTitle, 1, 0, 1, 2);
    grid->addWidget(new QLabel("Page Number:", this), 2, 0);
    grid->addWidget(lblPageNumber, 2, 1);
    setFixedSize(260, 110);  // the borders do not resize it
}

// The font reaches the device before SetLineSpacing, which measures it. The margins start at the
// unprintable strips, their smallest permitted values, so the text area first equals the printable
// area.
TLinePrinter::TLinePrinter(std::unique_ptr<TKitTextDevice> device) : device_(std::move(device)) {
    font_ = QFont("Courier New");
    font_.setPointSize(10);
    if (device_) device_->SetFont(font_);
    margins_[0] = UnprintableTop();
    margins_[1] = UnprintableBottom();
    margins_[2] = UnprintableLeft();
    margins_[3] = UnprintableRight();
    SetLineSpacing(lsSingleSpace);
}

TLinePrinter::~TLinePrinter() = default;

int TLinePrinter::Pixels(float inches, bool vertical) const {
    int dpi = device_ ? (vertical ? device_->DpiY() : device_->DpiX()) : kDefaultDpi;
    // Halves round away from zero: 0.125 inch at 300 dpi is 37.5 and becomes 38.
    return int(std::lround(double(dpi) * inches));
}

float TLinePrinter::PageInches(bool vertical) const {
    if (!device_) return vertical ? 11.0f : 8.5f;
    QSize size = device_->PageSize();
    return vertical ? float(size.height()) / device_->DpiY() : float(size.width()) / device_->DpiX();
}

float TLinePrinter::PrintableInches(bool vertical) const {
    if (!device_) return vertical ? 10.5f : 8.0f;
    QRect r = device_->PrintableRect();
    return vertical ? float(r.height()) / device_->DpiY() : float(r.width()) / device_->DpiX();
}

float TLinePrinter::UnprintableLeft() const {
    return device_ ? float(device_->PrintableRect().x()) / device_->DpiX() : 0.125f;
}
float TLinePrinter::UnprintableTop() const {
    return device_ ? float(device_->PrintableRect().y()) / device_->DpiY() : 0.125f;
}
// The far strips are what remains of the page after the printable part and the near strip. Without
// a device that is 8.5 - 8.0 - 0.125 = 0.375 inch.
float TLinePrinter::UnprintableRight() const { return PageInches(false) - PrintableInches(false) - UnprintableLeft(); }
float TLinePrinter::UnprintableBottom() const { return PageInches(true) - PrintableInches(true) - UnprintableTop(); }

// Drawing coordinates start at the corner of the printable area, while margins count from the
// paper edge, so the unprintable strip is subtracted. A left margin of 1 inch with a strip of
// 0.125 at 300 dpi gives 263 pixels.
int TLinePrinter::LeftPx() const { return Pixels(margins_[2] - UnprintableLeft(), false); }
int TLinePrinter::TopPx() const { return Pixels(margins_[0] - UnprintableTop(), true); }
int TLinePrinter::BottomPx() const { return Pixels(margins_[1] - UnprintableBottom(), true); }
// The printable width less the part of each side margin that reaches into it. With the defaults, 8
// inches are 2400 pixels, and a left margin of 1 inch leaves 2400 - 263 = 2137.
int TLinePrinter::TextWidthPx() const {
    return Pixels(PrintableInches(false), false) - LeftPx() - Pixels(margins_[3] - UnprintableRight(), false);
}
int TLinePrinter::TextHeightPx() const { return Pixels(PrintableInches(true), true) - TopPx() - BottomPx(); }

// Clamps the margin between the strip on its own side and the page size less the strip on the
// opposite side; `side` indexes margins_. Without a device the left margin stays within 0.125 and
// 8.5 - 0.375 = 8.125 inches, so a request for 0 is stored as 0.125.
void TLinePrinter::SetMargin(int side, float inches, const char* name) {
    if (printing_) throw ELinePrinter(std::string("Unable to change ") + name + " margin while printing");
    static const bool vertical[] = {true, true, false, false};
    float own[] = {UnprintableTop(), UnprintableBottom(), UnprintableLeft(), UnprintableRight()};
    float opposite[] = {own[1], own[0], own[3], own[2]};
    float upper = PageInches(vertical[side]) - opposite[side];
    margins_[side] = std::min(std::max(inches, own[side]), upper);
}

void TLinePrinter::SetMarginTop(float inches) { SetMargin(0, inches, "top"); }
void TLinePrinter::SetMarginBottom(float inches) { SetMargin(1, inches, "bottom"); }
void TLinePrinter::SetMarginLeft(float inches) { SetMargin(2, inches, "left"); }
void TLinePrinter::SetMarginRight(float inches) { SetMargin(3, inches, "right"); }

// Derives step_ from the height of the current font, so it has to run again whenever the font
// changes. A height of 15 gives 7, 15, 22 or 30 pixels, as the halves are cut to whole pixels.
void TLinePrinter::SetLineSpacing(TLineSpacing value) {
    lineSpacing_ = value;
    int h = device_ ? device_->LineHeight() : 10;
    switch (value) {
    case lsHalfSpace: step_ = h / 2; break;
    case lsSingleSpace: step_ = h; break;
    case lsSingleAndAHalf: step_ = h / 2 + h; break;
    case lsDoubleSpace: step_ = 2 * h; break;
    }
    // A step of 0 would leave y_ in place, so lines would overprint and the page would never fill.
    step_ = std::max(step_, 1);
}

void TLinePrinter::SetDefaultColWidth(float inches) {
    if (inches < 0) {
        // A negative width also resets the stored one to 0 before the exception leaves.
        defaultColWidth_ = 0;
        throw ELinePrinter("DefaultColWidth must be greater than or equal to 0");
    }
    defaultColWidth_ = inches;
}

void TLinePrinter::SetFont(const QFont& font) {
    if (!device_) return;
    font_ = font;
    device_->SetFont(font_);
    // The spacing mode stays the same, but its pixel step depends on the new font.
    SetLineSpacing(lineSpacing_);
}

QString TLinePrinter::Title() const { return device_ ? title_ : QStringLiteral("<Unknown>"); }

void TLinePrinter::SetTitle(const QString& title) {
    if (printing_) throw ELinePrinter("Unable to change title while printing");
    if (device_) title_ = title;
}

void TLinePrinter::SetLandscape(bool value) {
    if (printing_) throw ELinePrinter("Unable to change orientation while printing");
    if (device_) landscape_ = value;
}

int TLinePrinter::Measure(const QString& text) const { return device_ ? device_->TextWidth(text) : 0; }

// Binary search over the prefix length, relying on the width not shrinking as characters are
// added. With 10 pixels per character, 8 characters and a width of 35, it tries 5, 3 and 4 and
// returns 3.
QString TLinePrinter::FittingPrefix(const QString& text, int width) const {
    if (!device_ || Measure(text) <= width) return text;
    int low = 1, high = text.size();  // the answer lies in [low, high]
    while (low < high) {
        // Rounding up is what ends the loop: with low 3 and high 4, rounding down would try 3
        // again and again.
        int mid = (low + high + 1) / 2;
        if (Measure(text.left(mid)) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(low);
}

QString TLinePrinter::ExpandTabs(const QString& text) const {
    if (!text.contains('\t')) return text;
    QString out;
    for (QChar c : text) {
        // Fills up to the next multiple of the tab size, counted in the output so that earlier
        // tabs are included. With size 8, "ab" and a tab get 6 spaces; a tab already on a stop
        // gets a full 8.
        if (c == '\t')
            out += QString(int(tabSize_ - out.size() % tabSize_), ' ');
        else
            out += c;
    }
    return out;
}

// The title is put in last, so a {$PAGE} inside the title itself is printed as it stands.
QString TLinePrinter::ExpandMacros(QString text) const {
    const std::pair<QString, QString> macros[] = {
        {"{$LINE}", QString::number(lineCount_)},
        {"{$PAGE}", QString::number(page_)},
        {"{$DATE}", QLocale().toString(QDate::currentDate(), QLocale::ShortFormat)},
        {"{$TIME}", QLocale().toString(QTime::currentTime(), QLocale::LongFormat)},
        {"{$TITLE}", Title()},
    };
    for (const auto& [name, value] : macros)
        if (!value.contains(name)) text.replace(name, value);  // no recursion
    return text;
}

// Shows or updates the window while a job runs; in any other state it closes an open one. An empty
// status keeps the old text.
void TLinePrinter::Progress(const QString& status) {
    if (ShowProgress && printing_) {
        if (!progress_) {
            progress_ = std::make_unique<TPrntProgDlg>();
            if (QScreen* screen = QGuiApplication::primaryScreen())
                progress_->move(screen->availableGeometry().center() - progress_->rect().center());
        }
        progress_->show();
        if (!status.isEmpty()) progress_->lblStatus->setText(status);
        progress_->lblTitle->setText(Title());
        progress_->lblPageNumber->setText(QString::number(page_));
        // Paints at once, without waiting for the event loop, which may not run while the caller
        // is printing.
        progress_->repaint();
    } else if (progress_) {
        progress_->close();
        progress_.reset();
    }
}

void TLinePrinter::BeginDoc() {
    // Runs while printing_ is still false, so the handler may change the title, orientation and
    // margins, whose setters throw once the job has begun.
    if (OnBeginDoc) OnBeginDoc();
    if (!device_ || !device_->BeginDoc(title_, landscape_)) throw ELinePrinter("Unable to begin printing.");
    printing_ = true;
    page_ = 1;
    device_->SetFont(font_);
    // The device interface allows a line height that is known only inside a job, so the step is
    // measured again here.
    SetLineSpacing(lineSpacing_);
    Progress("Preparing to Print");
    // The device job already opens the first page, so the handler and StartPage are called
    // directly; going through NewPage would eject a blank sheet.
    if (OnNewPage) OnNewPage();
    StartPage();
}

void TLinePrinter::EndDoc() {
    // Has to come before printing_ is cleared, because Progress shows a status only during a job.
    // The empty call further down then closes the window, even when the device failed to finish.
    Progress("Finished Printing");
    bool ended = device_ && device_->EndDoc();
    printing_ = false;
    Progress({});
    if (!ended) throw ELinePrinter("Unable to finish printing.");
    if (OnEndDoc) OnEndDoc();
}

void TLinePrinter::NewPage() {
    // The handler runs before the page changes, so PageNumber() still gives the page being left.
    if (OnNewPage) OnNewPage();
    if (!device_ || !device_->NewPage()) throw ELinePrinter("Unable to print a new page.");
    ++page_;
    StartPage();
}

void TLinePrinter::StartPage() {
    Progress("Currently Printing");
    int top = TopPx(), bottom = BottomPx(), height = TextHeightPx();
    if (!Header.isEmpty()) {
        // Centres the row in the top margin. PrintRow adds TopPx() back, so with a margin of 150
        // and a step of 50, y_ is -100 and the row is drawn at 50.
        y_ = (top - step_) / 2 - top;
        PrintRow(Header);
    }
    if (!Footer.isEmpty()) {
        // The same centring below the text area: y_ lies beyond TextHeightPx(), so PrintRow does
        // not count the footer as a text line.
        y_ = (bottom - step_) / 2 + height;
        PrintRow(Footer);
    }
    // The header and footer moved y_, so the text position is set only after them.
    x_ = 0, y_ = 0, lineCount_ = 0;
    if (OnNewLine) OnNewLine();
    int left = LeftPx(), width = TextWidthPx();
    // The pen grows in whole steps of the resolution: 2 pixels at 300 dpi, 4 at 600. Below 300 it
    // is 0, which QPen draws as a one-pixel line.
    int penY = (device_->DpiY() / 300) * 2, b = Pixels(BorderOffset, true);
    if (PageBorders & pbTop) device_->DrawLine(left - b, top - b, left + width + b, top - b, penY);
    if (PageBorders & pbBottom)
        device_->DrawLine(left - b, top + height + b, left + width + b, top + height + b, penY);
    int penX = (device_->DpiX() / 300) * 2, d = Pixels(BorderOffset, false);
    if (PageBorders & pbLeft) device_->DrawLine(left - d, top - d, left - d, top + height + d, penX);
    if (PageBorders & pbRight)
        device_->DrawLine(left + width + d, top - d, left + width + d, top + height + d, penX);
}

// Text that fits, an empty line included, is printed as one line; longer text is cut or wrapped.
// Tabs are expanded first, since the widths are measured on the spaces.
void TLinePrinter::WriteLine(const QString& line) {
    QString text = ExpandTabs(line);
    int width = TextWidthPx();
    if (Measure(text) <= width) {
        PrintLine(text);
        return;
    }
    if (!WordWrap) {
        PrintLine(FittingPrefix(text, width));
        return;
    }
    // FittingPrefix returns at least one character, so each round removes something and the loop
    // ends even in a very narrow column.
    while (!text.isEmpty()) {
        QString prefix = FittingPrefix(text, width);
        int consumed = prefix.size();
        if (prefix.size() < text.size()) {
            // The prefix ends exactly at a word: "hello world" with room for 5 characters prints
            // "hello" and drops the blank, so the next line starts with "world".
            if (text[prefix.size()].unicode() < 33) {
                consumed = prefix.size() + 1;  // the blank at the break is not printed
            } else {
                int blank = -1;
                for (int i = prefix.size() - 1; i >= 0 && blank < 0; --i)
                    if (prefix[i].unicode() < 33) blank = i;
                // The break falls inside a word, so the line goes back to its last blank: with
                // room for 7, "hello w" becomes "hello " and "world" follows. A word without a
                // blank before it is split where the width ends.
                if (blank >= 0) prefix = prefix.left(blank + 1), consumed = blank + 1;
            }
        }
        PrintLine(prefix);
        text.remove(0, consumed);
    }
}

void TLinePrinter::PrintLine(const QString& text) {
    if (!printing_) return;
    int width = Measure(text), textWidth = TextWidthPx();
    x_ = Alignment & Qt::AlignRight ? textWidth - width : Alignment & Qt::AlignHCenter ? (textWidth - width) / 2 : 0;
    // Paging is lazy: a full page starts the next only when another line comes.
    if (y_ + step_ >= TextHeightPx()) NewPage();
    device_->DrawText(LeftPx() + x_, TopPx() + y_, text);
    AdvanceLine();
}

void TLinePrinter::AdvanceLine() {
    // The handler runs before the counters move, so LineCount() does not yet include the line just
    // printed.
    if (OnNewLine) OnNewLine();
    y_ += step_;
    ++lineCount_;
}

// Splits the row by the columns of TableFormat, such as "<1.5|>2": an alignment sign and a width
// in inches. Missing cells print empty, surplus cells are dropped, and text too wide for its
// column is cut.
void TLinePrinter::PrintRow(const QString& row) {
    QStringList formats = TableFormat.split('|');
    QStringList cells = row.split('|');
    int x = LeftPx();
    for (int i = 0; i < formats.size(); ++i) {
        QString format = formats[i];
        if (format.isEmpty()) format = "<";
        Qt::Alignment align = Qt::AlignLeft;
        if (format.startsWith('<') || format.startsWith('>') || format.startsWith('^')) {
            align = format[0] == '>' ? Qt::AlignRight : format[0] == '^' ? Qt::AlignHCenter : Qt::AlignLeft;
            format.remove(0, 1);
        }
        bool ok = false;
        // The number is read in the user's locale, so the decimal sign follows it; an absent or
        // unreadable width takes the default column width.
        float inches = QLocale().toFloat(format.trimmed(), &ok);
        if (!ok) inches = defaultColWidth_;
        int columnWidth = Pixels(inches, false);
        QString cell = i < cells.size() ? cells[i] : QString();
        if (cell.contains("{$")) cell = ExpandMacros(cell);
        cell = FittingPrefix(cell, columnWidth);
        int w = Measure(cell);
        int offset = align == Qt::AlignRight ? columnWidth - w : align == Qt::AlignHCenter ? (columnWidth - w) / 2 : 0;
        device_->DrawText(x + offset, TopPx() + y_, cell);
        x += columnWidth;
    }
    // Header and footer positions lie outside the text area and must not advance the line count or
    // call OnNewLine.
    if (y_ >= 0 && y_ < TextHeightPx()) AdvanceLine();
}
