// The SSE2 steps (files sse2_*.cpp; SSE2 is part of x86-64); the contracts are those of steps.h.
#pragma once

#include "mosaic/kernel/steps.h"

namespace zq {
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
void RightEdgeBlock(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1);
} // namespace sse2

} // namespace zq
