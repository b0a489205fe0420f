// The steps table: filled with the scalar reference, then overridden upward by instruction set and block
// shape. Nothing else decides which loops run.
#include <algorithm>
#include <numeric>

#include "mosaic/kernel/reciprocal.h"
#include "mosaic/kernel/steps.h"
// Each wider instruction set's steps, for its block in ChooseSteps.
#include "mosaic/kernel/sse2_steps.h"
#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Column strips this many bytes wide keep a block row's pixels and sums in L1/L2 from read to write, for
// every block height: a 100-row block row of a 6000-wide image is 1.8 MB, more than L2, and its rows
// would have to be fetched again to be written.
constexpr std::int32_t kStripBytes = 3072;
// Medium widths whose block sums fit 16 bits take two pixels' sums a load.
constexpr std::int32_t kPairsMinWidth = 4;
constexpr std::int32_t kPairsMaxWidth = 15;
// Widths whose 3 * width column sums fill at most three 16-lane vectors, beyond the narrow ones.
constexpr std::int32_t kMediumMinWidth = kNarrowMaxWidth + 1;
constexpr std::int32_t kMediumMaxWidth = 16;
// One-high blocks from this width on are summed in their own row.
constexpr std::int32_t kOneRowMinWidth = 16;

void FillShape(std::int32_t imageWidth, BlockSize block, Shape& shape) {
    shape = Shape{};
    shape.imageWidth = imageWidth;
    shape.blockWidth = block.width;
    shape.blockHeight = block.height;
    shape.divisor = static_cast<std::uint32_t>(block.width * block.height);
    shape.reciprocal = Reciprocal(shape.divisor).multiplier;
    const Reciprocal16 r16(shape.divisor);
    shape.divide16 = r16.valid;
    shape.multiplier16 = r16.multiplier;
    shape.shift16 = r16.shift;
    if (block.width > kNarrowMaxWidth) return;
    // lcm(3 * width, lanes) lanes, in vectors
    shape.maskPeriod8 = 3 * block.width / std::gcd(3 * block.width, 8);
    shape.maskPeriod16 = 3 * block.width / std::gcd(3 * block.width, 16);
    for (std::int32_t t = 0; t < block.width; ++t)
        for (std::int32_t v = 0; v < kNarrowMaxPeriod; ++v) {
            for (int l = 0; l < 8; ++l)
                shape.masks8[t][v][l] = ((8 * v + l) / 3) % block.width == t ? 0xFFFF : 0;
            for (int l = 0; l < 16; ++l)
                shape.masks16[t][v][l] = ((16 * v + l) / 3) % block.width == t ? 0xFFFF : 0;
        }
}

// Whole blocks of about kStripBytes, and a whole number of 16-byte chunks too, so that only the row's last
// strip has a scalar tail.
std::int32_t StripPixels(BlockSize block) {
    const std::int32_t unit = 16 / std::gcd(3 * block.width, 16);
    const std::int32_t blocks = std::max<std::int32_t>(unit, kStripBytes / 3 / block.width / unit * unit);
    return blocks * block.width;
}

} // namespace

KernelSteps ChooseSteps(Isa isa, std::int32_t imageWidth, BlockSize block, Shape& shape) {
    FillShape(imageWidth, block, shape);
    KernelSteps steps{scalar::SumColumns, scalar::BlockColors, scalar::CopyRow, nullptr, nullptr, imageWidth};
#if defined(ZQ_KERNEL_X86)
    const bool narrow = block.width <= kNarrowMaxWidth && shape.divide16;
    if (isa >= Isa::Sse2) {
        steps.sumColumns = sse2::SumColumns;
        steps.copyRow = sse2::CopyRow;
        if (narrow)
            steps.blockColors = sse2::NarrowBlockColors;
        else if (block.width >= kPairsMinWidth && block.width <= kPairsMaxWidth &&
                 255 * block.width * block.height <= 65535)
            steps.blockColors = sse2::PairBlockColors;
        else
            steps.blockColors = sse2::BlockColors;
        steps.stripPixels = StripPixels(block);
    }
    if (isa >= Isa::Avx2) {
        steps.sumColumns = avx2::SumColumns;
        steps.copyRow = avx2::CopyRow;
        if (narrow) steps.blockColors = avx2::NarrowBlockColors;
        if (block.width >= kMediumMinWidth && block.width <= kMediumMaxWidth && shape.divide16)
            steps.blockColors = avx2::MediumBlockColors;
        if (block.height == 1 && block.width >= kOneRowMinWidth) steps.oneRowBlocks = avx2::OneRowBlocks;
        if (block.width == 2 && block.height == 2) steps.blockRow = avx2::TwoByTwoBlockRow;
        if (block.width == 3 && block.height == 3) steps.blockRow = avx2::ThreeByThreeBlockRow;
    }
#else
    (void)isa;
#endif
    return steps;
}

} // namespace zq
