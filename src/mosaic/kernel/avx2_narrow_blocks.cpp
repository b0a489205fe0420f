// AVX2 block colours of blocks 1..3 wide with the 16-bit division: every pixel's block sum from blends of
// shifted loads of the column sums, sixteen 16-bit lanes a step, divided and packed without leaving 16 bits.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Sixteen 16-bit block sums divided, still in 16-bit lanes.
inline __m256i Quotients(__m256i sums, __m256i multiplier, __m128i shift) {
    return _mm256_srl_epi16(_mm256_mulhi_epu16(sums, multiplier), shift);
}

// Divides sixteen 16-bit block sums and stores them as sixteen colour bytes.
inline void StoreQuotients(__m256i sums, __m256i multiplier, __m128i shift, std::uint8_t* out) {
    const __m256i q = Quotients(sums, multiplier, shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
}

// The same for two vectors of sums, 32 colour bytes in one store.
inline void StoreQuotientPair(__m256i lo, __m256i hi, __m256i multiplier, __m128i shift, std::uint8_t* out) {
    const __m256i packed =
        _mm256_packus_epi16(Quotients(lo, multiplier, shift), Quotients(hi, multiplier, shift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Two-wide blocks: a pixel's sums plus its right neighbour's (lanes of `even` set) or its left one's.
inline __m256i PairBlockSums(const std::uint16_t* s, __m256i even) {
    return _mm256_add_epi16(Load16(s), _mm256_blendv_epi8(Load16(s - 3), Load16(s + 3), even));
}

// Three-wide blocks: phase 0 adds the pixels at +3 and +6 (in 16-bit lanes: one pixel is three lanes),
// phase 1 those at -3 and +3, phase 2 those at -3 and -6; vector v of the mask period says which lane has
// which phase.
inline __m256i TripleBlockSums(const Shape& shape, const std::uint16_t* s, int v) {
    const __m256i m1 = Load16(shape.masks16[1][v]), m2 = Load16(shape.masks16[2][v]);
    const __m256i left = Load16(s - 3);
    const __m256i near = _mm256_blendv_epi8(Load16(s + 3), left, m2);
    const __m256i far = _mm256_blendv_epi8(_mm256_blendv_epi8(Load16(s + 6), left, m1), Load16(s - 6), m2);
    return _mm256_add_epi16(Load16(s), _mm256_add_epi16(near, far));
}

} // namespace

namespace avx2 {

void NarrowBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    // Indexes from the strip's first byte.
    const std::size_t b0 = 0, b1 = 3 * static_cast<std::size_t>(x1 - x0);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::uint16_t* s = work.sums;
    std::uint8_t* colors = work.colors + 3 * static_cast<std::size_t>(x0);
    if (shape.blockWidth == 1) { // every pixel is its own block origin
        for (std::size_t p = b0; p < b1; p += 16)
            StoreQuotients(Load16(s + p), multiplier, shift, colors + p);
        return;
    }
    std::int32_t phase = 0;
    if (shape.blockWidth == 2) {
        // A pixel's block is itself and its right neighbour (even pixels) or its left one (odd pixels): no
        // window pass, one blend. masks16[0] marks the even pixels' lanes. Whole mask periods go two at a
        // time with the masks in registers.
        const __m256i e0 = Load16(shape.masks16[0][0]), e1 = Load16(shape.masks16[0][1]),
                      e2 = Load16(shape.masks16[0][2]);
        std::size_t p = b0;
        for (; p + 96 <= b1; p += 96) {
            StoreQuotientPair(PairBlockSums(s + p, e0), PairBlockSums(s + p + 16, e1), multiplier, shift,
                              colors + p);
            StoreQuotientPair(PairBlockSums(s + p + 32, e2), PairBlockSums(s + p + 48, e0), multiplier, shift,
                              colors + p + 32);
            StoreQuotientPair(PairBlockSums(s + p + 64, e1), PairBlockSums(s + p + 80, e2), multiplier, shift,
                              colors + p + 64);
        }
        for (; p < b1; p += 16) {
            StoreQuotients(PairBlockSums(s + p, Load16(shape.masks16[0][phase])), multiplier, shift,
                           colors + p);
            phase = phase + 1 == shape.maskPeriod16 ? 0 : phase + 1;
        }
        sse2::RightEdgeBlock(shape, work, x0, x1);
        return;
    }
    // Width 3: a pixel of phase t (0, 1, 2 within its block) adds its neighbours from -t to 2 - t. A whole
    // mask period (nine vectors) a step, with its masks at fixed places.
    constexpr int kPeriod3 = 9;
    std::size_t p = b0;
    for (; p + 16 * kPeriod3 <= b1; p += 16 * kPeriod3) {
#pragma GCC unroll 4
        for (int v = 0; v < kPeriod3 - 1; v += 2)
            StoreQuotientPair(TripleBlockSums(shape, s + p + 16 * v, v),
                              TripleBlockSums(shape, s + p + 16 * v + 16, v + 1), multiplier, shift,
                              colors + p + 16 * v);
        const std::size_t last = 16 * (kPeriod3 - 1);
        StoreQuotients(TripleBlockSums(shape, s + p + last, kPeriod3 - 1), multiplier, shift,
                       colors + p + last);
    }
    for (; p < b1; p += 16) {
        StoreQuotients(TripleBlockSums(shape, s + p, phase), multiplier, shift, colors + p);
        phase = phase + 1 == shape.maskPeriod16 ? 0 : phase + 1;
    }
    sse2::RightEdgeBlock(shape, work, x0, x1);
}

} // namespace avx2
} // namespace zq
