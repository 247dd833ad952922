#pragma once
// TKitWndProcComponent: a component that sees its owner form's events before the
// form does, through an event filter on the owner widget. NewWndProc returning
// false passes the event on (the form's own handling); once the owner is being
// destroyed no event reaches NewWndProc any more.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "kit/core/kit_object.h"

class TKitWndProcComponent : public QObject, public TKitComponent {
    Q_OBJECT
public:
    explicit TKitWndProcComponent(QWidget* owner);
    ~TKitWndProcComponent() override;

    bool Enabled() const { return enabled_; }
    // A change hooks (true) or unhooks (false) the owner, unless designing.
    void SetEnabled(bool enabled);
    // Called once the owner form is built: hooks it unless designing.
    virtual void Loaded();

    // False without an owner, when already hooked, or while designing.
    bool InstallHook();
    bool RemoveHook();
    bool Hooked() const { return hooked_; }
    bool Destroying() const { return destroying_; }
    QWidget* GetOwnerControl() const { return owner_; }
    QWidget* GetOwnerHandle() const { return owner_; }
    // The owner exists and the component is neither loading nor being destroyed.
    bool OwnerReady() const;

    bool Designing = false;

protected:
    // The hook on the application's main form, when HookMainWindow is set; true
    // when it handled the event.
    virtual bool AppWndHook(QEvent* event);
    virtual void HookOwner();
    virtual void UnhookOwner() {}
    // The owner's events; true consumes one, false passes it on.
    virtual bool NewWndProc(QEvent* event);

    bool HookMainWindow = false;
    bool MainWindowHooked() const { return mainHooked_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OwnerDestroyed();

    QPointer<QWidget> owner_;
    QPointer<QWidget> mainWindow_;
    bool enabled_ = true, hooked_ = false, mainHooked_ = false, destroying_ = false, loading_ = true;
};
