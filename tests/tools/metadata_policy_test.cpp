// What of a photograph's metadata reaches the filtered file: previews gone (EXIF thumbnail, MakerNote,
// embedded pictures), location kept or stripped, credits kept, colours described only where they fit,
// density carried between JPEG and PNG, one note per file. The inputs are byte strings written out here,
// not built with the code under test; the expected EXIF is worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "metadata_policy.h"
#include "orientation.h"
#include "photo.h"
#include "metadata_fixtures.h"
#include "photo_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::Format;
using zqtest::CameraExif;
using zqtest::Contains;
using zqtest::kRebuilt;
using zqtest::kRebuiltWithoutGps;
using zqtest::Segment;
using zqtest::SegmentData;
using zqtest::Text;

// A decodable JPEG of `w` x `h` with `segments` spliced in after SOI and the encoder's JFIF segment.
Bytes JpegWith(std::int32_t w, std::int32_t h, std::initializer_list<Bytes> segments) {
    Bytes jpeg;
    std::string error;
    EXPECT_TRUE(zqhost::EncodeImage(zqtest::PositionImage(w, h), Format::Jpeg, {}, jpeg, error)) << error;
    // Offset 2 is just after SOI. When an APP0 segment follows, it is skipped as well: two marker
    // bytes plus the length, which counts its own two bytes. A length of 16 gives 2 + 2 + 16 = 20.
    std::size_t at = 2;
    if (jpeg[3] == 0xE0) at += 2 + (jpeg[4] << 8 | jpeg[5]);
    for (const Bytes& s : segments) {
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), s.begin(), s.end());
        // Moving past what was just inserted keeps the segments in the order of the list; without
        // it they would end up reversed.
        at += s.size();
    }
    return jpeg;
}

// The bodies of a PNG's chunks of `type`, in order, each with its CRC checked against zlib's.
std::vector<Bytes> Chunks(const Bytes& png, const char* type) {
    std::vector<Bytes> found;
    // The 8-byte PNG signature comes first. Each chunk after it takes at least 12 bytes: length,
    // type and CRC at 4 bytes each, around a body that may be empty.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length =
            static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        // The CRC covers the type and the body but not the length field, so it starts at `at + 4`
        // and runs for 4 + length bytes.
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(4 + length)));
        const std::size_t c = at + 8 + length;
        EXPECT_EQ(crc,
                  static_cast<std::uint32_t>(png[c] << 24 | png[c + 1] << 16 | png[c + 2] << 8 | png[c + 3]));
        // The CRC check above runs for every chunk walked, not just those of the wanted type, so
        // each call also checks the file's other chunks.
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            found.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    return found;
}

// What one trip through decoder and encoder leaves behind. `notes` holds the remarks of both
// steps, and `photo` is the decoded picture, so a test can check its size and channels apart from
// the written file.
struct Written {
    Bytes file;
    std::vector<std::string> notes;
    zqhost::Photo photo;
};
// Decodes the input and encodes the result in `format`, passing the same `notes` vector to both
// calls so that one comparison covers the whole trip. The checks are EXPECTs because ASSERT needs
// a function that returns void.
Written Through(const Bytes& input, Format format, zqhost::MetadataOptions options = {}) {
    Written w;
    std::string error;
    EXPECT_TRUE(zqhost::DecodePhoto(input.data(), input.size(), w.photo, w.notes, error)) << error;
    zqhost::EncodeOptions encode;
    encode.metadata = options;
    EXPECT_TRUE(zqhost::EncodePhoto(w.photo, format, encode, w.file, w.notes, error)) << error;
    return w;
}

// Feeds one EXIF block through RebuildExif with and without its location and compares whole byte
// arrays, so entry order, offsets and padding are fixed along with the values. The source says 40
// x 30 and the call says 30 x 40, which shows that the dimensions come from the arguments.
TEST(ExifRebuild, KeepsWhatTheDirectoriesSayLessThumbnailAndMakerNoteWithTheWrittenSize) {
    struct Case {
        bool dropLocation;
        const Bytes& expected;
    };
    for (const Case& c : {Case{false, kRebuilt}, Case{true, kRebuiltWithoutGps}}) {
        Bytes out;
        zqhost::ExifRemovals removed;
        std::string error;
        ASSERT_TRUE(zqhost::RebuildExif(CameraExif(1), 30, 40, c.dropLocation, out, removed, error)) << error;
        EXPECT_EQ(out, c.expected) << c.dropLocation;
        EXPECT_TRUE(removed.thumbnail && removed.makerNote);
        // The location counts as removed only when dropping it was asked for, while the thumbnail
        // and the MakerNote go in both cases.
        EXPECT_EQ(removed.location, c.dropLocation);
    }
    // Big-endian, a width past 16 bits: the SHORT dimension becomes a LONG, the byte order stays.
    const Bytes be = {'M', 'M', 0,    42,   0, 0, 0, 8,                     // header
                      0,   1,   0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0,  0, 26, // IFD0: the Exif IFD at 26
                      0,   0,   0,    0,                                    //
                      0,   1,   0xA0, 0x02, 0, 3, 0, 0, 0, 1, 0, 40, 0, 0,  // PixelXDimension 40
                      0,   0,   0,    0};
    // The output has the same size and layout as the input, since a LONG still fits in the entry's
    // own four value bytes. The height of 5 shows up nowhere: the source has no PixelYDimension,
    // and none may be added.
    Bytes expected = be;
    // The Exif IFD starts at 26 with a 2-byte count, so its entry is at 28: tag at 28, type at 30,
    // count at 32, value at 36. In big-endian order the low byte of the type is at 31.
    expected[31] = 4;                                                       // LONG
    std::copy_n(Bytes{0, 1, 0x11, 0x70}.begin(), 4, expected.begin() + 36); // 70000
    Bytes out;
    zqhost::ExifRemovals removed;
    std::string error;
    ASSERT_TRUE(zqhost::RebuildExif(be, 70000, 5, false, out, removed, error)) << error;
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(removed.thumbnail || removed.makerNote || removed.location);
}

// Each refused block must give an error that names its own defect and leave the output as it was.
// The milder cases at the end succeed, but without the entry that cannot be carried over.
TEST(ExifRebuild, BrokenOrHostileStructuresAreRefused) {
    // Starts from a fresh copy of the camera block each time, so a case differs from a well-formed
    // one in a single byte.
    auto with = [](std::size_t at, std::uint8_t value) {
        Bytes b = CameraExif(1);
        b[at] = value;
        return b;
    };
    // 200 entries that all point at the same 4000 bytes would grow the copy 200 times over.
    Bytes shared = {'I', 'I', 42, 0, 8, 0, 0, 0, 200, 0};
    // Each entry has type 7, a count of 0x0FA0 = 4000 bytes and the offset 0x1000 = 4096. Copied
    // one by one they would come to 800,000 bytes from an input of 8096.
    for (int i = 0; i < 200; ++i)
        shared.insert(shared.end(), {0x0E, 0x01, 7, 0, 0xA0, 0x0F, 0, 0, 0x00, 0x10, 0, 0});
    // Pads the block to exactly 4096 + 4000 bytes, so the shared values lie inside the data and
    // the range check is not what refuses them.
    shared.insert(shared.end(), 4096 + 4000 - shared.size(), 'x');
    struct Case {
        const char* name;
        Bytes exif;
        const char* error;
    };
    // Byte 134 is the low byte of GPSLatitude's offset: the GPS IFD at 112 has its count, then a
    // 12-byte entry at 114, then this entry at 126 with its value field 8 bytes in. An offset of
    // 250 lies beyond the 202 bytes of the block.
    const Case cases[] = {
        {"no TIFF header", with(0, 'X'), "TIFF header"},
        {"the GPS rationals past the end", with(134, 250), "past the data"},
        {"values sharing their bytes", shared, "share their bytes"},
    };
    for (const Case& c : cases) {
        // A marker value rather than an empty vector, so that clearing or partly filling the
        // output before failing would show up below.
        Bytes out = {1};
        zqhost::ExifRemovals removed;
        std::string error;
        EXPECT_FALSE(zqhost::RebuildExif(c.exif, 1, 1, false, out, removed, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(out, Bytes{1}) << c.name << ": untouched";
    }
    // A sub-directory pointer into nowhere is dropped, the rest kept.
    Bytes out;
    zqhost::ExifRemovals removed;
    std::string error;
    // Byte 54 is the value of IFD0's fourth entry, the GPS pointer (10 + 3 * 12 + 8). A bad
    // pointer loses its directory only, whereas a bad value offset inside a directory, as in the
    // cases above, fails the whole block.
    ASSERT_TRUE(zqhost::RebuildExif(with(54, 250), 30, 40, false, out, removed, error)) << error;
    EXPECT_EQ(out[8], 3) << "IFD0 without its GPS pointer";
    // These are the first nine bytes of the latitude, 35/1 and the start of 41/1. The GPS data is
    // still in the input at its old place, so this shows it is not copied once nothing points to
    // it.
    EXPECT_FALSE(Contains(out, Bytes{35, 0, 0, 0, 1, 0, 0, 0, 41}));
    // A directory pointer where none is followed (a GPS pointer inside the Exif IFD) is not copied: its
    // offset would point into the old layout.
    Bytes misplaced = CameraExif(1);
    // Bytes 76 and 77 are the tag of the Exif IFD's second entry, PixelYDimension; the change
    // turns it into 0x8825, the GPS pointer.
    misplaced[76] = 0x25;
    misplaced[77] = 0x88;
    ASSERT_TRUE(zqhost::RebuildExif(misplaced, 30, 40, false, out, removed, error)) << error;
    // IFD0 still has four entries, so the Exif IFD stays at 62 and its count can be read there. Of
    // its three source entries, the misplaced pointer and the MakerNote are gone.
    EXPECT_EQ(out[62], 1) << "the Exif IFD keeps PixelXDimension only";
}

TEST(MetadataPolicy, ACameraJpegLosesItsPreviewsKeepsItsLocationUnlessAskedAndSaysSoOnce) {
    // Stored 40 x 30 on its side (orientation 6): upright it is 30 x 40.
    const Bytes input = JpegWith(40, 30, {Segment(0xE1, std::string("Exif\0\0", 6), CameraExif(6))});
    struct Case {
        Format format;
        // The first flag is the one the notes call --strip, the second is --strip-location.
        zqhost::MetadataOptions options;
        const Bytes* exif; // nullptr: none
        const char* note;
    };
    const Case cases[] = {
        {Format::Jpeg, {}, &kRebuilt, "metadata not kept: the EXIF thumbnail; the MakerNote"},
        {Format::Png, {}, &kRebuilt, "metadata not kept: the EXIF thumbnail; the MakerNote"},
        {Format::Jpeg,
         {false, true},
         &kRebuiltWithoutGps,
         "metadata not kept: the EXIF thumbnail; the MakerNote; the GPS location (--strip-location)"},
        {Format::Png, {true, false}, nullptr, "metadata not kept: EXIF (--strip)"},
        {Format::Bmp, {}, nullptr, "metadata not kept: EXIF (BMP holds none)"},
    };
    for (const Case& c : cases) {
        const Written w = Through(input, c.format, c.options);
        const std::string name = std::string(zqhost::FormatName(c.format)) + " " + c.note;
        // The stored width is 40, so 30 shows the turn was applied to the pixels. The expected
        // EXIF goes with that: its orientation is 1 where the source says 6, and a viewer will not
        // turn the picture a second time.
        EXPECT_EQ(w.photo.image.width, 30) << name;
        // Comparing with a vector of one string checks the number of notes as well as the wording:
        // several removals must be joined into a single line.
        EXPECT_EQ(w.notes, std::vector<std::string>{c.note}) << name;
        // The search covers the whole file and not just the EXIF block, so a preview that slipped
        // into some other segment or chunk would be found too.
        EXPECT_FALSE(Contains(w.file, "PREVIEW!")) << name << ": the MakerNote's preview";
        EXPECT_FALSE(Contains(w.file, Bytes{0xFF, 0xD8, 'T', 'H', 0xFF, 0xD9})) << name << ": the thumbnail";
        // SegmentData leaves out the "Exif\0\0" prefix that JPEG needs, and PNG's eXIf chunk holds
        // the bare TIFF block, so both formats can be compared with the same array. For BMP, and
        // for a PNG without the chunk, the result is empty.
        const Bytes exif = c.format == Format::Jpeg ? SegmentData(w.file, 0xE1, std::string("Exif\0\0", 6))
                           : c.format == Format::Png && !Chunks(w.file, "eXIf").empty()
                               ? Chunks(w.file, "eXIf")[0]
                               : Bytes();
        EXPECT_EQ(exif, c.exif != nullptr ? *c.exif : Bytes()) << name;
    }
}

// An XMP packet with a thumbnail, the location and a credit; the prefixes are not the usual ones, as the
// namespace declarations allow.
const std::string kXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description xmlns:t='http://ns.adobe.com/xap/1.0/' "
    "xmlns:xmpGImg='http://ns.adobe.com/xap/1.0/g/img/'"
    " xmlns:e=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc='http://purl.org/dc/elements/1.1/'"
    " xmlns:tf='http://ns.adobe.com/tiff/1.0/'"
    " e:GPSLatitude='35,41.0N' e:GPSLongitude='139,41.5E' e:ExposureTime='1/60' tf:Orientation='6'>"
    "<t:Thumbnails><rdf:Alt><rdf:li><xmpGImg:image>/9j/4AAQSkZJRgABAQ==</xmpGImg:image></rdf:li></rdf:Alt>"
    "</t:Thumbnails><t:Rating>3</t:Rating><e:PixelXDimension>30</e:PixelXDimension>"
    "<dc:rights>(c) Newsroom</dc:rights>"
    "<e:GPSAltitude>40/1</e:GPSAltitude></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
// Gone from kXmp are the Thumbnails element, the tf:Orientation attribute and the PixelXDimension
// element. The rest must match byte for byte, including the mixed quotes and the xmpGImg
// declaration that nothing uses any more.
const std::string kXmpKept =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description xmlns:t='http://ns.adobe.com/xap/1.0/' "
    "xmlns:xmpGImg='http://ns.adobe.com/xap/1.0/g/img/'"
    " xmlns:e=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc='http://purl.org/dc/elements/1.1/'"
    " xmlns:tf='http://ns.adobe.com/tiff/1.0/'"
    " e:GPSLatitude='35,41.0N' e:GPSLongitude='139,41.5E' e:ExposureTime='1/60'>"
    "<t:Rating>3</t:Rating><dc:rights>(c) Newsroom</dc:rights>"
    "<e:GPSAltitude>40/1</e:GPSAltitude></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
// The location is written both as attributes (latitude, longitude) and as an element (altitude),
// and both forms must go. ExposureTime shares their namespace and stays, so the namespace alone
// does not decide.
const std::string kXmpWithoutGps =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description xmlns:t='http://ns.adobe.com/xap/1.0/' "
    "xmlns:xmpGImg='http://ns.adobe.com/xap/1.0/g/img/'"
    " xmlns:e=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc='http://purl.org/dc/elements/1.1/'"
    " xmlns:tf='http://ns.adobe.com/tiff/1.0/'"
    " e:ExposureTime='1/60'>"
    "<t:Rating>3</t:Rating><dc:rights>(c) Newsroom</dc:rights>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// Photoshop resources: IPTC (1028: caption 2:120 "Quake", credit 2:110 "Agency") and a JPEG thumbnail (1036).
const Bytes kIptc = {'8',  'B', 'I', 'M', 0x04, 0x04, 0,   0,   0,   0,   0, 18, // 1028, no name, 18 bytes
                     0x1C, 2,   120, 0,   5,    'Q',  'u', 'a', 'k', 'e',        // 2:120 caption
                     0x1C, 2,   110, 0,   3,    'A',  'g', 'y'};                 // 2:110 credit
// The body is 7 bytes long, so a zero byte follows that the length does not count: resources are
// padded to an even size. kIptc, at 18 bytes, needs none.
const Bytes kIrbThumbnail = {'8', 'B', 'I',  'M',  0x04, 0x0C, 0,   0,    0,    0,
                             0,   7,   0xFF, 0xD8, 'P',  'S',  'T', 0xFF, 0xD9, 0};

// The source's XMP orientation and dimensions go too: the result is upright at its own size.
TEST(MetadataPolicy, XmpAndIptcAreKeptLessTheirPreviews) {
    Bytes irb = kIptc;
    irb.insert(irb.end(), kIrbThumbnail.begin(), kIrbThumbnail.end());
    // The identifiers end in a NUL that belongs to them, and the explicit lengths (28 characters +
    // 1, 13 + 1) keep it; a string built from the bare literal would stop short of it.
    const Bytes input =
        JpegWith(8, 8,
                 {Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), Text(kXmp)),
                  Segment(0xED, std::string("Photoshop 3.0\0", 14), irb)});
    struct Case {
        Format format;
        zqhost::MetadataOptions options;
        std::string xmp;
        Bytes irb;
        const char* note;
    };
    const Case cases[] = {
        {Format::Jpeg,
         {},
         kXmpKept,
         kIptc,
         "metadata not kept: the pictures embedded in XMP; Photoshop's thumbnail"},
        {Format::Jpeg,
         {false, true},
         kXmpWithoutGps,
         kIptc,
         "metadata not kept: the pictures embedded in XMP; Photoshop's thumbnail; the GPS location "
         "(--strip-location)"},
        {Format::Png,
         {},
         kXmpKept,
         {},
         "metadata not kept: the pictures embedded in XMP; IPTC and Photoshop resources (PNG holds none)"},
        {Format::Jpeg,
         {true, false},
         "",
         {},
         "metadata not kept: XMP, IPTC and Photoshop resources (--strip)"},
    };
    for (const Case& c : cases) {
        const Written w = Through(input, c.format, c.options);
        const std::string name = std::string(zqhost::FormatName(c.format)) + " " + c.note;
        EXPECT_EQ(w.notes, std::vector<std::string>{c.note}) << name;
        Bytes xmp;
        if (c.format == Format::Jpeg) {
            xmp = SegmentData(w.file, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29));
            // With --strip both segments are absent and SegmentData returns nothing, which matches
            // the empty values in that case.
            EXPECT_EQ(SegmentData(w.file, 0xED, std::string("Photoshop 3.0\0", 14)), c.irb) << name;
        } else {
            const std::vector<Bytes> itxt = Chunks(w.file, "iTXt");
            // Exactly one chunk is required before its body is read; a missing one would make
            // `itxt[0]` invalid.
            ASSERT_EQ(itxt.size(), 1u) << name;
            // The 17-character keyword and five zero bytes: the keyword's terminator, the
            // compression flag and method, and the terminators of an empty language tag and an
            // empty translated keyword. The flag of 0 means the packet follows uncompressed.
            const std::string head("XML:com.adobe.xmp\0\0\0\0\0", 22);
            ASSERT_EQ(std::string(itxt[0].begin(), itxt[0].begin() + 22), head) << name;
            xmp.assign(itxt[0].begin() + 22, itxt[0].end());
        }
        EXPECT_EQ(std::string(xmp.begin(), xmp.end()), c.xmp) << name;
        // "PST" is the body of Photoshop's thumbnail, and the next line looks for the start of the
        // Base64 picture from the XMP packet.
        EXPECT_FALSE(Contains(w.file, "PST")) << name;
        EXPECT_FALSE(Contains(w.file, "/9j/4AAQ")) << name;
    }
}

// The colour chunks must survive even --strip, because without them the same sample values would
// mean other colours. Text goes with --strip, and the raw profile, the time and the animation are
// dropped in either case.
TEST(MetadataPolicy, PngColourChunksStayWithPngTextToo) {
    const Bytes gama = {0, 0, 0xB1, 0x8F}, srgb = {0};
    const Bytes chrm = {0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
                        0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70};
    const Bytes cicp = {1, 13, 0, 1};
    const Bytes text = Text(std::string("Author\0Ana", 10));
    // The bytes after the keyword are plain text and not the deflate stream a zTXt chunk should
    // hold, yet the note must name the chunk, so it has to be recognised by its keyword.
    const Bytes rawExif = Text(std::string("Raw profile type exif\0\nexif\n 4\n45786966\n", 40));
    const Bytes time = {0x07, 0xEA, 12, 30, 15, 0, 0};
    // Two RGB pixels of 8 bits. The tRNS colour (1, 2, 3 as 16-bit values) equals the first pixel,
    // so the picture really has a transparent part. acTL announces two frames and no frame chunks
    // follow: the announcement alone brings up the remark about the animation.
    const Bytes input = zqtest::MakePng(2, 1, 8, 2, {1, 2, 3, 4, 5, 6},
                                        {{"gAMA", gama},
                                         {"cHRM", chrm},
                                         {"sRGB", srgb},
                                         {"cICP", cicp},
                                         {"tEXt", text},
                                         {"zTXt", rawExif},
                                         {"tIME", time},
                                         {"tRNS", {0, 1, 0, 2, 0, 3}},
                                         {"acTL", {0, 0, 0, 2, 0, 0, 0, 0}}});
    struct Case {
        Format format;
        zqhost::MetadataOptions options;
        bool text;
        const char* note;
    };
    const Case cases[] = {
        {Format::Png,
         {},
         true,
         "metadata not kept: raw profiles in text chunks; the tIME chunk; the animation's other frames"},
        {Format::Png,
         {true, false},
         false,
         "metadata not kept: raw profiles in text chunks; the tIME chunk; the animation's other frames; text "
         "chunks (--strip)"},
    };
    for (const Case& c : cases) {
        const Written w = Through(input, c.format, c.options);
        EXPECT_EQ(w.notes, std::vector<std::string>{c.note});
        EXPECT_EQ(Chunks(w.file, "gAMA"), std::vector<Bytes>{gama});
        EXPECT_EQ(Chunks(w.file, "cHRM"), std::vector<Bytes>{chrm});
        EXPECT_EQ(Chunks(w.file, "sRGB"), std::vector<Bytes>{srgb});
        EXPECT_EQ(Chunks(w.file, "cICP"), std::vector<Bytes>{cicp});
        EXPECT_EQ(Chunks(w.file, "tEXt"), c.text ? std::vector<Bytes>{text} : std::vector<Bytes>{});
        EXPECT_TRUE(Chunks(w.file, "zTXt").empty());
        EXPECT_TRUE(Chunks(w.file, "tIME").empty());
        EXPECT_EQ(w.photo.image.channels, 4) << "tRNS is the pixels' transparency, not metadata";
    }
    // JPEG has no place for them; without a profile it is taken as sRGB, so that one goes unsaid.
    const Written jpeg = Through(input, Format::Jpeg);
    // The lost alpha channel concerns the pixels, so it has a note of its own ahead of the one
    // that gathers the metadata.
    const std::vector<std::string> expected = {
        "alpha channel dropped: JPEG holds none",
        "metadata not kept: raw profiles in text chunks; the tIME chunk; the animation's other frames; the "
        "PNG "
        "chunks gAMA, cHRM, cICP, the PNG text chunks (JPEG holds none)"};
    EXPECT_EQ(jpeg.notes, expected);
}

// The result is RGB in each case, so a profile for any other kind of samples would describe them
// wrongly. Each profile is written to JPEG and to PNG, as the two store it differently.
TEST(MetadataPolicy, AProfileGoesOnlyWithSamplesOfItsColourSpace) {
    struct Case {
        const char* space;
        bool kept;
        const char* note;
    };
    const Case cases[] = {
        {"RGB ", true, ""},
        {"CMYK", false, "metadata not kept: a CMYK ICC profile (the result is RGB)"},
        {"GRAY", false, "metadata not kept: a GRAY ICC profile (the result is RGB)"},
        {"Lab ", false, "metadata not kept: a Lab ICC profile (the result is RGB)"},
    };
    for (const Case& c : cases) {
        // Long enough for the 128-byte ICC header, with filler everywhere except the data colour
        // space at offset 16. That field is four characters padded with blanks, and the note shows
        // "Lab " without its blank.
        Bytes icc(300, 0x11);
        std::memcpy(&icc[16], c.space, 4);
        Bytes chunk = Text(std::string("ICC_PROFILE\0\x01\x01", 14));
        chunk.insert(chunk.end(), icc.begin(), icc.end());
        const Bytes input = JpegWith(8, 8, {Segment(0xE2, "", chunk)});
        for (Format format : {Format::Jpeg, Format::Png}) {
            const Written w = Through(input, format);
            // An empty `note` in the table stands for no notes at all, not for one empty note.
            EXPECT_EQ(w.notes, *c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{})
                << c.space;
            Bytes out;
            if (format == Format::Jpeg) {
                out = SegmentData(w.file, 0xE2, std::string("ICC_PROFILE\0\x01\x01", 14));
            } else if (!Chunks(w.file, "iCCP").empty()) {
                const Bytes iccp = Chunks(w.file, "iCCP")[0];
                // An iCCP body is the profile's name, a NUL, one byte for the compression method,
                // then the zlib stream, which therefore starts at `nul + 2`.
                const auto nul = std::find(iccp.begin(), iccp.end(), 0);
                ASSERT_LT(nul + 2, iccp.end());
                // Room to spare for the 300 bytes expected. uncompress sets `size` to the length
                // it really wrote, and the vector is cut to that before the comparison.
                out.resize(1000);
                uLongf size = static_cast<uLongf>(out.size());
                ASSERT_EQ(
                    uncompress(out.data(), &size, &*(nul + 2), static_cast<uLong>(iccp.end() - nul - 2)),
                    Z_OK);
                out.resize(size);
            }
            EXPECT_EQ(out, c.kept ? icc : Bytes()) << c.space << " " << zqhost::FormatName(format);
        }
    }
    // A profile too short to have a header is no profile.
    Bytes chunk = Text(std::string("ICC_PROFILE\0\x01\x01", 14));
    // 100 bytes cannot hold the 128-byte header, so there is no colour space to judge by and the
    // note gives the length as the reason.
    chunk.insert(chunk.end(), 100, 'R');
    EXPECT_EQ(Through(JpegWith(8, 8, {Segment(0xE2, "", chunk)}), Format::Jpeg).notes,
              std::vector<std::string>{"metadata not kept: the ICC profile (too short to be one)"});
}

TEST(MetadataPolicy, TheDensityIsCarriedBetweenJfifAndPhys) {
    // A complete JFIF payload: the identifier with its NUL, version 1.2, the units, both densities
    // with the high byte first, and a thumbnail of 0 x 0.
    auto jfif = [](std::uint8_t units, unsigned x, unsigned y) {
        return Segment(0xE0, "",
                       {'J', 'F', 'I', 'F', 0, 1, 2, units, static_cast<std::uint8_t>(x >> 8),
                        static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y >> 8),
                        static_cast<std::uint8_t>(y), 0, 0});
    };
    // A pHYs body is 9 bytes: two 32-bit numbers, high byte first, then the unit, where 1 is the
    // metre and 0 gives only a ratio.
    auto phys = [](std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
        Bytes b;
        for (std::uint32_t v : {x, y})
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<std::uint8_t>(v >> s));
        b.push_back(unit);
        return b;
    };
    // The encoder writes its own JFIF segment first: the input's goes in after it, the first one found
    // with a density decides. So the input is built on a stream whose JFIF segment is replaced.
    auto jpegWithJfif = [&](const Bytes& app0) {
        Bytes jpeg = JpegWith(4, 4, {});
        EXPECT_EQ(jpeg[3], 0xE0);
        // Removes the encoder's segment from its marker at 2 up to 4 + length: two marker bytes
        // plus the length, which includes its own two bytes. The check above makes sure it is the
        // JFIF segment that goes.
        jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 4 + (jpeg[4] << 8 | jpeg[5]));
        jpeg.insert(jpeg.begin() + 2, app0.begin(), app0.end());
        return jpeg;
    };
    struct Case {
        const char* name;
        Bytes input;
        Format format;
        Bytes expected; // JPEG: units, x, y as in JFIF; PNG: the pHYs body
    };
    // pHYs counts per metre: 300 / 0.0254 rounds to 11811, 118 per cm is 11800, and 2835 * 0.0254
    // rounds back to 72 dpi. JFIF has 16 bits for each number, so the ratio 200000:100000 is
    // scaled to 50000:25000 (0xC350, 0x61A8) and not cut off.
    const Case cases[] = {
        {"300 dpi JPEG to JPEG", jpegWithJfif(jfif(1, 300, 300)), Format::Jpeg, {1, 1, 0x2C, 1, 0x2C}},
        {"300 dpi JPEG to PNG", jpegWithJfif(jfif(1, 300, 300)), Format::Png, phys(11811, 11811, 1)},
        {"118 per cm to PNG", jpegWithJfif(jfif(2, 118, 59)), Format::Png, phys(11800, 5900, 1)},
        {"aspect 2:1 to PNG", jpegWithJfif(jfif(0, 2, 1)), Format::Png, phys(2, 1, 0)},
        {"72 dpi PNG to JPEG",
         zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{"pHYs", phys(2835, 2835, 1)}}),
         Format::Jpeg,
         {1, 0, 72, 0, 72}},
        {"PNG to PNG", zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{"pHYs", phys(3780, 1890, 1)}}), Format::Png,
         phys(3780, 1890, 1)},
        {"aspect past 16 bits to JPEG",
         zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{"pHYs", phys(200000, 100000, 0)}}),
         Format::Jpeg,
         {0, 0xC3, 0x50, 0x61, 0xA8}},
    };
    for (const Case& c : cases) {
        const Written w = Through(c.input, c.format);
        // The message is evaluated only when the check fails, so `notes[0]` is read only when
        // there is a note.
        EXPECT_TRUE(w.notes.empty()) << c.name << ": " << w.notes[0];
        if (c.format == Format::Jpeg) {
            // The JFIF segment must be the very first: SOI, marker and length take 6 bytes, the
            // identifier 5 and the version 2, which puts the units at 13 and the densities at 14
            // and 16.
            ASSERT_EQ(std::string(w.file.begin() + 6, w.file.begin() + 11), std::string("JFIF\0", 5))
                << c.name;
            EXPECT_EQ(Bytes(w.file.begin() + 13, w.file.begin() + 18), c.expected) << c.name;
        } else {
            EXPECT_EQ(Chunks(w.file, "pHYs"), std::vector<Bytes>{c.expected}) << c.name;
        }
    }
    // Unlike the PNG colour chunks, the density does not change what the samples mean, so --strip
    // removes it and says so.
    const Written stripped = Through(jpegWithJfif(jfif(1, 300, 300)), Format::Png, {true, false});
    EXPECT_TRUE(Chunks(stripped.file, "pHYs").empty());
    EXPECT_EQ(stripped.notes, std::vector<std::string>{"metadata not kept: the density (--strip)"});
}

TEST(MetadataReader, SegmentsThatCanHoldPicturesAreNamedNotKept) {
    const Bytes input =
        JpegWith(8, 8,
                 {Segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35), Bytes(40, 'g')),
                  Segment(0xE2, std::string("MPF\0", 4), Bytes(20, 1)),
                  Segment(0xE0, std::string("JFXX\0", 5), {0x10}), Segment(0xE3, "Meta", {1, 2}),
                  Segment(0xEE, "Adobe", Bytes(7, 0)), Segment(0xFE, "", Text("hello"))});
    const Written w = Through(input, Format::Jpeg);
    // The names come in the order of the segments. The APP14 Adobe segment is in the input too but
    // is not mentioned.
    EXPECT_EQ(w.notes,
              std::vector<std::string>{"metadata not kept: extended XMP; MPF preview images; the JFIF "
                                       "thumbnail; APP3 Meta segment; the JPEG comment"});
    EXPECT_FALSE(Contains(w.file, "MPF"));
}

TEST(MetadataReader, PngChunksOfTheWrongLengthAndBrokenXmpAreRefused) {
    // Builds an iTXt body: the keyword with its NUL, the compression flag, method 0, then the two
    // terminators of an empty language tag and an empty translated keyword, and last the text as
    // given. The caller must deflate the text when it sets the flag.
    auto xmpChunk = [](bool compressed, const Bytes& text) {
        Bytes b = Text(std::string("XML:com.adobe.xmp\0", 18));
        b.insert(b.end(), {static_cast<std::uint8_t>(compressed), 0, 0, 0});
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    const Bytes packet = Text("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    Bytes deflated(100);
    uLongf size = static_cast<uLongf>(deflated.size());
    ASSERT_EQ(compress(deflated.data(), &size, packet.data(), static_cast<uLong>(packet.size())), Z_OK);
    deflated.resize(size);
    struct Case {
        const char* name;
        std::string type;
        Bytes body;
        const char* error; // "" when read
    };
    // Cutting 4 bytes takes off the zlib checksum, so the text may be complete while the stream is
    // not, and it must still be refused. The last case ends after the flag and method bytes, where
    // the language tag should begin.
    const Case cases[] = {
        {"gAMA of 3 bytes", "gAMA", {0, 0, 1}, "gAMA chunk of the wrong length"},
        {"sRGB of 2 bytes", "sRGB", {0, 0}, "sRGB chunk of the wrong length"},
        {"pHYs of 8 bytes", "pHYs", Bytes(8, 1), "pHYs chunk of the wrong length"},
        {"XMP deflated", "iTXt", xmpChunk(true, deflated), ""},
        {"XMP plain", "iTXt", xmpChunk(false, packet), ""},
        {"XMP deflated, stream cut", "iTXt", xmpChunk(true, Bytes(deflated.begin(), deflated.end() - 4)),
         "XMP"},
        {"XMP without its language field", "iTXt", Text(std::string("XML:com.adobe.xmp\0\0\0", 20)), "XMP"},
    };
    for (const Case& c : cases) {
        const Bytes png = zqtest::MakePng(1, 1, 8, 2, {1, 2, 3}, {{c.type, c.body}});
        zqhost::ImageMetadata m;
        std::string error;
        const bool ok = zqhost::ReadPngMetadata(png.data(), png.size(), m, nullptr, error);
        EXPECT_EQ(ok, *c.error == '\0') << c.name << ": " << error;
        if (ok) {
            // The plain and the deflated chunk must both give the same packet, so callers need not
            // know how it was stored.
            EXPECT_EQ(m.xmp, packet) << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

} // namespace
