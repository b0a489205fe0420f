// Encoding and decoding photographs: the PNG writer's rows and levels, JPEG quality, the inputs that are
// narrowed to 8-bit RGB (said so), orientation applied on reading, metadata carried into the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "photo.h"
#include "metadata_fixtures.h"
#include "photo_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::Format;
using zqhost::Image;

// The filter type byte of each row of a PNG written by the encoder (one IDAT chunk after IHDR and ours).
std::vector<int> RowFilters(const Bytes& png, const Image& image) {
    // The walk starts after the 8-byte signature.
    std::size_t at = 8;
    Bytes z;
    while (at + 8 <= png.size()) {
        const std::size_t length =
            static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[at + 8], &png[at + 8] + length);
        // Length, type and CRC add 12 bytes to the data of a chunk.
        at += 12 + length;
    }
    // A row in the inflated data is one filter byte followed by its pixels: 61 pixels of 3
    // channels make 184 bytes, and 37 rows make 6808.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels + 1;
    Bytes raw(rowBytes * image.height);
    uLongf size = static_cast<uLongf>(raw.size());
    // size goes in as the room available and comes back as the bytes produced. Anything but an
    // exact fit returns an empty list, which cannot equal the 37 filters the caller expects.
    if (uncompress(raw.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK || size != raw.size())
        return {};
    std::vector<int> filters;
    for (std::int32_t y = 0; y < image.height; ++y)
        filters.push_back(raw[y * rowBytes]);
    return filters;
}

// Needs at least 3 channels, since p[2] is written for each pixel. With 4, the alpha of
// PositionImage is kept.
Image Photograph(std::int32_t w, std::int32_t h, int channels) {
    // Smooth, as photographs are, with a little grain.
    Image image = zqtest::PositionImage(w, h, channels);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
            // Red rises from left to right and green from top to bottom, staying below 255: at x =
            // 60 of 61 it is 60 * 255 / 61 = 250. Blue varies between 128 and 134 as the grain.
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>(128 + (x * y) % 7);
        }
    return image;
}

// Average absolute difference per channel value, on the 0 to 255 scale. Images of different size
// give 1e9, so a "less than" check on the result fails instead of reading past the shorter one.
double MeanDifference(const Image& a, const Image& b) {
    if (a.pixels.size() != b.pixels.size()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / static_cast<double>(a.pixels.size());
}

// The odd size of 61 x 37 keeps rows from falling on round byte counts. Decoding proves the pixels
// survive, while RowFilters looks at the raw stream, because a decoder gives the same pixels
// whatever filter was used.
TEST(PngWriter, EveryLevelIsLosslessPaethOnEveryRowAndHigherLevelsSmaller) {
    for (int channels : {3, 4}) {
        const Image image = Photograph(61, 37, channels);
        std::size_t stored = 0, level6 = 0;
        for (int level : {0, 1, 6, 9}) {
            Bytes png;
            std::string error;
            // The braces hold the PNG level first and the JPEG quality second; the quality has no
            // bearing here.
            ASSERT_TRUE(zqhost::EncodeImage(image, Format::Png, {level, 95}, png, error)) << error;
            Image back;
            ASSERT_TRUE(zqhost::DecodeImage(png.data(), png.size(), back, error)) << error;
            EXPECT_EQ(back.channels, channels);
            EXPECT_EQ(back.pixels, image.pixels) << "level " << level;
            // Filter type 4 is Paeth, expected on each of the 37 rows, the first one included.
            EXPECT_EQ(RowFilters(png, image), std::vector<int>(37, 4)) << "level " << level;
            if (level == 0) stored = png.size();
            if (level == 6) level6 = png.size();
        }
        // Level 0 stores the rows uncompressed, so its size is the yardstick: level 6 must get
        // below half of it.
        EXPECT_LT(level6, stored / 2);
    }
}

TEST(ImageWriter, SizesBeyondTheEncodersLimitsAreRefused) {
    // stb counts BMP and TGA bytes, (w * c + 1) * h, in int (PPM is held to it too): 23171 x 23171 x 4 passes
    // 2^31. JPEG sides stop at 65500.
    struct Case {
        Format format;
        std::int32_t width, height;
        const char* error;
    };
    // 23171 is the smallest square side that fails: (23171 * 4 + 1) * 23171 = 2147604135 is above
    // 2^31 - 1, while 23170 gives 2147418770 and fits. The JPEG cases go one past the limit, once
    // in each direction.
    const Case cases[] = {
        {Format::Bmp, 23171, 23171, "too large for the encoder"},
        {Format::Tga, 23171, 23171, "too large for the encoder"},
        {Format::Ppm, 23171, 23171, "too large for the encoder"},
        {Format::Jpeg, 65501, 1, "too large for JPEG"},
        {Format::Jpeg, 1, 65501, "too large for JPEG"},
    };
    for (const Case& c : cases) {
        Image huge;
        huge.width = c.width;
        huge.height = c.height;
        huge.channels = 4;
        // The JPEG cases get the full 65501 * 4 bytes their dimensions call for.
        huge.pixels.assign(c.format == Format::Jpeg ? 65501 * 4 : 0, 0); // others refused before any is read
        Bytes out;
        std::string error;
        EXPECT_FALSE(zqhost::EncodeImage(huge, c.format, {}, out, error));
        // A position of 0 means the message starts with the expected words.
        EXPECT_EQ(error.find(c.error), 0u) << error;
        EXPECT_TRUE(out.empty());
    }
}

TEST(JpegWriter, QualityIsHonoured) {
    const Image image = Photograph(64, 48, 3);
    // Starting from 0, the first comparison just asks for a non-empty file; from then on a higher
    // quality must give a strictly larger one.
    std::size_t previous = 0;
    for (int quality : {10, 50, 95, 100}) {
        Bytes jpeg;
        std::string error;
        ASSERT_TRUE(zqhost::EncodeImage(image, Format::Jpeg, {6, quality}, jpeg, error));
        EXPECT_GT(jpeg.size(), previous) << quality;
        previous = jpeg.size();
        Image back;
        ASSERT_TRUE(zqhost::DecodeImage(jpeg.data(), jpeg.size(), back, error));
        // Closeness is asked for at 95 and 100 alone, since low qualities may lose visibly more.
        if (quality >= 95) {
            EXPECT_LT(MeanDifference(back, image), 2.0) << quality;
        }
    }
}

TEST(PhotoInput, NarrowedInputsAreSaidSoOnce) {
    struct Case {
        const char* name;
        Bytes png;
        const char* note; // "" for none
        std::vector<std::uint8_t> firstPixel;
    };
    // PNG stores 16-bit samples high byte first, and the expected 8-bit value equals that byte:
    // 0x12 0x34 becomes 0x12. Grey is spread over three channels, so 77 gives 77, 77, 77, and grey
    // with alpha gives four. In the 1-bit row 0x80 sets the leftmost pixel, which widens to 255.
    // Widening loses nothing, so it gets no note.
    const Case cases[] = {
        {"16-bit RGB",
         zqtest::MakePng(2, 1, 16, 2, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0}),
         "16-bit PNG: filtered and written at 8 bits per channel",
         {0x12, 0x56, 0x9A}},
        {"8-bit grey",
         zqtest::MakePng(2, 1, 8, 0, {77, 1}),
         "", // grey is written grey again: nothing lost
         {77, 77, 77}},
        {"16-bit grey + alpha",
         zqtest::MakePng(1, 1, 16, 4, {0xAB, 0xCD, 0x80, 0}),
         "16-bit grey PNG",
         {0xAB, 0xAB, 0xAB, 0x80}},
        {"1-bit grey", zqtest::MakePng(8, 1, 1, 0, {0x80}), "", {255, 255, 255}},
        {"8-bit RGB", zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}), "", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        zqhost::Photo photo;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(zqhost::DecodePhoto(c.png.data(), c.png.size(), photo, notes, error))
            << c.name << ": " << error;
        // The slice is as long as the image has channels, so a wrong channel count fails here as
        // well as a wrong value.
        EXPECT_EQ(Bytes(photo.image.pixels.begin(), photo.image.pixels.begin() + photo.image.channels),
                  c.firstPixel)
            << c.name;
        if (*c.note == '\0') {
            EXPECT_TRUE(notes.empty()) << c.name << ": " << notes[0];
        } else {
            // Exactly one note, though the image holds many narrowed samples.
            ASSERT_EQ(notes.size(), 1u) << c.name;
            EXPECT_EQ(notes[0].find(c.note), 0u) << c.name << ": " << notes[0];
        }
    }
}

// A grey source is written grey again to PNG and JPEG (its pixels stay neutral), so a profile goes with the
// result only when its colour space is the written one's: a grey profile stays with grey, never with RGB.
TEST(PhotoInput, AProfileGoesIntoTheResultOnlyWithTheColourSpaceWritten) {
    // Colour space names in a profile are four bytes long, hence the space that pads "RGB ".
    const Bytes grey = zqtest::MakeIccProfile("GRAY"), rgb = zqtest::MakeIccProfile("RGB ");
    auto jpegWith = [](const Bytes& icc) {
        return zqtest::WithSegments(zqtest::MakeGreyJpeg(), {zqtest::IccSegment(icc)});
    };
    struct Case {
        const char* name;
        Bytes file;
        bool kept;
        const char* note; // nullptr: none
    };
    // The sources cover both containers, because a PNG brings its profile compressed in iCCP and a
    // JPEG brings it bare in APP2 segments. The loop below writes each of them to both formats, so
    // a kept profile also has to survive the change of form.
    const Case cases[] = {
        {"grey PNG, grey profile",
         zqtest::MakePng(1, 1, 8, 0, {5}, {{"iCCP", zqhost::IccpFromProfile(grey)}}), true, nullptr},
        {"grey JPEG, grey profile", jpegWith(grey), true, nullptr},
        {"grey JPEG, RGB profile", jpegWith(rgb), false,
         "metadata not kept: a RGB ICC profile (the result is GRAY)"},
        {"RGB PNG, RGB profile",
         zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{"iCCP", zqhost::IccpFromProfile(rgb)}}), true, nullptr},
        {"RGB PNG, grey profile",
         zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{"iCCP", zqhost::IccpFromProfile(grey)}}), false,
         "metadata not kept: a GRAY ICC profile (the result is RGB)"},
    };
    for (const Case& c : cases) {
        for (Format format : {Format::Png, Format::Jpeg}) {
            zqhost::Photo photo;
            std::vector<std::string> notes;
            std::string error;
            ASSERT_TRUE(zqhost::DecodePhoto(c.file.data(), c.file.size(), photo, notes, error))
                << c.name << error;
            // Grey sources are decoded to three channels too, so the channel count cannot tell the
            // writer which colour space the result will have.
            EXPECT_EQ(photo.image.channels, 3) << c.name;
            Bytes out;
            // notes is the list already passed to DecodePhoto, so the counts below cover reading
            // and writing together.
            ASSERT_TRUE(zqhost::EncodePhoto(photo, format, {}, out, notes, error)) << c.name << error;
            zqhost::ImageMetadata back;
            ASSERT_TRUE(format == Format::Png
                            ? zqhost::ReadPngMetadata(out.data(), out.size(), back, nullptr, error)
                            : zqhost::ReadJpegMetadata(out.data(), out.size(), back, error))
                << error;
            // The PNG reader fills iccp and the JPEG reader icc, so both must be empty before the
            // profile counts as dropped.
            EXPECT_EQ(back.iccp.empty() && back.icc.empty(), !c.kept) << c.name;
            if (c.note == nullptr) {
                EXPECT_TRUE(notes.empty()) << c.name << ": " << (notes.empty() ? "" : notes.back());
            } else {
                ASSERT_EQ(notes.size(), 1u) << c.name;
                EXPECT_EQ(notes.back(), c.note) << c.name;
            }
        }
    }
}

// Each picture is stored turned for its tag, and decoding must undo that. Orientations 5 to 8 swap
// the sides, so their stored form is 24 x 40 and the size check alone would catch a missing turn.
TEST(PhotoInput, JpegOrientationsComeOutUpright) {
    const Image upright = Photograph(40, 24, 3);
    for (int o = 1; o <= 8; ++o) {
        const Image stored = zqtest::StoredForOrientation(upright, o);
        Bytes jpeg;
        std::string error;
        // Quality 100 keeps the coding loss small enough for the 2.0 limit below to tell a right
        // turn from a wrong one.
        ASSERT_TRUE(zqhost::EncodeImage(stored, Format::Jpeg, {6, 100}, jpeg, error));
        zqhost::ImageMetadata m;
        // Even orientations use little-endian EXIF and odd ones big-endian, so both byte orders
        // pass through the rewrite of the tag.
        m.exif = zqtest::MakeExif(o, o % 2 == 0, {0xFF, 0xD8, 9, 9, 0xFF, 0xD9});
        jpeg = zqtest::WithSegments(jpeg, {zqtest::ExifSegment(m.exif)});
        std::vector<std::string> notes;
        zqhost::Photo photo;
        ASSERT_TRUE(zqhost::DecodePhoto(jpeg.data(), jpeg.size(), photo, notes, error)) << error;
        EXPECT_TRUE(notes.empty());
        ASSERT_EQ(photo.image.width, 40) << o;
        ASSERT_EQ(photo.image.height, 24) << o;
        EXPECT_LT(MeanDifference(photo.image, upright), 2.0) << "orientation " << o;
        // The pixels are upright now, so both the parsed value and the tag inside the EXIF block
        // must say 1; a tag left at 6 would make a viewer turn the picture a second time.
        EXPECT_EQ(photo.metadata.orientation, 1);
        int written = 0;
        ASSERT_TRUE(zqhost::ReadExifOrientation(photo.metadata.exif, written, nullptr, error));
        EXPECT_EQ(written, 1) << o;
        Bytes out;
        ASSERT_TRUE(zqhost::EncodePhoto(photo, Format::Jpeg, {}, out, notes, error)) << error;
        // The thumbnail is the last 6 bytes of the EXIF block. Searching the whole output for them
        // also catches a copy that is merely unlinked.
        EXPECT_EQ(std::search(out.begin(), out.end(), m.exif.end() - 6, m.exif.end()), out.end())
            << "the thumbnail of the unfiltered picture is gone";
        // DecodePhoto left notes empty, so this line comes from EncodePhoto.
        EXPECT_EQ(notes, std::vector<std::string>{"metadata not kept: the EXIF thumbnail"});
    }
}

TEST(PhotoOutput, MetadataGoesWhereTheFormatHoldsItAndAlphaIsDroppedAloud) {
    zqhost::Photo photo;
    photo.image = Photograph(16, 8, 4);
    photo.metadata.exif = zqtest::MakeExif(1, false);
    photo.metadata.icc = zqtest::MakeIccProfile("RGB ");
    struct Case {
        Format format;
        bool exif, icc;
        std::vector<std::string> notes;
    };
    // BMP and TGA keep the alpha channel and therefore report just the metadata, while PPM loses
    // both. The lists are compared whole, so wording and order count: alpha comes before metadata.
    const Case cases[] = {
        {Format::Jpeg, true, true, {"alpha channel dropped: JPEG holds none"}},
        {Format::Png, true, true, {}},
        {Format::Bmp, false, false, {"metadata not kept: the ICC profile, EXIF (BMP holds none)"}},
        {Format::Ppm,
         false,
         false,
         {"alpha channel dropped: PPM holds none",
          "metadata not kept: the ICC profile, EXIF (PPM holds none)"}},
        {Format::Tga, false, false, {"metadata not kept: the ICC profile, EXIF (TGA holds none)"}},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(zqhost::EncodePhoto(photo, c.format, {}, out, notes, error)) << error;
        EXPECT_EQ(notes, c.notes);
        zqhost::Photo back;
        std::vector<std::string> readNotes;
        ASSERT_TRUE(zqhost::DecodePhoto(out.data(), out.size(), back, readNotes, error)) << error;
        // Ties HoldsAlpha to what a decoder really finds in the file, so the two cannot drift
        // apart.
        EXPECT_EQ(back.image.channels, zqhost::HoldsAlpha(c.format) ? 4 : 3);
        EXPECT_EQ(!back.metadata.exif.empty(), c.exif);
        EXPECT_EQ(back.metadata.exif.empty() ? Bytes() : back.metadata.exif,
                  c.exif ? photo.metadata.exif : Bytes());
        // A JPEG gives the bare profile back and a PNG the compressed chunk, which has to be
        // unpacked before both can be compared with the same original.
        Bytes icc = back.metadata.icc;
        if (!back.metadata.iccp.empty()) {
            ASSERT_TRUE(zqhost::ProfileFromIccp(back.metadata.iccp, icc));
        }
        EXPECT_EQ(icc, c.icc ? photo.metadata.icc : Bytes());
    }
}

TEST(PhotoOutput, ABrokenProfileStreamIsLeftOutAloud) {
    zqhost::Photo photo;
    photo.image = Photograph(4, 4, 3);
    Bytes iccp = zqhost::IccpFromProfile(Bytes(500, 3));
    // A zlib stream ends in a 4-byte checksum, so dropping 6 bytes takes that and the last 2 bytes
    // of compressed data.
    iccp.resize(iccp.size() - 6); // stream cut
    photo.metadata.iccp = iccp;
    Bytes out;
    std::vector<std::string> notes;
    std::string error;
    // JPEG carries the profile uncompressed, so the stream has to be inflated here and the damage
    // comes to light. The picture is still written, with a note in place of the profile.
    ASSERT_TRUE(zqhost::EncodePhoto(photo, Format::Jpeg, {}, out, notes, error));
    EXPECT_EQ(notes, std::vector<std::string>{
                         "metadata not kept: the ICC profile (its PNG chunk does not inflate)"});
    Bytes icc;
    // The name and method byte are in order but 1, 2, 3 is no zlib stream; the second input ends
    // right after the name, before the method byte.
    EXPECT_FALSE(zqhost::ProfileFromIccp({'n', 0, 0, 1, 2, 3}, icc));
    EXPECT_FALSE(zqhost::ProfileFromIccp({'n', 0}, icc));
    // A stream that inflates beyond what a JPEG could carry is refused, not swallowed.
    Bytes bomb = zqhost::IccpFromProfile(Bytes(255u * 65519u + 1, 0));
    // Chunk numbers are one byte, so a JPEG holds at most 255 parts of 65519 bytes, 16707345 in
    // all. This profile is one byte larger, yet compresses to very little, so the limit must apply
    // to the inflated size.
    EXPECT_FALSE(zqhost::ProfileFromIccp(bomb, icc));
    EXPECT_TRUE(icc.empty());
}

TEST(PhotoInput, UndecodableBytesAreRefusedWithTheReasonInWords) {
    Bytes png;
    std::string error;
    ASSERT_TRUE(zqhost::EncodeImage(Photograph(30, 20, 3), Format::Png, {}, png, error));
    Bytes damaged = png;
    // XOR with a non-zero value is sure to change each byte, and the file keeps its length, so it
    // must be reported as damaged, not as truncated.
    for (std::size_t i = 60; i < 80; ++i) // inside IDAT; IEND stays
        damaged[i] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // The reasons are prefixes of the message; the last one stops at the bracket, after which the
    // details follow. The JPEG has a length of 4 that covers itself and two bytes, so the file
    // ends where another marker is due, before any scan. The empty file may come with a null
    // pointer.
    const Case cases[] = {
        {"empty", {}, "an empty file, not an image"},
        {"PNG signature cut",
         {0x89, 'P', 'N', 'G'},
         "not an image of a known format (PNG, BMP, JPEG, TGA, PPM, PGM, PNM)"},
        {"text", Bytes(100, 0x41), "not an image of a known format"},
        {"PNG cut short", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)),
         "a truncated PNG file (it ends early)"},
        {"JPEG cut in its first segment", {0xFF, 0xD8, 0xFF, 0xE1, 0, 4, 1, 2}, "a truncated JPEG file"},
        {"PNG damaged inside", damaged, "a damaged or unsupported PNG file ("},
    };
    for (const Case& c : cases) {
        zqhost::Photo photo;
        std::vector<std::string> notes;
        EXPECT_FALSE(zqhost::DecodePhoto(c.bytes.data(), c.bytes.size(), photo, notes, error)) << c.name;
        EXPECT_EQ(error.find(c.reason), 0u) << c.name << ": " << error;
    }
}

} // namespace
