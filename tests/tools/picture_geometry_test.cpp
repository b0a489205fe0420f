// Turning pictures upright and the regions of --region: parsing, clipping, taking out and putting back.
#include <gtest/gtest.h>

#include "orientation.h"
#include "photo_fixtures.h"
#include "region.h"

namespace {

using zqhost::Image;
using zqhost::Region;

// Copies one pixel's channels into a vector, so that a single EXPECT_EQ compares all of them and
// prints both colours on failure. Nothing checks x and y, so they must lie inside the picture.
std::vector<std::uint8_t> PixelAt(const Image& image, std::int64_t x, std::int64_t y) {
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
    return {p, p + image.channels};
}

TEST(Orientation, StoredCornersEndWhereTheExifDefinitionPutsThem) {
    // The letters name top or bottom, then left or right. The table is indexed by the orientation
    // itself, so row 0 is an unused filler.
    enum Corner { TL, TR, BL, BR };
    // Where the stored top-left and top-right corners are seen, orientation by orientation.
    const Corner expected[9][2] = {{},       {TL, TR}, {TR, TL}, {BR, BL}, {BL, BR},
                                   {TL, BL}, {TR, BR}, {BR, TR}, {BL, TL}};
    for (int channels : {3, 4}) {
        // Sides of 5 and 3 differ, so a turn that forgets to swap width and height fails the size
        // checks below.
        const Image stored = zqtest::PositionImage(5, 3, channels);
        for (int o = 1; o <= 8; ++o) {
            const Image up = zqhost::Upright(stored, o);
            ASSERT_EQ(up.width, o >= 5 ? 3 : 5) << o;
            ASSERT_EQ(up.height, o >= 5 ? 5 : 3) << o;
            ASSERT_EQ(up.channels, channels);
            // Finds a corner from the turned picture's own sides, so the same names serve the 5 x
            // 3 and the 3 x 5 results.
            auto at = [&](Corner c) {
                return PixelAt(up, c == TR || c == BR ? up.width - 1 : 0,
                               c == BL || c == BR ? up.height - 1 : 0);
            };
            // With orientation 6 the stored pixel (0, 0) must be at the top right, (2, 0) of the 3
            // x 5 result, and the stored (4, 0) at the bottom right, (2, 4). Two corners are
            // enough to tell all eight orientations apart, mirrored ones included.
            EXPECT_EQ(at(expected[o][0]), PixelAt(stored, 0, 0)) << "orientation " << o;
            EXPECT_EQ(at(expected[o][1]), PixelAt(stored, 4, 0)) << "orientation " << o;
            // Orientations 6 and 8 undo each other, and the other six undo themselves.
            EXPECT_EQ(zqhost::Upright(up, zqhost::InverseOrientation(o)).pixels, stored.pixels) << o;
        }
        // Values outside 1..8 leave the pixels as they were.
        EXPECT_EQ(zqhost::Upright(stored, 0).pixels, stored.pixels);
        EXPECT_EQ(zqhost::Upright(stored, 9).pixels, stored.pixels);
    }
    // Orientation 6 is a quarter turn clockwise: the stored left column becomes the top row.
    const Image stored = zqtest::PositionImage(4, 2);
    // The 4 x 2 picture becomes 2 x 4: its top row is the stored (0, 1) followed by the stored (0,
    // 0).
    const Image up = zqhost::Upright(stored, 6);
    for (int x = 0; x < up.width; ++x)
        EXPECT_EQ(PixelAt(up, x, 0), PixelAt(stored, 0, stored.height - 1 - x));
}

// A picture stored as a camera stores it for each orientation (built from the orientation's definition in
// the fixtures, not by the code under test) is seen as it was meant.
TEST(Orientation, ACameraStoredPictureComesOutAsItWasMeant) {
    for (int channels : {3, 4}) {
        const Image meant = zqtest::PositionImage(5, 3, channels);
        for (int o = 1; o <= 8; ++o) {
            // Compares every pixel, where the corner test looks at two. For orientation 5 and
            // above the stored picture is 3 x 5 and has to come back as 5 x 3.
            const Image up = zqhost::Upright(zqtest::StoredForOrientation(meant, o), o);
            EXPECT_EQ(up.width, meant.width) << o;
            EXPECT_EQ(up.height, meant.height) << o;
            EXPECT_EQ(up.pixels, meant.pixels) << "orientation " << o;
        }
    }
}

TEST(RegionText, ParsesFourNumbersAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        Region region;
        const char* error;
    };
    // X and Y may be negative, while W and H must be at least 1. Blanks, a plus sign or trailing
    // characters break the X,Y,W,H form. 2147483648 is one more than a signed 32-bit number holds,
    // and the 20-digit width would not fit 64 bits either.
    const Case cases[] = {
        {"10,20,30,40", true, {10, 20, 30, 40}, ""},
        {"0,0,1,1", true, {0, 0, 1, 1}, ""},
        {"-5,-6,7,8", true, {-5, -6, 7, 8}, ""},
        {"2147483647,0,2147483647,1", true, {2147483647, 0, 2147483647, 1}, ""},
        {"1,2,0,4", false, {}, "at least 1"},
        {"1,2,3,0", false, {}, "at least 1"},
        {"1,2,-3,4", false, {}, "at least 1"},
        {"1,2,3,-4", false, {}, "at least 1"},
        {"1,2,3", false, {}, "X,Y,W,H"},
        {"1,2,3,4,5", false, {}, "X,Y,W,H"},
        {"1,2,3,4x", false, {}, "X,Y,W,H"},
        {" 1,2,3,4", false, {}, "X,Y,W,H"},
        {"1, 2,3,4", false, {}, "X,Y,W,H"},
        {"+1,2,3,4", false, {}, "X,Y,W,H"},
        {"", false, {}, "X,Y,W,H"},
        {"a,b,c,d", false, {}, "X,Y,W,H"},
        {"1,2,3,2147483648", false, {}, "32 bits"},
        {"1,2,99999999999999999999,4", false, {}, "32 bits"},
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so a field the parser leaves unwritten shows up.
        Region r{-1, -1, -1, -1};
        std::string error;
        ASSERT_EQ(zqhost::ParseRegion(c.text, r, error), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(r.x, c.region.x) << c.text;
            EXPECT_EQ(r.y, c.region.y) << c.text;
            EXPECT_EQ(r.width, c.region.width) << c.text;
            EXPECT_EQ(r.height, c.region.height) << c.text;
        } else {
            // Looks for a part of the message, so its wording may change around the words in the
            // table.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(RegionClip, KeepsThePartInsideThePicture) {
    struct Case {
        Region region;
        bool inside;
        Region clipped;
    };
    // A 40 x 30 picture.
    const Case cases[] = {
        {{5, 6, 7, 8}, true, {5, 6, 7, 8}},
        {{0, 0, 40, 30}, true, {0, 0, 40, 30}},
        {{-10, -10, 100, 100}, true, {0, 0, 40, 30}},
        {{35, 25, 10, 10}, true, {35, 25, 5, 5}},
        {{39, 29, 1, 1}, true, {39, 29, 1, 1}},
        {{-3, 4, 5, 2}, true, {0, 4, 2, 2}},
        {{40, 0, 5, 5}, false, {}},
        {{0, 30, 5, 5}, false, {}},
        {{-5, 0, 5, 5}, false, {}},
        {{2147483647, 2147483647, 2147483647, 2147483647}, false, {}},
        {{-2147483648LL, -2147483648LL, 2147483647, 2147483647}, false, {}},
    };
    // {-3, 4, 5, 2} covers columns -3 to 1, of which 0 and 1 remain, hence a width of 2. A region
    // that merely touches an edge, such as {-5, 0, 5, 5} ending at column 0, has nothing inside.
    // In the case of four maximal values, X + W does not fit 32 bits and must not wrap round into
    // the picture.
    for (const Case& c : cases) {
        Region out{};
        ASSERT_EQ(zqhost::ClipRegion(c.region, 40, 30, out), c.inside) << c.region.x << "," << c.region.y;
        // What a refused region leaves in out is not tested.
        if (!c.inside) continue;
        EXPECT_EQ(out.x, c.clipped.x);
        EXPECT_EQ(out.y, c.clipped.y);
        EXPECT_EQ(out.width, c.clipped.width);
        EXPECT_EQ(out.height, c.clipped.height);
    }
}

TEST(RegionPixels, CropAndPasteTouchOnlyTheRegion) {
    for (int channels : {3, 4}) {
        const Image original = zqtest::PositionImage(9, 7, channels);
        // Columns 2 to 5 and rows 3 to 4 of the 9 x 7 picture, so there are pixels on all four
        // sides that must survive.
        const Region r{2, 3, 4, 2};
        Image part = zqhost::CropImage(original, r);
        ASSERT_EQ(part.width, 4);
        ASSERT_EQ(part.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(PixelAt(part, x, y), PixelAt(original, 2 + x, 3 + y));
        // Red in the original is a multiple of 7, so a pixel of ones cannot be mistaken for an
        // original one.
        for (auto& p : part.pixels)
            p = 1;
        // Pastes into a copy, because the original is still needed to check the pixels outside the
        // region.
        Image image = original;
        zqhost::PasteImage(image, part, r);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
                EXPECT_EQ(PixelAt(image, x, y),
                          inside ? std::vector<std::uint8_t>(channels, 1) : PixelAt(original, x, y));
            }
    }
}

} // namespace
