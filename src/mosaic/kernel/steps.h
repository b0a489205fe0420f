// The steps of a block row, one function per step and instruction set, and the table that picks them.
// A step's contract is the same in every instruction set: each gives exactly the scalar step's bytes.
#pragma once

#include "mosaic/kernel/cache_info.h"
#include "mosaic/kernel/kernel_data.h"

namespace zq {

// Column sums of a block row over bytes [b0, b1) of its rows, into sums[b0, b1).
using SumColumnsStep = void (*)(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
// Block colours of pixels [x0, x1) (x0 on a block boundary, x1 one too or the image's width) from the column
// sums, into work.colors.
using BlockColorsStep = void (*)(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Copies `bytes` colour bytes into an image row; writes no byte past them.
using CopyRowStep = void (*)(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
// A whole row of one-high blocks, painted back into the row itself; `next` is the row after it or null (its
// start is prefetched while this row ends).
using OneRowBlocksStep = void (*)(const Shape& shape, std::uint8_t* row, const std::uint8_t* next);

// A whole block row straight from the image: paints its first `writeRows` rows in place and, when it has
// more, leaves their colour row in work.colors for the driver to copy after their progress notices. The
// other work rows are the step's own.
using BlockRowStep = void (*)(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                              const WorkRows& work);

struct KernelSteps {
    SumColumnsStep sumColumns;
    BlockColorsStep blockColors;
    CopyRowStep copyRow;
    OneRowBlocksStep oneRowBlocks; // null: one-high blocks take the general steps
    BlockRowStep blockRow;         // null: the general steps (column sums, block colours, row copies)
    std::int32_t stripPixels;      // columns per strip of the general steps: whole blocks
};

// Column strip width and prefetch distances for a block shape on caches of these sizes.
struct StripPlan {
    std::int32_t stripBytes;         // about this many bytes a strip (rounded to whole blocks by the steps)
    std::size_t prefetchBytes;       // column sums: how far ahead in each row
    std::size_t oneRowPrefetchBytes; // one-high blocks: how far ahead in their row
};
StripPlan PlanStrips(const CacheSizes& caches, BlockSize block);

// Fills `shape` for a run and picks each step: the scalar reference first, then, up to `isa`, the loops of
// each wider instruction set for the block shape at hand; strips and prefetches from the caches (this
// processor's in the first form). The only place where loops are chosen.
KernelSteps ChooseSteps(Isa isa, std::int32_t imageWidth, BlockSize block, Shape& shape);
KernelSteps ChooseSteps(Isa isa, std::int32_t imageWidth, BlockSize block, const CacheSizes& caches,
                        Shape& shape);

namespace scalar {
void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
void BlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
} // namespace scalar

namespace sse2 {
void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
// Any width: per block, in 16-bit chunks while they cannot overflow, divided in float lanes.
void BlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 4..15 whose block sums fit 16 bits: two pixels' sums a load.
void PairBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 1..3 with the 16-bit division: every pixel's block sum by shifted loads, 16 bytes a step.
void NarrowBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// The block cut by the right edge, when [x0, x1) ends there: for the steps that handle whole blocks only.
void RightEdgeBlock(const Shape& shape, const WorkRows& work, std::int32_t x1);
} // namespace sse2

namespace avx2 {
void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
// Widths 1..3 with the 16-bit division: blends of shifted loads, 32 bytes a step.
void NarrowBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 4..16 with the 16-bit division: a fold of the block's 48 sum lanes, one high multiply.
void MediumBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 4..7 with the 16-bit division: per-byte window means, then byte blends.
void SmallBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Height 1, width 16 and more.
void OneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next);
// Blocks of 2 x 2 in 8-bit lanes.
void TwoByTwoBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work);
// Blocks of 3 x 3: 16-bit sums, 8-bit broadcast, in L1-sized segments.
void ThreeByThreeBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                          const WorkRows& work);
} // namespace avx2

} // namespace zq
