/*
 * Drives TFileDrag and THideAppBtn through bare widgets and checks what they do to them. DropOn
 * builds the drag events and sends them directly, so their handling has finished when it returns
 * and the lists and the drop count can be read at once. The tests share one application object,
 * which must exist before they run.
 */
#include "kit/file_drag.h"
#include "kit/hide_app_btn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// The cast is unchecked: the running instance must be a QApplication.
QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Sends a drag of these URLs onto the widget: enter, then drop. True when accepted.
bool DropOn(QWidget& widget, const QList<QUrl>& urls) {
    // The events only point to this data, so it has to outlive both.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &enter);
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &drop);
    return drop.isAccepted();
}

TEST(FileDrag, ADropFillsTheListsInOrderAndFiresOnce) {
    App();
    QWidget form;
    TFileDrag drag(&form);
    int drops = 0;
    drag.OnDrop = [&](TFileDrag&) { ++drops; };
    QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/archive.tar.gz"), QUrl::fromLocalFile("/tmp/README")};

    DropOn(form, urls);
    EXPECT_EQ(drops, 0) << "nothing while EnableDrop is off";
    EXPECT_FALSE(form.acceptDrops());

    drag.SetEnableDrop(true);
    EXPECT_TRUE(form.acceptDrops());
    EXPECT_TRUE(DropOn(form, urls));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(drag.FileCount(), 2);
    EXPECT_EQ(drag.NameWithPath(), (std::vector<std::string>{"/tmp/archive.tar.gz", "/tmp/README"}));
    EXPECT_EQ(drag.NameOnly(), (std::vector<std::string>{"archive.tar.gz", "README"}));
    // The extension starts at the first dot. A name without one gives an empty entry, which keeps
    // the three lists aligned by index.
    EXPECT_EQ(drag.Extension(), (std::vector<std::string>{"tar.gz", ""}));

    EXPECT_FALSE(DropOn(form, {QUrl("http://127.0.0.1/page")})) << "no local files, no drop";
    EXPECT_EQ(drops, 1);
}

TEST(HideAppBtn, HidingMakesTheWindowAToolWindowAndShowingRestoresIt) {
    App();
    QWidget form;
    THideAppBtn hide(&form);
    EXPECT_TRUE(hide.AppVisible());
    hide.Loaded();
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::Tool));
    form.show();
    hide.SetAppVisible(false);
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));
    // Changing a window's flags hides it in Qt, so it must have been shown again.
    EXPECT_TRUE(form.isVisible());
    hide.SetAppVisible(true);
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::Tool));
}

}  // namespace
