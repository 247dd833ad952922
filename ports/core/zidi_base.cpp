/*
 * Keeps the links between components and supplies the number, path and file-name helpers of the
 * port library. A component joins its owner's list when constructed, and watch links are stored on
 * both partners. When it goes away, AnnounceRemoval cuts its links to owner, watchers and watched
 * under one shared lock and tells the owner and the watchers after releasing it. Notification then
 * carries the news down the ownership tree. The helpers are free functions without shared state.
 */
#include "ports/core/zidi_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace {

// Guards every component's lists; never held while a component is told.
std::recursive_mutex& LinksLock() {
    static std::recursive_mutex lock;
    return lock;
}

void AddOnce(std::vector<TZidiBaseComponent*>& list, TZidiBaseComponent* c) {
    if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
}

} // namespace

TZidiBaseComponent::TZidiBaseComponent(TZidiBaseComponent* owner) : owner_(owner) {
    if (!owner_) return;
    std::lock_guard lock(LinksLock());
    owner_->components_.push_back(this);
}

TZidiBaseComponent::~TZidiBaseComponent() {
    AnnounceRemoval();
    // Owned components outliving their owner no longer point at it.
    std::lock_guard lock(LinksLock());
    // Without this, an owned component destroyed later would try to erase itself from the list of
    // an owner that is already gone.
    for (auto* c : components_) c->owner_ = nullptr;
}

void TZidiBaseComponent::Loaded() { loading_ = false; }

std::vector<TZidiBaseComponent*> TZidiBaseComponent::Components() const {
    std::lock_guard lock(LinksLock());
    return components_;
}

void TZidiBaseComponent::FreeNotification(TZidiBaseComponent* watcher) {
    if (!watcher || watcher == this) return;
    std::lock_guard lock(LinksLock());
    AddOnce(watchers_, watcher);
    AddOnce(watcher->watched_, this);
}

void TZidiBaseComponent::RemoveFreeNotification(TZidiBaseComponent* watcher) {
    if (!watcher) return;
    std::lock_guard lock(LinksLock());
    std::erase(watchers_, watcher);
    std::erase(watcher->watched_, this);
}

// Components() returns a copy made under the lock, so the loop runs unlocked and a called
// component may add or remove links without disturbing the iteration.
void TZidiBaseComponent::Notification(TZidiBaseComponent* component, TOperation operation) {
    for (auto* c : Components()) c->Notification(component, operation);
}

void TZidiBaseComponent::AnnounceInsertion() {
    if (TZidiBaseComponent* owner = Owner()) owner->Notification(this, TOperation::opInsert);
}

void TZidiBaseComponent::AnnounceRemoval() {
    std::vector<TZidiBaseComponent*> watchers;
    TZidiBaseComponent* owner;
    {
        std::lock_guard lock(LinksLock());
        if (removed_) return;
        removed_ = true;
        owner = owner_;
        if (owner) std::erase(owner->components_, this);
        // What this one watched needs no longer tell it anything.
        for (auto* w : watched_) std::erase(w->watchers_, this);
        watched_.clear();
        // The list moves into a local because the calls below run after the lock is released. The
        // clear() makes the member definitely empty, which a move alone does not promise.
        watchers = std::move(watchers_);
        watchers_.clear();
        for (auto* w : watchers) std::erase(w->watched_, this);
    }
    // A watcher among the owner's components may hear it twice; a link is
    // cleared only when it is to this component, so that is harmless.
    if (owner) owner->Notification(this, TOperation::opRemove);
    for (auto* w : watchers) w->Notification(this, TOperation::opRemove);
}

std::string TZidiBaseComponent::ZidiVersion() const { return "v2.54"; }

namespace {

bool IsDelimiter(char c) { return c == ':' || c == '\\' || c == '/'; }

// Index of the last delimiter, or npos.
size_t LastDelimiter(std::string_view path) {
    // i is one above the index looked at, so the unsigned counter stops at 0 instead of wrapping,
    // and an empty path falls through to npos.
    for (size_t i = path.size(); i > 0; --i)
        if (IsDelimiter(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

constexpr size_t kMaxNameLength = 255;

} // namespace

std::string IntToPChar(int64_t value) { return std::to_string(value); }

// "+5" gives 5, while "+-5", "" and "12a" are refused, the last because parsing stops before the
// end. On refusal `value` keeps what it had.
bool PCharToInt(std::string_view text, int& value) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {  // from_chars takes only '-'
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return false;
    }
    int parsed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    value = parsed;
    return true;
}

// "C:\dir\f.txt" gives "C:\dir", "C:\f" gives "C:\", "C:f" gives "C:" and "/f" gives "/". The test
// for last == 0 comes first because the later one reads the character before the delimiter.
std::string ExtractPathZ(std::string_view path) {
    size_t last = LastDelimiter(path);
    if (last == std::string_view::npos) return {};
    if (last == 0 || path[last] == ':') return std::string(path.substr(0, last + 1));
    // A separator right after a drive colon stays: "C:\" is a directory.
    if (path[last - 1] == ':') return std::string(path.substr(0, last + 1));
    return std::string(path.substr(0, last));
}

std::string ExtractNameZ(std::string_view path) {
    size_t last = LastDelimiter(path);
    std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
    return std::string(name.substr(0, kMaxNameLength));
}

std::string CopySubstrZ(std::string_view src, size_t start, size_t count) {
    // substr throws when start is beyond the end, so that case is answered here.
    if (start >= src.size()) return {};
    return std::string(src.substr(start, count));
}

std::string AddBackSlashZ(std::string_view path) {
    std::string result(path);
    if (result.empty() || IsDelimiter(result.back())) return result;
    // "a/b" gets '/', but "a/b\c" and a bare "a" get '\'.
    bool slashStyle = path.find('/') != std::string_view::npos && path.find('\\') == std::string_view::npos;
    result += slashStyle ? '/' : '\\';
    return result;
}

bool FileExistsZ(std::string_view path) {
    if (path.empty()) return false;
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
