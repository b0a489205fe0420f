// SSE2 helpers shared by the vector files: exact division in float lanes, the fold of 16-bit chunk sums into
// channel totals, pixel fills. Internal linkage only (see kernel_data.h): each file compiles its own copy
// with its own flags.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "mosaic/kernel/kernel_data.h"

namespace zq {
namespace {

// Exact truncating division of four float lanes (sums < 2^24, divisor 1..10000): the estimate from the
// reciprocal is within one of the quotient, and one exact correction each way makes it right.
inline __m128i DivideLanes(__m128 sum, __m128 divisor, __m128 reciprocal) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(sum, reciprocal)));
    q = _mm_add_ps(q, _mm_and_ps(_mm_cmple_ps(_mm_mul_ps(_mm_add_ps(q, one), divisor), sum), one));
    q = _mm_sub_ps(q, _mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(q, divisor), sum), one));
    return _mm_cvttps_epi32(q);
}

// A block's colour from its channel totals (32-bit lanes 0..2): `missing` positions right of the image count
// `last`, that row's last pixel, again; then the exact division. Blue, green, red in the low three bytes.
inline std::uint32_t BlockColorOfTotals(__m128i totals, __m128i last, std::int32_t missing, __m128 divisor,
                                        __m128 reciprocal) {
    __m128 sum = _mm_cvtepi32_ps(totals);
    if (missing > 0)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(last), _mm_set1_ps(static_cast<float>(missing))));
    const __m128i q = DivideLanes(sum, divisor, reciprocal);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128())));
}

// One pixel's three sums as 32-bit lanes (the fourth lane is the next value and is ignored).
inline __m128i PixelSums(const std::uint16_t* s) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), _mm_setzero_si128());
}

// A pixel's three bytes as 32-bit lanes; reads exactly those bytes (a row's last pixel may end its buffer).
inline __m128i PixelBytes(const std::uint8_t* p) {
    return _mm_setr_epi32(p[0], p[1], p[2], 0);
}

// Folds the six 16-bit lane sums of 16-pixel chunks (48 values, the channels repeating every 3) into the
// blue, green and red totals in lanes 0..2 (lane 3 is junk).
inline __m128i FoldChunkLanes(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
    const __m128i zero = _mm_setzero_si128();
    // Elements 0..23 and 24..47 repeat the channel pattern; widened, lanes of equal pattern are added:
    // x holds channels 0 1 2 0, y 1 2 0 1, z 2 0 1 2.
    auto lo = [&](__m128i a) { return _mm_unpacklo_epi16(a, zero); };
    auto hi = [&](__m128i a) { return _mm_unpackhi_epi16(a, zero); };
    const __m128i p0lo = _mm_add_epi32(lo(v0), lo(v3)), p0hi = _mm_add_epi32(hi(v0), hi(v3));
    const __m128i p1lo = _mm_add_epi32(lo(v1), lo(v4)), p1hi = _mm_add_epi32(hi(v1), hi(v4));
    const __m128i p2lo = _mm_add_epi32(lo(v2), lo(v5)), p2hi = _mm_add_epi32(hi(v2), hi(v5));
    const __m128i x = _mm_add_epi32(p0lo, p1hi);
    const __m128i y = _mm_add_epi32(p0hi, p2lo);
    const __m128i z = _mm_add_epi32(p1lo, p2hi);
    // blue = x0 + x3 + y2 + z1, green = x1 + y0 + y3 + z2, red = x2 + y1 + z0 + z3
    const __m128i ys = _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128i zs = _mm_shuffle_epi32(z, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128i x3y3 = _mm_shuffle_epi32(_mm_unpackhi_epi32(x, y), _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i lasts = _mm_unpacklo_epi64(x3y3, _mm_shuffle_epi32(z, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_add_epi32(_mm_add_epi32(x, ys), _mm_add_epi32(zs, lasts));
}

// Paints `count` pixels from `out` with one colour. Narrow blocks: a 4-byte store a pixel. Wide blocks:
// 48-byte (16-pixel) stores of a prepared pattern. The bytes written past the block are rewritten by the
// next block, or land in the row's slack.
inline void FillPixels(std::uint8_t* out, std::int32_t count, std::uint32_t bgr) {
    if (count < 8) {
        for (std::int32_t j = 0; j < count; ++j)
            std::memcpy(out + 3 * j, &bgr, 4);
        return;
    }
    // The 48-byte pattern from 64-bit words, each eight pattern bytes from phase k (0, 1 or 2); built in
    // registers, since small stores read back as a vector would stall on store forwarding.
    const std::uint64_t q0 = bgr & 0xFFFFFFu;
    const std::uint64_t q1 = (q0 >> 8) | ((q0 & 0xFF) << 16);
    const std::uint64_t q2 = (q0 >> 16) | ((q0 & 0xFFFF) << 8);
    constexpr std::uint64_t kRepeat = 1 + (std::uint64_t{1} << 24) + (std::uint64_t{1} << 48);
    const auto w0 = static_cast<long long>(q0 * kRepeat), w1 = static_cast<long long>(q1 * kRepeat),
               w2 = static_cast<long long>(q2 * kRepeat);
    const __m128i a = _mm_set_epi64x(w2, w0); // bytes 0..15 start at phases 0 and 2
    const __m128i b = _mm_set_epi64x(w0, w1); // bytes 16..31: phases 1 and 0
    const __m128i c = _mm_set_epi64x(w1, w2); // bytes 32..47: phases 2 and 1
    const std::size_t total = 3 * static_cast<std::size_t>(count);
    for (std::size_t done = 0; done < total; done += 48) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 32), c);
    }
}

} // namespace
} // namespace zq
