// SSE2 block colours from the column sums: any width per block; widths 4..15 two pixels a load; widths 1..3
// every pixel's block sum at once by shifted loads.
#include "mosaic/kernel/sse2_lanes.h"
#include "mosaic/kernel/sse2_steps.h"

namespace zq {
namespace {

// The three channel totals of 16-pixel chunks: six 16-bit vectors per chunk, added lane by lane (the lanes
// of chunk after chunk hold the same channels), then folded into blue, green, red (the fourth lane is junk).
// The caller keeps chunks * 255 * block height within 16 bits.
__m128i ChunkSums(const std::uint16_t* s, std::int32_t chunks) {
    auto at = [s](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); };
    // Six named accumulators, so that they stay in registers.
    __m128i v0 = at(0), v1 = at(8), v2 = at(16), v3 = at(24), v4 = at(32), v5 = at(40);
    for (std::int32_t c = 1; c < chunks; ++c) {
        const std::size_t o = 48 * static_cast<std::size_t>(c);
        v0 = _mm_add_epi16(v0, at(o));
        v1 = _mm_add_epi16(v1, at(o + 8));
        v2 = _mm_add_epi16(v2, at(o + 16));
        v3 = _mm_add_epi16(v3, at(o + 24));
        v4 = _mm_add_epi16(v4, at(o + 32));
        v5 = _mm_add_epi16(v5, at(o + 40));
    }
    return FoldChunkLanes(v0, v1, v2, v3, v4, v5);
}

// What the narrow step reads of the shape, in locals: its stores (byte and 16-bit arrays) could alias the
// shape, so the compiler would read every field again after each of them.
struct NarrowLoop {
    const Shape* shape;
    std::int32_t blockWidth;
    __m128i multiplier;
    __m128i shift;
};

// Eight pixel bytes' block sums from the window sums: lane l takes the window that starts at its block's
// first pixel, t pixels to its left where masks8[t] has lane l; then the 16-bit division.
__m128i NarrowEight(const NarrowLoop& n, const std::uint16_t* windows, std::size_t p, std::int32_t phase) {
    auto mask = [&n, phase](std::int32_t t) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(n.shape->masks8[t][phase]));
    };
    __m128i out = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(windows + p)), mask(0));
    for (std::int32_t t = 1; t < n.blockWidth; ++t) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(windows + p - 3 * t));
        out = _mm_or_si128(out, _mm_and_si128(w, mask(t)));
    }
    return _mm_srl_epi16(_mm_mulhi_epu16(out, n.multiplier), n.shift);
}

} // namespace

namespace sse2 {

void BlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, bh = shape.blockHeight;
    const float d = static_cast<float>(shape.divisor);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    for (std::int32_t bx = x0; bx < x1; bx += bw) {
        const std::int32_t inside = MinInt(bw, shape.imageWidth - bx);
        const std::uint16_t* s = work.sums + 3 * static_cast<std::size_t>(bx - x0);
        // Whole 16-pixel chunks in 16-bit lanes while a lane cannot overflow; four accumulators for the rest
        // keep the adds from waiting on each other.
        const std::int32_t chunks = inside / 16;
        const bool chunked = chunks > 0 && chunks * 255 * bh <= 65535;
        __m128i acc0 = chunked ? ChunkSums(s, chunks) : PixelSums(s);
        __m128i acc1 = _mm_setzero_si128(), acc2 = acc1, acc3 = acc1;
        std::int32_t j = chunked ? 16 * chunks : 1;
        for (; j + 4 <= inside; j += 4) {
            acc0 = _mm_add_epi32(acc0, PixelSums(s + 3 * j));
            acc1 = _mm_add_epi32(acc1, PixelSums(s + 3 * j + 3));
            acc2 = _mm_add_epi32(acc2, PixelSums(s + 3 * j + 6));
            acc3 = _mm_add_epi32(acc3, PixelSums(s + 3 * j + 9));
        }
        for (; j < inside; ++j)
            acc0 = _mm_add_epi32(acc0, PixelSums(s + 3 * j));
        const __m128i total = _mm_add_epi32(_mm_add_epi32(acc0, acc1), _mm_add_epi32(acc2, acc3));
        FillPixels(
            work.colors + 3 * static_cast<std::size_t>(bx), inside,
            BlockColorOfTotals(total, PixelSums(s + 3 * (inside - 1)), bw - inside, divisor, reciprocal));
    }
}

// It counts the last column again: done by the per-block step, with the sums from that block on.
void RightEdgeBlock(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t width = shape.imageWidth;
    if (x1 != width || width % shape.blockWidth == 0) return;
    const std::int32_t last = width - width % shape.blockWidth;
    WorkRows rest = work;
    rest.sums += 3 * static_cast<std::size_t>(last - x0);
    BlockColors(shape, rest, last, width);
}

// A 16-byte load takes two pixels' sums at once, so a block costs about half its width in loads and adds;
// its fill stores two pixels (8 bytes) at a time.
void PairBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    const float d = static_cast<float>(shape.divisor);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::int32_t pairs = bw / 2;
    const std::int32_t fullEnd = x1 == width ? width - width % bw : x1;
    for (std::int32_t bx = x0; bx < fullEnd; bx += bw) {
        const std::uint16_t* s = work.sums + 3 * static_cast<std::size_t>(bx - x0);
        // Lanes 0..2 and 3..5 add up the even and the odd pixels' channels; lanes 6 and 7 are never used.
        __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        for (std::int32_t j = 1; j < pairs; ++j)
            acc = _mm_add_epi16(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 6 * j)));
        acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 6));
        if (bw % 2 != 0)
            acc = _mm_add_epi16(acc, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3 * (bw - 1))));
        std::uint64_t bgr;
        if (shape.divide16) { // the sums' own 16-bit lanes, one high multiply
            const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(acc, multiplier), shift);
            bgr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q))) & 0xFFFFFFu;
        } else {
            const __m128i totals = _mm_unpacklo_epi16(acc, _mm_setzero_si128());
            bgr = BlockColorOfTotals(totals, totals, 0, divisor, reciprocal) & 0xFFFFFFu;
        }
        const std::uint64_t twoPixels = bgr | bgr << 24 | bgr << 48; // the byte past them is rewritten later
        std::uint8_t* out = work.colors + 3 * static_cast<std::size_t>(bx);
        for (std::int32_t j = 0; j < (bw + 1) / 2; ++j)
            std::memcpy(out + 6 * j, &twoPixels, 8);
    }
    RightEdgeBlock(shape, work, x0, x1);
}

// Window sums over the block width at every byte, then each pixel's block origin picked by masked shifted
// loads, a high-multiply division and a pack, 16 output bytes at a time.
void NarrowBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, period = shape.maskPeriod8;
    const NarrowLoop n{&shape, bw, _mm_set1_epi16(static_cast<short>(shape.multiplier16)),
                       _mm_cvtsi32_si128(shape.shift16)};
    // Indexes from the strip's first byte.
    const std::size_t b1 = 3 * static_cast<std::size_t>(x1 - x0);
    const std::uint16_t* sums = work.sums;
    std::uint16_t* windowSums = work.windowSums;
    std::uint8_t* colors = work.colors + 3 * static_cast<std::size_t>(x0);
    const std::uint16_t* windows = sums;
    if (bw > 1) {
        for (std::size_t i = 0; i < b1; i += 8) {
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
            for (std::int32_t j = 1; j < bw; ++j)
                w = _mm_add_epi16(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 3 * j)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(windowSums + i), w);
        }
        windows = windowSums;
    }
    std::int32_t phase = 0;
    for (std::size_t p = 0; p < b1; p += 16) {
        const __m128i lo = NarrowEight(n, windows, p, phase);
        phase = phase + 1 == period ? 0 : phase + 1;
        const __m128i hi = NarrowEight(n, windows, p + 8, phase);
        phase = phase + 1 == period ? 0 : phase + 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + p), _mm_packus_epi16(lo, hi));
    }
    RightEdgeBlock(shape, work, x0, x1);
}

} // namespace sse2
} // namespace zq
