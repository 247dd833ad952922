#pragma once
// A picture of a 101-key keyboard on which the key-map editor chooses a key.
//
// The keys sit on a grid of 23 columns by 7 rows of cells (the cell is the client
// size divided by the grid); row 1 is the gap under the function row. A key that
// cannot be mapped carries virtual key 0 and is drawn disabled. A key is chosen
// when the button goes up over the key on which it went down.

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class TKeyLayoutMap : public QWidget {
    Q_OBJECT
public:
    enum TKeyState { ksUp = 0, ksDisabled = 1, ksPressed = 2 };

    struct TKeyCap {
        int Row;
        int Column;  // first grid column
        int Span;    // columns wide
        int VirtualKey;  // 0: not mappable
        QString Caption;
    };

    static constexpr int kGridColumns = 23;
    static constexpr int kGridRows = 7;

    explicit TKeyLayoutMap(QWidget* parent = nullptr);

    // The keys in the rows and order of the picture.
    static const std::vector<TKeyCap>& Keys();
    // The key's cell rectangle at the present size.
    QRect KeyRect(const TKeyCap& key) const;
    // The index of the key under a point, or -1.
    int KeyAt(const QPoint& point) const;
    TKeyState StateOf(int index) const;

    // A key was chosen: its virtual key and caption.
    std::function<void(int virtualKey, const QString& caption)> OnKeyClick;

    QSize sizeHint() const override { return {23 * 26, 7 * 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DrawKey(QPainter& painter, const TKeyCap& key, TKeyState state) const;
    void SetShownPressed(bool pressed);

    QFont captionFont_;
    int downKey_ = -1;         // the key on which the button went down
    bool shownPressed_ = false;  // the mouse is over it with the button down
};
