// The block-by-block model, which the Windows tests use for images too large for the per-pixel one, against
// the per-pixel model and a worked example.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mosaic_model.h"

namespace {

TEST(MosaicModel, BlockByBlockAgreesWithPixelByPixel) {
    struct Case {
        std::int32_t width, height, bw, bh;
    };
    // Whole and cut blocks at both edges, blocks larger than the image, one row and one column.
    const Case cases[] = {{1, 1, 1, 1},   {1, 1, 100, 100}, {5, 3, 3, 1},     {5, 3, 2, 2},
                          {17, 9, 8, 8},  {16, 16, 8, 8},   {40, 1, 7, 5},    {1, 40, 3, 100},
                          {23, 11, 4, 3}, {64, 7, 100, 1},  {37, 29, 100, 3}, {9, 41, 1, 13}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> in(3 * static_cast<std::size_t>(c.width) * c.height);
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(zqtest::ModelMosaicByBlocks(in, c.width, c.height, c.bw, c.bh),
                  zqtest::ModelMosaic(in, c.width, c.height, c.bw, c.bh))
            << c.width << "x" << c.height << " blocks " << c.bw << "x" << c.bh;
    }
}

TEST(MosaicModel, BlockByBlockWorkedExample) {
    // One row of blue values 0, 0, 0, 10, 40 in blocks 3 x 2: (0 + 0 + 0) * 2 / 6 = 0 and the cut block
    // (10 + 40 + 40) * 2 / 6 = 30.
    std::vector<std::uint8_t> in(15, 0);
    in[9] = 10;
    in[12] = 40;
    const std::vector<std::uint8_t> out = zqtest::ModelMosaicByBlocks(in, 5, 1, 3, 2);
    const std::uint8_t blue[] = {0, 0, 0, 30, 30};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(out[3 * x], blue[x]) << x;
}

} // namespace
