// The kernel against the per-pixel model, its worked examples, its invariants and its progress contract;
// every kernel test runs once per instruction set, and an instruction set this processor lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "mosaic/dib.h"
#include "mosaic/kernel/reciprocal.h"
#include "mosaic/kernel/steps.h"
#include "isa_param.h"
#include "test_image.h"

namespace {

using zq::Isa;
using zqtest::Model;
using zqtest::RunKernel;
using zqtest::TestImage;

struct Size {
    std::int32_t w, h;
};
struct Block {
    std::int32_t w, h;
};

class Kernel : public zqtest::PerIsa {
  protected:
    void ExpectMatchesModel(Size size, Block block, std::size_t pad, bool bottomUp, std::uint32_t seed) {
        TestImage image(size.w, size.h, pad, bottomUp);
        image.Randomise(seed);
        const TestImage expected = Model(image, block.w, block.h);
        ASSERT_TRUE(RunKernel(image, block.w, block.h, isa())) << "wrote past its work buffer";
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " blocks " +
                     std::to_string(block.w) + "x" + std::to_string(block.h) + " pad " + std::to_string(pad));
        EXPECT_TRUE(image.SamePixels(expected));
        EXPECT_TRUE(image.Untouched()) << "a pad or guard byte changed";
    }
};
ZQ_INSTANTIATE_PER_ISA(Kernel);

TEST_P(Kernel, ModelSizeAndBlockTable) {
    const Size sizes[] = {{1, 1},   {1, 17},  {17, 1},  {14, 10}, {21, 15},
                          {37, 23}, {200, 3}, {3, 200}, {130, 7}};
    const Block blocks[] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {7, 5}, {100, 100}, {100, 1}, {1, 100}, {8, 8}};
    std::uint32_t seed = 1;
    for (Size s : sizes)
        for (Block b : blocks)
            ExpectMatchesModel(s, b, (4 - (3 * s.w) % 4) % 4, true, seed++);
}

TEST_P(Kernel, ModelNarrowWidthsWithEveryPadLength) {
    const Block blocks[] = {{1, 1}, {2, 2}, {3, 1}, {7, 5}, {100, 100}};
    std::uint32_t seed = 100;
    for (std::int32_t w = 1; w <= 9; ++w)
        for (std::size_t pad = 0; pad <= 3; ++pad)
            for (Block b : blocks)
                ExpectMatchesModel({w, 7}, b, pad, true, seed++);
}

TEST_P(Kernel, ModelTopDownRowsToo) {
    ExpectMatchesModel({23, 11}, {4, 3}, 1, false, 7);
}

// Widths around the 16- and 32-byte SIMD steps and the column strips, and every block width on a narrow
// image.
TEST_P(Kernel, ModelWidthsAroundVectorAndStripSteps) {
    std::uint32_t seed = 300;
    for (std::int32_t w : {5, 6, 11, 15, 16, 17, 31, 32, 33, 63, 64, 65, 341, 1023, 1024, 1025, 2049})
        for (Block b : {Block{3, 2}, Block{16, 16}, Block{5, 17}, Block{64, 3}, Block{1, 2}})
            ExpectMatchesModel({w, 19}, b, (4 - (3 * w) % 4) % 4, true, seed++);
}

TEST_P(Kernel, ModelEveryBlockWidthOnANarrowImage) {
    std::uint32_t seed = 500;
    for (std::int32_t bw = 1; bw <= 100; ++bw)
        ExpectMatchesModel({45, 9}, {bw, 1 + bw % 7}, 1, true, seed++);
}

// Small square blocks are painted straight from the image rows, a whole number of blocks per vector group
// and the rest through a buffer: every width up to several groups, odd heights, both row orders.
TEST_P(Kernel, ModelSmallSquareBlocksOnEveryWidth) {
    std::uint32_t seed = 2000;
    for (std::int32_t w = 1; w <= 100; ++w)
        for (std::int32_t h : {1, 2, 3, 7})
            for (Block b : {Block{2, 2}, Block{3, 3}})
                ExpectMatchesModel({w, h}, b, (4 - (3 * w) % 4) % 4, w % 2 == 0, seed++);
}

// 3 x 3 blocks go in segments of the steps table's strip (1152 bytes, 384 pixels, on a 32 KB L1d), the column
// sums one segment ahead, and 3 x 2 in segments of its own (whole 288-byte periods): widths around one and
// two segments, with whole and cut last blocks and block rows.
TEST_P(Kernel, ModelThreeByThreeAroundSegments) {
    std::uint32_t seed = 2600;
    for (std::int32_t bh : {3, 2}) {
        zq::Shape shape;
        const std::int32_t s = zq::ChooseSteps(zq::kBestIsa, 1 << 20, {3, bh}, shape).stripPixels;
        for (std::int32_t w : {s - 1, s, s + 1, s + 2, s + 11, 2 * s - 1, 2 * s, 2 * s + 1, 2 * s + 232})
            for (std::int32_t h : {bh, bh + 2})
                ExpectMatchesModel({w, h}, {3, bh}, (4 - (3 * w) % 4) % 4, true, seed++);
    }
}

// One-row blocks are summed and painted back within the row itself: every width, on rows whose last
// block is whole or cut short at any length, with no pad after the last row's last pixel.
TEST_P(Kernel, ModelOneRowBlocksOfEveryWidthInPlace) {
    std::uint32_t seed = 1300;
    for (std::int32_t bw = 1; bw <= 100; ++bw)
        for (std::int32_t w : {5 * bw, 5 * bw + 1, 5 * bw + 10, 5 * bw + 11, 5 * bw + bw - 1})
            ExpectMatchesModel({w, 2}, {bw, 1}, 0, true, seed++);
}

// One-high blocks 2 and 3 wide go 96 bytes a step after a first vector read from a copy, each vector reading
// 3 or 6 bytes either side of it, the rest of the row (up to 101 bytes) through a buffer; up to 15 wide they
// are read and painted two a step in 16-byte pieces reaching past the second block, wider ones in 32-byte
// pieces within their blocks (the last one ending at the block's end), a lone last whole block as a pair of
// itself: rows of every length up to four blocks plus a piece, where the step, the kept bytes, the lone block
// and the scalar tail hand over, with no pad after the last row. 16, 20, 21 and 30..31 bound the 32-byte
// pieces (one whole piece and six pixels; a ten-pixel end piece; a one-pixel one; 21..30 with their piece
// counts fixed in the code, 20 and 31 on the loop's), 21..25, 35 and 95 end a block's pairs in 16 bytes a
// lane (36, 96 do not), 100 the widest.
TEST_P(Kernel, ModelShortRowsOfOneRowBlocks) {
    std::uint32_t seed = 1900;
    for (std::int32_t bw : {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                            20, 21, 22, 23, 24, 25, 26, 30, 31, 35, 36, 40, 41, 64, 95, 96, 99, 100})
        for (std::int32_t w = 1; w <= std::max(4 * bw + 11, 130); ++w) // 2, 3: three 288-byte periods
            ExpectMatchesModel({w, 3}, {bw, 1}, 0, true, seed++);
}

// Narrow blocks of every height: the 16-bit path must hand over to the 32-bit one where sums outgrow it.
TEST_P(Kernel, ModelNarrowBlocksOfEveryHeight) {
    std::uint32_t seed = 900;
    for (std::int32_t bw = 1; bw <= 8; ++bw)
        for (std::int32_t bh = 1; bh <= 100; ++bh)
            ExpectMatchesModel({19, 11}, {bw, bh}, 3, true, seed++);
}

TEST_P(Kernel, ModelEveryBlockHeightOnAShortImage) {
    std::uint32_t seed = 700;
    for (std::int32_t bh = 1; bh <= 100; ++bh)
        ExpectMatchesModel({9, 41}, {1 + bh % 5, bh}, 1, true, seed++);
}

// Worked examples ----------------------------------------------------------------------------------------

TEST_P(Kernel, ExampleFourByTwoBlackOverWhiteGives127) {
    TestImage image(4, 2, 0);
    std::memset(image.Row(0), 0, 12);
    std::memset(image.Row(1), 255, 12);
    ASSERT_TRUE(RunKernel(image, 2, 2, isa())) << "wrote past its work buffer";
    for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t i = 0; i < 12; ++i)
            EXPECT_EQ(image.Row(y)[i], 127) << name();
}

TEST_P(Kernel, ExampleOneByFiveWithBlocksOneByThreeCountsTheLastRowAgain) {
    TestImage image(1, 5, 1);
    const std::uint8_t blue[] = {0, 0, 0, 30, 90};
    for (std::int32_t y = 0; y < 5; ++y)
        image.At(0, y, 0) = blue[y];
    ASSERT_TRUE(RunKernel(image, 1, 3, isa())) << "wrote past its work buffer";
    const std::uint8_t expected[] = {0, 0, 0, 70, 70};
    for (std::int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(image.At(0, y, 0), expected[y]) << name() << " row " << y;
}

TEST_P(Kernel, ExampleFiveWideWithBlocksThreeWideCountsTheLastColumnAgain) {
    TestImage image(5, 1, 1);
    const std::uint8_t red[] = {0, 0, 0, 10, 40}; // second block: 10 + 40 + 40
    for (std::int32_t x = 0; x < 5; ++x)
        image.At(x, 0, 2) = red[x];
    ASSERT_TRUE(RunKernel(image, 3, 1, isa())) << "wrote past its work buffer";
    EXPECT_EQ(image.At(3, 0, 2), 30) << name();
    EXPECT_EQ(image.At(4, 0, 2), 30) << name();
    EXPECT_TRUE(image.Untouched()) << "the width-5 row's last byte must keep its value";
}

// Invariants ----------------------------------------------------------------------------------------------

TEST_P(Kernel, ConstantImageIsUnchanged) {
    // 255 in a channel: 16 x 16 and 8 x 32 block sums reach 65280, the top of the 16-bit lanes.
    for (Block b : {Block{2, 2}, Block{7, 5}, Block{16, 16}, Block{8, 32}, Block{100, 100}}) {
        TestImage image(50, 30, 2);
        for (std::int32_t y = 0; y < 30; ++y)
            for (std::int32_t x = 0; x < 50; ++x) {
                image.At(x, y, 0) = 255;
                image.At(x, y, 1) = 17;
                image.At(x, y, 2) = 200;
            }
        const TestImage before = image;
        ASSERT_TRUE(RunKernel(image, b.w, b.h, isa())) << "wrote past its work buffer";
        EXPECT_TRUE(image.SamePixels(before)) << name();
    }
}

TEST_P(Kernel, OneByOneBlocksAreTheIdentity) {
    TestImage image(33, 9, 3);
    image.Randomise(42);
    const TestImage before = image;
    ASSERT_TRUE(RunKernel(image, 1, 1, isa())) << "wrote past its work buffer";
    EXPECT_TRUE(image.SamePixels(before));
    EXPECT_TRUE(image.Untouched());
}

TEST_P(Kernel, EveryPixelOfABlockGetsTheSameColour) {
    TestImage image(40, 40, 0);
    image.Randomise(9);
    ASSERT_TRUE(RunKernel(image, 6, 9, isa())) << "wrote past its work buffer";
    for (std::int32_t y = 0; y < 40; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(image.At(x, y, c), image.At(x / 6 * 6, y / 9 * 9, c));
}

TEST_P(Kernel, BadBlockSizesAndEmptyImagesWriteNothing) {
    for (Block b : {Block{0, 5}, Block{5, 0}, Block{101, 1}, Block{1, 101}, Block{-1, -1}}) {
        TestImage image(10, 10, 2);
        image.Randomise(3);
        const TestImage before = image;
        ASSERT_TRUE(RunKernel(image, b.w, b.h, isa())) << "wrote past its work buffer";
        EXPECT_TRUE(image.SamePixels(before));
        EXPECT_TRUE(image.Untouched());
    }
    EXPECT_EQ(zq::MosaicWorkBytes(-1, {8, 8}), 0u);
}

// Division by reciprocal: monotone in the sum, so checking both ends of every quotient covers every sum.
TEST(KernelDivision, ReciprocalIsExactForEveryDivisorAndSum) {
    for (std::uint32_t d = 1; d <= 10000; ++d) {
        const zq::Reciprocal r(d);
        for (std::uint32_t q = 0; q <= 255; ++q) {
            ASSERT_EQ(r.Divide(q * d), q) << d;
            ASSERT_EQ(r.Divide(q * d + d - 1), q) << d;
        }
    }
}

TEST(KernelDivision, SixteenBitReciprocalIsExactWhereItExists) {
    for (std::uint32_t d = 2; d <= 400; ++d) {
        const zq::Reciprocal16 r(d);
        if (d > 257) {
            EXPECT_FALSE(r.valid) << d << ": its sums do not fit 16 bits";
        }
        if (d <= 185) {
            ASSERT_TRUE(r.valid) << d;
        }
        if (!r.valid) continue;
        for (std::uint32_t s = 0; s <= 255 * d; ++s)
            ASSERT_EQ(r.Divide(s), s / d) << s << " / " << d;
    }
    EXPECT_FALSE(zq::Reciprocal16(1).valid);
}

// Progress ------------------------------------------------------------------------------------------------

struct ProgressRecorder {
    TestImage* image;
    const TestImage* original;
    const TestImage* final;
    std::vector<std::int32_t> rows;
    bool stateOk = true;

    static void Notice(void* context, std::int32_t y) {
        auto* self = static_cast<ProgressRecorder*>(context);
        self->rows.push_back(y);
        for (std::int32_t r = 0; r < self->image->height(); ++r) {
            const TestImage& want = r < y ? *self->final : *self->original;
            if (!self->image->SameRow(want, r)) self->stateOk = false;
        }
    }
};

TEST_P(Kernel, ProgressRowsAnnounceThemselvesWithEarlierRowsFinalAndLaterRowsOriginal) {
    const Block blocks[] = {{1, 1}, {2, 2}, {3, 3}, {3, 7}, {8, 8}, {5, 5}, {4, 13}, {100, 100}, {2, 1}};
    for (Block b : blocks)
        for (std::int32_t h : {1, 4, 5, 11, 12, 26, 60}) {
            TestImage image(70, h, 2);
            image.Randomise(static_cast<std::uint32_t>(h * 31 + b.w));
            const TestImage original = image;
            const TestImage expected = Model(image, b.w, b.h);
            ProgressRecorder rec{&image, &original, &expected, {}, true};
            ASSERT_TRUE(RunKernel(image, b.w, b.h, isa(), {ProgressRecorder::Notice, &rec, 5}))
                << "wrote past its work buffer";
            std::vector<std::int32_t> want;
            for (std::int32_t y = 0; y < h; y += 5)
                want.push_back(y);
            SCOPED_TRACE("h=" + std::to_string(h) + " b=" + std::to_string(b.w) + "x" + std::to_string(b.h));
            EXPECT_EQ(rec.rows, want);
            EXPECT_TRUE(rec.stateOk);
            EXPECT_TRUE(image.SamePixels(expected));
        }
}

// Blocks two to four high are painted from their rows in one pass, the rows whose notice has not come yet
// held back in the colour row: every block width two high and the widths around the taller ones' 7..16, on
// images narrower than a block, one pixel past a block, at the lengths where one more pair of blocks and its
// pieces fit the row, with the last block cut; heights whose last block row has fewer image rows than a
// block; notices every 1, 2, 3 and 5 rows and none.
TEST_P(Kernel, ShortBlocksOfEveryWidthUnderEveryNoticeSpacing) {
    struct Heights {
        std::int32_t block, minWidth, maxWidth, image[6];
    };
    const Heights table[] = {
        {2, 3, 100, {1, 2, 3, 4, 5, 6}}, {3, 5, 18, {1, 2, 3, 4, 5, 8}}, {4, 6, 17, {1, 3, 4, 5, 6, 7}}};
    std::uint32_t seed = 3000;
    for (const Heights& t : table)
        for (std::int32_t bw = t.minWidth; bw <= t.maxWidth; ++bw)
            for (std::int32_t w :
                 {1, 2, bw - 1, bw, bw + 1, 2 * bw + 4, 2 * bw + 5, 2 * bw + 6, 4 * bw + 5, 5 * bw + 2})
                for (std::int32_t h : t.image)
                    for (std::int32_t every : {0, 1, 2, 3, 5}) {
                        const std::int32_t bh = t.block;
                        TestImage image(w, h, 0);
                        image.Randomise(seed++);
                        const TestImage original = image;
                        const TestImage expected = Model(image, bw, bh);
                        ProgressRecorder rec{&image, &original, &expected, {}, true};
                        ASSERT_TRUE(RunKernel(image, bw, bh, isa(), {ProgressRecorder::Notice, &rec, every}))
                            << "wrote past its work buffer";
                        std::vector<std::int32_t> want;
                        for (std::int32_t y = 0; every > 0 && y < h; y += every)
                            want.push_back(y);
                        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " blocks " +
                                     std::to_string(bw) + "x" + std::to_string(bh) + " every " +
                                     std::to_string(every));
                        ASSERT_EQ(rec.rows, want);
                        ASSERT_TRUE(rec.stateOk);
                        ASSERT_TRUE(image.SamePixels(expected));
                        ASSERT_TRUE(image.Untouched());
                    }
}

// Two-high blocks 4..30 wide and three- and four-high ones 7..16 wide (and the widths next to them, on other
// steps) on every image width up to four blocks and a piece: where the pairs in the row, the buffered rest
// and the cut last block hand over.
TEST_P(Kernel, ModelShortRowsOfShortBlocks) {
    std::uint32_t seed = 4000;
    for (std::int32_t bh : {2, 3, 4})
        for (std::int32_t bw = bh == 2 ? 3 : 6; bw <= (bh == 2 ? 31 : 17); ++bw)
            for (std::int32_t w = 1; w <= 4 * bw + 6; ++w)
                ExpectMatchesModel({w, bh + 1}, {bw, bh}, 0, w % 2 == 0, seed++);
}

// Two-high blocks 3..10 wide are painted in place a segment (the steps table's strip, whole periods of
// lcm(3 * width, 32) bytes) at a time while a segment and the 16 bytes its pieces read past it fit the row,
// then a period at a time, the rest through buffers: rows around one period and around one, two and three
// segments, with whole and cut last blocks, a last block row of one image row, and the second row painted now
// or left in the colour row for its notice.
TEST_P(Kernel, NarrowTwoHighBlocksAroundPeriodsAndSegments) {
    std::uint32_t seed = 5000;
    for (std::int32_t bw = zq::kPairsNarrowMinWidth; bw <= zq::kPairsNarrowMaxWidth; ++bw) {
        zq::Shape shape;
        const std::int32_t s = zq::ChooseSteps(zq::kBestIsa, 1 << 20, {bw, 2}, shape).stripPixels;
        const std::int32_t period = 32 / std::gcd(3 * bw, 32) * bw;
        for (std::int32_t w : {period + 5, period + 6, s - 1, s, s + 5, s + 6, s + period + 6, 2 * s + 7,
                               3 * s - 1, 3 * s + 2 * period + 6})
            for (std::int32_t h : {2, 3})
                for (std::int32_t every : {0, 1, 5}) {
                    TestImage image(w, h, static_cast<std::size_t>(w % 4), w % 2 == 0);
                    image.Randomise(seed++);
                    const TestImage original = image;
                    const TestImage expected = Model(image, bw, 2);
                    ProgressRecorder rec{&image, &original, &expected, {}, true};
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " blocks " +
                                 std::to_string(bw) + "x2 every " + std::to_string(every));
                    ASSERT_TRUE(RunKernel(image, bw, 2, isa(), {ProgressRecorder::Notice, &rec, every}))
                        << "wrote past its work buffer";
                    ASSERT_TRUE(rec.stateOk);
                    ASSERT_TRUE(image.SamePixels(expected));
                    ASSERT_TRUE(image.Untouched());
                }
    }
}

// Two-high blocks 16..100 wide go a block to a register in 32-byte pieces 30 bytes apart and one that ends at
// the block's end, the row's last pair or less through buffers: widths where the whole pieces' count steps
// (20 | 21, 30 | 31, 40 | 41), whose end piece adds 30 bytes (20, 50, 80) or 3 (21, 31, 51, 61), one piece
// and the end (16..20), the widest, and those whose division takes the 17-bit multiplier (93, 98, 100); rows
// of one pair, a pair and a lone block, a cut block of under and over 32 bytes, and narrower than a block.
TEST_P(Kernel, ModelTwoHighBlocksInWidePieces) {
    std::uint32_t seed = 4600;
    for (std::int32_t bw :
         {16, 17, 19, 20, 21, 22, 27, 29, 30, 31, 32, 33, 40, 41, 50, 51, 61, 64, 80, 93, 98, 99, 100})
        for (std::int32_t w :
             {1, 10, 11, bw - 1, bw, bw + 1, bw + 10, bw + 11, 2 * bw - 1, 2 * bw, 2 * bw + 5, 2 * bw + 11,
              3 * bw, 3 * bw + 10, 3 * bw + 11, 4 * bw - 1, 5 * bw + bw / 2})
            for (std::int32_t h : {2, 3})
                ExpectMatchesModel({w, h}, {bw, 2}, 0, (w + h) % 2 == 0, seed++);
}

// Blocks wider than 16 are summed a 16-lane vector at a time into three accumulators: two blocks folded at
// once while the totals fit 16 bits, one at a time through 32-bit totals while only the accumulators' lanes
// do (a column sum from every third vector: 64 x 64 and 100 x 36 at the limit), the per-block loop past it
// (64 x 65, 100 x 37). Rows of one block, of a pair and a lone block, with a cut block, and (short blocks)
// over two strips; a whole block row and a cut one; random bytes and 255 everywhere, which fills the 16-bit
// lanes to their limit.
TEST_P(Kernel, ModelWideBlocksAtTheAccumulatorsLimits) {
    std::uint32_t seed = 5000;
    const Block blocks[] = {{17, 3},  {21, 12}, {22, 11}, {32, 8},   {33, 7},   {85, 3},  {50, 5}, {100, 3},
                            {17, 15}, {64, 64}, {64, 65}, {100, 36}, {100, 37}, {100, 2}, {93, 2}, {16, 2}};
    for (const Block b : blocks)
        for (std::int32_t w : {b.w, 3 * b.w + 1, 4 * b.w + b.w / 2, b.h < 16 ? 20 * b.w + b.w / 3 : 0})
            for (bool saturated : {false, true}) {
                if (w == 0) continue;
                const std::int32_t h = b.h + 2;
                TestImage image(w, h, (4 - (3 * w) % 4) % 4, w % 2 == 0);
                image.Randomise(seed++);
                if (saturated)
                    for (std::int32_t y = 0; y < h; ++y)
                        for (std::int32_t x = 0; x < w; ++x)
                            for (int c = 0; c < 3; ++c)
                                image.At(x, y, c) = 255;
                const TestImage expected = Model(image, b.w, b.h);
                ASSERT_TRUE(RunKernel(image, b.w, b.h, isa())) << "wrote past its work buffer";
                SCOPED_TRACE(std::to_string(w) + " wide, blocks " + std::to_string(b.w) + "x" +
                             std::to_string(b.h) + (saturated ? ", saturated" : ""));
                EXPECT_TRUE(image.SamePixels(expected));
                EXPECT_TRUE(image.Untouched()) << "a pad or guard byte changed";
            }
}

TEST_P(Kernel, ProgressZeroWidthStillAnnouncesEveryFifthRow) {
    std::vector<std::int32_t> rows;
    auto notice = [](void* c, std::int32_t y) { static_cast<std::vector<std::int32_t>*>(c)->push_back(y); };
    std::uint8_t work[128];
    std::uint8_t pixel = 0;
    zqtest::ApplyKernel({&pixel, 0, 0, 12}, {8, 8}, work, {notice, &rows, 5}, isa());
    EXPECT_EQ(rows, (std::vector<std::int32_t>{0, 5, 10}));
}

// Instruction sets ----------------------------------------------------------------------------------------

#if defined(__x86_64__)
// isa.cpp reads CPUID itself; libgcc's __builtin_cpu_supports, linked into this test only, is the second
// opinion (for AVX2 it too asks the system whether it saves the YMM registers).
TEST(KernelIsa, ProcessorChecksAgreeWithTheCompilersOwn) {
    __builtin_cpu_init();
    const struct {
        Isa isa;
        bool libgcc;
    } sets[] = {{Isa::Sse2, __builtin_cpu_supports("sse2") != 0},
                {Isa::Avx2, __builtin_cpu_supports("avx2") != 0}};
    for (const auto& c : sets)
        EXPECT_EQ(zq::CpuHasIsa(c.isa), c.libgcc) << zq::IsaName(c.isa);
    EXPECT_TRUE(zq::CpuHasIsa(Isa::Scalar));
}
#endif

// DIB layout ----------------------------------------------------------------------------------------------

TEST(DibLayout, StrideAndHeaderFields) {
    // Worked by hand: 3 * width bytes rounded up to a multiple of 4.
    const struct {
        std::int32_t width;
        std::int64_t stride;
    } strides[] = {{0, 0},
                   {1, 4},
                   {2, 8},
                   {3, 12},
                   {4, 12},
                   {5, 16},
                   {6, 20},
                   {7, 24},
                   {8, 24},
                   {1000, 3000},
                   {1001, 3004},
                   {6000, 18000},
                   {30000, 90000},
                   {89478483, 268435452},
                   {89478484, 268435452}};
    for (const auto& c : strides)
        EXPECT_EQ(zq::DibStride(c.width), c.stride) << c.width;
    // 89,478,484 * 24 + 31 = 2,147,483,647 = INT32_MAX: the widest row whose size fits 32 bits.
    EXPECT_EQ(zq::kMaxDibWidth, 89478484);
    std::uint8_t header[41] = {};
    const std::int32_t w = 1234, h = -77;
    const std::uint16_t bits = 24;
    std::memcpy(header + 1 + 4, &w, 4);
    std::memcpy(header + 1 + 8, &h, 4);
    std::memcpy(header + 1 + 14, &bits, 2);
    const zq::DibHeaderFields f = zq::ReadDibHeader(header + 1); // unaligned on purpose
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    EXPECT_EQ(f.bitCount, bits);
}

} // namespace
