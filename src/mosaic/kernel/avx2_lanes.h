// AVX2 helpers shared by the AVX2 files alone (include only from files built with -mavx2). Internal linkage
// only (see kernel_data.h).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace zq {
namespace {

// Sixteen bytes widened to 16-bit lanes.
inline __m256i Widen16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i Load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Byte indexes that spread a broadcast pixel (b g r x in every 32-bit lane) into 32 bytes of the repeating
// pattern, starting at pattern phase `phase`.
inline __m256i PatternIndex(int phase) {
    std::uint8_t index[32];
    for (int i = 0; i < 32; ++i)
        index[i] = static_cast<std::uint8_t>((phase + i) % 3);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
}

// The blue, green and red totals (16-bit lanes 0..2 of each 128-bit half; lane 3 is junk) of groups whose
// lanes 0..3 hold channels 0 1 2 0 (p), 1 2 0 1 (q) and 2 0 1 2 (r):
// blue = p0 + p3 + q2 + r1, green = p1 + q0 + q3 + r2, red = p2 + q1 + r0 + r3.
inline __m256i ChannelTotals(__m256i p, __m256i q, __m256i r) {
    const __m256i qs = _mm256_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 0, 2));
    const __m256i rs = _mm256_shufflelo_epi16(r, _MM_SHUFFLE(3, 0, 2, 1));
    const __m256i threes =
        _mm256_blend_epi16(_mm256_blend_epi16(_mm256_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)),
                                              _mm256_shufflelo_epi16(q, _MM_SHUFFLE(3, 3, 3, 3)), 0x02),
                           _mm256_shufflelo_epi16(r, _MM_SHUFFLE(3, 3, 3, 3)), 0x04);
    return _mm256_add_epi16(_mm256_add_epi16(p, qs), _mm256_add_epi16(rs, threes));
}

// The blue, green and red totals of two blocks at once (16-bit lanes 0..2 for a, 8..10 for b; the other
// lanes are junk), each from its 48 sum lanes a0 a1 a2, whose channels repeat every three lanes. Every total
// fits 16 bits (the caller sees to it), so no lane is widened: the halves 24 lanes apart share their channel
// pattern and are added first; then the four lanes of groups 4 lanes apart, and the lanes of equal channel in
// those. The 128-bit steps run on both blocks together; a single block passes itself twice.
inline __m256i FoldTwoBlocks(__m256i a0, __m256i a1, __m256i a2, __m256i b0, __m256i b1, __m256i b2) {
    const __m256i ya = _mm256_add_epi16(a0, _mm256_permute2x128_si256(a1, a2, 0x21));
    const __m256i yb = _mm256_add_epi16(b0, _mm256_permute2x128_si256(b1, b2, 0x21));
    const __m256i y0 = _mm256_permute2x128_si256(ya, yb, 0x20), y1 = _mm256_permute2x128_si256(ya, yb, 0x31);
    const __m256i y2 =
        _mm256_add_epi16(_mm256_permute2x128_si256(a1, b1, 0x20), _mm256_permute2x128_si256(a2, b2, 0x31));
    // Lanes 0..3 of each half of p, q, r hold channels 0 1 2 0, 1 2 0 1 and 2 0 1 2.
    return ChannelTotals(_mm256_add_epi16(y0, _mm256_srli_si256(y1, 8)),
                         _mm256_add_epi16(_mm256_srli_si256(y0, 8), y2),
                         _mm256_add_epi16(y1, _mm256_srli_si256(y2, 8)));
}

} // namespace
} // namespace zq
