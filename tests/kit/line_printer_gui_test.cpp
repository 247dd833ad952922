// The line printer's layout through a text device with fixed metrics: every
// character 10 pixels wide, lines 20 pixels, 80 pixels per inch, a letter page
// with 1/8 inch unprintable on each side.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>

#include "kit/line_printer.h"
#include "kit_fixture.h"

namespace {

struct Drawn {
    // The page is the device's count at the moment of drawing, which lets a test tell which sheet
    // a text landed on.
    int page, x, y;
    QString text;
};

// Records each drawing call in place of printing, so the tests can compare exact pixel positions.
// The metrics are constants and SetFont does nothing, so installed fonts have no influence on the
// layout.
class FixedDevice : public TKitTextDevice {
public:
    std::vector<Drawn> texts;
    std::vector<std::array<int, 5>> lines;
    int page = 0;
    // Each flag makes the matching call report failure, which the printer has to turn into an
    // error.
    bool failBegin = false, failNewPage = false, failEnd = false;

    int DpiX() const override { return 80; }
    int DpiY() const override { return 80; }
    // At 80 pixels per inch this is 8.5 by 11 inches, and the 10 pixel edge of PrintableRect is
    // the 1/8 inch that cannot be printed.
    QSize PageSize() const override { return {680, 880}; }
    QRect PrintableRect() const override { return {10, 10, 660, 860}; }
    void SetFont(const QFont&) override {}
    int LineHeight() const override { return 20; }
    int TextWidth(const QString& text) const override { return 10 * int(text.size()); }
    void DrawText(int x, int y, const QString& text) override { texts.push_back({page, x, y, text}); }
    void DrawLine(int x1, int y1, int x2, int y2, int width) override { lines.push_back({x1, y1, x2, y2, width}); }
    // Restarts the page count but keeps the recorded texts, so a test that runs several jobs has
    // to clear them itself.
    bool BeginDoc(const QString&, bool) override { page = 1; return !failBegin; }
    // The page is counted even when the call reports failure.
    bool NewPage() override { ++page; return !failNewPage; }
    bool EndDoc() override { return !failEnd; }
};

class LinePrinter : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<FixedDevice>();
        // Taken before the move, since owned is null afterwards. The printer owns the device, so
        // this pointer is good for as long as the printer lives.
        device = owned.get();
        printer = std::make_unique<TLinePrinter>(std::move(owned));
        // Margins: 1/8 + 1 inch top and bottom, 1/8 + 1/2 inch left, 1/8 + 3/4 right:
        // text area 560 x 700 at (40, 80) of the printable area.
        printer->SetMarginTop(1.125f);
        printer->SetMarginBottom(1.125f);
        // Margins count from the paper's edge, positions from the printable area: 0.625 x 80 = 50,
        // less the 10 unprintable pixels, gives x = 40. The width is 680 - 50 - 70 = 560.
        printer->SetMarginLeft(0.625f);
        printer->SetMarginRight(0.875f);
    }
    std::vector<QString> Texts() const {
        std::vector<QString> out;
        for (const Drawn& d : device->texts) out.push_back(d.text);
        return out;
    }
    FixedDevice* device;
    std::unique_ptr<TLinePrinter> printer;
};

TEST_F(LinePrinter, GeometryAndClampedMargins) {
    EXPECT_EQ(printer->TextWidthPx(), 560);
    EXPECT_EQ(printer->TextHeightPx(), 700);
    EXPECT_EQ(printer->LeftPx(), 40);
    EXPECT_EQ(printer->TopPx(), 80);
    EXPECT_EQ(printer->LineStep(), 20);
    // A margin cannot be smaller than the unprintable edge, so 0.01 becomes 0.125.
    printer->SetMarginLeft(0.01f);
    EXPECT_FLOAT_EQ(printer->MarginLeft(), 0.125f);
    // Nor can it reach past the far edge of the paper: 20 inches on an 11 inch page becomes
    // 10.875.
    printer->SetMarginTop(20);
    EXPECT_FLOAT_EQ(printer->MarginTop(), 11 - 0.125f);
    // The step is the device's line height of 20 times the spacing: 30 for one and a half, 10 for
    // a half.
    printer->SetLineSpacing(lsSingleAndAHalf);
    EXPECT_EQ(printer->LineStep(), 30);
    printer->SetLineSpacing(lsHalfSpace);
    EXPECT_EQ(printer->LineStep(), 10);
    // A tab size of 0 is raised to 1.
    printer->SetTabSize(0);
    EXPECT_EQ(printer->TabSize(), 1u);

    TLinePrinter none(nullptr);  // no printer: the bracketed defaults
    EXPECT_EQ(none.Title(), "<Unknown>");
    EXPECT_FLOAT_EQ(none.MarginLeft(), 0.125f);
    EXPECT_FLOAT_EQ(none.MarginRight(), 0.375f);
    EXPECT_EQ(none.TextWidthPx(), 2400);
    EXPECT_EQ(none.Font().family(), "Courier New");
    EXPECT_THROW(none.BeginDoc(), ELinePrinter);
}

TEST_F(LinePrinter, WrapCutAndTabs) {
    printer->BeginDoc();
    // 56 characters of 10 pixels make exactly 560, and a line that just fills the width must not
    // wrap.
    printer->WriteLine(QString(56, 'x'));                        // exactly the text width
    printer->WriteLine("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk");  // 54 chars fit; wraps after a blank
    printer->WriteLine(QString(60, 'w'));                        // a long word cut and continued
    printer->WordWrap = false;
    // With wrapping off the line is cut at the width: 50 letters and the 6 characters of " the r"
    // make 56, and the rest is dropped instead of moving to a new line.
    printer->WriteLine(QString(50, 'n') + " the rest is lost");
    printer->WriteLine("ab\tc");
    printer->WriteLine("\tx");
    printer->EndDoc();
    std::vector<QString> expected = {
        QString(56, 'x'),
        "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk",
        QString(56, 'w'), QString(4, 'w'),
        QString(50, 'n') + " the r",
        "ab      c",
        "        x",
    };
    EXPECT_EQ(Texts(), expected);
    printer->BeginDoc();
    device->texts.clear();
    printer->WordWrap = true;
    // Twelve words of four with eleven blanks are 59 characters. The first eleven words and the
    // blank after them take 55, so the 56th column falls on the first letter of "llll".
    printer->WriteLine("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll");
    printer->EndDoc();
    // 56 columns end inside "llll": the line ends at the last blank, which it keeps.
    std::vector<QString> wrapped = {"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk ", "llll"};
    EXPECT_EQ(Texts(), wrapped);
    device->texts.clear();
    printer->BeginDoc();
    // Ten words with their blanks take 50 characters and "kkkkkk" brings the line to 56, so the
    // break falls exactly at the following blank.
    printer->WriteLine("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkkkk llll");
    printer->EndDoc();
    // 56 columns end just before a blank: that blank is consumed, not printed.
    std::vector<QString> atBlank = {"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkkkk", "llll"};
    EXPECT_EQ(Texts(), atBlank);
}

TEST_F(LinePrinter, PagingIsLazyAndStartsBeforeALineThatDoesNotFit) {
    int newPages = 0;
    // Runs for the first page too, which is why a job of one page ends with a count of 1.
    printer->OnNewPage = [&] { ++newPages; };
    printer->Footer = "Page {$PAGE}";
    // Headers and footers are laid out by the table format, here one left-aligned column 3 inches
    // wide.
    printer->TableFormat = "<3";
    printer->BeginDoc();
    // 700 / 20: lines at y 0..660 fit (y + 20 < 700 up to y = 660); 34 lines a page.
    for (int i = 0; i < 34; ++i) printer->WriteLine(QString::number(i));
    // Page 1 is full now, yet it is still the current page: a new one is opened when a further
    // line needs it, not when the last one fits.
    EXPECT_EQ(printer->PageNumber(), 1);
    EXPECT_EQ(device->texts.back().y, 80 + 660);
    printer->EndDoc();
    EXPECT_EQ(device->page, 1);  // no empty extra page
    EXPECT_EQ(newPages, 1);

    device->texts.clear();
    printer->BeginDoc();
    // One line more than a page holds: the 35th line opens page 2 and lands at its top, y = 80.
    for (int i = 0; i < 35; ++i) printer->WriteLine(QString::number(i));
    printer->EndDoc();
    EXPECT_EQ(device->page, 2);
    // The footer is drawn before the body lines of its page, so the last text recorded is still a
    // body line.
    const Drawn& last = device->texts.back();
    EXPECT_EQ(last.text, "34");
    EXPECT_EQ(last.page, 2);
    EXPECT_EQ(last.y, 80);
    // The footer row of each page, centred in the bottom margin: (80 - 20) / 2 + 700.
    std::vector<Drawn> footers;
    for (const Drawn& d : device->texts)
        if (d.text.startsWith("Page")) footers.push_back(d);
    ASSERT_EQ(footers.size(), 2u);
    EXPECT_EQ(footers[0].text, "Page 1");
    EXPECT_EQ(footers[1].text, "Page 2");
    EXPECT_EQ(footers[1].y, 80 + 30 + 700);
}

TEST_F(LinePrinter, TableRowsAndMacros) {
    // Each column gives an alignment sign and a width in inches. The header has four cells for
    // three columns, and the fourth is not printed.
    printer->TableFormat = "<2|^3|>2.5";
    printer->Header = "left|mid|right|fourth";
    printer->BeginDoc();
    printer->EndDoc();
    ASSERT_EQ(device->texts.size(), 3u);
    EXPECT_EQ(device->texts[0].x, 40);                           // left in 2 inches
    // Columns follow one another from x = 40: "mid" is 30 pixels wide and sits at 40 + 160 + 105 =
    // 305, and "right", 50 wide, ends at the edge of the third column and starts at 590.
    EXPECT_EQ(device->texts[1].x, 40 + 160 + (240 - 30) / 2);    // centred in 3 inches
    EXPECT_EQ(device->texts[2].x, 40 + 160 + 240 + 200 - 50);    // right in 2.5 inches
    EXPECT_EQ(device->texts[0].y, 80 + (80 - 20) / 2 - 80);      // centred in the top margin

    device->texts.clear();
    // Used for a column whose width is missing or is not a number, as in both columns of the next
    // format: 1.5 inches is 120 pixels, so the second column starts at 160.
    printer->SetDefaultColWidth(1.5f);
    printer->TableFormat = "^|<abc";
    printer->Header = "ab|cd";
    printer->BeginDoc();
    printer->EndDoc();
    EXPECT_EQ(device->texts[0].x, 40 + (120 - 20) / 2);
    EXPECT_EQ(device->texts[1].x, 40 + 120);

    printer->SetTitle("Capture");
    EXPECT_EQ(printer->ExpandMacros("{$TITLE}: {$LINE}"), "Capture: 0");
    // A title that holds its own macro would expand for ever, so the macro is left in the text as
    // written.
    printer->SetTitle("has {$TITLE} in it");
    EXPECT_EQ(printer->ExpandMacros("[{$TITLE}]"), "[{$TITLE}]");  // no recursion
}

// The message of the printer error `action` raised, or a note that it raised none.
std::string RaisedMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ELinePrinter& e) {
        return e.what();
    }
    // Matches none of the expected messages, so an action that raises nothing fails the
    // comparison.
    return "(no error raised)";
}

TEST_F(LinePrinter, BordersAndErrors) {
    printer->PageBorders = pbTop | pbLeft;
    // 0.125 inch is 10 pixels, by which the frame lies outside the text area of 560 x 700 at (40,
    // 80): left 30, top 70, right 610, bottom 790.
    printer->BorderOffset = 0.125f;
    printer->BeginDoc();
    // One line for each side asked for. The size is asserted because the next checks index into
    // the list.
    ASSERT_EQ(device->lines.size(), 2u);
    EXPECT_EQ(device->lines[0], (std::array<int, 5>{30, 70, 610, 70, 0}));
    EXPECT_EQ(device->lines[1], (std::array<int, 5>{30, 70, 30, 790, 0}));
    // These settings would move the layout or rename a job under way, so each is refused between
    // BeginDoc and EndDoc with a message of its own.
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[&] { printer->SetMarginTop(1); }, "Unable to change top margin while printing"},
        {[&] { printer->SetMarginBottom(1); }, "Unable to change bottom margin while printing"},
        {[&] { printer->SetMarginLeft(1); }, "Unable to change left margin while printing"},
        {[&] { printer->SetMarginRight(1); }, "Unable to change right margin while printing"},
        {[&] { printer->SetTitle("x"); }, "Unable to change title while printing"},
        {[&] { printer->SetLandscape(true); }, "Unable to change orientation while printing"},
    };
    for (const auto& [action, text] : refused) EXPECT_EQ(RaisedMessage(action), text);
    device->failNewPage = true;
    EXPECT_EQ(RaisedMessage([&] { printer->NewPage(); }), "Unable to print a new page.");
    device->failEnd = true;
    EXPECT_EQ(RaisedMessage([&] { printer->EndDoc(); }), "Unable to finish printing.");
    // A failed EndDoc still ends the job, which lets the BeginDoc below start again and fail for
    // its own reason.
    EXPECT_FALSE(printer->Printing());
    device->failBegin = true;
    EXPECT_EQ(RaisedMessage([&] { printer->BeginDoc(); }), "Unable to begin printing.");
    EXPECT_EQ(RaisedMessage([&] { printer->SetDefaultColWidth(-1); }),
              "DefaultColWidth must be greater than or equal to 0");
    // The refused value leaves the old one in place.
    EXPECT_EQ(printer->DefaultColWidth(), 0);
}

TEST_F(LinePrinter, ProgressWindowWhileAJobRuns) {
    printer->ShowProgress = true;
    printer->SetTitle("Scroll-back");
    printer->BeginDoc();
    // The dialog exists from BeginDoc to EndDoc. This is an assertion because the next lines go
    // through the pointer.
    ASSERT_TRUE(printer->ProgressDialog());
    EXPECT_TRUE(printer->ProgressDialog()->isVisible());
    EXPECT_EQ(printer->ProgressDialog()->windowTitle(), "Print Progress");
    EXPECT_EQ(printer->ProgressDialog()->lblStatus->text(), "Currently Printing");
    EXPECT_EQ(printer->ProgressDialog()->lblTitle->text(), "Scroll-back");
    EXPECT_EQ(printer->ProgressDialog()->lblPageNumber->text(), "1");
    printer->EndDoc();
    EXPECT_EQ(printer->ProgressDialog(), nullptr);
}

// Printed to PDF and read back with pdftotext's word boxes.
class LinePrinterPdf : public TempDirTest {};

TEST_F(LinePrinterPdf, PagesAndLinesInThePdf) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) GTEST_SKIP() << "pdftotext missing";
    QString pdf = QString::fromStdString(Path("out.pdf"));
    TLinePrinter printer(MakePrinterDevice({}, pdf));
    printer.SetMarginTop(1.0f / 3);
    printer.SetMarginBottom(2.0f / 3);
    printer.SetMarginLeft(0.25f);
    printer.SetMarginRight(0.375f);
    printer.Footer = "Page {$PAGE}";
    printer.TableFormat = "^7";
    printer.BeginDoc();
    int perPage = 0;
    // Paging is lazy, so the loop ends with the line that opened page 2, and perPage counts that
    // line too.
    while (printer.PageNumber() == 1) {
        printer.WriteLine(QString("line%1").arg(perPage));
        ++perPage;
    }
    // The last line opened page 2 (so page 1 holds perPage - 1); fill page 2 exactly.
    for (int i = 1; i < perPage - 1; ++i) printer.WriteLine(QString("more%1").arg(i));
    // The resolution has to agree with that of the PDF device, since it turns the line step into
    // points of 1/72 inch.
    int step = printer.LineStep(), dpi = 1200;
    printer.EndDoc();
    QProcess process;
    process.start("pdftotext", {"-bbox-layout", pdf, QString::fromStdString(Path("out.html"))});
    ASSERT_TRUE(process.waitForFinished(20000));
    std::string html = Contents(Path("out.html"));
    size_t pages = 0;
    for (size_t at = html.find("<page "); at != std::string::npos; at = html.find("<page ", at + 1)) ++pages;
    // Page 2 was filled to its last line, so a count of 2 also shows that a full page does not
    // open another.
    EXPECT_EQ(pages, 2u);
    // Word boxes in points: the line step, the top margin, the footer below the text.
    auto yMin = [&](const std::string& word, size_t from = 0) {
        // The angle brackets make the search match a whole word: "line1" does not find "line10".
        size_t at = html.find(">" + word + "<", from);
        if (at == std::string::npos) return -1.0;
        // Searching backwards from the word finds the nearest yMin, which is the one in its own
        // tag. The 6 below skips the characters of yMin=".
        size_t y = html.rfind("yMin=\"", at);
        return std::stod(html.substr(y + 6));
    };
    double first = yMin("line0"), second = yMin("line1");
    // A word that was not found gives -1, which would make the differences below meaningless.
    ASSERT_GT(first, 0);
    EXPECT_NEAR(second - first, step * 72.0 / dpi, 0.5);
    EXPECT_NEAR(first, 72.0 / 3, 6);  // the top margin, less the font's internal leading
    double footer = yMin("Page");
    // The last body line of page 1 is perPage - 2, because numbering starts at 0 and the final
    // line of the loop went to page 2.
    EXPECT_GT(footer, yMin(QString("line%1").arg(perPage - 2).toStdString()));
    size_t pageTag = html.find("<page ");
    double pageHeight = std::stod(html.substr(html.find("height=\"", pageTag) + 8));
    EXPECT_LT(footer, pageHeight);
    EXPECT_GT(footer, pageHeight - 72 * 2.0 / 3);  // within the bottom margin
    // The search starts at the second page tag, so the 2 has to stand on page 2. The footer's two
    // words have separate boxes.
    EXPECT_NE(html.find(">2<", html.find("<page ", html.find("<page ") + 1)), std::string::npos);  // "Page 2"
    EXPECT_NE(html.find(QString(">more%1<").arg(perPage - 2).toStdString()), std::string::npos);
}

}  // namespace
