#pragma once
// A control that plays a silent video clip (platform/avi_clip.h) on a timer:
// a range of frames, a number of cycles, centred and with the clip's
// background colour see-through when asked.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

enum TAnimatedState : uint8_t { acmOpen, acmClosed, acmPlaying };

// A clip that could not be opened; what() is the message for the user.
class EAnimateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAnimatedSymbol : public QWidget {
public:
    explicit TAnimatedSymbol(QWidget* parent = nullptr);

    std::string AVIName() const { return aviName_; }
    // Opens the clip again; raises EAnimateError when it cannot be played.
    void SetAVIName(const std::string& name);
    bool Center() const { return center_; }
    void SetCenter(bool on);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    int16_t PlayFrom() const { return playFrom_; }
    void SetPlayFrom(int16_t frame) { playFrom_ = frame; Play(); }
    int16_t PlayTo() const { return playTo_; }  // -1: the last frame
    void SetPlayTo(int16_t frame) { playTo_ = frame; Play(); }
    int16_t Cycles() const { return cycles_; }  // -1: endless
    void SetCycles(int16_t cycles) { cycles_ = cycles; Play(); }
    TAnimatedState State() const { return state_; }
    void SetState(TAnimatedState state);
    bool AutoPlay() const { return autoPlay_; }
    void SetAutoPlay(bool on);

    // What is shown: the clip's frame count, the current frame, whether the timer runs.
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int CurrentFrame() const { return current_; }
    bool Running() const { return timer_.isActive(); }
    // Shows the next frame of the range, as the timer does.
    void Tick();

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Open();
    void Play();
    void Recreate();
    // A window style changed: the window is made anew (nothing when unchanged).
    void ChangeStyle(bool& style, bool on);
    int LastFrame() const;

    std::string aviName_;
    bool center_ = true, transparent_ = true, autoPlay_ = true;
    int16_t playFrom_ = 0, playTo_ = -1, cycles_ = -1;
    TAnimatedState state_ = acmClosed;
    std::vector<QImage> frames_;
    int current_ = 0;
    int cyclesLeft_ = -1;
    int frameMs_ = 100;
    QTimer timer_;
};
