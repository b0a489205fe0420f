// zqhost's results read back by the tests' own image code (oracle_image.h) and compared with the per-pixel
// model: inputs written, and outputs read, by code that is not zqhost's codecs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "module_under_test.h"
#include "mosaic_model.h"
#include "oracle_image.h"

namespace {

using zqtest::Outcome;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Zqhost;

std::vector<std::uint8_t> Alpha(const oracle::Picture& p) {
    std::vector<std::uint8_t> a;
    if (p.channels == 4)
        for (std::size_t i = 3; i < p.pixels.size(); i += 4)
            a.push_back(p.pixels[i]);
    return a;
}

int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

TEST(ZqhostOracle, EveryLosslessFormatInAndOutGivesTheModelsMosaic) {
    struct Case {
        const char* in;
        const char* out;
        int channels;
        std::int32_t w, h, bw, bh;
    };
    const Case cases[] = {
        {"in.bmp", "out.png", 3, 23, 17, 3, 2},  {"in.png", "out.bmp", 3, 30, 11, 7, 5},
        {"in.ppm", "out.ppm", 3, 12, 12, 5, 5},  {"in.png", "out.ppm", 3, 1, 40, 1, 100},
        {"in.bmp", "out.bmp", 3, 41, 3, 100, 1}, {"in.ppm", "out.png", 3, 64, 9, 8, 8},
        {"in.png", "out.png", 4, 9, 14, 2, 3},   {"in.bmp", "out.png", 4, 10, 10, 4, 4},
        {"in.png", "out.bmp", 4, 13, 6, 6, 2},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.in) + " -> " + c.out + ", " + std::to_string(c.channels) +
                                 " channels, blocks " + std::to_string(c.bw) + "x" + std::to_string(c.bh);
        TempDir dir;
        const oracle::Picture input =
            oracle::Noise(c.w, c.h, c.channels, static_cast<std::uint32_t>(c.w * 131 + c.h));
        zqtest::WriteBytes(dir.File(c.in), zqtest::EncodeFor(c.in, input));
        const Outcome o = Zqhost("apply " + Quote(dir.File(c.in)) + " " + Quote(dir.File(c.out)) +
                                 " --quiet --block " + std::to_string(c.bw) + "x" + std::to_string(c.bh));
        ASSERT_EQ(o.exitCode, 0u) << what << ": " << o.err;
        const oracle::Picture output = zqtest::ReadPicture(dir.File(c.out));
        ASSERT_EQ(output.width, c.w) << what;
        ASSERT_EQ(output.height, c.h) << what;
        EXPECT_EQ(output.Rgb(), zqtest::ModelMosaic(input.Rgb(), c.w, c.h, c.bw, c.bh)) << what;
        // Alpha goes through untouched where OUT holds it (and a 4-channel OUT only from a 4-channel IN).
        if (output.channels == 4) {
            EXPECT_EQ(Alpha(output), Alpha(input)) << what;
        }
        const bool holdsAlpha = std::string(c.out) != "out.ppm";
        EXPECT_EQ(output.channels, holdsAlpha ? c.channels : 3) << what;
    }
}

TEST(ZqhostOracle, JpegOutIsTheModelsMosaicWithinTheCodecsError) {
    // Blocks of 16 x 16 on a 16-aligned picture are flat across every JPEG MCU, so quality 100 keeps them
    // within a few levels; a channel swapped or a block misplaced is off by far more.
    TempDir dir;
    const oracle::Picture input = oracle::Noise(64, 48, 3, 5);
    const std::vector<std::uint8_t> bmp = oracle::EncodeBmp(input);
    zqtest::WriteBytes(dir.File("in.bmp"), bmp);
    const Outcome o = Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(dir.File("out.jpg")) +
                             " --quiet --block 16 --jpeg-quality 100");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    const oracle::Picture output = zqtest::ReadPicture(dir.File("out.jpg"));
    ASSERT_EQ(output.width, 64);
    ASSERT_EQ(output.height, 48);
    EXPECT_LE(MaxDifference(output.Rgb(), zqtest::ModelMosaic(input.Rgb(), 64, 48, 16, 16)), 4);
}

// Cells of 16 x 16 in one flat colour each, laid out as rows of letters.
oracle::Picture Cells(const std::vector<std::string>& rows) {
    const std::int32_t w = static_cast<std::int32_t>(rows[0].size()) * 16,
                       h = static_cast<std::int32_t>(rows.size()) * 16;
    oracle::Picture p{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const int letter = rows[y / 16][x / 16] - 'a'; // a..f
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            px[0] = static_cast<std::uint8_t>(40 + 40 * letter);
            px[1] = static_cast<std::uint8_t>(230 - 30 * letter);
            px[2] = static_cast<std::uint8_t>(letter % 2 ? 200 : 30);
        }
    return p;
}

TEST(ZqhostOracle, ExifOrientationsComeOutAsTheViewerShowsThem) {
    // The stored picture is "abc" over "def"; each orientation's upright picture as a viewer shows it.
    const std::vector<std::string> stored = {"abc", "def"};
    struct Case {
        int orientation;
        std::vector<std::string> upright;
    };
    const Case cases[] = {
        {1, {"abc", "def"}},     {2, {"cba", "fed"}},     {3, {"fed", "cba"}},     {4, {"def", "abc"}},
        {5, {"ad", "be", "cf"}}, {6, {"da", "eb", "fc"}}, {7, {"fc", "eb", "da"}}, {8, {"cf", "be", "ad"}},
    };
    const oracle::Picture input = Cells(stored);
    for (const char* format : {"png", "jpg"}) {
        for (const Case& c : cases) {
            const std::string what = std::string(format) + ", orientation " + std::to_string(c.orientation);
            TempDir dir;
            const std::string in = dir.File((std::string("in.") + format).c_str());
            const std::vector<std::uint8_t> exif = oracle::ExifOrientation(c.orientation);
            const std::vector<std::uint8_t> bytes = std::string(format) == "png"
                                                        ? oracle::EncodePng(input, {{"eXIf", exif}})
                                                        : oracle::EncodeJpeg(input, exif);
            zqtest::WriteBytes(in, bytes);
            // Blocks that straddle the cells: the grid must lie on the upright picture.
            const Outcome o =
                Zqhost("apply " + Quote(in) + " " + Quote(dir.File("out.png")) + " --quiet --block 5x7");
            ASSERT_EQ(o.exitCode, 0u) << what << ": " << o.err;
            const oracle::Picture upright = Cells(c.upright);
            const oracle::Picture output = zqtest::ReadPicture(dir.File("out.png"));
            ASSERT_EQ(output.width, upright.width) << what;
            ASSERT_EQ(output.height, upright.height) << what;
            const auto want = zqtest::ModelMosaic(upright.Rgb(), upright.width, upright.height, 5, 7);
            EXPECT_LE(MaxDifference(output.Rgb(), want), std::string(format) == "png" ? 0 : 4) << what;
        }
    }
}

TEST(ZqhostOracle, EveryPngLevelGivesTheModelsMosaic) {
    TempDir dir;
    const oracle::Picture input = oracle::Noise(37, 21, 3, 9);
    const std::vector<std::uint8_t> bmp = oracle::EncodeBmp(input);
    zqtest::WriteBytes(dir.File("in.bmp"), bmp);
    const auto want = zqtest::ModelMosaic(input.Rgb(), 37, 21, 2, 3);
    std::vector<unsigned char> level0, level9;
    for (int level = 0; level <= 9; ++level) {
        const std::string out = dir.File(("out" + std::to_string(level) + ".png").c_str());
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) +
                                 " --quiet --block 2x3 --png-level " + std::to_string(level));
        ASSERT_EQ(o.exitCode, 0u) << "level " << level << ": " << o.err;
        EXPECT_EQ(zqtest::ReadPicture(out).Rgb(), want) << "level " << level;
        (level == 0 ? level0 : level9) = zqtest::ReadFileBytes(out);
    }
    // Level 0 stores, 9 compresses: the level reaches zlib.
    EXPECT_GT(level0.size(), level9.size());
}

} // namespace
