#pragma once
// THideAppBtn: shows or hides the application's taskbar button, carried here by
// the owner's top-level window.

class QWidget;

class THideAppBtn {
public:
    explicit THideAppBtn(QWidget* owner) : owner_(owner) {}

    bool AppVisible() const { return appVisible_; }
    void SetAppVisible(bool visible);
    // Applies the stored value once the owner has finished loading.
    void Loaded() { SetAppVisible(appVisible_); }

private:
    QWidget* owner_;
    bool appVisible_ = true;
};
