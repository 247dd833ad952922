#pragma once
// A session's icon in its dialogs: the picture, "Change Icon", and a
// double-click on the picture, both opening "Session Icons".

#include <string>

#include <QWidget>

class QLabel;
class QPushButton;
class TMainform;

class TSessionIcon : public QWidget {
    Q_OBJECT
public:
    TSessionIcon(TMainform& main, QWidget* parent);

    // The icon's index in the main window's icons and its file name.
    int Index = 0;
    std::string File;
    // From a record's "Image" and "iconname" (the name wins when it is listed).
    void Load(const std::string& image, const std::string& iconName);
    // Shows the icon at Index, clamped to the last icon.
    void ShowIcon();
    void Change();

    QLabel* Image;
    QPushButton* ChangeBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TMainform& main_;
};
