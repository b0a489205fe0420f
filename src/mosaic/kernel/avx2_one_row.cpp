// AVX2 one-high blocks at least 16 wide, summed straight from the image bytes 16 pixels (48 bytes) a step and
// painted back into the same row: a block's bytes are all read before its fill, which ends exactly at the
// block's end, so the row needs neither column sums nor a colour row.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/sse2_lanes.h"
#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Paints exactly `count` pixels (count >= 11, so 32 bytes or more) with one colour: 96-byte periods, then
// what is left in 32-byte stores, the last one ending at the last byte. Offsets 0, 32 and 64 of a period
// start at phases 0, 2 and 1, and a store ending at a pixel boundary starts at phase 1 too.
inline void PaintExactly(std::uint8_t* out, std::size_t bytes, std::uint32_t bgr, const __m256i index[3]) {
    const __m256i pixel = _mm256_set1_epi32(static_cast<int>(bgr));
    const __m256i f0 = _mm256_shuffle_epi8(pixel, index[0]), f1 = _mm256_shuffle_epi8(pixel, index[1]),
                  f2 = _mm256_shuffle_epi8(pixel, index[2]);
    auto at = [out](std::size_t o) { return reinterpret_cast<__m256i*>(out + o); };
    std::size_t o = 0;
    for (; o + 96 <= bytes; o += 96) {
        _mm256_storeu_si256(at(o), f0);
        _mm256_storeu_si256(at(o + 32), f1);
        _mm256_storeu_si256(at(o + 64), f2);
    }
    if (o + 32 <= bytes) {
        _mm256_storeu_si256(at(o), f0);
        o += 32;
        if (o + 32 <= bytes) _mm256_storeu_si256(at(o), f1), o += 32;
    }
    if (o < bytes) _mm256_storeu_si256(at(bytes - 32), f2);
}

// 48 set bytes, then 48 clear ones: from 48 - n bytes on, the masks of a 48-byte chunk's first n bytes.
struct LeadMasks {
    alignas(16) std::uint8_t bytes[96];
};

constexpr LeadMasks MakeLeadMasks() {
    LeadMasks m{};
    for (int i = 0; i < 48; ++i)
        m.bytes[i] = 0xFF;
    return m;
}

constexpr LeadMasks kLeadMasks = MakeLeadMasks();

// The channel sums of `chunks` 16-pixel chunks from p (1 to 6: a lane holds 6 * 255), in 16-bit lanes
// a0..a2, with a line prefetched `ahead` on per chunk (64 bytes a 48-byte chunk: a block's lines with fewer
// prefetches). The count is the same for every whole block of a row: one jump into straight code a block.
inline void SumChunks(const std::uint8_t* p, std::int32_t chunks, std::uintptr_t ahead, __m256i& a0,
                      __m256i& a1, __m256i& a2) {
    static_assert(kMaxBlock / 16 <= 6, "whole blocks of at most six chunks");
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    a0 = Widen16(p), a1 = Widen16(p + 16), a2 = Widen16(p + 32);
    auto add = [p, ahead, &a0, &a1, &a2](std::size_t c) {
        const std::size_t o = 48 * c;
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * c), _MM_HINT_T0);
        a0 = _mm256_add_epi16(a0, Widen16(p + o));
        a1 = _mm256_add_epi16(a1, Widen16(p + o + 16));
        a2 = _mm256_add_epi16(a2, Widen16(p + o + 32));
    };
    switch (chunks) {
    default:
        add(5);
        [[fallthrough]];
    case 5:
        add(4);
        [[fallthrough]];
    case 4:
        add(3);
        [[fallthrough]];
    case 3:
        add(2);
        [[fallthrough]];
    case 2:
        add(1);
        [[fallthrough]];
    case 1:
        break;
    }
}

} // namespace

namespace avx2 {

void OneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::int32_t width = shape.imageWidth, bw = shape.blockWidth;
    const std::int32_t wholeChunks = bw / 16; // the block cut by the right edge takes its own count
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const float d = static_cast<float>(bw);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    const __m256i index[3] = {PatternIndex(0), PatternIndex(2), PatternIndex(1)};
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    // A whole block's pixels past its last 16-pixel chunk, as byte masks over the 48 bytes that follow it.
    const std::int32_t rest = bw % 16;
    const std::uint8_t* restMask = kLeadMasks.bytes + 48 - 3 * rest;
    // Where the chunks' prefetches fall short of a whole block's end.
    const bool restLine = 64 * wholeChunks < 3 * bw;
    auto masked = [restMask](const std::uint8_t* q, int part) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * part)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(restMask + 16 * part)));
    };
    for (std::int32_t bx = 0; bx < width; bx += bw) {
        const std::int32_t inside = MinInt(bw, width - bx);
        const std::size_t at = 3 * static_cast<std::size_t>(bx), bytes = 3 * static_cast<std::size_t>(inside);
        std::uint8_t* p = row + at;
        // A block's prefetches go to the same row, or, once they reach past its end, to the next row's start:
        // one choice a block, not one a line.
        const std::size_t from = at + shape.oneRowPrefetchAhead;
        const std::uintptr_t ahead = (from + bytes <= rowBytes || next == nullptr
                                          ? reinterpret_cast<std::uintptr_t>(row)
                                          : reinterpret_cast<std::uintptr_t>(next) - rowBytes) +
                                     from;
        const bool whole = inside == bw;
        const std::int32_t chunks = whole ? wholeChunks : inside / 16; // at most 6: a lane holds 6 * 255
        std::int32_t done = 16 * chunks;
        __m128i total = _mm_setzero_si128();
        if (chunks > 0) {
            __m256i a0, a1, a2;
            if (whole) // the same jump for every whole block
                SumChunks(p, wholeChunks, ahead, a0, a1, a2);
            else
                SumChunks(p, chunks, ahead, a0, a1, a2);
            // A whole block's rest in one masked chunk, where the row has 48 bytes to read there.
            if (whole && rest > 0 && bx + done + 16 <= width) {
                const std::size_t o = 48 * static_cast<std::size_t>(wholeChunks);
                if (restLine)
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * wholeChunks), _MM_HINT_T0);
                const std::uint8_t* q = p + o;
                a0 = _mm256_add_epi16(a0, _mm256_cvtepu8_epi16(masked(q, 0)));
                a1 = _mm256_add_epi16(a1, _mm256_cvtepu8_epi16(masked(q, 1)));
                a2 = _mm256_add_epi16(a2, _mm256_cvtepu8_epi16(masked(q, 2)));
                done = inside;
            }
            // A channel's total is at most 100 * 255: the fold stays in 16-bit lanes.
            total = _mm_unpacklo_epi16(FoldBlockLanes(a0, a1, a2), _mm_setzero_si128());
        }
        for (std::int32_t j = done; j < inside; ++j)
            total = _mm_add_epi32(total, PixelBytes(p + 3 * j));
        std::uint32_t bgr;
        if (whole && shape.divide16) { // totals up to 100 * 255 fit signed 16-bit lanes
            const __m128i q =
                _mm_srl_epi16(_mm_mulhi_epu16(_mm_packs_epi32(total, total), multiplier), shift);
            bgr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
        } else {
            bgr =
                BlockColorOfTotals(total, PixelBytes(p + 3 * (inside - 1)), bw - inside, divisor, reciprocal);
        }
        if (inside >= 11) {
            PaintExactly(p, bytes, bgr, index);
        } else {
            for (std::int32_t j = 0; j < inside; ++j)
                std::memcpy(p + 3 * j, &bgr, 3);
        }
    }
}

} // namespace avx2
} // namespace zq
