#pragma once
// The questions and progress window of a file operation, shown over a form.
// Set as a TFileOperator's ParentForm.

#include "kit/core/file_operator.h"

#include <memory>

class QWidget;
class QProgressDialog;
class QString;

class TFileOperationDialogs : public TFileOperationPrompts {
public:
    explicit TFileOperationDialogs(QWidget* parent);
    ~TFileOperationDialogs() override;

    bool ConfirmReplace(const std::string& target) override;
    bool ConfirmMakeDirectory(const std::string& directory) override;
    bool ConfirmDelete(const std::vector<std::string>& paths, bool toTrash) override;
    bool Progress(const std::string& title, const std::string& current, size_t done, size_t total) override;

private:
    bool Ask(const QString& question);

    QWidget* parent_;
    std::unique_ptr<QProgressDialog> progress_;
};
