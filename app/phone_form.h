#pragma once
// "Sessions": every record of the phonebook with its icon, from which sessions
// are made, edited, deleted and dialled. Ends with 10 (dial: the main window's
// dial queue holds the chosen names), 1 (OK) or 2 (cancel).
//
// Offline it works on the main window's current session record. While a
// session is online it works on a copy, so that browsing, New, Delete or Cancel
// leave the live session as it is; an edit stored for the live session itself
// is copied into it.

#include <string>

#include <QDialog>

#include "app/core/phone_record.h"

class QAction;
class QMenu;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;
class TMainform;
class TTransparentButton;

class TPhone : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDial = 10;

    explicit TPhone(TMainform& main, QWidget* parent = nullptr);
    ~TPhone() override;

    // The record the window and its dialogs work on.
    PhoneRecord& Session() { return *session_; }

    void UpdateList();
    void DialClick();
    void DeleteClick();
    void NewSession();
    void NewFtpEntry();
    void PropertiesClick();
    // Ends the window with `result`; the retry count is taken from RTries.
    void done(int result) override;

    QTreeWidget* PhoneList;
    QSlider *RTries, *RWait;
    QWidget* ToolBar;
    TTransparentButton *NewBtn, *TrashBtn, *DialBtn, *PropertiesBtn, *HelpBtn;
    QMenu *NewMenu, *PopupMenu;
    QAction *SerialItem, *FtpItem;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void LayToolBar();
    void ShowSelection();
    // Loads the record of the list's current item; false when there is none.
    bool LoadSelected();
    // Why `name` cannot be stored for the record now named `oldName` (empty for a new one).
    std::string NameRefusal(const std::string& name, const std::string& oldName);
    // Stores an edited record loaded as `oldName`, a new one when `oldName` is empty.
    void Store(const std::string& oldName);

    TMainform& main_;
    PhoneRecord copy_;
    PhoneRecord* session_;
    bool online_;
};
