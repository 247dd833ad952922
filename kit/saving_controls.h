#pragma once
// Input controls that store their value through a control saver and restore
// it: combo box, list box, edit, masked edit, check box, radio button, radio
// group, and the directory and file edits with a browse button. The saver
// keeps values in the user's settings file of the executable
// ($XDG_CONFIG_HOME/<exe name>.ini, section = Section, key = Ident), which
// stands for the registry key "Software\<exe>\<Section>"; booleans are 0/1.
// Also the directory picker.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QVariant>
#include <functional>
#include <vector>

#include "kit/edit_mask.h"

class QToolButton;
class QTreeView;
class QFileSystemModel;
class TControlSaver;

// The saving part every control of the family shares.
class TOrvSaving {
public:
    virtual ~TOrvSaving();
    QString Ident, Section;
    bool AutoLoad = true, AutoSave = true;
    // Sender's value as loaded and whether it was stored; the handler sees a copy.
    std::function<void(QObject* sender, QVariant value, bool found)> Onload;

    TControlSaver* ControlSaver() const { return saver_; }
    void SetControlSaver(TControlSaver* saver);

    // The value name and section actually used.
    QString EffectiveIdent() const;
    QString EffectiveSection() const;
    virtual QObject* AsObject() = 0;
    virtual QVariant CurrentValue() const = 0;
    // Applies a loaded value; `found` false: only item indices and checks apply.
    virtual void ApplyValue(const QVariant& value, bool found) = 0;
    virtual void DoLoad(const QVariant& value, bool found);

protected:
    // The saving trigger's handler: saves when AutoSave and a saver are set.
    void SaveIfAuto();
    // Makes `trigger` the saving handler and runs whatever it holds on each
    // `signal` of `sender` (the control itself or one of its parts).
    template <class Sender, class Signal>
    void SaveOn(Sender* sender, Signal signal, std::function<void()>& trigger) {
        trigger = [this] { SaveIfAuto(); };
        QObject::connect(sender, signal, AsObject(), [&trigger] { if (trigger) trigger(); });
    }

private:
    friend class TControlSaver;
    TControlSaver* saver_ = nullptr;
};

class TControlSaver : public QObject {
public:
    // `exeName` empty: the running program's file name.
    explicit TControlSaver(QObject* parent = nullptr, QString exeName = {});
    ~TControlSaver() override;
    void AddControl(TOrvSaving* control);
    void RemoveControl(TOrvSaving* control);
    enum Direction { Save = 0, Load = 1 };
    void Transfer(TOrvSaving* control, Direction direction);
    // The settings file the values go to.
    QString FileName() const;

private:
    QString exeName_;
    std::vector<TOrvSaving*> controls_;
};

class TOrvCombobox : public QComboBox, public TOrvSaving {
public:
    explicit TOrvCombobox(QWidget* parent = nullptr);
    std::function<void()> OnClick;  // the trigger; a later assignment replaces the saving
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return currentIndex(); }
    void ApplyValue(const QVariant& value, bool) override { setCurrentIndex(value.toInt()); }
};

class TOrvListbox : public QListWidget, public TOrvSaving {
public:
    explicit TOrvListbox(QWidget* parent = nullptr);
    std::function<void()> OnClick;
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return currentRow(); }
    void ApplyValue(const QVariant& value, bool) override { setCurrentRow(value.toInt()); }
};

class TOrvEdit : public QLineEdit, public TOrvSaving {
public:
    explicit TOrvEdit(QWidget* parent = nullptr);
    std::function<void()> OnChange;
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return text(); }
    void ApplyValue(const QVariant& value, bool found) override {
        if (found) setText(value.toString());
    }
};

// A masked edit. Its value is the text with empty positions as spaces,
// with or without the literals as the mask says.
class TOrvMaskEdit : public TOrvEdit {
public:
    using TOrvEdit::TOrvEdit;
    // The stored form "mask;save;blank" (kit/edit_mask.h); empty: no mask.
    const QString& EditMask() const { return editMask_; }
    void SetEditMask(const QString& editMask);
    // The value saved and loaded.
    QString MaskedText() const { return MaskedValue(mask_, displayText()); }
    QVariant CurrentValue() const override { return MaskedText(); }

private:
    QString editMask_;
    TKitEditMask mask_;
};

class TOrvCheckBox : public QCheckBox, public TOrvSaving {
public:
    explicit TOrvCheckBox(QWidget* parent = nullptr);
    std::function<void()> OnClick;
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return isChecked(); }
    void ApplyValue(const QVariant& value, bool) override { setChecked(value.toBool()); }
};

class TOrvRadioButton : public QRadioButton, public TOrvSaving {
public:
    explicit TOrvRadioButton(QWidget* parent = nullptr);
    std::function<void()> OnClick;
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return isChecked(); }
    void ApplyValue(const QVariant& value, bool) override { setChecked(value.toBool()); }
};

// A group of radio buttons; its value is the index of the checked one (-1: none).
class TOrvRadioGroup : public QGroupBox, public TOrvSaving {
public:
    explicit TOrvRadioGroup(QWidget* parent = nullptr);
    void SetItems(const QStringList& items);
    int ItemIndex() const;
    void SetItemIndex(int index);
    std::function<void()> OnClick;
    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return ItemIndex(); }
    void ApplyValue(const QVariant& value, bool) override { SetItemIndex(value.toInt()); }

private:
    QButtonGroup group_;
};

// Translates "desc|pattern|desc|pattern" into Qt's "desc (patterns);;...";
// "*.*" is every file.
QString FileMaskToQtFilter(const QString& mask);

// An edit with a browse button that opens the directory picker.
class TOrvDirEdit : public QWidget, public TOrvSaving {
public:
    explicit TOrvDirEdit(QWidget* parent = nullptr);
    QString Text() const { return text_; }
    void SetText(const QString& value);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Button() const { return button_; }
    std::function<void()> OnChange, OnCancel;
    std::function<void(QObject* sender, QString& dir)> OnAfterDirSel;
    virtual void ButtonPress();
    // Runs a dialog modally (tests replace it); returns its result.
    std::function<int(QDialog*)> RunDialog;

    QObject* AsObject() override { return this; }
    QVariant CurrentValue() const override { return text_; }
    void ApplyValue(const QVariant& value, bool found) override {
        if (found) SetText(value.toString());
    }

protected:
    void resizeEvent(QResizeEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    int Run(QDialog* dialog);
    void Accept(QString chosen);

private:
    QString text_;
    QLineEdit* edit_;
    QToolButton* button_;
};

class TOrvFileEdit : public TOrvDirEdit {
public:
    explicit TOrvFileEdit(QWidget* parent = nullptr);
    QString Filemask;
    void ButtonPress() override;
    // The file the open dialog gave (tests set it through RunDialog).
    QString LastDialogFilter;
};

// "Select a directory": a mounted-volume box, a directory list and an edit.
class TDirSelform : public QDialog {
public:
    explicit TDirSelform(QWidget* parent = nullptr);
    QLineEdit* DirText;
    QComboBox* Drive1;
    QTreeView* Dir1;
    // Points the list at a directory; a missing one is ignored.
    void SetDirectory(const QString& dir);
    // The chosen directory, ending in exactly one "/".
    QString Result() const;
    // Shows a refusal (tests replace it).
    std::function<void(const QString&)> ShowMessage;
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFileSystemModel* model_;
};
