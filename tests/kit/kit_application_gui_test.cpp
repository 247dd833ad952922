// The owner-form hook, the application object and the timer pool on real widgets.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "kit/core/kit_errors.h"
#include "kit/kit_application.h"
#include "kit/wnd_proc_component.h"
#include "kit_fixture.h"

namespace {

// Hooks real widgets and records the events that pass, then checks the application object, the
// instance rule and the timer pool. An owner's event reaches NewWndProc first, and the widget
// handles it only if the hook returns false. Hooking starts with Loaded, not with construction,
// and ends through UnhookOwner or the owner's destruction. The timer test calls Tick itself, so it
// does not depend on real time.
class RecordingHook : public TKitWndProcComponent {
public:
    using TKitWndProcComponent::TKitWndProcComponent;
    std::vector<QEvent::Type> seen;
    int unhooks = 0;
    bool swallowShow = false;

protected:
    bool NewWndProc(QEvent* event) override {
        // Recorded before the decision, so a swallowed event still shows up in the list.
        seen.push_back(event->type());
        if (swallowShow && event->type() == QEvent::Show) return true;
        return TKitWndProcComponent::NewWndProc(event);
    }
    void UnhookOwner() override {
        ++unhooks;
        // This override replaces the base method, so it has to remove the hook itself; counting
        // alone would leave the hook in place after SetEnabled(false).
        RemoveHook();
    }
};

// Counts the events the widget itself handles.
class CountingWidget : public QWidget {
public:
    int polished = 0;
    bool event(QEvent* e) override {
        // Only User events count, so the events that show and hide send leave the number alone.
        if (e->type() == QEvent::User) ++polished;
        return QWidget::event(e);
    }
};

TEST(KitWndProc, HookSeesTheOwnersEventsAndPassesThemOn) {
    CountingWidget form;
    RecordingHook hook(&form);
    EXPECT_FALSE(hook.Hooked());
    hook.Loaded();
    EXPECT_TRUE(hook.Hooked());
    EXPECT_FALSE(hook.InstallHook());  // already hooked
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&form, &user);
    EXPECT_EQ(form.polished, 1);
    EXPECT_EQ(hook.seen.back(), QEvent::User);

    // A hook that consumes an event keeps it from the form.
    hook.swallowShow = true;
    size_t before = hook.seen.size();
    form.show();
    EXPECT_GT(hook.seen.size(), before);
    form.hide();

    hook.SetEnabled(true);  // same value: nothing
    EXPECT_EQ(hook.unhooks, 0);
    hook.SetEnabled(false);
    EXPECT_EQ(hook.unhooks, 1);
    EXPECT_FALSE(hook.Hooked());
    // Earlier events are dropped so that an empty list proves the removed hook saw nothing of the
    // second send.
    hook.seen.clear();
    QCoreApplication::sendEvent(&form, &user);
    EXPECT_TRUE(hook.seen.empty());
    EXPECT_EQ(form.polished, 2);
}

TEST(KitWndProc, NothingOnceTheOwnerIsDestroyed) {
    // On the heap so that it can die before the hook, the reverse of the order in the other tests.
    // The hook must notice this and refuse to be installed again.
    auto* form = new QWidget;
    RecordingHook hook(form);
    hook.Loaded();
    delete form;
    EXPECT_TRUE(hook.Destroying());
    EXPECT_FALSE(hook.Hooked());
    EXPECT_FALSE(hook.OwnerReady());
    EXPECT_FALSE(hook.InstallHook());
}

TEST(KitWndProc, DesigningNeverHooks) {
    QWidget form;
    RecordingHook hook(&form);
    hook.Designing = true;
    hook.Loaded();
    // The refusal lies in InstallHook itself, so a direct call gets no further than Loaded did.
    EXPECT_FALSE(hook.InstallHook());
    EXPECT_FALSE(hook.Hooked());
}

class KitApplicationTest : public TempDirTest {};

TEST_F(KitApplicationTest, SecondObjectSeesAnotherInstance) {
    TKitApplication first(root_.string());
    EXPECT_FALSE(first.AnotherInstance());
    EXPECT_EQ(first.Options, 0x36);
    EXPECT_EQ(first.EffectDelay, 3);
    EXPECT_EQ(first.TimerPool().MinInterval(), 50);
    EXPECT_EQ(first.LogFile().substr(first.LogFile().size() - 4), ".LOG");
    {
        // The inner scope ends the second object early, to show that its destruction leaves
        // Instance pointing at the first.
        TKitApplication second(root_.string());
        EXPECT_TRUE(second.AnotherInstance());
    }
    EXPECT_EQ(TKitApplication::Instance(), &first);
    EXPECT_EQ(TKitApplication::Cursor(crKitHand).shape(), Qt::PointingHandCursor);
}

TEST_F(KitApplicationTest, DitherBitmapIsACachedCheckerboard) {
    TKitApplication app(root_.string());
    const QImage& red = app.GetDitherBitmap(clRed);
    ASSERT_EQ(red.size(), QSize(8, 8));
    // White where x + y is even, the asked colour where it is odd; (3, 0) is therefore blue in the
    // second bitmap.
    EXPECT_EQ(red.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(red.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(red.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(red.pixel(1, 1), qRgb(255, 255, 255));
    // Compares addresses, not pixels: the same colour must return the very same cached image.
    EXPECT_EQ(&app.GetDitherBitmap(clRed), &red);
    EXPECT_EQ(app.GetDitherBitmap(clBlue).pixel(3, 0), qRgb(0, 0, 255));
}

TEST(KitApplication, IsSecondInstance) {
    QWidget form;
    // True means the component may not be placed there: no owner, an owner of the wrong kind, or a
    // form that already has two of the class. One is accepted, as it is the component being
    // checked.
    EXPECT_TRUE(IsSecondInstance(nullptr, &QTimer::staticMetaObject, false));
    QWidget child(&form);
    EXPECT_TRUE(IsSecondInstance(&child, &QTimer::staticMetaObject, false));  // not a form
    EXPECT_FALSE(IsSecondInstance(&form, nullptr, false));
    new QTimer(&form);
    EXPECT_FALSE(IsSecondInstance(&form, &QTimer::staticMetaObject, false));
    new QTimer(&form);
    EXPECT_TRUE(IsSecondInstance(&form, &QTimer::staticMetaObject, false));
    QObject module;
    EXPECT_TRUE(IsSecondInstance(&module, &QTimer::staticMetaObject, false));
    // The last argument admits an owner that is not a widget, which the line above refuses.
    EXPECT_FALSE(IsSecondInstance(&module, &QTimer::staticMetaObject, true));
}

TEST(KitTimerPool, EntriesFireOnTheirTicksUpToTheirCount) {
    TKitTimerPool pool(50);
    std::vector<std::pair<int, int>> fired;
    // The first number is the interval in ticks and the second the number of runs, where 0 sets no
    // limit.
    int every = pool.AddTimer(1, 0, [&](int id, int run) { fired.emplace_back(id, run); });
    int third = pool.AddTimer(3, 2, [&](int id, int run) { fired.emplace_back(id, run); });
    pool.SetActive(true);
    EXPECT_TRUE(pool.Active());
    for (int i = 0; i < 7; ++i) pool.Tick();  // ticks 1..7
    int thirds = 0;
    for (auto [id, run] : fired) thirds += id == third;
    EXPECT_EQ(thirds, 2);  // ticks 3 and 6, then disabled
    EXPECT_FALSE(pool.TimerEnabled(third));
    EXPECT_EQ(pool.RunCount(every), 7);
    pool.SetMinInterval(10);
    EXPECT_EQ(pool.MinInterval(), 50);  // only while loading
    pool.SetTimerEnabled(every, false);
    // The third-tick entry used up its runs and the other was just switched off, so activating has
    // nothing to run and the pool stays inactive.
    pool.SetActive(true);
    EXPECT_FALSE(pool.Active());  // no entry enabled
}

} // namespace

