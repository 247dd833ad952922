#pragma once
// Resource containers: lists of bitmaps, image strips, string lists and waves,
// with their item, container and library-file stream formats, and the
// process-wide container whose lists controls may refer to.
//
// Item stream: a flags byte (0x01 packed, 0x02 description, 0x04 identifier,
// 0x08 data; 0x10/0x20/0x40 mono/4-bit/8-bit pixels), then what the flags say.
// Container stream: the item count, optionally a table of the items' stream
// positions, then the items. Library file: a short string "KitIML30" (image),
// "KitBML30" (bitmap), "KitWVL30" (wave), "KitSLL30" (string) or "KitRTL30"
// (rich text), the count, the position table and the items.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/byte_stream.h"
#include "kit/core/dib.h"
#include "kit/core/kit_object.h"
#include "kit/core/kit_paths.h"
#include "kit/core/wave.h"

class TKitBaseContainer;

enum class TKitSavePixelFormat { spfDefault, spfMono, spf4bit, spf8bit };
// spfDefault -1, spfMono 2, spf4bit 16, spf8bit 256.
int ColourModeOf(TKitSavePixelFormat format);

// A bitmap as a field of the kit's stream formats, plain or packed.
void WriteBitmap(TKitByteStream& stream, const TKitPixmap& bitmap, int colourMode, bool packed);
TKitPixmap ReadBitmap(TKitByteStream& stream, bool packed);

class TKitChangeLink {
public:
    ~TKitChangeLink();
    TKitBaseContainer* Sender = nullptr;
    std::function<void(TKitBaseContainer& sender)> OnChange;
};

class TKitBaseContainer : public TKitComponent {
public:
    ~TKitBaseContainer() override;
    void RegisterChanges(TKitChangeLink& link);
    void UnregisterChanges(TKitChangeLink& link);
    // Every link first, then OnChange.
    void Change() override;

private:
    std::vector<TKitChangeLink*> links_;
};

class TKitCustomContainer;

class TKitListItem : public TKitComponent {
public:
    std::string Description;
    int16_t Ident = 0;
    bool Compressed = false;
    TKitCustomContainer* Container = nullptr;
    bool Loading = false, Designing = false;

    void WriteItem(TKitByteStream& stream) const;
    void ReadItem(TKitByteStream& stream);
    virtual std::unique_ptr<TKitListItem> Clone() const = 0;

protected:
    virtual bool HasData() const = 0;
    virtual uint8_t PixelFlags() const { return 0; }
    virtual void SetPixelFlags(uint8_t) {}
    virtual void WriteContent(TKitByteStream& stream, bool packed) const = 0;
    virtual void ReadContent(TKitByteStream& stream, bool packed, bool hasData) = 0;
    void CopyBase(const TKitListItem& from);
};

class TKitBitmapListItem : public TKitListItem {
public:
    TKitSavePixelFormat PixelFormat = TKitSavePixelFormat::spfDefault;
    // Filled once from the container's source when empty and not loading or designing.
    const TKitPixmap& GetBitmap();
    TKitPixmap Bitmap;
    std::unique_ptr<TKitListItem> Clone() const override;

protected:
    bool HasData() const override { return !Bitmap.IsEmpty(); }
    uint8_t PixelFlags() const override;
    void SetPixelFlags(uint8_t flags) override;
    void WriteContent(TKitByteStream& stream, bool packed) const override;
    void ReadContent(TKitByteStream& stream, bool packed, bool hasData) override;
};

// A strip of equally sized images, at most 32,768 pixels wide.
class TKitImageListItem : public TKitListItem {
public:
    static constexpr int kMaxStripWidth = 32768;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Only while the strip is empty.
    void SetSize(int width, int height);
    int AllocBy = 4;
    bool Masked = false;
    uint32_t BkColor = 0x1FFFFFFF, BlendColor = 0x1FFFFFFF;  // none
    int DrawStyle = 2;
    TKitSavePixelFormat PixelFormat = TKitSavePixelFormat::spfDefault;

    int Count() const { return int(entries_.size()); }
    // Adds one image of the item's size ("Invalid image size" otherwise); a
    // strip that would pass 32,768 pixels raises "Too many images".
    int Add(const TKitPixmap& image, const TKitPixmap* mask = nullptr);
    // Adds every image of another item of the same size.
    void AddImages(const TKitImageListItem& other);
    void Clear();
    TKitPixmap Image(int index) const;
    // The strip holds room for a whole number of AllocBy steps.
    int Capacity() const { return capacity_; }
    std::unique_ptr<TKitListItem> Clone() const override;

protected:
    bool HasData() const override { return false; }
    uint8_t PixelFlags() const override;
    void SetPixelFlags(uint8_t flags) override;
    void WriteContent(TKitByteStream& stream, bool packed) const override;
    void ReadContent(TKitByteStream& stream, bool packed, bool hasData) override;

private:
    void Reserve(int count);
    TKitPixmap StripOf(const TKitPixmap& strip, int count) const;

    int width_ = 16, height_ = 16, capacity_ = 0;
    TKitPixmap strip_, maskStrip_;
    std::vector<uint32_t> entries_;  // x offset in the low 16 bits, masked flag in bit 16
};

class TKitStringListItem : public TKitListItem {
public:
    std::vector<std::string> Strings;
    std::unique_ptr<TKitListItem> Clone() const override;

protected:
    bool HasData() const override { return !Strings.empty(); }
    void WriteContent(TKitByteStream& stream, bool packed) const override;
    void ReadContent(TKitByteStream& stream, bool packed, bool hasData) override;
};

class TKitWaveListItem : public TKitListItem {
public:
    TKitWave Wave;
    std::unique_ptr<TKitListItem> Clone() const override;

protected:
    bool HasData() const override { return !Wave.IsEmpty(); }
    void WriteContent(TKitByteStream& stream, bool packed) const override;
    void ReadContent(TKitByteStream& stream, bool packed, bool hasData) override;
};

// Where a bitmap list's empty items are filled from.
enum class TKitContainerSource { None = 0, LibraryFile = 1, ProgramResource = 2, LibraryModule = 3, BitmapFile = 4 };

class TKitCustomContainer : public TKitBaseContainer {
public:
    using ItemFactory = std::function<std::unique_ptr<TKitListItem>()>;
    explicit TKitCustomContainer(ItemFactory factory) : factory_(std::move(factory)) {}

    bool DefaultCompressed = false;
    TKitContainerSource Source = TKitContainerSource::None;
    TKitPathPrefix PathPrefix = TKitPathPrefix::ppProgram;
    std::string FileName;

    int Count() const { return int(items_.size()); }
    TKitListItem& Item(int index) { return *items_.at(size_t(index)); }
    // Null adds a new item of the container's kind. Returns its index.
    int AddItem(std::unique_ptr<TKitListItem> item = nullptr);
    void ClearItems();
    // Clears, copies DefaultCompressed and a copy of every item.
    void Assign(const TKitCustomContainer& source);
    std::unique_ptr<TKitListItem> NewItem() const { return factory_(); }

    void WriteContainer(TKitByteStream& stream, bool withPositions) const;
    void ReadContainer(TKitByteStream& stream, bool withPositions);
    // The prefix folder and file name.
    std::string FullFileName() const;

private:
    ItemFactory factory_;
    std::vector<std::unique_ptr<TKitListItem>> items_;
};

class TKitBitmapList : public TKitCustomContainer {
public:
    TKitBitmapList();
    TKitBitmapListItem& Bitmap(int index) { return static_cast<TKitBitmapListItem&>(Item(index)); }
};
class TKitCustomImageList : public TKitCustomContainer {
public:
    using TKitCustomContainer::TKitCustomContainer;
    TKitSavePixelFormat DefaultPixelFormat = TKitSavePixelFormat::spfDefault;
};
class TKitImageList : public TKitCustomImageList {
public:
    TKitImageList();
    TKitImageListItem& Images(int index) { return static_cast<TKitImageListItem&>(Item(index)); }
};
class TKitStringList : public TKitCustomContainer {
public:
    TKitStringList();
};
class TKitWaveList : public TKitCustomContainer {
public:
    TKitWaveList();
};

// One list of each kind. While designed, a change to a list is copied into the
// process-wide container's list of the same kind.
class TKitContainer : public TKitBaseContainer {
public:
    TKitContainer();
    TKitBitmapList BitmapList;
    TKitImageList ImageList;
    TKitStringList StringList;
    TKitWaveList WaveList;
    bool Designing = false;
};

// The process-wide container, made on first use; all its lists start empty.
TKitContainer& KitContainer();

enum class TKitLibraryType { Image = 0, Bitmap = 1, Wave = 2, String = 3, RichText = 4, Unknown = 5 };
const char* LibraryMagic(TKitLibraryType type);

// The type by magic (Unknown for any other), with the item count and, when
// asked for and the type is known, the position table.
TKitLibraryType ReadLibraryHeader(const std::string& fileName, int& count, std::vector<uint32_t>* positions);
TKitLibraryType ReadLibraryHeader(TKitByteStream& stream, int& count, std::vector<uint32_t>* positions);
// Reads item `index` of a library file into `item`; a library of another type
// raises "Cannot open file <name>".
void LoadLibraryItem(const std::string& fileName, TKitLibraryType expected, const std::vector<uint32_t>* positions,
                     TKitListItem& item, int index);
void WriteLibrary(TKitByteStream& stream, TKitLibraryType type, const TKitCustomContainer& container);

// References from a control to one of the process-wide container's lists.
void WriteListRef(TKitByteStream& stream, const TKitCustomContainer* list);
TKitCustomContainer* ReadListRef(TKitByteStream& stream);
bool IsGlobalList(const TKitCustomContainer* list);
