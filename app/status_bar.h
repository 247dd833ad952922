#pragma once
// The main window's status bar: a row of sunken text panels of fixed widths.

#include <vector>

#include <QWidget>

class QLabel;

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    int PanelWidth(int panel) const;
    void SetPanelWidth(int panel, int width);
    // Widens a panel, never narrows it, so that the sample text shows whole in
    // the panel's font.
    void FitPanelTo(int panel, const QString& sample);

private:
    std::vector<QLabel*> panels_;
};
