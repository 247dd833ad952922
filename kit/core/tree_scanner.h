#pragma once
// TTreeScanner: walks a directory tree depth first and reports, per directory, the
// directory itself, then its files matching FileMask, then its subdirectories,
// then that the directory is done. Directory paths end in "/".
//
// Each real directory is entered once per scan, so links that loop back into the
// tree are not followed again.

#include <functional>
#include <string>

class TTreeScanner {
public:
    using TNotifyEvent = std::function<void(TTreeScanner& sender)>;

    TNotifyEvent OnFileFound;
    TNotifyEvent OnDirectoryFound;
    TNotifyEvent OnDirectoryDone;
    // Serves the application's pending messages once per directory, so that a
    // Cancel button can be pressed during a scan; the owner installs it.
    std::function<void()> ProcessMessages;

    const std::string& FileFound() const { return fileFound_; }
    const std::string& InitialDirectory() const { return initialDirectory_; }
    void SetInitialDirectory(std::string dir) { initialDirectory_ = std::move(dir); }
    const std::string& FileMask() const { return fileMask_; }
    void SetFileMask(std::string mask) { fileMask_ = std::move(mask); }
    bool SearchInProgress() const { return searchInProgress_; }
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted) { sorted_ = sorted; }

    // Runs a whole scan; returns when done or cancelled. A call made from an event
    // handler while a scan runs is refused (returns at once).
    void Scan();
    void Cancel() { continue_ = false; }

private:
    struct Visited;
    void ScanDirectory(const std::string& dir, Visited& visited);
    void Report(const std::string& path, const TNotifyEvent& event);

    std::string fileFound_;
    std::string initialDirectory_;
    std::string fileMask_;
    bool searchInProgress_ = false;
    bool sorted_ = false;
    bool continue_ = false;
};
