/*
 * Walks a directory tree by recursion and hands each path to the owner's event handlers. Scan
 * completes the start directory, resets the state of the last run and enters ScanDirectory, which
 * lists one directory in full before it reports from it. Handlers read the current path through
 * FileFound, so it holds just until the next report. Cancel merely clears a flag that is tested on
 * entering a directory.
 */
#include "kit/core/tree_scanner.h"

#include "platform/file_mask.h"
#include "platform/data_dir.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Device and inode identify a directory whatever path or link led to it.
struct TTreeScanner::Visited {
    std::set<std::pair<dev_t, ino_t>> directories;
};

namespace {

struct Listing {
    std::vector<std::string> directories;  // full paths ending in "/"
    std::vector<std::string> files;        // full paths
};

std::string Folded(const std::string& text) {
    std::string folded(text);
    for (char& c : folded) c = platform::FoldCase(c);
    return folded;
}

// Case-insensitive order; names that differ only in case keep a fixed order.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    std::string foldedA = Folded(a), foldedB = Folded(b);
    // The second comparison keeps "A" and "a" from counting as equal, so std::sort gives the same
    // order on each run.
    return foldedA != foldedB ? foldedA < foldedB : a < b;
}

// Entries of `dir`; a directory that cannot be read yields none. Links count as
// what they point at; a dangling link counts as a file.
Listing ListDirectory(const std::string& dir, const std::string& mask) {
    Listing listing;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return listing;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + name;
        struct stat info {};
        // stat follows links; when it fails, as for a dangling link, the entry is handled as a
        // file and must still match the mask.
        bool isDirectory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (isDirectory)
            listing.directories.push_back(path + "/");
        else if (platform::MatchesFileMask(name, mask))
            listing.files.push_back(path);
    }
    ::closedir(handle);
    return listing;
}

std::string CompletedDirectory(std::string dir) {
    if (dir.empty()) {
        std::error_code error;
        dir = std::filesystem::current_path(error).string();
    }
    dir = platform::ToForwardSlashes(dir);
    // The closing "/" is needed because ListDirectory joins paths by plain appending.
    // lexically_normal also removes "." and ".." steps.
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::error_code error;
    std::string full = std::filesystem::absolute(dir, error).lexically_normal().string();
    if (!error) dir = full;
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

void TTreeScanner::Scan() {
    if (searchInProgress_) return;
    searchInProgress_ = true;
    fileFound_.clear();
    sorted_ = true;
    initialDirectory_ = CompletedDirectory(initialDirectory_);
    continue_ = true;
    Visited visited;
    struct stat info {};
    // The root is entered here by hand, since ScanDirectory records just the subdirectories; a
    // link back to the root is then refused.
    if (::stat(initialDirectory_.c_str(), &info) == 0) visited.directories.insert({info.st_dev, info.st_ino});
    try {
        ScanDirectory(initialDirectory_, visited);
    } catch (...) {
        // A handler may throw. Without this reset, later calls to Scan would return at once.
        searchInProgress_ = false;
        throw;
    }
    searchInProgress_ = false;
}

void TTreeScanner::Report(const std::string& path, const TNotifyEvent& event) {
    fileFound_ = path;
    if (event) event(*this);
}

void TTreeScanner::ScanDirectory(const std::string& dir, Visited& visited) {
    if (ProcessMessages) ProcessMessages();
    // After Cancel, the files already listed for the current directory are still reported, and
    // OnDirectoryDone still comes for directories already entered.
    if (!continue_) return;
    Report(dir, OnDirectoryFound);
    Listing listing = ListDirectory(dir, fileMask_);
    if (sorted_) {
        std::sort(listing.directories.begin(), listing.directories.end(), LessIgnoringCase);
        std::sort(listing.files.begin(), listing.files.end(), LessIgnoringCase);
    }
    for (const std::string& file : listing.files) Report(file, OnFileFound);
    for (const std::string& sub : listing.directories) {
        struct stat info {};
        if (::stat(sub.c_str(), &info) != 0) continue;
        // insert tells through second whether the pair was new; a directory seen before is
        // skipped.
        if (!visited.directories.insert({info.st_dev, info.st_ino}).second) continue;
        ScanDirectory(sub, visited);
    }
    if (OnDirectoryDone) OnDirectoryDone(*this);
}
