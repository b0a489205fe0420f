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

} // namespace
} // namespace zq
