// AVX2 block colours of blocks wider than 16 pixels: a block's 3 x width column sums added a 16-lane vector
// at a time into three accumulators (the channel pattern repeats every three vectors), the last vector masked
// to the block, folded into the three channel totals, and a fill by 32-byte stores of the colour's byte
// pattern. Where the totals fit 16 bits (short blocks: width x height at most 257) and the 16-bit division is
// exact, the fold stays in 16-bit lanes and one high multiply divides; otherwise (the accumulators' lanes
// still within 16 bits) the fold widens to 32 bits and the float division divides. Where the per-block loop
// in 32-bit lanes costs about ten instructions a pixel of the colour row, this costs about one.
#include "mosaic/kernel/avx2_lanes.h"
#include "mosaic/kernel/sse2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// 16 lanes set, then 16 clear: the 16 from 16 - n on keep the first n lanes of a vector.
constexpr std::uint16_t kLastLanes[32] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

struct Divisors {
    __m128i multiplier, shift; // 16-bit
    __m128 divisor, reciprocal;
};

struct Lanes {
    __m256i a0, a1, a2;
};

inline __m256i FoldTwoBlocks(const Lanes& a, const Lanes& b) {
    return FoldTwoBlocks(a.a0, a.a1, a.a2, b.a0, b.a1, b.a2);
}

// The blocks [bx, end) of a strip (pixels counted from its first one), each `vectors` 16-lane vectors of
// sums (the last masked by `last`) and ceil(vectors / 2) 32-byte stores of colour (3 x width bytes lie
// within 16 (vectors - 1) + 1 .. 16 vectors). kVectors > 0 fixes the count, so that blocks of 17..32 pixels
// run without loops or branches; 0 takes `vectors`. kDivide16: the 16-bit fold (two blocks at once) and
// division, else the 32-bit fold and the float division. Pointers and constants come as values: the colour
// stores could alias anything read through a reference.
template <int kVectors, bool kDivide16>
void PaintWideBlocks(const std::uint16_t* sums, std::uint8_t* colors, std::int32_t bx, std::int32_t end,
                     std::int32_t bw, std::int32_t anyVectors, __m256i last, Divisors d) {
    const std::int32_t vectors = kVectors > 0 ? kVectors : anyVectors, stores = (vectors + 1) / 2;
    // A 32-byte store at offset 32 j starts at pattern phase 32 j mod 3: 0, 2, 1, 0, ...
    const __m256i p0 = PatternIndex(0), p1 = PatternIndex(2), p2 = PatternIndex(1);
    // The vectors after the whole triples, the last of them masked (1, 2 or 3), and the stores after the
    // whole triples (0, 1 or 2): the same for every block, so their branches are always predicted.
    const std::int32_t tailVectors = vectors - (vectors - 1) / 3 * 3, tailStores = stores % 3;
    auto sum = [&](std::int32_t at) {
        const std::uint16_t* s = sums + 3 * static_cast<std::size_t>(at);
        Lanes a{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        const std::uint16_t* v = s;
        for (const std::uint16_t* triplesEnd = s + 48 * ((vectors - 1) / 3); v < triplesEnd; v += 48) {
            a.a0 = _mm256_add_epi16(a.a0, Load16(v));
            a.a1 = _mm256_add_epi16(a.a1, Load16(v + 16));
            a.a2 = _mm256_add_epi16(a.a2, Load16(v + 32));
        }
        // The last vector reaches past the block into the next one (or the work row's slack): masked off.
        if (tailVectors == 1) {
            a.a0 = _mm256_add_epi16(a.a0, _mm256_and_si256(Load16(v), last));
        } else {
            a.a0 = _mm256_add_epi16(a.a0, Load16(v));
            if (tailVectors == 2) {
                a.a1 = _mm256_add_epi16(a.a1, _mm256_and_si256(Load16(v + 16), last));
            } else {
                a.a1 = _mm256_add_epi16(a.a1, Load16(v + 16));
                a.a2 = _mm256_add_epi16(a.a2, _mm256_and_si256(Load16(v + 32), last));
            }
        }
        return a;
    };
    // Up to 31 bytes past the block: rewritten by the next block, or in the work row's slack.
    auto fill = [&](std::int32_t at, __m256i pixel) {
        const __m256i f0 = _mm256_shuffle_epi8(pixel, p0), f1 = _mm256_shuffle_epi8(pixel, p1),
                      f2 = _mm256_shuffle_epi8(pixel, p2);
        std::uint8_t* out = colors + 3 * static_cast<std::size_t>(at);
        std::uint8_t* const storesEnd = out + 96 * (stores / 3);
        for (; out < storesEnd; out += 96) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), f0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), f1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), f2);
        }
        if (tailStores > 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), f0);
        if (tailStores > 1) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), f1);
    };
    if (kDivide16) {
        // Every partial sum is part of a channel total, at most 255 x width x height <= 65535.
        const __m256i multiplier = _mm256_broadcastsi128_si256(d.multiplier);
        for (; bx + bw < end; bx += 2 * bw) {
            const __m256i q = _mm256_srl_epi16(
                _mm256_mulhi_epu16(FoldTwoBlocks(sum(bx), sum(bx + bw)), multiplier), d.shift);
            const __m256i packed = _mm256_packus_epi16(q, q);
            fill(bx, _mm256_broadcastd_epi32(_mm256_castsi256_si128(packed)));
            fill(bx + bw, _mm256_broadcastd_epi32(_mm256_extracti128_si256(packed, 1)));
        }
        if (bx < end) {
            const Lanes a = sum(bx);
            const __m128i q = _mm_srl_epi16(
                _mm_mulhi_epu16(_mm256_castsi256_si128(FoldTwoBlocks(a, a)), d.multiplier), d.shift);
            fill(bx, _mm256_broadcastd_epi32(_mm_packus_epi16(q, q)));
        }
    } else {
        for (; bx < end; bx += bw) {
            // The 48 lanes as 16-pixel chunk sums: widened to 32 bits, then folded.
            const Lanes a = sum(bx);
            const __m128i totals =
                FoldChunkLanes(_mm256_castsi256_si128(a.a0), _mm256_extracti128_si256(a.a0, 1),
                               _mm256_castsi256_si128(a.a1), _mm256_extracti128_si256(a.a1, 1),
                               _mm256_castsi256_si128(a.a2), _mm256_extracti128_si256(a.a2, 1));
            fill(bx, _mm256_set1_epi32(
                         static_cast<int>(BlockColorOfTotals(totals, totals, 0, d.divisor, d.reciprocal))));
        }
    }
}

} // namespace

namespace avx2 {

void WideBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    const std::int32_t vectors = (3 * bw + 15) / 16;
    const std::int32_t lastLanes = 3 * bw - 16 * (vectors - 1);
    const __m256i last = Load16(kLastLanes + 16 - lastLanes);
    const float divisor = static_cast<float>(shape.divisor);
    const Divisors d{_mm_set1_epi16(static_cast<short>(shape.multiplier16)), _mm_cvtsi32_si128(shape.shift16),
                     _mm_set1_ps(divisor), _mm_set1_ps(1.0f / divisor)};
    const std::int32_t fullEnd = (x1 == width ? width - width % bw : x1) - x0;
    std::uint8_t* colors = work.colors + 3 * static_cast<std::size_t>(x0);
    if (!shape.divide16) {
        PaintWideBlocks<0, false>(work.sums, colors, 0, fullEnd, bw, vectors, last, d);
    } else {
        switch (vectors) {
        case 4:
            PaintWideBlocks<4, true>(work.sums, colors, 0, fullEnd, bw, vectors, last, d);
            break;
        case 5:
            PaintWideBlocks<5, true>(work.sums, colors, 0, fullEnd, bw, vectors, last, d);
            break;
        case 6:
            PaintWideBlocks<6, true>(work.sums, colors, 0, fullEnd, bw, vectors, last, d);
            break;
        default:
            PaintWideBlocks<0, true>(work.sums, colors, 0, fullEnd, bw, vectors, last, d);
            break;
        }
    }
    sse2::RightEdgeBlock(shape, work, x0, x1);
}

} // namespace avx2
} // namespace zq
