// The steps of a block row, the table that picks them and the scalar reference steps. A step's contract is
// the same in every instruction set: each gives exactly the scalar step's bytes. Each wider set declares its
// steps in <set>_steps.h, included by its own files and by steps.cpp.
#pragma once

#include "mosaic/kernel/cache_info.h"
#include "mosaic/kernel/kernel_data.h"

namespace zq {

// Column sums of a block row over bytes [b0, b1) of its rows, into sums[0, b1 - b0).
using SumColumnsStep = void (*)(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
// Block colours of pixels [x0, x1) (x0 on a block boundary, x1 one too or the image's width) from the column
// sums of the strip that starts at x0 (work.sums[0] is byte 3 * x0's), into work.colors.
using BlockColorsStep = void (*)(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Copies `bytes` colour bytes into an image row; writes no byte past them.
using CopyRowStep = void (*)(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
// A whole row of one-high blocks, painted back into the row itself; `next` is the row after it or null (its
// start is prefetched while this row ends).
using OneRowBlocksStep = void (*)(const Shape& shape, std::uint8_t* row, const std::uint8_t* next);

// A whole block row straight from the image: paints its first `writeRows` rows in place and, when it has
// more, leaves their colour row in work.colors for the driver to copy after their progress notices. The
// 16-bit work rows are the step's own (KernelSteps::workLanes elements each).
using BlockRowStep = void (*)(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                              const WorkRows& work);

struct KernelSteps {
    SumColumnsStep sumColumns;
    BlockColorsStep blockColors;
    CopyRowStep copyRow;
    OneRowBlocksStep oneRowBlocks; // null: one-high blocks take the general steps
    BlockRowStep blockRow;         // null: the general steps (column sums, block colours, row copies)
    std::int32_t stripPixels;      // columns per strip of the general steps: whole blocks
    std::size_t workLanes;         // elements each 16-bit work row needs (past kWorkFront, before kWorkSlack)
    Isa isa = Isa::Scalar;         // the widest set whose loops were picked: what the run reports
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

// The block rows of a run, top-down, through `steps` (from ChooseSteps with `shape`) with work rows of the
// caller's: MosaicApply carves them from its buffer. The block size is valid and not 1 x 1; width > 0.
void RunSteps(const PixelView& image, const KernelSteps& steps, const Shape& shape, const WorkRows& work,
              RowProgress progress);

namespace scalar {
void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
void BlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
} // namespace scalar

} // namespace zq
