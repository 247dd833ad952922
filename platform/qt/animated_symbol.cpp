#include "platform/qt/animated_symbol.h"

#include <QPainter>

#include "platform/avi_clip.h"

TAnimatedSymbol::TAnimatedSymbol(QWidget* parent) : QWidget(parent) {
    resize(32, 32);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void TAnimatedSymbol::SetAVIName(const std::string& name) {
    aviName_ = name;
    Open();
}

void TAnimatedSymbol::SetState(TAnimatedState state) {
    state_ = state;
    Open();
}

void TAnimatedSymbol::SetCenter(bool on) { ChangeStyle(center_, on); }
void TAnimatedSymbol::SetTransparent(bool on) { ChangeStyle(transparent_, on); }
void TAnimatedSymbol::SetAutoPlay(bool on) { ChangeStyle(autoPlay_, on); }

void TAnimatedSymbol::ChangeStyle(bool& style, bool on) {
    if (on == style) return;
    style = on;
    Recreate();
}

// The system control takes these as window styles; a new window opens the clip again.
void TAnimatedSymbol::Recreate() { Open(); }

void TAnimatedSymbol::Open() {
    timer_.stop();
    frames_.clear();
    current_ = 0;
    if ((!autoPlay_ && state_ == acmClosed) || aviName_.empty()) {
        update();
        return;
    }
    platform::AviClip clip;
    std::string error;
    if (!platform::LoadAviClip(aviName_, clip, error)) {
        update();
        throw EAnimateError("Could not open AVI \"" + aviName_ + "\"\r\rIt must be a silent AVI file/resource.");
    }
    for (auto& pixels : clip.Frames) {
        QImage image(clip.Width, clip.Height, QImage::Format_ARGB32);
        const uint32_t background = pixels.front();
        for (int y = 0; y < clip.Height; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < clip.Width; ++x) {
                uint32_t px = pixels[size_t(y) * clip.Width + x];
                line[x] = transparent_ && px == background ? 0 : px;
            }
        }
        frames_.push_back(std::move(image));
    }
    frameMs_ = std::max(10, static_cast<int>(clip.MicroSecPerFrame / 1000));
    update();
    if (autoPlay_ && state_ != acmPlaying) state_ = acmPlaying;
    if (state_ != acmPlaying) state_ = acmOpen;
    Play();
}

int TAnimatedSymbol::LastFrame() const {
    int last = static_cast<int>(frames_.size()) - 1;
    return playTo_ < 0 || playTo_ > last ? last : playTo_;
}

void TAnimatedSymbol::Play() {
    if (state_ != acmPlaying || frames_.empty()) return;
    current_ = std::clamp<int>(playFrom_, 0, LastFrame());
    cyclesLeft_ = cycles_;
    update();
    timer_.start(frameMs_);
}

void TAnimatedSymbol::Tick() {
    if (frames_.empty()) return;
    if (current_ < LastFrame()) {
        ++current_;
    } else if (cyclesLeft_ < 0 || --cyclesLeft_ > 0) {
        current_ = std::clamp<int>(playFrom_, 0, LastFrame());
    } else {
        timer_.stop();
    }
    update();
}

void TAnimatedSymbol::paintEvent(QPaintEvent*) {
    if (frames_.empty()) return;
    const QImage& frame = frames_[static_cast<size_t>(current_)];
    QPoint at(0, 0);
    if (center_) at = QPoint((width() - frame.width()) / 2, (height() - frame.height()) / 2);
    QPainter p(this);
    if (!transparent_) p.fillRect(rect(), palette().window());
    p.drawImage(at, frame);
}
