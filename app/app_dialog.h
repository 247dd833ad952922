#pragma once
// What every dialog of the program shares: the caption styler, a help context,
// the Alt keys (Alt+O as OK, Alt+C as Cancel, Alt+H for help, as each dialog
// asks) and radio groups laid out in columns.

#include <QButtonGroup>
#include <QDialog>
#include <QGroupBox>
#include <QStringList>

class QBoxLayout;
class QPushButton;
class TKitFormStyler;

// A captioned group of radio buttons; its value is the checked item (-1: none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const { return group_.checkedId(); }
    void SetItemIndex(int index);
    QString ItemText(int index) const;
    int Count() const { return static_cast<int>(group_.buttons().size()); }
    QAbstractButton* Item(int index) const { return group_.button(index); }

signals:
    // The user chose an item.
    void Clicked(int index);

private:
    QButtonGroup group_;
};

class TAppDialog : public QDialog {
    Q_OBJECT
public:
    enum AltKey { AltOk = 1, AltCancel = 2, AltHelp = 4 };
    TAppDialog(QWidget* parent, const QString& caption, int helpContext, int altKeys, bool consumeAltKeys = false);

    TKitFormStyler* KitFormStyler1 = nullptr;
    int HelpContext() const { return helpContext_; }
    void ShowHelp();

protected:
    // Alt+O and the OK button: accepts by default; a dialog that checks its
    // values first overrides it.
    virtual void OkClicked() { accept(); }
    // A row of the buttons asked for (help, cancel, OK), right-aligned.
    QBoxLayout* ButtonRow(bool help, bool cancel, bool ok);
    void keyPressEvent(QKeyEvent* event) override;

public:
    QPushButton *HelpBtn = nullptr, *CancelBtn = nullptr, *OKBtn = nullptr;

private:
    int helpContext_;
    int altKeys_;
    bool consumeAltKeys_;
};
