// Every limit zqhost documents, on both sides of its edge, through the command line; results read by the
// tests' own image code (oracle_image.h) and compared with the per-pixel model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "host_fixture.h"
#include "module_under_test.h"
#include "mosaic_model.h"
#include "oracle_image.h"

namespace {

using zqtest::Outcome;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Zqhost;

constexpr std::int32_t kW = 103, kH = 7; // wider than the largest block, so 100 and 101 differ

TEST(ZqhostLimits, BlockSizesAreTakenFrom1To100AndRefusedOutside) {
    struct Case {
        const char* block;
        int bw, bh; // 0: refused
    };
    const Case cases[] = {
        {"1", 1, 1},     {"100", 100, 100}, {"1x100", 1, 100}, {"100x1", 100, 1},    {"2x99", 2, 99},
        {"0", 0, 0},     {"101", 0, 0},     {"0x5", 0, 0},     {"5x0", 0, 0},        {"101x1", 0, 0},
        {"1x101", 0, 0}, {"-1", 0, 0},      {"100x101", 0, 0}, {"4294967297", 0, 0},
    };
    TempDir dir;
    const oracle::Picture input = oracle::Noise(kW, kH, 3, 21);
    zqtest::WriteBytes(dir.File("in.bmp"), oracle::EncodeBmp(input));
    for (const Case& c : cases) {
        const std::string out = dir.File((std::string("out-") + c.block + ".bmp").c_str());
        const Outcome o =
            Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) + " --quiet --block " + c.block);
        if (c.bw == 0) {
            EXPECT_EQ(o.exitCode, 2u) << "--block " << c.block << ": " << o.err;
            EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << "--block " << c.block << ": " << o.err;
            EXPECT_FALSE(zqtest::FileExists(out)) << "--block " << c.block;
            continue;
        }
        ASSERT_EQ(o.exitCode, 0u) << "--block " << c.block << ": " << o.err;
        EXPECT_EQ(zqtest::ReadPicture(out).Rgb(), zqtest::ModelMosaic(input.Rgb(), kW, kH, c.bw, c.bh))
            << "--block " << c.block;
    }
}

TEST(ZqhostLimits, SettingsFileValuesAreClampedTo1To100) {
    struct Case {
        std::int32_t w, h;
        int bw, bh; // what the filter must use
    };
    const Case cases[] = {{0, 101, 1, 100},
                          {101, -5, 100, 1},
                          {1, 100, 1, 100},
                          {100, 1, 100, 1},
                          {-2147483647 - 1, 2147483647, 1, 100}};
    const oracle::Picture input = oracle::Noise(kW, kH, 3, 22);
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
        TempDir dir;
        zqtest::WriteBytes(dir.File("in.ppm"), oracle::EncodePpm(input));
        zqtest::WriteSettingsFile(dir.path(), c.w, c.h);
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.ppm")) + " " + Quote(dir.File("out.ppm")) +
                                 " --quiet --settings " + Quote(dir.path()));
        ASSERT_EQ(o.exitCode, 0u) << what << ": " << o.err;
        EXPECT_EQ(zqtest::ReadPicture(dir.File("out.ppm")).Rgb(),
                  zqtest::ModelMosaic(input.Rgb(), kW, kH, c.bw, c.bh))
            << what;
    }
}

TEST(ZqhostLimits, NumberOptionsAreTakenAtTheirEdgesAndRefusedPastThem) {
    struct Case {
        const char* option;
        const char* value;
        const char* out;
        bool taken;
    };
    const Case cases[] = {
        {"--jpeg-quality", "1", "out.jpg", true},
        {"--jpeg-quality", "100", "out.jpg", true},
        {"--jpeg-quality", "0", "out.jpg", false},
        {"--jpeg-quality", "101", "out.jpg", false},
        {"--jpeg-quality", "", "out.jpg", false},
        {"--jpeg-quality", "9x", "out.jpg", false},
        {"--png-level", "0", "out.png", true},
        {"--png-level", "9", "out.png", true},
        {"--png-level", "-1", "out.png", false},
        {"--png-level", "10", "out.png", false},
        {"-j", "1", "out.png", true},
        {"-j", "256", "out.png", true},
        {"-j", "0", "out.png", false},
        {"-j", "257", "out.png", false},
        {"--region", "0,0,1,1", "out.png", true},
        {"--region", "-5,-5,6,6", "out.png", true},
        {"--region", "0,0,0,5", "out.png", false},
        {"--region", "0,0,5,0", "out.png", false},
        {"--region", "0,0,-1,5", "out.png", false},
        {"--region", "0,0,5", "out.png", false},
    };
    TempDir dir;
    const oracle::Picture input = oracle::Noise(24, 16, 3, 23);
    zqtest::WriteBytes(dir.File("in.bmp"), oracle::EncodeBmp(input));
    const auto whole = zqtest::ModelMosaic(input.Rgb(), 24, 16, 4, 4);
    int n = 0;
    for (const Case& c : cases) {
        const std::string what = std::string(c.option) + " '" + c.value + "'";
        const std::string out = dir.File((std::to_string(++n) + c.out).c_str());
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) +
                                 " --quiet --block 4 " + c.option + " " + Quote(c.value));
        if (!c.taken) {
            EXPECT_EQ(o.exitCode, 2u) << what << ": " << o.err;
            EXPECT_EQ(o.err.rfind("zqhost: ", 0), 0u) << what << ": " << o.err;
            EXPECT_FALSE(zqtest::FileExists(out)) << what;
            continue;
        }
        ASSERT_EQ(o.exitCode, 0u) << what << ": " << o.err;
        const oracle::Picture output = zqtest::ReadPicture(out);
        ASSERT_EQ(output.width, 24) << what;
        ASSERT_EQ(output.height, 16) << what;
        if (std::string(c.option) == "--region") {
            // A region of 1 x 1 pixel (the second clipped to one) is a picture of one pixel: nothing changes.
            EXPECT_EQ(output.Rgb(), input.Rgb()) << what;
        } else if (std::string(c.out) == "out.png") {
            EXPECT_EQ(output.Rgb(), whole) << what;
        }
    }
}

TEST(ZqhostLimits, JpegQualityReachesTheEncoder) {
    // Quality 1 against 100 of the same mosaic: the lower one is smaller and further from the model.
    TempDir dir;
    const oracle::Picture input = oracle::Noise(64, 64, 3, 24);
    zqtest::WriteBytes(dir.File("in.bmp"), oracle::EncodeBmp(input));
    const auto want = zqtest::ModelMosaic(input.Rgb(), 64, 64, 16, 16);
    long error[2] = {0, 0};
    std::size_t size[2] = {0, 0};
    const char* qualities[2] = {"1", "100"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = dir.File((std::string("q") + qualities[i] + ".jpg").c_str());
        const Outcome o = Zqhost("apply " + Quote(dir.File("in.bmp")) + " " + Quote(out) +
                                 " --quiet --block 16 --jpeg-quality " + qualities[i]);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        size[i] = zqtest::ReadFileBytes(out).size();
        const auto got = zqtest::ReadPicture(out).Rgb();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            error[i] += std::abs(got[k] - want[k]);
    }
    EXPECT_GT(size[1], size[0]) << "sizes " << size[0] << " and " << size[1];
    EXPECT_GT(error[0], error[1] * 4) << "summed errors " << error[0] << " and " << error[1];
}

TEST(ZqhostLimits, AnOutputThatIsItsOwnInputUnderAnotherSpellingIsRefused) {
    // Windows (and Wine) names ignore case, "." and "..": each of these reaches in\a.png itself.
    const char* spellings[] = {"A.PNG", "a.PNG", "sub\\..\\a.png", ".\\a.png", "sub\\..\\A.png"};
    for (const char* spelling : spellings) {
        TempDir dir;
        CreateDirectoryA(dir.File("sub").c_str(), nullptr);
        const std::vector<std::uint8_t> original = oracle::EncodePng(oracle::Noise(8, 8, 3, 25));
        zqtest::WriteBytes(dir.File("a.png"), original);
        const Outcome o = Zqhost("apply " + Quote(dir.File(spelling)) + " --out-dir " + Quote(dir.path()) +
                                 " --block 2 --quiet");
        EXPECT_EQ(o.exitCode, 2u) << spelling << ": " << o.err;
        EXPECT_NE(o.err.find("would be replaced by its own result"), std::string::npos)
            << spelling << ": " << o.err;
        const std::vector<unsigned char> now = zqtest::ReadFileBytes(dir.File("a.png"));
        EXPECT_EQ(std::vector<std::uint8_t>(now.begin(), now.end()), original)
            << spelling << ": a.png was replaced";
    }
}

} // namespace
