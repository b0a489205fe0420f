// The BMP, TGA and PNM readers on files assembled byte by byte here: the pixels of each variant against
// literal values, PNM samples against round(v * 255 / maxval) worked out in floating point, and every file
// cut short, sized 0 or beyond --max-pixels refused with a reason and no picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster_readers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::DecodeInfo;
using zqhost::DecodeLimits;
using zqhost::Image;

using Reader = bool (*)(const std::uint8_t*, std::size_t, const DecodeLimits&, Image&, DecodeInfo&,
                        std::string&);

// Low byte first, as BMP and TGA store their numbers. Bits above the sixteenth are dropped.
void Le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, so 40 becomes 40, 0, 0, 0.
void Le32(Bytes& b, std::uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
// Takes the characters without a terminating zero, so a file ends exactly where its text does.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// The first argument is taken by value, so appending leaves the caller's bytes alone and calls can
// be nested.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A BMP with a 40-byte header (or `headerSize` with masks in it), `palette` BGRA entries, `masks` after the
// header for compression 3 when the header is 40 bytes, and rows as given (already padded, file order).
Bytes Bmp(std::int32_t width, std::int32_t height, int bpp, std::uint32_t compression, const Bytes& palette,
          const std::vector<std::uint32_t>& masks, const Bytes& rows, std::uint32_t headerSize = 40) {
    // The masks are kept apart at first, because their place depends on the header size: inside a
    // longer header or straight after a 40-byte one.
    Bytes extra;
    for (std::uint32_t m : masks)
        Le32(extra, m);
    Bytes h;
    Le32(h, headerSize);
    Le32(h, static_cast<std::uint32_t>(width));
    // A negative height keeps its two's complement bits, so -2 is written as 0xFFFFFFFE. That is
    // how a BMP says its rows run from the top down.
    Le32(h, static_cast<std::uint32_t>(height));
    Le16(h, 1);
    Le16(h, static_cast<std::uint32_t>(bpp));
    Le32(h, compression);
    Le32(h, static_cast<std::uint32_t>(rows.size()));
    Le32(h, 2835);
    Le32(h, 2835);
    // Each palette entry takes four bytes, so the 8-byte palettes below count as 2 entries.
    Le32(h, static_cast<std::uint32_t>(palette.size() / 4));
    Le32(h, 0);
    // In a longer header the masks start at byte 40. They are cleared from extra so that they are
    // neither written nor counted twice, and zeros fill the rest: with 108 bytes, four masks take
    // bytes 40 to 55 and 52 zeros follow.
    if (headerSize > 40) {
        h.insert(h.end(), extra.begin(), extra.end());
        extra.clear();
        h.resize(headerSize, 0);
    }
    // Where the rows start: after the 14-byte file header, the header, any separate masks and the
    // palette. A plain 24-bit file gives 54, and the 5-6-5 file with its three masks gives 14 + 40
    // + 12 = 66.
    const std::uint32_t offset = 14 + headerSize + static_cast<std::uint32_t>(extra.size() + palette.size());
    Bytes f = Text("BM");
    Le32(f, offset + static_cast<std::uint32_t>(rows.size()));
    Le32(f, 0);
    Le32(f, offset);
    // This order has to match the sum in offset, or the reader would take its rows from the wrong
    // place.
    return Cat(Cat(Cat(Cat(f, h), extra), palette), rows);
}

// Builds the 18-byte TGA header, then the colour map, then the body. The body is used as given, so
// the caller writes it in the order the descriptor announces, with run-length packets if the type
// calls for them.
Bytes Tga(int type, int depth, int descriptor, std::uint32_t width, std::uint32_t height, const Bytes& body,
          const Bytes& map = {}, int mapBits = 0) {
    Bytes h = {0, static_cast<std::uint8_t>(map.empty() ? 0 : 1), static_cast<std::uint8_t>(type)};
    Le16(h, 0);
    // The map length is given in entries: 6 bytes at 24 bits are 2. The test for an empty map also
    // prevents a division by zero, since mapBits is then 0 by default and (0 + 7) / 8 is 0.
    Le16(h, map.empty() ? 0 : static_cast<std::uint32_t>(map.size() / ((mapBits + 7) / 8)));
    h.push_back(static_cast<std::uint8_t>(mapBits));
    Le16(h, 0);
    Le16(h, 0);
    Le16(h, width);
    Le16(h, height);
    h.push_back(static_cast<std::uint8_t>(depth));
    // Bit 0x20 means the top row comes first, 0x10 that rows run from right to left, and the low
    // four bits count the alpha bits. So 0x28 is top row first with 8 bits of alpha.
    h.push_back(static_cast<std::uint8_t>(descriptor));
    return Cat(Cat(h, map), body);
}

// One well-formed file with the picture its reader must make of it. Pixels are in RGB or RGBA
// order, whatever order the file uses.
struct Case {
    const char* name;
    Reader reader;
    Bytes file;
    int width, height, channels;
    Bytes pixels; // top row first
    // What the reader must report in info.grey. Grey pictures still come out with three equal
    // channels.
    bool grey;
};

// Two tests share these files: one decodes them whole, the other cuts them at every length. A new
// entry must therefore end with a byte its reader needs. A newline after the last PBM digit, for
// instance, could make the shortened file a complete one.
std::vector<Case> ValidFiles() {
    using zqhost::DecodeBmp;
    using zqhost::DecodePnm;
    using zqhost::DecodeTga;
    // All twelve values differ, so swapped rows, columns or channels cannot pass unnoticed.
    const Bytes rgb2x2 = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Some values worked out: 0xA0 is 101 in its top three bits, giving entries 1, 0, 1. The RLE4
    // run of 3 with 0x10 alternates indexes 1, 0, 1. The TGA packet 0x82 is a run of 2 + 1 pixels.
    // In the plain PPM with maxval 9, sample 1 gives 28.3, so 28, and sample 2 gives 56.7, so 57.
    // In the 16-bit PGM, 0x0102 is 258 and scales to 1. In a PBM a set bit is black, so 0x80, 0x80
    // blackens pixels 0 and 8 of the nine.
    return {
        // Bottom-up rows: the file's first row is the picture's last.
        {"bmp 24-bit", DecodeBmp,
         Bmp(2, 2, 24, 0, {}, {}, {90, 80, 70, 120, 110, 100, 0, 0, 30, 20, 10, 60, 50, 40, 0, 0}), 2, 2, 3,
         rgb2x2, false},
        {"bmp 24-bit top-down", DecodeBmp,
         Bmp(2, -2, 24, 0, {}, {}, {30, 20, 10, 60, 50, 40, 0, 0, 90, 80, 70, 120, 110, 100, 0, 0}), 2, 2, 3,
         rgb2x2, false},
        {"bmp 1-bit",
         DecodeBmp,
         Bmp(3, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {}, {0xA0, 0, 0, 0}),
         3,
         1,
         3,
         {255, 255, 255, 0, 0, 0, 255, 255, 255},
         true},
        {"bmp 4-bit",
         DecodeBmp,
         Bmp(3, 1, 4, 0, {1, 2, 3, 0, 4, 5, 6, 0}, {}, {0x10, 0x00, 0, 0}),
         3,
         1,
         3,
         {6, 5, 4, 3, 2, 1, 3, 2, 1},
         false},
        {"bmp 8-bit grey palette",
         DecodeBmp,
         Bmp(2, 1, 8, 0, {7, 7, 7, 0, 200, 200, 200, 0}, {}, {1, 0, 0, 0}),
         2,
         1,
         3,
         {200, 200, 200, 7, 7, 7},
         true},
        // 5-5-5 by default; 0x7FFF is white, 0x001F pure blue.
        {"bmp 16-bit 555",
         DecodeBmp,
         Bmp(2, 1, 16, 0, {}, {}, {0xFF, 0x7F, 0x1F, 0x00}),
         2,
         1,
         3,
         {255, 255, 255, 0, 0, 255},
         false},
        // 5-6-5 through bit fields: green 0x07E0 has 64 values, 0x0400 is 32 of 63 → 130.
        {"bmp 16-bit 565",
         DecodeBmp,
         Bmp(1, 1, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, {0x00, 0x04, 0, 0}),
         1,
         1,
         3,
         {0, 130, 0},
         false},
        // Plain 32-bit whose fourth byte is 0 everywhere: padding, so opaque RGB.
        {"bmp 32-bit no alpha", DecodeBmp, Bmp(1, 1, 32, 0, {}, {}, {3, 2, 1, 0}), 1, 1, 3, {1, 2, 3}, false},
        {"bmp 32-bit alpha in v4 header",
         DecodeBmp,
         Bmp(2, 1, 32, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {3, 2, 1, 128, 6, 5, 4, 0}, 108),
         2,
         1,
         4,
         {1, 2, 3, 128, 4, 5, 6, 0},
         false},
        // Run-length: a run of three, a line end, three indexes as they are (padded), the end mark.
        {"bmp RLE8",
         DecodeBmp,
         Bmp(3, 2, 8, 1, {1, 2, 3, 0, 4, 5, 6, 0}, {}, {3, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1}),
         3,
         2,
         3,
         {3, 2, 1, 6, 5, 4, 3, 2, 1, 6, 5, 4, 6, 5, 4, 6, 5, 4},
         false},
        // A jump to (1, 1) leaves the skipped pixels at entry 0.
        {"bmp RLE8 jump",
         DecodeBmp,
         Bmp(3, 2, 8, 1, {1, 2, 3, 0, 4, 5, 6, 0}, {}, {0, 2, 1, 1, 1, 1, 0, 1}),
         3,
         2,
         3,
         {3, 2, 1, 6, 5, 4, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1},
         false},
        {"bmp RLE4",
         DecodeBmp,
         Bmp(3, 1, 4, 2, {1, 2, 3, 0, 4, 5, 6, 0}, {}, {3, 0x10, 0, 1}),
         3,
         1,
         3,
         {6, 5, 4, 3, 2, 1, 6, 5, 4},
         false},
        {"tga 24-bit bottom-left", DecodeTga,
         Tga(2, 24, 0, 2, 2, {90, 80, 70, 120, 110, 100, 30, 20, 10, 60, 50, 40}), 2, 2, 3, rgb2x2, false},
        {"tga 24-bit top-right", DecodeTga,
         Tga(2, 24, 0x30, 2, 2, {60, 50, 40, 30, 20, 10, 120, 110, 100, 90, 80, 70}), 2, 2, 3, rgb2x2, false},
        {"tga 32-bit with alpha",
         DecodeTga,
         Tga(2, 32, 0x28, 1, 1, {3, 2, 1, 77}),
         1,
         1,
         4,
         {1, 2, 3, 77},
         false},
        {"tga 16-bit",
         DecodeTga,
         Tga(2, 16, 0x20, 2, 1, {0x1F, 0x00, 0xE0, 0x03}),
         2,
         1,
         3,
         {0, 0, 255, 0, 255, 0},
         false},
        {"tga grey", DecodeTga, Tga(3, 8, 0x20, 2, 1, {9, 250}), 2, 1, 3, {9, 9, 9, 250, 250, 250}, true},
        {"tga colour map",
         DecodeTga,
         Tga(1, 8, 0x20, 2, 1, {1, 0}, {3, 2, 1, 6, 5, 4}, 24),
         2,
         1,
         3,
         {4, 5, 6, 1, 2, 3},
         false},
        // One run of 3 crossing the row end, then 1 raw pixel.
        {"tga run-length",
         DecodeTga,
         Tga(10, 24, 0x20, 2, 2, {0x82, 3, 2, 1, 0x00, 6, 5, 4}),
         2,
         2,
         3,
         {1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6},
         false},
        {"ppm binary", DecodePnm, Cat(Text("P6\n# made by hand\n2 2\n255\n"), rgb2x2), 2, 2, 3, rgb2x2,
         false},
        {"ppm plain", DecodePnm, Text("P3 1 1 9 1 2 9"), 1, 1, 3, {28, 57, 255}, false},
        {"pgm 16-bit big-endian",
         DecodePnm,
         Cat(Text("P5 2 1 65535\n"), {0x01, 0x02, 0xFF, 0x00}),
         2,
         1,
         3,
         {1, 1, 1, 254, 254, 254},
         true},
        {"pbm plain packed",
         DecodePnm,
         Text("P1\n3 1\n010"),
         3,
         1,
         3,
         {255, 255, 255, 0, 0, 0, 255, 255, 255},
         true},
        {"pbm binary",
         DecodePnm,
         Cat(Text("P4 9 1\n"), {0x80, 0x80}),
         9,
         1,
         3,
         {0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0,   0,   0},
         true},
    };
}

TEST(RasterReaders, EachVariantGivesItsPixels) {
    for (const Case& c : ValidFiles()) {
        Image image;
        DecodeInfo info;
        std::string reason;
        // Stops at the first file that is refused, since there would be no picture to compare. The
        // checks after it carry on, so one run shows all the differences of a file.
        ASSERT_TRUE(c.reader(c.file.data(), c.file.size(), DecodeLimits{}, image, info, reason))
            << c.name << ": " << reason;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(image.channels, c.channels) << c.name;
        EXPECT_EQ(image.pixels, c.pixels) << c.name;
        EXPECT_EQ(info.grey, c.grey) << c.name;
    }
}

// A file cut anywhere before its last byte is refused: never a picture filled from memory the file did not
// hold.
TEST(RasterReaders, EveryShortenedFileIsRefused) {
    for (const Case& c : ValidFiles()) {
        // Starts with the empty file and ends one byte short of the whole one. Even a cut that
        // takes away nothing but row padding must be refused.
        for (std::size_t size = 0; size < c.file.size(); ++size) {
            Image image;
            // Pixels put there beforehand show whether a refusal really empties the picture or
            // just leaves it untouched.
            image.pixels = {1, 2, 3};
            DecodeInfo info;
            std::string reason;
            // The prefix gets a buffer of its own. With a pointer into the whole file, a read past
            // the given size would quietly find the right bytes.
            const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_FALSE(c.reader(prefix.data(), prefix.size(), DecodeLimits{}, image, info, reason))
                << c.name << " cut to " << size << " bytes";
            EXPECT_FALSE(reason.empty()) << c.name << " cut to " << size;
            EXPECT_TRUE(image.pixels.empty()) << c.name << " cut to " << size;
            EXPECT_EQ(image.width, 0) << c.name;
        }
    }
}

TEST(RasterReaders, PnmSamplesScaleByTheirMaxval) {
    // 255 and 256 lie on either side of the step from one byte per sample to two, and 65535 is the
    // largest maxval the format allows.
    for (int maxval : {1, 2, 100, 254, 255, 256, 1000, 65534, 65535}) {
        // Both ends, the values next to or between them, and the middle. For maxval 1 this is 0,
        // 0, 0, 0, 1, and the repeats do no harm.
        std::vector<int> values = {0, maxval / 3, maxval / 2, maxval - 1, maxval};
        Bytes binary = Text("P5 5 1 " + std::to_string(maxval) + "\n");
        std::string plain = "P2 5 1 " + std::to_string(maxval);
        for (int v : values) {
            // Binary samples above maxval 255 take two bytes, the high one first, unlike the BMP
            // and TGA numbers above.
            if (maxval > 255) binary.push_back(static_cast<std::uint8_t>(v >> 8));
            binary.push_back(static_cast<std::uint8_t>(v));
            plain += " " + std::to_string(v);
        }
        // The same samples in binary and in plain form must give the same result.
        for (const Bytes& file : {binary, Text(plain)}) {
            Image image;
            DecodeInfo info;
            std::string reason;
            ASSERT_TRUE(zqhost::DecodePnm(file.data(), file.size(), DecodeLimits{}, image, info, reason))
                << "maxval " << maxval << ": " << reason;
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Halves round up here: sample 1 of maxval 2 is 127.5 and must give 128, as must
                // 50 of 100 and 127 of 254. A reader that cuts off the fraction would give 127.
                const long expected = std::lround(values[i] * 255.0 / maxval);
                // Each sample becomes three bytes, and the first of them is compared.
                EXPECT_EQ(image.pixels[i * 3], expected) << "maxval " << maxval << " sample " << values[i];
            }
        }
    }
}

TEST(RasterReaders, DamagedFilesGiveTheirReason) {
    struct Bad {
        const char* name;
        Reader reader;
        Bytes file;
        const char* reason; // a part of it
    };
    using zqhost::DecodeBmp;
    using zqhost::DecodePnm;
    using zqhost::DecodeTga;
    // Each file has one fault and, for the size it is meant to have, enough data, so the reason
    // cannot be a missing byte. A width of 2^32 + 1 would wrap to 1 in 32 bits, and the three
    // bytes present would then pass as a complete picture. Mask 0xF00F has two separate groups of
    // bits.
    const Bad cases[] = {
        {"pgm sample above maxval", DecodePnm, Cat(Text("P5 1 1 100\n"), {101}), "above its maxval 100"},
        {"pgm plain sample above maxval", DecodePnm, Text("P2 1 1 9 10"), "above its maxval 9"},
        {"pgm maxval 0", DecodePnm, Cat(Text("P5 1 1 0\n"), {0}), "maxval 0"},
        {"pgm maxval 65536", DecodePnm, Cat(Text("P5 1 1 65536\n"), {0, 0}), "maxval 65536"},
        {"ppm width 2^32 + 1", DecodePnm, Cat(Text("P6 4294967297 1 255\n"), {1, 2, 3}), "wider or taller"},
        {"pbm plain letter", DecodePnm, Text("P1 2 1 0x"), "not 0 or 1"},
        {"bmp index past palette", DecodeBmp, Bmp(1, 1, 8, 0, {1, 2, 3, 0}, {}, {5, 0, 0, 0}),
         "past its palette"},
        {"bmp run-length of 4 bits on 8", DecodeBmp, Bmp(1, 1, 8, 2, {1, 2, 3, 0}, {}, {0, 0, 0, 1}),
         "run-length"},
        {"bmp run-length index past palette", DecodeBmp, Bmp(1, 1, 8, 1, {1, 2, 3, 0}, {}, {1, 1, 0, 1}),
         "past its palette"},
        {"bmp gaps in a mask", DecodeBmp, Bmp(1, 1, 16, 3, {}, {0xF00F, 0x0FF0, 0}, {0, 0, 0, 0}), "gaps"},
        {"bmp unknown header", DecodeBmp, Bmp(1, 1, 24, 0, {}, {}, {0, 0, 0, 0}, 44), "44 bytes"},
        {"tga index outside map", DecodeTga, Tga(1, 8, 0x20, 1, 1, {2}, {3, 2, 1, 6, 5, 4}, 24),
         "outside its colour map"},
        {"tga unknown type", DecodeTga, Tga(4, 24, 0, 1, 1, {0, 0, 0}), "not a TGA"},
    };
    for (const Bad& c : cases) {
        Image image;
        DecodeInfo info;
        std::string reason;
        EXPECT_FALSE(c.reader(c.file.data(), c.file.size(), DecodeLimits{}, image, info, reason)) << c.name;
        // The reason is checked as well as the refusal, because a file turned down for some other
        // fault would otherwise pass.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }
}

// Sizes refused from the header alone: zero sides, and more pixels than the limit, said with the limit.
TEST(RasterReaders, DeclaredSizesOutsideTheLimitsAreRefused) {
    using zqhost::DecodeBmp;
    using zqhost::DecodePnm;
    using zqhost::DecodeTga;
    // No reason is stored per file, since all files of a table share one message.
    struct Sized {
        const char* name;
        Reader reader;
        Bytes file;
    };
    // A picture with a side of 0 needs no pixel data, so these files lack nothing and the size
    // alone has to be the cause.
    const Sized zero[] = {
        {"bmp width 0", DecodeBmp, Bmp(0, 1, 24, 0, {}, {}, {})},
        {"bmp height 0", DecodeBmp, Bmp(1, 0, 24, 0, {}, {}, {})},
        {"tga width 0", DecodeTga, Tga(2, 24, 0, 0, 1, {})},
        {"ppm height 0", DecodePnm, Text("P6 1 0 255\n")},
    };
    for (const Sized& c : zero) {
        Image image;
        DecodeInfo info;
        std::string reason;
        EXPECT_FALSE(c.reader(c.file.data(), c.file.size(), DecodeLimits{}, image, info, reason)) << c.name;
        EXPECT_NE(reason.find("no pixels"), std::string::npos) << c.name << ": " << reason;
    }
    // 20000 x 20000 is 400 megapixels: over the default limit whatever the file holds.
    const Sized large[] = {
        {"bmp", DecodeBmp, Bmp(20000, 20000, 24, 0, {}, {}, {})},
        {"tga", DecodeTga, Tga(10, 24, 0, 20000, 20000, {})},
        {"ppm", DecodePnm, Text("P6 20000 20000 255\n")},
    };
    // The files hold no pixel data at all, so the message about the limit appears only if the size
    // is checked before the length of the data.
    for (const Sized& c : large) {
        Image image;
        DecodeInfo info;
        std::string reason;
        EXPECT_FALSE(c.reader(c.file.data(), c.file.size(), DecodeLimits{}, image, info, reason)) << c.name;
        EXPECT_NE(reason.find("400 megapixels), more than --max-pixels allows (200 megapixels)"),
                  std::string::npos)
            << c.name << ": " << reason;
    }
    // Within a smaller limit and above it, by one pixel.
    const Bytes ppm = Cat(Text("P6 3 2 255\n"), Bytes(18, 9));
    // The limit is inclusive: 3 x 2 is 6 pixels, accepted at 6 and refused at 5. The 18 bytes of
    // data are complete, so the limit alone decides.
    for (std::uint64_t limit : {6u, 5u}) {
        Image image;
        DecodeInfo info;
        std::string reason;
        const bool ok = zqhost::DecodePnm(ppm.data(), ppm.size(), DecodeLimits{limit}, image, info, reason);
        EXPECT_EQ(ok, limit == 6) << limit << ": " << reason;
        if (!ok) {
            // Small counts are written out in pixels, where the large files above are reported in
            // megapixels.
            EXPECT_NE(reason.find("(6 pixels), more than --max-pixels allows (5 pixels)"), std::string::npos)
                << reason;
        }
    }
}

} // namespace
