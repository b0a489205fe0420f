// zqhost's metadata policy from the command line: a camera's JPEG loses its previews and keeps its location
// unless --strip-location or --strip says otherwise, each file's removals said in one line, the options
// refused where they do not belong. The outputs are read byte by byte here, not with zqhost's reader.
#include <gtest/gtest.h>

#include <string>

#include "cli_helpers.h"
#include "image_codec.h"
#include "metadata_fixtures.h"
#include "module_under_test.h"
#include "photo_fixtures.h"

namespace {

using zqtest::Bytes;
using zqtest::Outcome;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Zqhost;

const std::string kExifId("Exif\0\0", 6);
const std::string kIccId("ICC_PROFILE\0\x01\x01", 14);
const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);

// A 40 x 30 JPEG stored on its side (orientation 6) with the camera's EXIF, an RGB profile and XMP.
Bytes CameraJpeg(const Bytes& icc) {
    Bytes jpeg;
    std::string error;
    EXPECT_TRUE(zqhost::EncodeImage(zqtest::PositionImage(40, 30), zqhost::Format::Jpeg, {}, jpeg, error));
    std::size_t at = 2;
    if (jpeg[3] == 0xE0) at += 2 + (jpeg[4] << 8 | jpeg[5]);
    Bytes iccChunk(kIccId.begin(), kIccId.end());
    iccChunk.insert(iccChunk.end(), icc.begin(), icc.end());
    for (const Bytes& s :
         {zqtest::Segment(0xE1, kExifId, zqtest::CameraExif(6)), zqtest::Segment(0xE2, "", iccChunk),
          zqtest::Segment(0xE1, kXmpId,
                          zqtest::Text("<x:xmpmeta xmlns:x='adobe:ns:meta/'>credit</x:xmpmeta>"))}) {
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), s.begin(), s.end());
        at += s.size();
    }
    return jpeg;
}

TEST(ZqhostMetadata, PreviewsGoLocationStaysUnlessAskedAndEachFileSaysWhatWentOnce) {
    TempDir dir;
    const Bytes icc = zqtest::MakeIccProfile("RGB ");
    zqtest::WriteFileBytes(dir.File("a.jpg"), CameraJpeg(icc));
    zqtest::WriteFileBytes(dir.File("b.jpg"), CameraJpeg(icc));
    struct Case {
        const char* options;
        const Bytes* exif; // nullptr: none
        bool xmp;
        const char* note;
    };
    const Case cases[] = {
        {"", &zqtest::kRebuilt, true, "metadata not kept: the EXIF thumbnail; the MakerNote"},
        {"--strip-location", &zqtest::kRebuiltWithoutGps, true,
         "metadata not kept: the EXIF thumbnail; the MakerNote; the GPS location (--strip-location)"},
        {"--strip", nullptr, false, "metadata not kept: EXIF, XMP (--strip)"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.File("out");
        const Outcome o = Zqhost("apply " + Quote(dir.File("a.jpg")) + " " + Quote(dir.File("b.jpg")) +
                                 " --out-dir " + Quote(out) + " --block 4 --quiet " + c.options);
        ASSERT_EQ(o.exitCode, 0u) << c.options << ": " << o.err;
        // One line per file, whatever the order the workers finished in.
        for (const char* name : {"a.jpg", "b.jpg"}) {
            const std::string line = "zqhost: " + dir.File(name) + ": " + c.note + "\n";
            const std::size_t first = o.err.find(line);
            EXPECT_NE(first, std::string::npos) << c.options << ": " << o.err;
            EXPECT_EQ(o.err.find(line, first + 1), std::string::npos) << c.options << ": said twice";
            const Bytes written = zqtest::ReadFileBytes(out + "\\" + name);
            EXPECT_EQ(zqtest::SegmentData(written, 0xE1, kExifId), c.exif != nullptr ? *c.exif : Bytes())
                << c.options << ": the EXIF, 30 x 40 upright, orientation 1";
            EXPECT_EQ(zqtest::SegmentData(written, 0xE2, kIccId), icc) << c.options << ": the profile stays";
            EXPECT_EQ(zqtest::SegmentData(written, 0xE1, kXmpId).empty(), !c.xmp) << c.options;
            EXPECT_FALSE(zqtest::Contains(written, "PREVIEW!")) << c.options;
        }
        EXPECT_EQ(o.err.size(), 2 * (std::string("zqhost: : \n").size() + std::string(c.note).size()) +
                                    dir.File("a.jpg").size() + dir.File("b.jpg").size())
            << c.options << ": nothing else said: " << o.err;
    }
}

TEST(ZqhostMetadata, TheStripOptionsGoWithApplyOnly) {
    for (const char* option : {"--strip", "--strip-location"}) {
        const Outcome o = Zqhost(std::string("title ") + option);
        EXPECT_EQ(o.exitCode, 2u) << option;
        EXPECT_NE(o.err.find(std::string(option) + " does not go with title"), std::string::npos) << o.err;
    }
}

} // namespace
