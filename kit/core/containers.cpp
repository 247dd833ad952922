/*
 * Keeps lists of bitmaps, image strips, strings and waves, and moves them to and from byte streams
 * and library files. A container writes a count, an optional table of item positions and then its
 * items; an item writes a flags byte, its optional fields and its content, and ReadItem takes them
 * back in the same order. A library is a magic string followed by a container with positions, so
 * LoadLibraryItem can fetch one item without reading the others. Changes in a list pass to its
 * TKitContainer, and at design time also into the global one from KitContainer().
 */
#include "kit/core/containers.h"

#include <algorithm>

#include "kit/core/kit_errors.h"
#include "kit/core/packed_stream.h"

namespace {

// These bits are the stored format of an item's first byte, so changing a value makes existing
// streams unreadable. The low four say which parts follow or how they are packed; the next three
// hold the pixel format, and none of those set means spfDefault.
constexpr uint8_t kPacked = 0x01, kHasDescription = 0x02, kHasIdent = 0x04, kHasData = 0x08;
constexpr uint8_t kMono = 0x10, kFourBit = 0x20, kEightBit = 0x40;

uint8_t FlagsOf(TKitSavePixelFormat format) {
    switch (format) {
    case TKitSavePixelFormat::spfMono: return kMono;
    case TKitSavePixelFormat::spf4bit: return kFourBit;
    case TKitSavePixelFormat::spf8bit: return kEightBit;
    default: return 0;
    }
}

TKitSavePixelFormat FormatOf(uint8_t flags) {
    if (flags & kMono) return TKitSavePixelFormat::spfMono;
    if (flags & kFourBit) return TKitSavePixelFormat::spf4bit;
    if (flags & kEightBit) return TKitSavePixelFormat::spf8bit;
    return TKitSavePixelFormat::spfDefault;
}

// A count read from a stream: every entry takes at least `entryBytes`.
int CheckedCount(TKitByteStream& stream, int32_t count, uint64_t entryBytes) {
    // The negative test comes first because the cast would turn -1 into a huge number. The product
    // is taken in 64 bits, so it cannot wrap. With 100 bytes left and 5 bytes per entry, 20 passes
    // and 21 throws, before a loop or an allocation relies on the count.
    if (count < 0 || uint64_t(count) * entryBytes > stream.Remaining()) throw EReadError(kReadErrorText);
    return count;
}

// The order must match TKitLibraryType: LibraryMagic indexes this array by the type, and
// ReadLibraryHeader turns the index found back into a type.
const char* const kMagics[] = {"KitIML30", "KitBML30", "KitWVL30", "KitSLL30", "KitRTL30"};

} // namespace

// Gives the number of colours the saved bitmap may use, 16 for 4 bits for example, or -1 when the
// format sets no limit.
int ColourModeOf(TKitSavePixelFormat format) {
    switch (format) {
    case TKitSavePixelFormat::spfMono: return 2;
    case TKitSavePixelFormat::spf4bit: return 16;
    case TKitSavePixelFormat::spf8bit: return 256;
    default: return -1;
    }
}

void WriteBitmap(TKitByteStream& stream, const TKitPixmap& bitmap, int colourMode, bool packed) {
    WriteSizedBytes(stream, BitmapToDIBFile(bitmap, colourMode), packed);
}

TKitPixmap ReadBitmap(TKitByteStream& stream, bool packed) { return DIBFileToBitmap(ReadSizedBytes(stream, packed)); }

// Leaves the sender's list, so that Change does not call through a pointer to a destroyed link.
TKitChangeLink::~TKitChangeLink() {
    if (Sender) Sender->UnregisterChanges(*this);
}

TKitBaseContainer::~TKitBaseContainer() {
    // Links may outlive the container. Clearing Sender keeps their destructors from calling back
    // into it.
    for (TKitChangeLink* link : links_) link->Sender = nullptr;
}

void TKitBaseContainer::RegisterChanges(TKitChangeLink& link) {
    link.Sender = this;
    links_.push_back(&link);
}

void TKitBaseContainer::UnregisterChanges(TKitChangeLink& link) {
    // Removes all entries for the link, so one call is enough even if it was registered twice.
    links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
    link.Sender = nullptr;
}

void TKitBaseContainer::Change() {
    // Loops over a copy because a handler may register or unregister links, which would invalidate
    // iterators into links_.
    for (TKitChangeLink* link : std::vector<TKitChangeLink*>(links_))
        if (link->OnChange) link->OnChange(*this);
    TKitComponent::Change();
}

void TKitListItem::WriteItem(TKitByteStream& stream) const {
    // A part that is absent costs only its clear bit. A compressed 8-bit item with a description,
    // data and no Ident gives 0x01 | 0x02 | 0x08 | 0x40 = 0x4B.
    uint8_t flags = (Compressed ? kPacked : 0) | (Description.empty() ? 0 : kHasDescription) |
                    (Ident != 0 ? kHasIdent : 0) | (HasData() ? kHasData : 0) | PixelFlags();
    WriteByte(stream, flags);
    if (flags & kHasDescription) WriteShortStr(stream, Description);
    if (flags & kHasIdent) WriteInt32(stream, Ident);
    WriteContent(stream, Compressed);
}

void TKitListItem::ReadItem(TKitByteStream& stream) {
    uint8_t flags = ReadByte(stream);
    Compressed = flags & kPacked;
    Description = flags & kHasDescription ? ReadShortStr(stream) : "";
    Ident = flags & kHasIdent ? int16_t(ReadInt32(stream)) : 0;
    // The pixel format comes from the flags alone and is set before the content is read. The order
    // of reads here must mirror WriteItem, since the stream holds no field names or lengths to
    // resynchronise on.
    SetPixelFlags(flags);
    ReadContent(stream, Compressed, flags & kHasData);
    Change();
}

void TKitListItem::CopyBase(const TKitListItem& from) {
    Description = from.Description;
    Ident = from.Ident;
    Compressed = from.Compressed;
}

// Bitmap items

const TKitPixmap& TKitBitmapListItem::GetBitmap() {
    // The bitmap is fetched from the container's source on first use and then kept. Nothing is
    // fetched while the item is being read from a stream, at design time or without a container. A
    // failed fetch leaves Bitmap empty, so the next call tries again.
    if (!Bitmap.IsEmpty() || Loading || Designing || !Container) return Bitmap;
    try {
        switch (Container->Source) {
        case TKitContainerSource::LibraryFile: {
            TKitBitmapListItem loaded;
            // Ident is the item's index in the library. The item is read into a temporary, so the
            // library's description, Ident and flags do not overwrite this item's own; only the
            // bitmap is moved over.
            LoadLibraryItem(Container->FullFileName(), TKitLibraryType::Bitmap, nullptr, loaded, Ident);
            Bitmap = std::move(loaded.Bitmap);
            break;
        }
        case TKitContainerSource::ProgramResource: {
            // The program's bitmaps are files "bitmaps/<Ident>.bmp" in its folder.
            TKitFileStream file(GetProgramDir() + "bitmaps/" + std::to_string(Ident) + ".bmp",
                                TKitFileStream::Mode::Open);
            std::vector<uint8_t> bytes(file.Size());
            file.ReadBuffer(bytes.data(), bytes.size());
            Bitmap = DIBFileToBitmap(bytes);
            break;
        }
        case TKitContainerSource::BitmapFile: {
            // Ident plays no part here: each item that loads from this source gets the whole file.
            TKitFileStream file(Container->FullFileName(), TKitFileStream::Mode::Open);
            std::vector<uint8_t> bytes(file.Size());
            file.ReadBuffer(bytes.data(), bytes.size());
            Bitmap = DIBFileToBitmap(bytes);
            break;
        }
        default: break;
        }
    } catch (const Exception&) {
        // a source that cannot be read leaves the bitmap empty
    }
    return Bitmap;
}

std::unique_ptr<TKitListItem> TKitBitmapListItem::Clone() const {
    // Copies the bitmap as it stands, without fetching one that is still empty. Container is not
    // copied; AddItem sets it when the clone joins a list.
    auto copy = std::make_unique<TKitBitmapListItem>();
    copy->CopyBase(*this);
    copy->PixelFormat = PixelFormat;
    copy->Bitmap = Bitmap;
    return copy;
}

uint8_t TKitBitmapListItem::PixelFlags() const { return FlagsOf(PixelFormat); }

void TKitBitmapListItem::SetPixelFlags(uint8_t flags) { PixelFormat = FormatOf(flags); }

void TKitBitmapListItem::WriteContent(TKitByteStream& stream, bool packed) const {
    // Without data nothing is written, not even a length. The reader knows this from the kHasData
    // bit that WriteItem has already stored.
    if (HasData()) WriteBitmap(stream, Bitmap, ColourModeOf(PixelFormat), packed);
}

void TKitBitmapListItem::ReadContent(TKitByteStream& stream, bool packed, bool hasData) {
    Bitmap = hasData ? ReadBitmap(stream, packed) : TKitPixmap();
}

// Image items

void TKitImageListItem::SetSize(int width, int height) {
    // The size is fixed once there are images, because the entries hold pixel offsets that depend
    // on width_. Such a call is ignored without an error; Clear must come first.
    if (Count() > 0) return;
    if (width < 1 || height < 1 || width > kMaxStripWidth) throw EInvalidGraphicOperation(kInvalidImageSizeText);
    width_ = width;
    height_ = height;
    capacity_ = 0;
    strip_ = maskStrip_ = TKitPixmap();
}

void TKitImageListItem::Reserve(int count) {
    if (count <= capacity_) return;
    int step = std::max(1, AllocBy), most = kMaxStripWidth / width_;
    // Capacity is rounded up to a multiple of AllocBy, then capped at what fits in kMaxStripWidth:
    // with AllocBy 4, a count of 5 gives 8.
    capacity_ = std::min((count + step - 1) / step * step, most);
    // capacity_ counts the images promised, while the strip may already be wider from an earlier
    // doubling; then no pixels need to move.
    if (capacity_ * width_ <= strip_.Width) return;
    // The pixels grow geometrically, so that adding many images stays linear.
    int stored = std::min(std::max(capacity_, 2 * strip_.Width / width_), most);
    // With AllocBy 1, adding images one by one makes strips 1, 2, 4 and then 8 images wide. The
    // new mask starts as 0xFF000000 throughout, which is what images without a mask of their own
    // keep.
    TKitPixmap strip(stored * width_, height_), mask(stored * width_, height_, 0xFF000000);
    for (int y = 0; y < strip_.Height; ++y)
        for (int x = 0; x < strip_.Width; ++x) {
            strip.At(x, y) = strip_.At(x, y);
            if (!maskStrip_.IsEmpty()) mask.At(x, y) = maskStrip_.At(x, y);
        }
    strip_ = std::move(strip);
    if (Masked) maskStrip_ = std::move(mask);
}

int TKitImageListItem::Add(const TKitPixmap& image, const TKitPixmap* mask) {
    if (image.Width != width_ || image.Height != height_ || (mask && (mask->Width != width_ || mask->Height != height_)))
        throw EInvalidGraphicOperation(kInvalidImageSizeText);
    // Must come before Reserve, which silently caps the capacity; past the limit the pixel loop
    // below would write outside the strip. As all checks precede the first change, a refused image
    // leaves the item as it was.
    if ((Count() + 1) * width_ > kMaxStripWidth) throw EInvalidGraphicOperation(kTooManyImagesText);
    Reserve(Count() + 1);
    int left = Count() * width_;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            strip_.At(left + x, y) = image.At(x, y);
            if (Masked) maskStrip_.At(left + x, y) = mask ? mask->At(x, y) : 0xFF000000;
        }
    // The low 16 bits hold the image's left edge in the strip, and bit 16 tells that it came with
    // a mask. The third image of width 16 starts at 32, so with a mask its entry is 0x10020.
    entries_.push_back(uint32_t(left) | (Masked && mask ? 1u << 16 : 0));
    Change();
    return Count() - 1;
}

void TKitImageListItem::AddImages(const TKitImageListItem& other) {
    if (other.width_ != width_ || other.height_ != height_) throw EInvalidGraphicOperation(kInvalidImageSizeText);
    // Checking the total first means that the images are refused together instead of stopping
    // halfway through the loop.
    if ((Count() + other.Count()) * width_ > kMaxStripWidth) throw EInvalidGraphicOperation(kTooManyImagesText);
    BeginUpdate();
    for (int i = 0; i < other.Count(); ++i) Add(other.Image(i));
    EndUpdate(true);
}

void TKitImageListItem::Clear() {
    entries_.clear();
    strip_ = maskStrip_ = TKitPixmap();
    capacity_ = 0;
    Change();
}

TKitPixmap TKitImageListItem::Image(int index) const {
    TKitPixmap image(width_, height_);
    // The mask drops bit 16 and leaves the left edge. A negative index becomes a huge size_t, so
    // at() throws std::out_of_range for it as it does for one past the end.
    int left = int(entries_.at(size_t(index)) & 0xFFFF);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) image.At(x, y) = strip_.At(left + x, y);
    return image;
}

TKitPixmap TKitImageListItem::StripOf(const TKitPixmap& strip, int count) const {
    // Reserve usually leaves spare room on the right; only the first count images are copied, so
    // the spare pixels are not saved.
    TKitPixmap used(count * width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < used.Width; ++x) used.At(x, y) = strip.At(x, y);
    return used;
}

std::unique_ptr<TKitListItem> TKitImageListItem::Clone() const {
    auto copy = std::make_unique<TKitImageListItem>();
    copy->CopyBase(*this);
    copy->width_ = width_;
    copy->height_ = height_;
    copy->AllocBy = AllocBy;
    copy->Masked = Masked;
    copy->BkColor = BkColor;
    copy->BlendColor = BlendColor;
    copy->DrawStyle = DrawStyle;
    copy->PixelFormat = PixelFormat;
    copy->capacity_ = capacity_;
    copy->strip_ = strip_;
    copy->maskStrip_ = maskStrip_;
    copy->entries_ = entries_;
    return copy;
}

uint8_t TKitImageListItem::PixelFlags() const { return FlagsOf(PixelFormat); }

void TKitImageListItem::SetPixelFlags(uint8_t flags) { PixelFormat = FormatOf(flags); }

void TKitImageListItem::WriteContent(TKitByteStream& stream, bool packed) const {
    WriteInt32(stream, height_);
    WriteInt32(stream, width_);
    WriteInt32(stream, AllocBy);
    WriteByte(stream, Masked ? 1 : 0);
    // The count is written even when it is zero, and ReadContent relies on it instead of the
    // hasData flag. The size and AllocBy of an empty item thus survive saving.
    WriteInt32(stream, Count());
    if (Count() == 0) return;
    WriteBitmap(stream, StripOf(strip_, Count()), ColourModeOf(PixelFormat), packed);
    // The mask needs just two colours, whatever PixelFormat the image strip is saved in.
    if (Masked) WriteBitmap(stream, StripOf(maskStrip_, Count()), 2, packed);
}

void TKitImageListItem::ReadContent(TKitByteStream& stream, bool packed, bool) {
    int32_t height = ReadInt32(stream), width = ReadInt32(stream), allocBy = ReadInt32(stream);
    bool masked = ReadByte(stream) != 0;
    int32_t count = ReadInt32(stream);
    // The product is taken in 64 bits so that a large count cannot overflow and slip through.
    // After this test count * width is small enough for the int arithmetic below.
    if (height < 1 || width < 1 || width > kMaxStripWidth || height > kMaxStripWidth || count < 0 ||
        int64_t(count) * width > kMaxStripWidth)
        throw EReadError(kInvalidImageSizeText);
    // The old images go before the bitmaps are read, and entries are added only at the very end.
    // If reading fails in between, the item has the new size and no images.
    entries_.clear();
    width_ = width;
    height_ = height;
    AllocBy = std::max(1, allocBy);
    Masked = masked;
    strip_ = maskStrip_ = TKitPixmap();
    capacity_ = 0;
    if (count == 0) return;
    TKitPixmap strip = ReadBitmap(stream, packed), mask;
    if (masked) mask = ReadBitmap(stream, packed);
    // A strip wider than needed is accepted and its surplus ignored, but the height must match
    // exactly. Without this test the copy loop could read outside the bitmap.
    auto fits = [&](const TKitPixmap& p) { return p.Width >= count * width && p.Height == height; };
    if (!fits(strip) || (masked && !fits(mask))) throw EReadError(kInvalidImageSizeText);
    // Masked, width_ and the emptied strips must be set by now, as Reserve uses them to size the
    // strip and to decide whether to make a mask strip.
    Reserve(count);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < count * width; ++x) {
            strip_.At(x, y) = strip.At(x, y);
            if (masked) maskStrip_.At(x, y) = mask.At(x, y);
        }
    // The stream holds no mask mark per image, so with a mask strip all entries get bit 16.
    for (int i = 0; i < count; ++i) entries_.push_back(uint32_t(i * width) | (masked ? 1u << 16 : 0));
}

// String and wave items

std::unique_ptr<TKitListItem> TKitStringListItem::Clone() const {
    auto copy = std::make_unique<TKitStringListItem>();
    copy->CopyBase(*this);
    copy->Strings = Strings;
    return copy;
}

void TKitStringListItem::WriteContent(TKitByteStream& stream, bool packed) const {
    if (HasData()) WriteStrings(stream, Strings, packed);
}

void TKitStringListItem::ReadContent(TKitByteStream& stream, bool packed, bool hasData) {
    Strings = hasData ? ReadStrings(stream, packed) : std::vector<std::string>();
}

std::unique_ptr<TKitListItem> TKitWaveListItem::Clone() const {
    auto copy = std::make_unique<TKitWaveListItem>();
    copy->CopyBase(*this);
    copy->Wave.Assign(&Wave);
    return copy;
}

void TKitWaveListItem::WriteContent(TKitByteStream& stream, bool packed) const {
    if (HasData()) WriteWave(stream, Wave, packed);
}

void TKitWaveListItem::ReadContent(TKitByteStream& stream, bool packed, bool hasData) {
    if (hasData)
        ReadWave(stream, Wave, packed);
    else
        Wave.Clear();
}

// Containers

int TKitCustomContainer::AddItem(std::unique_ptr<TKitListItem> item) {
    // A null item asks for a new one of the list's own kind, made by NewItem. The list owns the
    // item from here on.
    if (!item) item = NewItem();
    item->Container = this;
    items_.push_back(std::move(item));
    Change();
    return Count() - 1;
}

void TKitCustomContainer::ClearItems() {
    items_.clear();
    Change();
}

void TKitCustomContainer::Assign(const TKitCustomContainer& source) {
    // Assigning a list to itself would otherwise clear the items it is about to clone.
    if (&source == this) return;
    BeginUpdate();
    ClearItems();
    DefaultCompressed = source.DefaultCompressed;
    for (const auto& item : source.items_) AddItem(item->Clone());
    EndUpdate(true);
}

void TKitCustomContainer::WriteContainer(TKitByteStream& stream, bool withPositions) const {
    WriteInt32(stream, Count());
    uint64_t tableAt = stream.Position();
    // The positions are unknown until the items are written, so zeros reserve the table and are
    // overwritten afterwards. With two items and the count at offset 0, the table takes bytes 4 to
    // 11 and the first item starts at 12.
    if (withPositions)
        for (int i = 0; i < Count(); ++i) WriteInt32(stream, 0);
    std::vector<uint32_t> positions;
    for (const auto& item : items_) {
        positions.push_back(uint32_t(stream.Position()));
        item->WriteItem(stream);
    }
    if (!withPositions) return;
    uint64_t end = stream.Position();
    stream.Seek(tableAt);
    for (uint32_t position : positions) WriteInt32(stream, int32_t(position));
    // Returns to the end, so that whatever the caller writes next follows the last item instead of
    // overwriting the first.
    stream.Seek(end);
}

void TKitCustomContainer::ReadContainer(TKitByteStream& stream, bool withPositions) {
    // An item takes at least its flags byte, and a table adds a 4-byte position for each, hence 5
    // or 1.
    int count = CheckedCount(stream, ReadInt32(stream), withPositions ? 5 : 1);
    std::vector<uint32_t> positions;
    for (int i = 0; withPositions && i < count; ++i) positions.push_back(uint32_t(ReadInt32(stream)));
    BeginUpdate();
    ClearItems();
    try {
        for (int i = 0; i < count; ++i) {
            if (withPositions) {
                if (positions[i] >= stream.Size()) throw EReadError(kReadErrorText);
                // Positions count from the start of the stream, not from the start of the
                // container.
                stream.Seek(positions[i]);
            }
            std::unique_ptr<TKitListItem> item = NewItem();
            item->Container = this;
            // While Loading is set, GetBitmap does not go to the container's source for a bitmap
            // that is still being read.
            item->Loading = true;
            item->ReadItem(stream);
            item->Loading = false;
            items_.push_back(std::move(item));
        }
    } catch (...) {
        // Closes the update begun above before passing the error on, since BeginUpdate and
        // EndUpdate must pair. Items read before the failure stay in the list; the one that failed
        // is dropped.
        EndUpdate(true);
        throw;
    }
    EndUpdate(true);
}

std::string TKitCustomContainer::FullFileName() const {
    if (PathPrefix == TKitPathPrefix::ppFixed) return FileName;
    return GetPrefixDir(int(PathPrefix), true) + FileName;
}

// Each constructor hands its base a factory for the matching item class. AddItem and ReadContainer
// use it through NewItem, so neither needs to know the item type.
TKitBitmapList::TKitBitmapList() : TKitCustomContainer([] { return std::make_unique<TKitBitmapListItem>(); }) {}
TKitImageList::TKitImageList() : TKitCustomImageList([] { return std::make_unique<TKitImageListItem>(); }) {}
TKitStringList::TKitStringList() : TKitCustomContainer([] { return std::make_unique<TKitStringListItem>(); }) {}
TKitWaveList::TKitWaveList() : TKitCustomContainer([] { return std::make_unique<TKitWaveListItem>(); }) {}

TKitContainer::TKitContainer() {
    auto route = [this](TKitCustomContainer& list, auto member) {
        // The handler keeps this and a reference to the list, so the container must stay at its
        // address while its lists can change.
        list.OnChange = [this, &list, member](TKitObject&) {
            TKitContainer& global = KitContainer();
            // At design time a changed list is copied whole into the same list of the global
            // container. That copy fires the global list's own handler, where the test against
            // this ends the chain.
            if (Designing && &global != this) (global.*member).Assign(list);
            Change();
        };
    };
    route(BitmapList, &TKitContainer::BitmapList);
    route(ImageList, &TKitContainer::ImageList);
    route(StringList, &TKitContainer::StringList);
    route(WaveList, &TKitContainer::WaveList);
}

TKitContainer& KitContainer() {
    // Created on first use. The constructor must not call KitContainer() itself, as that would
    // re-enter this initialisation; the handlers call it only when a list changes.
    static TKitContainer container;
    return container;
}

const char* LibraryMagic(TKitLibraryType type) {
    return type == TKitLibraryType::Unknown ? "" : kMagics[int(type)];
}

TKitLibraryType ReadLibraryHeader(TKitByteStream& stream, int& count, std::vector<uint32_t>* positions) {
    count = 0;
    std::string magic = ReadShortStr(stream);
    auto found = std::find(std::begin(kMagics), std::end(kMagics), magic);
    if (found == std::end(kMagics)) return TKitLibraryType::Unknown;
    // For an unknown magic the function has already returned, with count zero and positions
    // untouched. Each table entry takes 4 bytes. If positions is null, the stream is left at the
    // start of the table.
    count = CheckedCount(stream, ReadInt32(stream), 4);
    if (positions) {
        positions->clear();
        for (int i = 0; i < count; ++i) positions->push_back(uint32_t(ReadInt32(stream)));
    }
    return TKitLibraryType(found - std::begin(kMagics));
}

TKitLibraryType ReadLibraryHeader(const std::string& fileName, int& count, std::vector<uint32_t>* positions) {
    TKitFileStream file(fileName, TKitFileStream::Mode::Open);
    return ReadLibraryHeader(file, count, positions);
}

void LoadLibraryItem(const std::string& fileName, TKitLibraryType expected, const std::vector<uint32_t>* positions,
                     TKitListItem& item, int index) {
    TKitFileStream file(fileName, TKitFileStream::Mode::Open);
    std::vector<uint32_t> read;
    // A caller that has already read the table can pass it to skip the header. The magic is then
    // not checked, so the table must come from this same file and type.
    if (!positions) {
        int count = 0;
        if (ReadLibraryHeader(file, count, &read) != expected) throw Exception(CannotOpenFileMessage(fileName));
        positions = &read;
    }
    // Both the index and the position it selects are checked, since a table may point past the end
    // of the file.
    if (index < 0 || size_t(index) >= positions->size() || (*positions)[size_t(index)] >= file.Size())
        throw EReadError(kReadErrorText);
    file.Seek((*positions)[size_t(index)]);
    item.ReadItem(file);
}

void WriteLibrary(TKitByteStream& stream, TKitLibraryType type, const TKitCustomContainer& container) {
    WriteShortStr(stream, LibraryMagic(type));
    // LoadLibraryItem seeks to the stored positions from the start of the file, so a library has
    // to begin at offset 0 of its stream.
    container.WriteContainer(stream, true);
}

void WriteListRef(TKitByteStream& stream, const TKitCustomContainer* list) {
    // A reference is the list's magic, not its items; ReadListRef maps it back to the same global
    // list.
    if (list == &KitContainer().BitmapList) WriteShortStr(stream, kMagics[int(TKitLibraryType::Bitmap)]);
    if (list == &KitContainer().ImageList) WriteShortStr(stream, kMagics[int(TKitLibraryType::Image)]);
}

// The list returned belongs to KitContainer(), so the caller must not delete it. A magic other
// than the two tested gives null.
TKitCustomContainer* ReadListRef(TKitByteStream& stream) {
    std::string magic = ReadShortStr(stream);
    if (magic == kMagics[int(TKitLibraryType::Bitmap)]) return &KitContainer().BitmapList;
    if (magic == kMagics[int(TKitLibraryType::Image)]) return &KitContainer().ImageList;
    return nullptr;
}

bool IsGlobalList(const TKitCustomContainer* list) {
    // Compares addresses, so a list in another container is not global even when its items are
    // equal.
    return list == &KitContainer().BitmapList || list == &KitContainer().ImageList;
}
