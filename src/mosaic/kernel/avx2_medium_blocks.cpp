// AVX2 block colours of blocks 4..16 wide with the 16-bit division: a block's 3 x width column sums as three
// masked 16-lane vectors, folded in 16-bit lanes into its three channel totals, one 16-bit high multiply, and
// a fill by two 32-byte stores of the colour's byte pattern.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// The blocks [bx, end) of a strip, their sums in kVectors 16-lane vectors (the rest are zero); pixels counted
// from the strip's first one. Pointers and constants come as values: the colour stores could alias anything
// read through a reference.
template <int kVectors>
void PaintMediumBlocks(const std::uint16_t* sums, std::uint8_t* colors, std::int32_t bx, std::int32_t end,
                       std::int32_t bw, const __m256i* mask, __m128i multiplier, __m128i shift) {
    const __m256i pattern0 = PatternIndex(0), pattern32 = PatternIndex(32 % 3);
    const __m256i zero = _mm256_setzero_si256();
    for (; bx < end; bx += bw) {
        const std::uint16_t* s = sums + 3 * static_cast<std::size_t>(bx);
        const __m256i a0 = _mm256_and_si256(Load16(s), mask[0]);
        const __m256i a1 = kVectors > 1 ? _mm256_and_si256(Load16(s + 16), mask[1]) : zero;
        const __m256i a2 = kVectors > 2 ? _mm256_and_si256(Load16(s + 32), mask[2]) : zero;
        const __m128i totals = _mm256_castsi256_si128(FoldTwoBlocks(a0, a1, a2, a0, a1, a2));
        const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(totals, multiplier), shift);
        const __m256i pixel = _mm256_broadcastd_epi32(_mm_packus_epi16(q, q));
        // The bytes past the block are rewritten by the next block or land in the work row's slack.
        std::uint8_t* out = colors + 3 * static_cast<std::size_t>(bx);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(pixel, pattern0));
        if (kVectors > 2) // more than 32 bytes
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_shuffle_epi8(pixel, pattern32));
    }
}

} // namespace

namespace avx2 {

void MediumBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    // The lanes of the block's own pixels; the vectors reach past the block into the next one (or the work
    // row's slack), which the mask drops.
    __m256i mask[3];
    for (int k = 0; k < 3; ++k) {
        std::uint16_t m[16];
        for (int l = 0; l < 16; ++l)
            m[l] = 16 * k + l < 3 * bw ? 0xFFFF : 0;
        mask[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    }
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::int32_t fullEnd = (x1 == width ? width - width % bw : x1) - x0;
    std::uint8_t* colors = work.colors + 3 * static_cast<std::size_t>(x0);
    switch ((3 * bw + 15) / 16) {
    case 1:
        PaintMediumBlocks<1>(work.sums, colors, 0, fullEnd, bw, mask, multiplier, shift);
        break;
    case 2:
        PaintMediumBlocks<2>(work.sums, colors, 0, fullEnd, bw, mask, multiplier, shift);
        break;
    default:
        PaintMediumBlocks<3>(work.sums, colors, 0, fullEnd, bw, mask, multiplier, shift);
        break;
    }
    sse2::RightEdgeBlock(shape, work, x0, x1);
}

} // namespace avx2
} // namespace zq
