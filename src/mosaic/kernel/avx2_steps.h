// The AVX2 steps (files avx2_*.cpp, each built with the AVX2 flags alone); the contracts are those of
// steps.h.
#pragma once

#include "mosaic/kernel/sse2_steps.h" // its loops may use the SSE2 steps

namespace zq {
namespace avx2 {
void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums);
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes);
// Widths 1..3 with the 16-bit division: blends of shifted loads, 32 bytes a step.
void NarrowBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 4..16 with the 16-bit division: a fold of the block's 48 sum lanes, one high multiply.
void MediumBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 17 and more whose accumulators' lanes (a column sum from every third 16-lane vector) fit 16 bits:
// 16-lane adds into three accumulators, one fold a block.
void WideBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// Widths 4..7 with the 16-bit division: per-byte window means, then byte shuffles.
void SmallBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
// The same, heights 3..kSmallRowMaxHeight: strip by strip (Shape::stripPixels, whole 32-byte vectors but
// the row's last), the colours stored straight to the rows.
void SmallBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work);
// Height 1, width 3 and more with the 16-bit division: two blocks a step, channel sums by vpsadbw.
void OneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next);
// Height 2, widths 4..kShortRowsMaxWidth (the steps table takes 4..15), or heights 3..kShortRowsMaxHeight,
// widths 6..16, with the 16-bit division: two blocks a step from their rows' pieces.
void ShortBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work);
constexpr std::int32_t kShortRowsMaxHeight = 4;
// Height 2, widths 11 and more (blocks of 33 bytes or more; the steps table takes 16..100): two blocks a
// step, each in 32-byte pieces of both rows, painted straight into them.
void TwoHighBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work);
constexpr std::int32_t kShortRowsMaxWidth = 30;
// Height 2, widths kPairsNarrowMinWidth..kPairsNarrowMaxWidth with the 16-bit division: three bytes of colour
// a block for a segment, then one shuffle a vector stored to both rows.
void NarrowPairsBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                         const WorkRows& work);
// Blocks of 2 x 2 in 8-bit lanes.
void TwoByTwoBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work);
// Blocks of 3 x 3: 16-bit sums, 8-bit broadcast, in segments of one strip; the sums of two segments
// at a time (each a strip's bytes and the kThreeByThreeSumsPastEnd lanes its last vectors read past it) in
// its work rows.
void ThreeByThreeBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                          const WorkRows& work);
constexpr std::size_t kThreeByThreeSumsPastEnd = 48;
} // namespace avx2
} // namespace zq
