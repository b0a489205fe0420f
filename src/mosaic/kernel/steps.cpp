// The steps table: filled with the scalar reference, then overridden upward by instruction set and block
// shape. Nothing else decides which loops run.
#include <algorithm>
#include <atomic>
#include <numeric>

#include "mosaic/kernel/reciprocal.h"
#include "mosaic/kernel/steps.h"
// Each wider instruction set's steps, for its block in ChooseSteps.
#include "mosaic/kernel/sse2_steps.h"
#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Medium widths whose block sums fit 16 bits take two pixels' sums a load.
constexpr std::int32_t kPairsMinWidth = 4;
constexpr std::int32_t kPairsMaxWidth = 15;
// Widths whose 3 * width column sums fill at most three 16-lane vectors, beyond the narrow ones.
constexpr std::int32_t kMediumMinWidth = kNarrowMaxWidth + 1;
constexpr std::int32_t kMediumMaxWidth = 16;
// Two-high blocks of these widths are painted straight from both rows in 16-byte pieces, narrower ones run as
// fast on the general steps; from kTwoHighMinWidth on they take 32-byte pieces instead (as fast from 12 on,
// faster from 16).
constexpr std::int32_t kTwoRowsMinWidth = 4;
constexpr std::int32_t kTwoRowsMaxWidth = 30;
constexpr std::int32_t kTwoHighMinWidth = 16;
// So are three- and four-high blocks of these widths (the narrower ones are faster by byte shuffles).
constexpr std::int32_t kThreeRowsMinWidth = 7;
constexpr std::int32_t kThreeRowsMaxWidth = 16;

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
    if (block.width >= kSmallMinWidth && block.width <= kSmallMaxWidth) {
        const std::int32_t blockBytes = 3 * block.width;
        shape.byteMaskPeriod = blockBytes / std::gcd(blockBytes, 32);
        for (std::int32_t v = 0; v < shape.byteMaskPeriod; ++v)
            for (std::int32_t l = 0; l < 32; ++l) {
                // The block's first pixel's byte of this channel, from the vector's start; the load k * 16
                // bytes back holds bytes 16 * (lane - k) .. + 15 of it in this byte's 128-bit lane.
                const std::int32_t from = l - (32 * v + l) % blockBytes / 3 * 3;
                for (std::int32_t k = 0; k < kSmallShuffles; ++k) {
                    const std::int32_t at = from - 16 * (l / 16 - k);
                    shape.byteShuffles[kSmallShuffles * v + k][l] =
                        static_cast<std::uint8_t>(at >= 0 && at < 16 ? at : 0x80);
                }
            }
    }
    for (std::int32_t i = 0; i < kOneRowPhaseBytes && block.width <= kOneRowNarrowMaxWidth; ++i) {
        const std::int32_t pixel = i % (3 * block.width) / 3;
        shape.oneRowPhases[i] = static_cast<std::uint8_t>(pixel == 0 ? 0xC0 : pixel == 1 ? 0x40 : 0);
    }
    const std::int32_t lastPiece = 5 * ((block.width - 1) / 5); // its first pixel
    for (int i = 0; i < 16; ++i) {
        const int group = i % 8, channel = i / 8;
        const bool in = group < 5 && lastPiece + group < block.width;
        shape.lastPieceBlueGreen[i] = static_cast<std::uint8_t>(in ? 3 * group + channel : 0x80);
        shape.lastPieceRed[i] = static_cast<std::uint8_t>(channel == 0 && in ? 3 * group + 2 : 0x80);
    }
    // The 32-byte pieces: a whole one from byte 0, pixels 0..9; the end ones from 32 bytes before the block's
    // end (the cut block's too), the pixels past the whole pieces; and the 16 bytes that end a whole block,
    // the same in both lanes (one lane a block), where they hold the pixels past the whole pieces.
    const std::int32_t cut = imageWidth % block.width;
    shape.wideShortEnd = block.width >= kOneRowWideMinWidth && (block.width - 1) % 10 < 5;
    for (int piece = 0; piece < 4 && block.width >= kOneRowWideMinWidth; ++piece) {
        const std::int32_t pixels = piece == 0 ? 10 : piece == 2 ? std::max(cut, 11) : block.width;
        const std::int32_t start = piece == 0 ? 0 : 3 * pixels - (piece == 3 ? 16 : 32),
                           from = piece == 0 ? 0 : 10 * ((pixels - 1) / 10);
        for (int lane = 0; lane < 2; ++lane) {
            int count[3] = {0, 0, 0};
            std::uint8_t* blueGreen = shape.wideBlueGreen[piece] + 16 * lane;
            std::uint8_t* red = shape.wideRed[piece] + 16 * lane;
            for (int i = 0; i < 16; ++i)
                blueGreen[i] = red[i] = 0x80;
            for (int i = 0; i < 16; ++i) {
                const std::int32_t at = start + (piece == 3 ? 0 : 16 * lane) + i, pixel = at / 3,
                                   channel = at % 3;
                if (pixel < from || pixel >= pixels) continue;
                if (channel == 2)
                    red[count[2]++] = static_cast<std::uint8_t>(i);
                else
                    blueGreen[8 * channel + count[channel]++] = static_cast<std::uint8_t>(i);
            }
        }
    }
    // Two-high narrow blocks: per vector of the period, the colours of the first block it touches and which
    // of them each byte takes (three bytes a block).
    if (block.height == 2 && block.width >= kPairsNarrowMinWidth && block.width <= kPairsNarrowMaxWidth) {
        const std::int32_t blockBytes = 3 * block.width;
        shape.pairPeriodVectors = blockBytes / std::gcd(blockBytes, 32);
        shape.pairPeriodBlocks = 32 / std::gcd(blockBytes, 32);
        for (std::int32_t i = 0; i < 32 * shape.pairPeriodVectors; ++i) {
            const std::int32_t first = i / 32 * 32 / blockBytes;
            shape.pairSources[i / 32] = static_cast<std::uint16_t>(3 * first);
            shape.pairShuffles[i / 32][i % 32] =
                static_cast<std::uint8_t>(3 * (i / blockBytes - first) + i % 3);
        }
    }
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

// Whole blocks of about `bytes`, and a whole number of `chunk`-byte vectors too, so that only the row's last
// strip has a scalar tail.
std::int32_t StripPixels(BlockSize block, std::int32_t bytes, std::int32_t chunk = 16) {
    const std::int32_t unit = chunk / std::gcd(3 * block.width, chunk);
    const std::int32_t blocks = std::max<std::int32_t>(unit, bytes / 3 / block.width / unit * unit);
    return blocks * block.width;
}

} // namespace

StripPlan PlanStrips(const CacheSizes& caches, BlockSize block) {
    // Unknown or implausible sizes (a hypervisor may report anything) count as a common core's.
    const std::uint32_t l1 = caches.l1d == 0 ? 32768 : std::clamp<std::uint32_t>(caches.l1d, 16384, 262144);
    const std::uint32_t l2 = caches.l2 == 0 ? 524288 : std::clamp<std::uint32_t>(caches.l2, 131072, 8388608);
    // A strip byte stands for a byte of each of the block row's image rows, two of its 16-bit sum and one
    // of its colour row, all of which should still be cached when the strip's rows are written. Short block
    // rows fit a quarter of L1 (the rest holds the prefetched next strip and the loops' constants). Taller
    // ones cannot without strips too narrow to stream: they fit half of L2, in strips of at most an eighth
    // of L1, whose slice of a row and its sums stay in L1 while the next row's slice is added.
    const std::uint32_t perByte = static_cast<std::uint32_t>(block.height) + 3;
    constexpr std::uint32_t kNarrowest = 512;
    std::uint32_t strip = l1 / 4 / perByte;
    if (strip < kNarrowest) strip = std::clamp(l2 / 2 / perByte, kNarrowest, l1 / 8); // l1 / 8 >= 2048
    StripPlan plan;
    plan.stripBytes = static_cast<std::int32_t>(strip);
    // The column sums prefetch about one strip ahead, so the next strip's rows arrive while this one's
    // colours and copies run: no less than 1 KB, the distance that hides a DRAM access at this kernel's
    // rate, and no more than a sixteenth of L1, so that up to eight rows' prefetched lines stay there.
    plan.prefetchBytes = std::clamp<std::size_t>((strip + 63) / 64 * 64, 1024, l1 / 16);
    // One-high blocks stream a single row, fast: a quarter of L1 ahead.
    plan.oneRowPrefetchBytes = l1 / 4;
    return plan;
}

// The L1d and L2 sizes the plans use, read once a process: the work buffer is sized by the same plan the run
// takes, and a hybrid processor's cores may report different caches. The first reading stored wins; a
// constant-initialised atomic, since the module has no start-up code to run a constructor.
namespace {

constexpr std::uint64_t kCachesRead = std::uint64_t{1} << 63;
std::atomic<std::uint64_t> planningCaches{0};

CacheSizes PlanningCaches() {
    std::uint64_t caches = planningCaches.load(std::memory_order_relaxed);
    if (caches == 0) {
        const CacheSizes read = ProcessorCaches();
        const std::uint64_t fresh =
            kCachesRead | std::uint64_t{std::min<std::uint32_t>(read.l2, 0x7FFFFFFF)} << 32 | read.l1d;
        if (planningCaches.compare_exchange_strong(caches, fresh, std::memory_order_relaxed)) caches = fresh;
    }
    return CacheSizes{static_cast<std::uint32_t>(caches),
                      static_cast<std::uint32_t>(caches >> 32) & 0x7FFFFFFF, 0};
}

} // namespace

KernelSteps ChooseSteps(Isa isa, std::int32_t imageWidth, BlockSize block, Shape& shape) {
    return ChooseSteps(isa, imageWidth, block, PlanningCaches(), shape);
}

KernelSteps ChooseSteps(Isa isa, std::int32_t imageWidth, BlockSize block, const CacheSizes& caches,
                        Shape& shape) {
    FillShape(imageWidth, block, shape);
    const StripPlan plan = PlanStrips(caches, block);
    shape.prefetchAhead = plan.prefetchBytes;
    shape.oneRowPrefetchAhead = plan.oneRowPrefetchBytes;
    const std::int32_t strip = StripPixels(block, plan.stripBytes);
    KernelSteps steps{scalar::SumColumns,
                      scalar::BlockColors,
                      scalar::CopyRow,
                      nullptr,
                      nullptr,
                      strip,
                      3 * static_cast<std::size_t>(std::min(strip, imageWidth))};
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
        steps.isa = Isa::Sse2;
    }
    if (isa >= Isa::Avx2) {
        steps.sumColumns = avx2::SumColumns;
        steps.copyRow = avx2::CopyRow;
        if (narrow) steps.blockColors = avx2::NarrowBlockColors;
        if (block.width >= kMediumMinWidth && block.width <= kMediumMaxWidth && shape.divide16)
            steps.blockColors = avx2::MediumBlockColors;
        if (block.width >= kSmallMinWidth && block.width <= kSmallMaxWidth && shape.divide16) {
            steps.blockColors = avx2::SmallBlockColors;
            // Short block rows: their colours straight to the rows, in strips of whole 32-byte vectors.
            if (block.height >= 3 && block.height <= kSmallRowMaxHeight) {
                steps.blockRow = avx2::SmallBlockRow;
                steps.stripPixels = StripPixels(block, plan.stripBytes, 32);
                steps.workLanes = std::max(
                    steps.workLanes, 3 * static_cast<std::size_t>(std::min(steps.stripPixels, imageWidth)));
            }
        }
        // Wide blocks whose accumulator lanes (a column sum from every third vector) fit 16 bits.
        if (block.width > kMediumMaxWidth &&
            ((3 * block.width + 15) / 16 + 2) / 3 * 255 * block.height <= 65535)
            steps.blockColors = avx2::WideBlockColors;
        if (block.height == 1 && block.width >= kOneRowMinWidth && shape.divide16)
            steps.oneRowBlocks = avx2::OneRowBlocks;
        if (block.height == 2 && block.width >= kTwoRowsMinWidth && block.width <= kTwoRowsMaxWidth &&
            shape.divide16)
            steps.blockRow = avx2::ShortBlockRow;
        if (block.height == 2 && block.width >= kTwoHighMinWidth) steps.blockRow = avx2::TwoHighBlockRow;
        if (block.height >= 3 && block.height <= avx2::kShortRowsMaxHeight &&
            block.width >= kThreeRowsMinWidth && block.width <= kThreeRowsMaxWidth)
            steps.blockRow = avx2::ShortBlockRow;
        // Two-high blocks 3..10 wide (4..10 instead of the pair step): segments of whole periods, the colours
        // in the sums row.
        if (block.height == 2 && block.width >= kPairsNarrowMinWidth && block.width <= kPairsNarrowMaxWidth &&
            shape.divide16) {
            steps.blockRow = avx2::NarrowPairsBlockRow;
            steps.stripPixels = StripPixels(block, plan.stripBytes, 32);
            steps.workLanes = std::max(steps.workLanes, 2 * static_cast<std::size_t>(steps.stripPixels) + 64);
        }
        if (block.width == 2 && block.height == 2) steps.blockRow = avx2::TwoByTwoBlockRow;
        if (block.width == 3 && block.height == 3) { // segments of whole 288-byte periods
            steps.blockRow = avx2::ThreeByThreeBlockRow;
            steps.stripPixels = StripPixels(block, plan.stripBytes, 32);
            steps.workLanes =
                2 * (3 * static_cast<std::size_t>(steps.stripPixels) + avx2::kThreeByThreeSumsPastEnd);
        }
        steps.isa = Isa::Avx2;
    }
#else
    (void)isa;
#endif
    shape.stripPixels = steps.stripPixels;
    return steps;
}

} // namespace zq
