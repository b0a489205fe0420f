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

// The blue, green and red totals (16-bit lanes 0..2; lane 3 is junk) of a block's 48 sum lanes, whose
// channels repeat every three lanes. Every total fits 16 bits (the caller sees to it), so no
// lane is widened: the halves 24 lanes apart share their channel pattern and are added first; then the four
// lanes of groups 4 lanes apart, and the lanes of equal channel in those.
inline __m128i FoldBlockLanes(__m256i a0, __m256i a1, __m256i a2) {
    const __m256i y01 = _mm256_add_epi16(a0, _mm256_permute2x128_si256(a1, a2, 0x21));
    const __m128i y0 = _mm256_castsi256_si128(y01), y1 = _mm256_extracti128_si256(y01, 1);
    const __m128i y2 = _mm_add_epi16(_mm256_castsi256_si128(a1), _mm256_extracti128_si256(a2, 1));
    // Lanes 0..3 of p, q, r hold channels 0 1 2 0, 1 2 0 1 and 2 0 1 2.
    const __m128i p = _mm_add_epi16(y0, _mm_srli_si128(y1, 8));
    const __m128i q = _mm_add_epi16(_mm_srli_si128(y0, 8), y2);
    const __m128i r = _mm_add_epi16(y1, _mm_srli_si128(y2, 8));
    // blue = p0 + p3 + q2 + r1, green = p1 + q0 + q3 + r2, red = p2 + q1 + r0 + r3
    const __m128i qs = _mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128i rs = _mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128i threes =
        _mm_blend_epi16(_mm_blend_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)),
                                        _mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 3, 3, 3)), 0x02),
                        _mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 3, 3, 3)), 0x04);
    return _mm_add_epi16(_mm_add_epi16(p, qs), _mm_add_epi16(rs, threes));
}

} // namespace
} // namespace zq
