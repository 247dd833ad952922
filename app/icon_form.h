#pragma once
// "Session Icons": every session icon with its file name; the chosen icon's
// index and file name are read after OK. Refresh scans the icon directory again,
// Add copies an icon file into it, Delete removes the selected icon's file.

#include <string>

#include <QDialog>

class QListWidget;
class QPushButton;
class TMainform;

class TIMForm : public QDialog {
    Q_OBJECT
public:
    explicit TIMForm(TMainform& main, QWidget* parent = nullptr);

    // Lists the icons with `index` selected, runs the window; 1 for OK.
    int Execute(int index);
    // The chosen icon (after OK); -1 and empty when there are no icons.
    int SelectedIndex() const;
    std::string SelectedFile() const;
    // The icon name Refresh selects afterwards (the record's "iconname").
    std::string CurrentIconName;

    QListWidget* IconList;
    QPushButton *OkBtn, *CancelBtn, *RefreshBtn, *AddBtn, *DeleteBtn;

    void Refresh();
    void AddIcon();
    void DeleteIcon();

private:
    void ListIcons(int select);
    std::string IconDirectory() const;

    TMainform& main_;
};

// The position in `names` of the icon a record names by `iconName` (its file
// name, with or without a directory, in any letter case), or -1.
int IconIndex(const std::vector<std::string>& names, const std::string& iconName);
