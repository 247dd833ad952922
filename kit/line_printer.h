#pragma once
// The line printer: plain text line by line with margins in inches, wrapping
// or cutting to the printable width, tab expansion, pages started by itself,
// header and footer rows with macros, page borders and a progress window.
// The layout talks to a small text device, so it runs without a printer.

#include <QDialog>
#include <QFont>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class QLabel;
class QPrinter;
class QPainter;

class ELinePrinter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the layout needs of a printer. Lengths are device pixels; page
// numbers are counted by the printer object, not here.
class TKitTextDevice {
public:
    virtual ~TKitTextDevice() = default;
    virtual int DpiX() const = 0;
    virtual int DpiY() const = 0;
    // Physical page, printable area and its offset, in pixels.
    virtual QSize PageSize() const = 0;
    virtual QRect PrintableRect() const = 0;
    virtual void SetFont(const QFont& font) = 0;
    // Height plus leading of the font (0 outside a job: then MHeight is used).
    virtual int LineHeight() const = 0;
    virtual int TextWidth(const QString& text) const = 0;
    virtual void DrawText(int x, int y, const QString& text) = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2, int width) = 0;
    virtual bool BeginDoc(const QString& title, bool landscape) = 0;
    virtual bool NewPage() = 0;
    virtual bool EndDoc() = 0;
};

// QPrinter (a CUPS queue, or a PDF file when `pdfFile` is set).
std::unique_ptr<TKitTextDevice> MakePrinterDevice(const QString& printerName = {}, const QString& pdfFile = {});

enum TLineSpacing { lsHalfSpace, lsSingleSpace, lsSingleAndAHalf, lsDoubleSpace };
enum TPageBorderStyle { pbTop = 1, pbBottom = 2, pbLeft = 4, pbRight = 8 };

class TPrntProgDlg : public QDialog {
public:
    TPrntProgDlg();
    QLabel *lblStatus, *lblTitle, *lblPageNumber;
};

class TLinePrinter {
public:
    // Null device: no printer; the bracketed defaults hold and nothing prints.
    explicit TLinePrinter(std::unique_ptr<TKitTextDevice> device);
    ~TLinePrinter();

    float MarginTop() const { return margins_[0]; }
    float MarginBottom() const { return margins_[1]; }
    float MarginLeft() const { return margins_[2]; }
    float MarginRight() const { return margins_[3]; }
    void SetMarginTop(float inches);
    void SetMarginBottom(float inches);
    void SetMarginLeft(float inches);
    void SetMarginRight(float inches);
    TLineSpacing LineSpacing() const { return lineSpacing_; }
    void SetLineSpacing(TLineSpacing value);
    unsigned TabSize() const { return tabSize_; }
    void SetTabSize(unsigned value) { tabSize_ = std::max(value, 1u); }  // 0 is stored as 1
    bool WordWrap = true;
    QStringList Lines;
    bool LinesAsTable = false;
    Qt::Alignment Alignment = Qt::AlignLeft;
    QString Header, Footer, TableFormat;
    unsigned PageBorders = 0;
    bool ShowProgress = false;
    float DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(float inches);
    float BorderOffset = 0;
    QFont Font() const { return font_; }
    void SetFont(const QFont& font);
    QString Title() const;
    void SetTitle(const QString& title);
    bool Landscape() const { return landscape_; }
    void SetLandscape(bool value);
    std::function<void()> OnBeginDoc, OnEndDoc, OnNewLine, OnNewPage, OnAbortDoc;

    void BeginDoc();
    void WriteLine(const QString& text);
    void EndDoc();
    void NewPage();
    bool Printing() const { return printing_; }
    int PageNumber() const { return page_; }
    int LineCount() const { return lineCount_; }

    // Geometry (pixels), for tests and callers.
    int Pixels(float inches, bool vertical) const;
    int TextWidthPx() const;
    int TextHeightPx() const;
    int LeftPx() const;
    int TopPx() const;
    int BottomPx() const;
    int LineStep() const { return step_; }
    float UnprintableLeft() const;
    float UnprintableTop() const;
    float UnprintableRight() const;
    float UnprintableBottom() const;
    // The longest prefix of `text` no wider than `width` (at least one character).
    QString FittingPrefix(const QString& text, int width) const;
    QString ExpandTabs(const QString& text) const;
    QString ExpandMacros(QString text) const;
    TPrntProgDlg* ProgressDialog() const { return progress_.get(); }

private:
    void SetMargin(int side, float inches, const char* name);
    void StartPage();
    void PrintLine(const QString& text);
    void AdvanceLine();
    void PrintRow(const QString& row);
    void Progress(const QString& status);
    float PageInches(bool vertical) const;
    float PrintableInches(bool vertical) const;
    int Measure(const QString& text) const;

    std::unique_ptr<TKitTextDevice> device_;
    float margins_[4];  // top, bottom, left, right
    TLineSpacing lineSpacing_ = lsSingleSpace;
    unsigned tabSize_ = 8;
    float defaultColWidth_ = 0;
    QFont font_;
    QString title_;
    bool landscape_ = false, printing_ = false;
    int step_ = 10, x_ = 0, y_ = 0, lineCount_ = 0, page_ = 0;
    std::unique_ptr<TPrntProgDlg> progress_;
};
