#pragma once
// The change pattern of the kit's objects and components: a setter stores a
// changed value and calls Change; Change fires OnChange unless updates are
// locked; BeginUpdate/EndUpdate bracket several changes. The lock is a flag,
// not a count: brackets do not nest.

#include <cstdint>
#include <functional>
#include <string>

class TKitObject {
public:
    using TNotifyEvent = std::function<void(TKitObject& sender)>;

    TKitObject() = default;
    virtual ~TKitObject() = default;
    TKitObject(const TKitObject&) = delete;
    TKitObject& operator=(const TKitObject&) = delete;

    TNotifyEvent OnChange;

    virtual void Change();
    // A handler for a sub-object's OnChange: passes the change upward.
    void GetChange(TKitObject&) { Change(); }
    // Routes `child`'s changes to this object's Change.
    void Watch(TKitObject& child) {
        child.OnChange = [this](TKitObject& sender) { GetChange(sender); };
    }
    void BeginUpdate() { updateLock_ = 1; }
    void EndUpdate(bool notify);
    bool Updating() const { return updateLock_ != 0; }

protected:
    // Stores a changed value and calls Change; an equal value does nothing.
    template <class T, class V>
    void SetAndChange(T& field, const V& value) {
        if (field == value) return;
        field = value;
        Change();
    }

private:
    uint8_t updateLock_ = 0;
};

// The root of the kit's non-visual components: the change pattern and a name.
class TKitComponent : public TKitObject {
public:
    std::string Name;
};
