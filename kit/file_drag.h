#pragma once
// TFileDrag: accepts files dragged onto its owner window from the desktop and
// reports them, once per drop, through OnDrop.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QWidget;

class TFileDrag : public QObject {
    Q_OBJECT
public:
    // Hooks the owner's events from construction to destruction.
    explicit TFileDrag(QWidget* owner, bool enableDrop = false);
    ~TFileDrag() override;

    std::function<void(TFileDrag& sender)> OnDrop;

    const std::vector<std::string>& NameWithPath() const { return nameWithPath_; }
    const std::vector<std::string>& NameOnly() const { return nameOnly_; }
    const std::vector<std::string>& Extension() const { return extension_; }
    int FileCount() const { return fileCount_; }
    bool EnableDrop() const { return enableDrop_; }
    void SetEnableDrop(bool enable);

    // Fills the lists from one drop and fires OnDrop.
    void Dropped(const std::vector<std::string>& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* owner_;
    bool enableDrop_ = false;
    bool ownerAcceptedDrops_ = false;
    std::vector<std::string> nameWithPath_;
    std::vector<std::string> nameOnly_;
    std::vector<std::string> extension_;
    int fileCount_ = 0;
};
