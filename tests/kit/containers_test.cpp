// Bitmap file images of the core, and the containers with their item,
// container and library streams.

#include <gtest/gtest.h>

#include "kit/core/containers.h"
#include "kit/core/kit_errors.h"
#include "kit/core/packed_stream.h"
#include "kit_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks that bitmaps, list items, containers and library files survive being written and read
// back, and that damaged input raises a read error. Generated pixel patterns serve as test images,
// and memory streams are rewound between writing and reading. Containers are built from items, and
// library files from containers, so the tests go from the single image or item up to files on
// disk. The last test covers change notification and the global container, whose state is shared
// by the whole process.
TKitPixmap Pattern(int width, int height, uint32_t seed) {
    TKitPixmap p(width, height);
    // Opaque pixels whose colour depends on position and seed, so swapped pixels or images are
    // noticed. For x = 1, y = 0, seed 0: 37 * 0x010307 = 0x257003, giving 0xFF257003.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.At(x, y) = 0xFF000000 | ((x * 37 + y * 101 + seed * 13) * 0x010307 & 0xFFFFFF);
    return p;
}

// Reads four bytes with the lowest first: 28 04 00 00 in hex is 1064. The cast keeps a top byte of
// 0x80 or more out of the sign bit of an int. There is no range check, so at + 3 must lie inside
// the buffer.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

TEST(KitDib, FileImageLayoutAndRoundTrip) {
    TKitPixmap image = Pattern(5, 3, 1);
    // The mode is a number of colours; -1 and 0 both give 24 bits. The header size includes the
    // palette at 4 bytes per colour: 40 + 2 * 4 = 48, 40 + 16 * 4 = 104, 40 + 256 * 4 = 1064.
    struct Case {
        int mode, bits;
        uint32_t headerSize;
    } cases[] = {{-1, 24, 40}, {0, 24, 40}, {2, 1, 48}, {16, 4, 104}, {256, 8, 1064}};
    for (const Case& c : cases) {
        Bytes file = BitmapToDIBFile(image, c.mode);
        // Rows are padded to a multiple of 4 bytes. Five pixels take 120 bits at 24 bits each, so
        // 16 bytes; at 8 bits 40 bits become 8 bytes, and at 4 bits or 1 bit the row is 4 bytes.
        uint32_t rowBytes = (5 * c.bits + 31) / 32 * 4;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le32(file, 2), file.size()) << c.mode;
        // The offset of the pixels: the 14-byte file header, then the info header with its
        // palette.
        EXPECT_EQ(Le32(file, 10), 14 + c.headerSize) << c.mode;
        // At 24 bits this makes 14 + 40 + 3 * 16 = 102 bytes.
        EXPECT_EQ(file.size(), 14 + c.headerSize + 3 * rowBytes) << c.mode;
        // The low byte of the bit count, which sits 14 bytes into the info header.
        EXPECT_EQ(file[28], c.bits) << c.mode;
        TKitPixmap back = DIBFileToBitmap(file);
        ASSERT_EQ(back.Width, 5);
        ASSERT_EQ(back.Height, 3);
        // An image with a palette cannot keep the pattern's colours, so each pixel is compared
        // with the palette colour nearest to it at that depth.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(back.At(x, y), NearestPaletteColour(image.At(x, y), c.bits)) << c.mode << " " << x << "," << y;
    }
    EXPECT_EQ(NearestPaletteColour(0xFFFF0000, 4), 0xFFFF0000);
    EXPECT_EQ(NearestPaletteColour(0xFF202020, 1), 0xFF000000);
    // A bitmap without pixels has no file image.
    EXPECT_THROW(BitmapToDIBFile(TKitPixmap(), 0), Exception);
}

TEST(KitDib, MalformedImagesAreReadErrors) {
    Bytes good = BitmapToDIBFile(Pattern(4, 4, 2), 16);
    // Works on a copy, so each case differs from the good file in one byte only.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // In order: the last pixel byte missing, a wrong signature, an impossible depth of 7, a
    // compressed image, width 0, 255 palette entries where 4 bits allow 16, and a file that ends
    // inside its 54 bytes of headers.
    Bytes cases[] = {Bytes(good.begin(), good.end() - 1), with(0, 'X'), with(28, 7), with(30, 1), with(18, 0),
                     with(46, 0xFF), Bytes(good.begin(), good.begin() + 40)};
    for (const Bytes& b : cases) EXPECT_THROW(DIBFileToBitmap(b), EReadError);
}

TEST(KitContainers, ItemStreamsRoundTrip) {
    Bytes wave{'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
               0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
    // The reading items are never told whether the data is packed; they have to learn it from the
    // stream.
    for (bool packed : {false, true}) {
        TKitStringListItem strings;
        strings.Description = "greeting";
        strings.Ident = 7;
        strings.Compressed = packed;
        strings.Strings = {"hello", "world"};
        TKitMemoryStream stream;
        strings.WriteItem(stream);
        // Bit 0 of the leading flags byte marks compression: 0x0E plain, 0x0F packed.
        EXPECT_EQ(stream.Bytes()[0], 0x0E | (packed ? 1 : 0));
        // Writing leaves the position at the end, so the stream is rewound before it is read.
        stream.Seek(0);
        TKitStringListItem readStrings;
        readStrings.ReadItem(stream);
        EXPECT_EQ(readStrings.Description, "greeting");
        EXPECT_EQ(readStrings.Ident, 7);
        EXPECT_EQ(readStrings.Strings, strings.Strings);

        TKitWaveListItem waveItem;
        waveItem.Compressed = packed;
        TKitMemoryStream waveBytes(wave);
        waveItem.Wave.LoadFromStream(waveBytes);
        TKitMemoryStream waveStream;
        waveItem.WriteItem(waveStream);
        waveStream.Seek(0);
        TKitWaveListItem readWave;
        readWave.ReadItem(waveStream);
        EXPECT_EQ(readWave.Wave.Bytes(), wave);

        TKitBitmapListItem bitmap;
        bitmap.Compressed = packed;
        bitmap.PixelFormat = TKitSavePixelFormat::spf8bit;
        bitmap.Bitmap = Pattern(6, 2, 3);
        TKitMemoryStream bitmapStream;
        bitmap.WriteItem(bitmapStream);
        EXPECT_EQ(bitmapStream.Bytes()[0], 0x48 | (packed ? 1 : 0));
        bitmapStream.Seek(0);
        TKitBitmapListItem readBitmap;
        readBitmap.ReadItem(bitmapStream);
        EXPECT_EQ(readBitmap.PixelFormat, TKitSavePixelFormat::spf8bit);
        // Saved with 8 bits per pixel, so the last pixel returns as its nearest palette colour,
        // not as the original.
        EXPECT_EQ(readBitmap.Bitmap.At(5, 1), NearestPaletteColour(bitmap.Bitmap.At(5, 1), 8));

        TKitImageListItem images;
        images.Compressed = packed;
        images.Masked = true;
        images.SetSize(4, 3);
        TKitPixmap mask(4, 3, 0xFFFFFFFF);
        // Only images 1, 3 and 5 bring a mask; a masked strip accepts images without one as well.
        for (int i = 0; i < 6; ++i) images.Add(Pattern(4, 3, uint32_t(i)), i % 2 ? &mask : nullptr);
        // Room is reserved ahead of need: 8 places for 6 images.
        EXPECT_EQ(images.Capacity(), 8);
        TKitMemoryStream imageStream;
        images.WriteItem(imageStream);
        imageStream.Seek(0);
        TKitImageListItem readImages;
        readImages.ReadItem(imageStream);
        ASSERT_EQ(readImages.Count(), 6);
        EXPECT_EQ(readImages.Width(), 4);
        EXPECT_TRUE(readImages.Masked);
        EXPECT_EQ(readImages.Image(5), images.Image(5));
        // Reading must consume exactly what was written, or an item following in the same stream
        // would be read from the wrong place.
        EXPECT_EQ(imageStream.Position(), imageStream.Size());
    }
    // An empty item: the flags byte alone.
    TKitStringListItem empty;
    TKitMemoryStream stream;
    empty.WriteItem(stream);
    EXPECT_EQ(stream.Bytes(), Bytes{0});
}

TEST(KitContainers, ImageStripLimits) {
    TKitImageListItem strip;
    // A fresh strip takes 16 x 16 images, so one of 8 x 16 does not fit.
    EXPECT_THROW(strip.Add(TKitPixmap(8, 16)), EInvalidGraphicOperation);
    // Fills the strip to its limit of 2048 images; the next Add must fail.
    for (int i = 0; i < 2048; ++i) strip.Add(TKitPixmap(16, 16));
    // EXPECT_THROW would check only the type; catching the error allows its text to be compared.
    try {
        strip.Add(TKitPixmap(16, 16));
        FAIL() << "no error";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "Too many images");
    }
    TKitImageListItem other;
    other.SetSize(8, 8);
    other.Add(TKitPixmap(8, 8));
    try {
        // The strip is full as well, so this message shows that the size is checked before the
        // count.
        strip.AddImages(other);
        FAIL() << "no error";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "Invalid image size");
    }
    TKitImageListItem same;
    // Exactly 2048 images are still accepted in one go.
    same.AddImages(strip);
    EXPECT_EQ(same.Count(), 2048);
}

class KitLibrary : public TempDirTest {};

TEST_F(KitLibrary, ContainerAndLibraryStreamsRoundTrip) {
    TKitStringList list;
    for (int i = 0; i < 3; ++i) {
        // Item returns the base type; the cast holds because a string list creates string items.
        auto& item = static_cast<TKitStringListItem&>(list.Item(list.AddItem()));
        item.Ident = int16_t(10 + i);
        item.Strings = {"line " + std::to_string(i)};
        // Only the middle item is packed, so one stream mixes both kinds.
        item.Compressed = i == 1;
    }
    for (bool withPositions : {false, true}) {
        TKitMemoryStream stream;
        // The position table is optional, and the reader is given the same flag as the writer.
        list.WriteContainer(stream, withPositions);
        stream.Seek(0);
        TKitStringList read;
        read.ReadContainer(stream, withPositions);
        ASSERT_EQ(read.Count(), 3);
        EXPECT_EQ(static_cast<TKitStringListItem&>(read.Item(2)).Strings, (std::vector<std::string>{"line 2"}));
        EXPECT_TRUE(read.Item(1).Compressed);
    }

    {
        // The block ends the stream's life, so the file is closed before it is opened again by
        // name.
        TKitFileStream file(Path("lines.txt"), TKitFileStream::Mode::Create);
        WriteLibrary(file, TKitLibraryType::String, list);
    }
    int count = 0;
    std::vector<uint32_t> positions;
    EXPECT_EQ(ReadLibraryHeader(Path("lines.txt"), count, &positions), TKitLibraryType::String);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(positions.size(), 3u);
    // A length byte of 8 followed by the eight characters of the signature.
    EXPECT_EQ(Contents(Path("lines.txt")).substr(0, 9), std::string("\x08KitSLL30"));
    TKitStringListItem item;
    // Without a position table the loader has to find the item by itself. Indexes start at 0, so
    // item 1 carries 10 + 1 = 11.
    LoadLibraryItem(Path("lines.txt"), TKitLibraryType::String, nullptr, item, 1);
    EXPECT_EQ(item.Ident, 11);
    LoadLibraryItem(Path("lines.txt"), TKitLibraryType::String, &positions, item, 2);
    EXPECT_EQ(item.Ident, 12);
    try {
        // The file exists but holds strings; asking for another type gives the same error as a
        // file that cannot be opened.
        LoadLibraryItem(Path("lines.txt"), TKitLibraryType::Wave, nullptr, item, 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + Path("lines.txt"));
    }
    // Three items have the indexes 0 to 2, so 3 is past the end.
    EXPECT_THROW(LoadLibraryItem(Path("lines.txt"), TKitLibraryType::String, nullptr, item, 3), EReadError);

    // The explicit length keeps the four zero bytes, at which a plain C string would stop. An
    // unfamiliar signature is reported as Unknown, not thrown as an error.
    Put("other.lib", std::string("\x08KitXYZ30\0\0\0\0", 13));
    EXPECT_EQ(ReadLibraryHeader(Path("other.lib"), count, &positions), TKitLibraryType::Unknown);

    TKitStringList copy;
    copy.Assign(list);
    EXPECT_EQ(copy.Count(), 3);
}

TEST_F(KitLibrary, EmptyBitmapsFillFromTheSource) {
    TKitBitmapList library;
    for (int i = 0; i < 2; ++i) library.Bitmap(library.AddItem()).Bitmap = Pattern(3, 2, uint32_t(i));
    {
        TKitFileStream file(Path("pics.bmp"), TKitFileStream::Mode::Create);
        WriteLibrary(file, TKitLibraryType::Bitmap, library);
    }
    TKitBitmapList fromLibrary;
    fromLibrary.Source = TKitContainerSource::LibraryFile;
    fromLibrary.PathPrefix = TKitPathPrefix::ppFixed;
    fromLibrary.FileName = Path("pics.bmp");
    TKitBitmapListItem& second = fromLibrary.Bitmap(fromLibrary.AddItem());
    // For an item without a bitmap of its own, Ident selects the library entry: 1 is the second
    // one, made with seed 1.
    second.Ident = 1;
    EXPECT_EQ(second.GetBitmap(), Pattern(3, 2, 1));

    // Mode 0 stores 24 bits, so the pattern can be compared exactly, without palette loss.
    std::vector<uint8_t> image = BitmapToDIBFile(Pattern(4, 4, 9), 0);
    Put("one.bmp", std::string(image.begin(), image.end()));
    TKitBitmapList fromFile;
    fromFile.Source = TKitContainerSource::BitmapFile;
    fromFile.PathPrefix = TKitPathPrefix::ppFixed;
    fromFile.FileName = Path("one.bmp");
    EXPECT_EQ(fromFile.Bitmap(fromFile.AddItem()).GetBitmap(), Pattern(4, 4, 9));
    fromFile.FileName = Path("missing.bmp");
    // A missing source file gives an empty bitmap and no exception.
    EXPECT_TRUE(fromFile.Bitmap(fromFile.AddItem()).GetBitmap().IsEmpty());
}

TEST(KitContainers, DamagedContainerStreams) {
    Bytes cases[] = {
        {0xFF, 0xFF, 0xFF, 0x7F, 0},                  // a count far beyond the stream
        {1, 0, 0, 0, 0x50, 0, 0, 0, 0},               // a position past the end
        {1, 0, 0, 0, 9, 0, 0, 0, 0x08, 0xFF, 0, 0, 0}, // string data longer than the stream
    };
    // Runs parallel to the cases: the first stream has no position table, the other two do.
    bool positions[] = {false, true, true};
    for (size_t i = 0; i < std::size(cases); ++i) {
        TKitMemoryStream stream(cases[i]);
        TKitStringList list;
        EXPECT_THROW(list.ReadContainer(stream, positions[i]), EReadError) << i;
    }
}

TEST(KitContainers, ChangeLinksAndGlobalLists) {
    TKitBitmapList list;
    std::vector<std::string> order;
    list.OnChange = [&](TKitObject&) { order.push_back("container"); };
    {
        TKitChangeLink link;
        link.OnChange = [&](TKitBaseContainer& sender) {
            EXPECT_EQ(&sender, &list);
            order.push_back("link");
        };
        list.RegisterChanges(link);
        // Registering also tells the link which container it belongs to.
        EXPECT_EQ(link.Sender, &list);
        list.AddItem();
    }
    list.AddItem();  // the link unregistered itself when freed
    // The first AddItem reaches the link before the container's own handler; the second finds only
    // the handler.
    EXPECT_EQ(order, (std::vector<std::string>{"link", "container", "container"}));

    TKitMemoryStream refs;
    WriteListRef(refs, &KitContainer().BitmapList);
    // A list outside the global container leaves no reference: the second read below goes straight
    // on to the image list.
    WriteListRef(refs, &list);
    WriteListRef(refs, &KitContainer().ImageList);
    EXPECT_EQ(refs.Size(), 18u);
    refs.Seek(0);
    EXPECT_EQ(ReadListRef(refs), &KitContainer().BitmapList);
    EXPECT_EQ(ReadListRef(refs), &KitContainer().ImageList);
    EXPECT_TRUE(IsGlobalList(&KitContainer().ImageList));
    EXPECT_FALSE(IsGlobalList(&list));
    EXPECT_EQ(KitContainer().WaveList.Count(), 0);

    TKitContainer designed;
    designed.Designing = true;
    designed.StringList.AddItem();
    // While Designing is set, an item added to this container's list is counted in the global list
    // as well.
    EXPECT_EQ(KitContainer().StringList.Count(), 1);
    // The global container outlives the test, so it is emptied for those that follow.
    KitContainer().StringList.ClearItems();
}

} // namespace
