// AVX2 block colours of blocks 4..7 wide with the 16-bit division, as per-byte window means and byte blends.
// The horizontal pass gives every byte the mean of the block-wide window of column sums that starts there
// (a block's colour where the window starts at its first pixel), sixteen 16-bit lanes a step, packed to
// bytes; the broadcast gives every pixel its block's mean from 0..width-1 pixels to its left, by one blend a
// pixel offset with the phase masks the steps table laid out (Shape::byteMasks). About half an instruction
// per colour byte, where a fold per block costs two or three.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Means of the windows starting at sixteen consecutive bytes, still in 16-bit lanes.
template <int kWidth> inline __m256i WindowMeans(const std::uint16_t* s, __m256i multiplier, __m128i shift) {
    __m256i sum = Load16(s);
#pragma GCC unroll 7
    for (int j = 1; j < kWidth; ++j)
        sum = _mm256_add_epi16(sum, Load16(s + 3 * j));
    return _mm256_srl_epi16(_mm256_mulhi_epu16(sum, multiplier), shift);
}

// Bytes [b0, b1) of a strip whose blocks all lie inside the image (b0 on a block boundary).
template <int kWidth>
void PaintSmallBlocks(const Shape& shape, const std::uint16_t* sums, std::uint8_t* means,
                      std::uint8_t* colors, std::size_t b0, std::size_t b1) {
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    for (std::size_t p = b0; p < b1; p += 32) {
        const __m256i packed = _mm256_packus_epi16(WindowMeans<kWidth>(sums + p, multiplier, shift),
                                                   WindowMeans<kWidth>(sums + p + 16, multiplier, shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + p),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // The masks repeat every lcm(3 * width, 32) bytes from the strip's start, a block boundary.
    const std::int32_t period = shape.byteMaskPeriod;
    const std::uint8_t(*masks)[32] = shape.byteMasks;
    std::int32_t v = 0;
    for (std::size_t p = b0; p < b1; p += 32) {
        const std::uint8_t(*m)[32] = masks + (kWidth - 1) * v;
        __m256i out = Load(means + p);
#pragma GCC unroll 6
        for (int t = 1; t < kWidth; ++t)
            out = _mm256_blendv_epi8(out, Load(means + p - 3 * t), Load(m[t - 1]));
        // Up to 31 bytes past b1 land in the next strip's colours (rewritten when it runs) or the slack.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colors + p), out);
        v = v + 1 == period ? 0 : v + 1;
    }
}

} // namespace

namespace avx2 {

void SmallBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    const std::int32_t fullEnd = x1 == width ? width - width % bw : x1;
    // Indexes from the strip's first byte.
    const std::size_t b0 = 0, b1 = 3 * static_cast<std::size_t>(fullEnd - x0);
    std::uint8_t* colors = work.colors + 3 * static_cast<std::size_t>(x0);
    // The means take the window sums' row, whose front room covers the reads up to six pixels before.
    auto* means = reinterpret_cast<std::uint8_t*>(work.windowSums);
    if (b1 > b0) {
        switch (bw) {
        case 4:
            PaintSmallBlocks<4>(shape, work.sums, means, colors, b0, b1);
            break;
        case 5:
            PaintSmallBlocks<5>(shape, work.sums, means, colors, b0, b1);
            break;
        case 6:
            PaintSmallBlocks<6>(shape, work.sums, means, colors, b0, b1);
            break;
        default:
            PaintSmallBlocks<7>(shape, work.sums, means, colors, b0, b1);
            break;
        }
    }
    sse2::RightEdgeBlock(shape, work, x0, x1);
}

} // namespace avx2
} // namespace zq
