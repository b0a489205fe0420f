// The metadata reader and writer: what real files carry is found, and truncated or lying lengths are
// refused without reading outside the bytes (ASan build).
#include <gtest/gtest.h>

#include "image_codec.h"
#include "image_metadata.h"
#include "photo_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::ImageMetadata;

// The two length bytes count themselves plus the payload, high byte first: 65 payload bytes give
// 67, stored as 0x00 0x43. A payload above 65533 bytes would not fit the field, so keep test
// payloads below that.
Bytes Segment(std::uint8_t marker, const Bytes& payload) {
    Bytes s(4 + payload.size());
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
    s[3] = static_cast<std::uint8_t>(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}
// The TIFF block starts at offset 6. Only the four letters are copied over the zero fill, which
// leaves the two zero bytes that end the identifier.
Bytes ExifPayload(const Bytes& tiff) {
    Bytes p(6 + tiff.size(), 0);
    std::copy_n("Exif", 4, p.begin());
    std::copy(tiff.begin(), tiff.end(), p.begin() + 6);
    return p;
}
// sizeof id counts the terminating NUL, so the identifier takes 12 bytes, the sequence number sits
// at offset 12, the count at 13 and the profile part from 14 on. The numbers are not checked here,
// which lets the cases below build chunk 0 or counts that disagree.
Bytes IccPayload(unsigned sequence, unsigned count, const Bytes& part) {
    const char id[] = "ICC_PROFILE";
    Bytes p(id, id + sizeof id);
    p.push_back(static_cast<std::uint8_t>(sequence));
    p.push_back(static_cast<std::uint8_t>(count));
    p.insert(p.end(), part.begin(), part.end());
    return p;
}
// The parts are joined as they stand after the start-of-image marker, with no end marker added, so
// a case can slip loose bytes or half a segment between valid ones.
Bytes Jpeg(std::initializer_list<Bytes> parts) {
    Bytes j = {0xFF, 0xD8};
    for (const Bytes& p : parts)
        j.insert(j.end(), p.begin(), p.end());
    return j;
}
// A start-of-scan marker, a length of 2 that covers just itself, and three bytes of image data.
// The reader has to stop at the marker: the prefix loop below expects success even when the five
// bytes after it are cut off.
const Bytes kScan = {0xFF, 0xDA, 0, 2, 1, 2, 3};

TEST(JpegMetadata, ReadsWhatIsThereAndRefusesWhatLies) {
    const Bytes exifLe = zqtest::MakeExif(6, true), exifBe = zqtest::MakeExif(3, false);
    // For a refused file, orientation and icc hold the reset values 1 and empty, and error is a
    // part of the message that must appear. For an accepted file error stays "" and is not looked
    // at.
    struct Case {
        const char* name;
        Bytes jpeg;
        bool ok;
        int orientation;
        Bytes icc;
        const char* error;
    };
    // Each refused file breaks one rule, so the message shows which check caught it. A length of
    // 0x4000 claims 16384 bytes where two follow; a length of 1 cannot even cover its own two
    // bytes. The directory offset 0xFFFFFFF0 lies so near 2^32 that adding 16 in 32 bits would
    // wrap to 0 and seem to be in range. The ICC parts arrive as 2, 1, 3 and must be joined by
    // number, not by position. An orientation of 9 is no error: it reads as 1.
    const Case cases[] = {
        {"EXIF little-endian",
         Jpeg({Segment(0xE0, {'J', 'F', 'I', 'F', 0}), Segment(0xE1, ExifPayload(exifLe)), kScan}),
         true,
         6,
         {},
         ""},
        {"EXIF big-endian, fill bytes, a restart marker",
         Jpeg({{0xFF, 0xFF}, Segment(0xE1, ExifPayload(exifBe)), {0xFF, 0xD0}, kScan}),
         true,
         3,
         {},
         ""},
        {"no EXIF", Jpeg({Segment(0xDB, Bytes(65, 1)), kScan}), true, 1, {}, ""},
        {"EXIF without orientation",
         Jpeg({Segment(0xE1, ExifPayload(zqtest::MakeExif(0))), kScan}),
         true,
         1,
         {},
         ""},
        {"orientation out of range",
         Jpeg({Segment(0xE1, ExifPayload(zqtest::MakeExif(9))), kScan}),
         true,
         1,
         {},
         ""},
        {"ICC in chunks out of order",
         Jpeg({Segment(0xE2, IccPayload(2, 3, {4, 5})), Segment(0xE2, IccPayload(1, 3, {1, 2, 3})),
               Segment(0xE2, IccPayload(3, 3, {6})), kScan}),
         true,
         1,
         {1, 2, 3, 4, 5, 6},
         ""},
        {"ICC chunk missing", Jpeg({Segment(0xE2, IccPayload(1, 2, {1})), kScan}), false, 1, {}, "missing"},
        {"ICC counts differ",
         Jpeg({Segment(0xE2, IccPayload(1, 2, {1})), Segment(0xE2, IccPayload(2, 3, {2})), kScan}),
         false,
         1,
         {},
         "counts differ"},
        {"ICC chunk 0", Jpeg({Segment(0xE2, IccPayload(0, 1, {1})), kScan}), false, 1, {}, "out of range"},
        {"ICC chunk twice",
         Jpeg({Segment(0xE2, IccPayload(1, 2, {1})), Segment(0xE2, IccPayload(1, 2, {1})), kScan}),
         false,
         1,
         {},
         "repeated"},
        {"ICC header cut",
         Jpeg({Segment(0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1}), kScan}),
         false,
         1,
         {},
         "truncated"},
        {"segment longer than the file", Jpeg({{0xFF, 0xE1, 0x40, 0x00, 'E', 'x'}}), false, 1, {}, "longer"},
        {"segment length 1", Jpeg({{0xFF, 0xE1, 0x00, 0x01}, kScan}), false, 1, {}, "too small"},
        {"length cut in half", Jpeg({{0xFF, 0xE1, 0x00}}), false, 1, {}, "truncated"},
        {"ends before the scan", Jpeg({Segment(0xE1, ExifPayload(exifLe))}), false, 1, {}, "truncated"},
        {"garbage between segments",
         Jpeg({Segment(0xE1, ExifPayload(exifLe)), {0x12}, kScan}),
         false,
         1,
         {},
         "truncated"},
        {"EXIF directory past the end",
         Jpeg({Segment(0xE1, ExifPayload({'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0xFF})), kScan}),
         false,
         1,
         {},
         "past the data"},
        {"EXIF entry count lies",
         Jpeg({Segment(0xE1, ExifPayload({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF})), kScan}),
         false,
         1,
         {},
         "more entries"},
        {"EXIF without TIFF header",
         Jpeg({Segment(0xE1, ExifPayload({'X', 'X', 1, 2, 3, 4, 5, 6})), kScan}),
         false,
         1,
         {},
         "TIFF header"},
        {"not a JPEG", Bytes{0x89, 'P', 'N', 'G'}, false, 1, {}, "not a JPEG"},
    };
    for (const Case& c : cases) {
        ImageMetadata m;
        m.icc = {9}; // whatever was there goes
        std::string error;
        EXPECT_EQ(zqhost::ReadJpegMetadata(c.jpeg.data(), c.jpeg.size(), m, error), c.ok)
            << c.name << ": " << error;
        // Refused files must not leak what was parsed before the error: "ends before the scan"
        // carries a valid orientation of 6, yet 1 is expected.
        EXPECT_EQ(m.orientation, c.orientation) << c.name;
        EXPECT_EQ(m.icc, c.icc) << c.name;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            EXPECT_TRUE(m.exif.empty()) << c.name;
        }
        // Every shorter prefix is never read past (the sanitizer build watches), and is refused with empty
        // metadata or, once it holds everything up to the image data, read as the whole file is. A prefix of
        // a refused file is refused too.
        std::size_t scan = c.jpeg.size(); // where the start-of-scan marker ends
        // The search runs backwards because EXIF or ICC bytes could hold the same pair earlier,
        // while the tail of kScan holds no second one. In a file ending with kScan the result is
        // size - 5. Without a marker it stays at the full size, which no prefix reaches.
        for (std::size_t i = c.jpeg.size(); i >= 2; --i)
            if (c.jpeg[i - 2] == 0xFF && c.jpeg[i - 1] == 0xDA) {
                scan = i;
                break;
            }
        for (std::size_t n = 0; n < c.jpeg.size(); ++n) {
            // The prefix gets a buffer of its own, so reading byte n lands outside the allocation
            // and the sanitizer reports it; inside the full file the same read would go unnoticed.
            // At n = 0 the pointer may be null.
            const Bytes cut(c.jpeg.begin(), c.jpeg.begin() + n);
            ImageMetadata part;
            part.icc = {9};
            std::string why;
            const bool read = zqhost::ReadJpegMetadata(cut.data(), cut.size(), part, why);
            // For an accepted file ending in kScan, the five longest prefixes succeed and the
            // shorter ones fail.
            EXPECT_EQ(read, c.ok && n >= scan) << c.name << ", first " << n << " bytes";
            if (read) {
                EXPECT_EQ(part.orientation, m.orientation) << c.name << ", first " << n << " bytes";
                EXPECT_EQ(part.icc, m.icc) << c.name << ", first " << n << " bytes";
                EXPECT_EQ(part.exif, m.exif) << c.name << ", first " << n << " bytes";
            } else {
                EXPECT_FALSE(why.empty()) << c.name << ", first " << n << " bytes: refused without a reason";
                EXPECT_EQ(part.orientation, 1) << c.name << ", first " << n << " bytes";
                EXPECT_TRUE(part.icc.empty() && part.exif.empty()) << c.name << ", first " << n << " bytes";
            }
        }
    }
}

// The good file is read first, then damaged one place at a time. The EXIF is big-endian with
// orientation 8, so a reader that took the bytes in the wrong order would not get 8.
TEST(PngMetadata, ReadsChunksAndRefusesLiesAndBadCrcs) {
    const Bytes exif = zqtest::MakeExif(8, false);
    // The chunk body is a profile name with its NUL, a compression method byte and a zlib stream.
    // The reader hands it over still compressed, so m.iccp must equal these 14 bytes.
    const Bytes iccp = {'s', 'R', 'G', 'B', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1};
    // Four pixels of three channels in two rows, 24 bytes, to match the 4 x 2 size, 8 bits and
    // colour type 2 passed to MakePng.
    const Bytes pixels(4 * 3 * 2, 200);
    const Bytes good = zqtest::MakePng(4, 2, 8, 2, pixels, {{"iCCP", iccp}, {"eXIf", exif}});
    ImageMetadata m;
    zqhost::PngHeader header;
    std::string error;
    ASSERT_TRUE(zqhost::ReadPngMetadata(good.data(), good.size(), m, &header, error)) << error;
    EXPECT_EQ(m.exif, exif);
    EXPECT_EQ(m.iccp, iccp);
    EXPECT_EQ(m.orientation, 8);
    EXPECT_EQ(header.width, 4u);
    EXPECT_EQ(header.height, 2u);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colourType, 2);

    // The checksum is not recomputed, so a changed byte in a chunk's data must show up as a CRC
    // error, while a changed length has to be caught before the CRC can even be located.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, CRC 4), which puts iCCP
    // at 33. A chunk adds 12 bytes to its data, so eXIf starts at 33 + 12 + 14 = 59. This relies
    // on MakePng placing the extra chunks right after IHDR in the order given.
    const std::size_t iccpAt = 33, exifAt = iccpAt + 12 + iccp.size();
    // The copy from good skips its 8-byte signature, so IHDR follows as the second chunk.
    Bytes exifFirst = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    zqtest::PutChunk(exifFirst, "eXIf", exif);
    exifFirst.insert(exifFirst.end(), good.begin() + 8, good.end());
    struct Case {
        const char* name;
        Bytes png;
        const char* error;
    };
    // Replacing the top length byte with 0x10 claims at least 268435456 bytes, which is past the
    // end but still a legal PNG length; 0x80 reaches 2^31 and must get the other message. The CRC
    // case flips one bit of the last checksum byte, so the value is sure to differ. IEND has no
    // data, hence the 12 bytes cut off. Offset 11 is the low byte of the IHDR length, 13 in a
    // valid file.
    const Case cases[] = {
        {"eXIf CRC wrong", with(exifAt + 8 + exif.size() + 3, good[exifAt + 8 + exif.size() + 3] ^ 1), "CRC"},
        {"iCCP byte changed", with(iccpAt + 9, 'X'), "CRC"},
        {"chunk length past the end", with(exifAt, 0x10), "longer than the file"},
        {"chunk length over 2^31", with(exifAt, 0x80), "2^31"},
        {"no IEND", Bytes(good.begin(), good.end() - 12), "truncated"},
        {"IHDR not first", exifFirst, "start with IHDR"},
        {"no signature", with(1, 'Q'), "signature"},
        {"IHDR length wrong", with(11, 12), "IHDR"},
    };
    // m still holds the EXIF and profile of the good file when the first case runs, so the
    // emptiness check shows that a failed read clears old results. The header pointer is optional
    // and null here.
    for (const Case& c : cases) {
        EXPECT_FALSE(zqhost::ReadPngMetadata(c.png.data(), c.png.size(), m, nullptr, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(m.exif.empty() && m.iccp.empty()) << c.name;
    }
    // Unlike the JPEG reader, which stops at the scan, this one needs the file through IEND, so
    // even a prefix one byte short is refused.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(zqhost::ReadPngMetadata(good.data(), n, m, nullptr, error)) << n;

    // The first data byte is already the NUL, which makes the profile name empty; PNG requires at
    // least one character.
    const Bytes badName = zqtest::MakePng(1, 1, 8, 0, {0}, {{"iCCP", Bytes{0, 0, 1}}});
    EXPECT_FALSE(zqhost::ReadPngMetadata(badName.data(), badName.size(), m, nullptr, error));
}

TEST(ExifOrientation, SetInEitherByteOrderAndOnlyWhereThereIsATag) {
    for (bool little : {true, false}) {
        // Comparing with a block built with orientation 1 from the start proves that the value is
        // patched in place and in the block's own byte order.
        Bytes exif = zqtest::MakeExif(7, little);
        ASSERT_TRUE(zqhost::SetExifOrientation(exif, 1));
        int orientation = 0;
        std::string error;
        ASSERT_TRUE(zqhost::ReadExifOrientation(exif, orientation, nullptr, error));
        EXPECT_EQ(orientation, 1);
        EXPECT_EQ(exif, zqtest::MakeExif(1, little)) << "nothing else changes";
    }
    // Without an orientation tag the call returns false and leaves the bytes alone; it does not
    // add a tag.
    Bytes none = zqtest::MakeExif(0);
    EXPECT_FALSE(zqhost::SetExifOrientation(none, 1));
    EXPECT_EQ(none, zqtest::MakeExif(0));
    // The directory offset is 255 in a block of 8 bytes.
    Bytes broken = {'I', 'I', 42, 0, 0xFF, 0, 0, 0};
    EXPECT_FALSE(zqhost::SetExifOrientation(broken, 1));
}

TEST(ExifThumbnail, IsUnlinkedAndBlanked) {
    const Bytes thumbnail = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
    Bytes exif = zqtest::MakeExif(6, false, thumbnail);
    // MakeExif puts the thumbnail last, so its start can be counted back from the end.
    const std::size_t at = exif.size() - thumbnail.size();
    ASSERT_TRUE(zqhost::RemoveExifThumbnail(exif));
    // The range from the old start to the end must still be 8 bytes long, so the block keeps its
    // size and the thumbnail is overwritten with zeros, not erased.
    EXPECT_EQ(Bytes(exif.begin() + static_cast<std::ptrdiff_t>(at), exif.end()), Bytes(thumbnail.size(), 0));
    int orientation = 0;
    std::string error;
    ASSERT_TRUE(zqhost::ReadExifOrientation(exif, orientation, nullptr, error));
    EXPECT_EQ(orientation, 6);
    // With the link cut there is nothing left to remove, and false reports that.
    EXPECT_FALSE(zqhost::RemoveExifThumbnail(exif)) << "gone";
    Bytes plain = zqtest::MakeExif(1);
    EXPECT_FALSE(zqhost::RemoveExifThumbnail(plain));
    // A thumbnail length that lies is not followed; the link is still cut.
    Bytes lying = zqtest::MakeExif(1, true, {1, 2});
    // Counted from the end: two thumbnail bytes, four bytes after the entry, then the four-byte
    // length, low byte first as the block is little-endian. It now claims 255 bytes where 2 exist.
    lying[lying.size() - 2 - 4 - 4] = 0xFF; // the length's low byte
    EXPECT_TRUE(zqhost::RemoveExifThumbnail(lying));
}

TEST(MetadataWriter, WhatIsWrittenReadsBackAndStillDecodes) {
    const zqhost::Image picture = zqtest::PositionImage(20, 12);
    ImageMetadata m;
    m.exif = zqtest::MakeExif(1, false);
    // A segment holds 65535 - 2 - 14 = 65519 profile bytes, so 150000 need three. The values
    // repeat after 256 bytes and 65519 is no multiple of that, so chunks joined in the wrong order
    // would not compare equal.
    for (std::size_t i = 0; i < 150000; ++i) // three APP2 chunks
        m.icc.push_back(static_cast<std::uint8_t>(i * 31));
    // The PNG form of a profile is a separate field: the JPEG writer is checked against icc and
    // the PNG writer against iccp.
    m.iccp = {'p', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1};
    for (zqhost::Format format : {zqhost::Format::Jpeg, zqhost::Format::Png}) {
        Bytes encoded;
        std::string error;
        ASSERT_TRUE(zqhost::EncodeImage(picture, format, {}, encoded, error)) << error;
        std::vector<std::string> warnings;
        if (format == zqhost::Format::Jpeg)
            ASSERT_TRUE(zqhost::InsertJpegMetadata(encoded, m, warnings, error)) << error;
        else
            ASSERT_TRUE(zqhost::InsertPngMetadata(encoded, m, error)) << error;
        EXPECT_TRUE(warnings.empty());
        ImageMetadata back;
        const bool read = format == zqhost::Format::Jpeg
                              ? zqhost::ReadJpegMetadata(encoded.data(), encoded.size(), back, error)
                              : zqhost::ReadPngMetadata(encoded.data(), encoded.size(), back, nullptr, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(back.exif, m.exif);
        EXPECT_EQ(format == zqhost::Format::Jpeg ? back.icc : back.iccp,
                  format == zqhost::Format::Jpeg ? m.icc : m.iccp);
        zqhost::Image decoded;
        // Inserting segments or chunks must leave the image decodable. Pixels are compared for PNG
        // alone because JPEG is lossy.
        ASSERT_TRUE(zqhost::DecodeImage(encoded.data(), encoded.size(), decoded, error)) << error;
        EXPECT_EQ(decoded.width, 20);
        if (format == zqhost::Format::Png) {
            EXPECT_EQ(decoded.pixels, picture.pixels);
        }
    }

    // What a JPEG cannot hold is left out, said so, and the rest still goes in.
    ImageMetadata big;
    // The 70000-byte thumbnail pushes the EXIF block past the 65535 bytes a segment length can
    // express, while the small profile still fits.
    big.exif = zqtest::MakeExif(1, true, Bytes(70000, 1));
    big.icc = {1, 2, 3};
    Bytes jpeg;
    std::string error;
    ASSERT_TRUE(zqhost::EncodeImage(picture, zqhost::Format::Jpeg, {}, jpeg, error));
    std::vector<std::string> warnings;
    ASSERT_TRUE(zqhost::InsertJpegMetadata(jpeg, big, warnings, error));
    // Leaving the EXIF out counts as success with one warning, not as a failure.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("64 KiB"), std::string::npos);
    ImageMetadata back;
    ASSERT_TRUE(zqhost::ReadJpegMetadata(jpeg.data(), jpeg.size(), back, error)) << error;
    EXPECT_TRUE(back.exif.empty());
    EXPECT_EQ(back.icc, big.icc);

    Bytes notJpeg = {1, 2, 3, 4};
    EXPECT_FALSE(zqhost::InsertJpegMetadata(notJpeg, big, warnings, error));
    EXPECT_FALSE(zqhost::InsertPngMetadata(notJpeg, big, error));
}

} // namespace
