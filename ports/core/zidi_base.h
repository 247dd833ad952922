#pragma once
// The base of every port-library component, and the small flag and
// null-terminated string routines the port library shares.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TOperation { opInsert, opRemove };

// A minimal component: an owner, a name and the loading state that tells
// CheckException not to raise while stored properties are being applied.
//
// Components that link to one another are told when a partner comes or goes:
// the owner tells each of its components of a component inserted into it or
// removed from it, and a component asked with FreeNotification tells its
// watcher of its removal whoever owns either. Components are made and
// destroyed on the thread that owns them.
class TZidiBaseComponent {
public:
    explicit TZidiBaseComponent(TZidiBaseComponent* owner = nullptr);
    virtual ~TZidiBaseComponent();
    TZidiBaseComponent(const TZidiBaseComponent&) = delete;
    TZidiBaseComponent& operator=(const TZidiBaseComponent&) = delete;

    TZidiBaseComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // True while the component is being loaded from its stored form.
    bool Loading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }
    // Called once loading has finished; clears the loading state.
    virtual void Loaded();

    // Read-only: the setter exists for stored forms and does nothing.
    std::string ZidiVersion() const;
    void SetZidiVersion(std::string_view) {}

    // The components this one owns, in creation order.
    std::vector<TZidiBaseComponent*> Components() const;
    // `watcher` is told (opRemove) when this component goes away; for links
    // to components of another owner. Asking twice is asking once.
    void FreeNotification(TZidiBaseComponent* watcher);
    void RemoveFreeNotification(TZidiBaseComponent* watcher);

    // Told of a component inserted into or removed from this one's owner, or
    // of the removal of a component it watches. This base passes the news on
    // to the components this one owns.
    virtual void Notification(TZidiBaseComponent* component, TOperation operation);

protected:
    // Points `link` at `partner` and watches the partner in place of the old one.
    template <class Component>
    void WatchLink(Component*& link, Component* partner) {
        if (link) link->RemoveFreeNotification(this);
        link = partner;
        if (link) link->FreeNotification(this);
    }
    // A class whose partners look for it calls this at the end of its
    // constructor, so that they see the whole object.
    void AnnounceInsertion();
    // Tells the owner's components and the watchers that this one goes away,
    // and unlinks it. Such a class calls it early in its destructor, while the
    // whole object exists; the base destructor calls it for every other one.
    // Only the first call tells anyone.
    void AnnounceRemoval();

private:
    TZidiBaseComponent* owner_;
    std::string name_;
    bool loading_ = false;
    bool removed_ = false;
    std::vector<TZidiBaseComponent*> components_;
    // Both directions, so that whichever goes first unlinks the other.
    std::vector<TZidiBaseComponent*> watchers_;
    std::vector<TZidiBaseComponent*> watched_;
};

// ---- flags: any bit of the mask is set; set or clear the mask's bits in place ----
inline bool FlagIsSet(uint32_t flags, uint32_t mask) { return (flags & mask) != 0; }
inline void SetFlag(uint32_t& flags, uint32_t mask) { flags |= mask; }
inline void ClearFlag(uint32_t& flags, uint32_t mask) { flags &= ~mask; }
inline bool ByteFlagIsSet(uint8_t flags, uint8_t mask) { return (flags & mask) != 0; }
inline void SetByteFlag(uint8_t& flags, uint8_t mask) { flags |= mask; }
inline void ClearByteFlag(uint8_t& flags, uint8_t mask) { flags = uint8_t(flags & ~mask); }

// ---- string and path helpers ----
// Path delimiters are ':' (drive) and '\'; '/' counts as '\'.

std::string IntToPChar(int64_t value);
// True (and `value` set) only when the whole text is a decimal integer that fits.
bool PCharToInt(std::string_view text, int& value);
// The directory part up to the last delimiter. The trailing '\' is dropped unless
// it follows a drive colon; a delimiter at the very start is kept; empty when
// there is no delimiter.
std::string ExtractPathZ(std::string_view path);
// The part after the last delimiter, at most 255 characters.
std::string ExtractNameZ(std::string_view path);
// At most `count` characters from index `start`; empty when start is past the end.
std::string CopySubstrZ(std::string_view src, size_t start, size_t count);
// Appends a separator unless the path is empty or already ends in one or in ':'.
// The separator is '/' when the path already uses '/' and no '\', else '\'.
std::string AddBackSlashZ(std::string_view path);
// True when a file (not a directory) of that name exists; '\' is read as '/'.
bool FileExistsZ(std::string_view path);

inline const void* AddOffsetToPtr(const void* p, std::ptrdiff_t n) {
    return static_cast<const unsigned char*>(p) + n;
}
inline void* AddOffsetToPtr(void* p, std::ptrdiff_t n) { return static_cast<unsigned char*>(p) + n; }
