// AVX2 one-high blocks 3..5 pixels wide, straight in the row: two blocks a step, each one 16-byte load from
// its first byte in a 128-bit lane; a byte shuffle gathers each channel's bytes into a 64-bit group, whose
// sum `vpsadbw` against zero gives; one 16-bit high multiply divides; a shuffle spreads each block's colour
// over its lane, stored from its first byte. One pass over the row instead of three (column sums of one row,
// window means and blends into the colour row, the copy back), with a fifth fewer instructions.
#include "mosaic/kernel/avx2_lanes.h"

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"
#include "mosaic/kernel/reciprocal.h"

namespace zq {
namespace {

struct Lanes {
    alignas(32) std::uint8_t blueGreen[32]; // per lane: the block's blue bytes in bytes 0..7, green in 8..15
    alignas(32) std::uint8_t red[32];       // red in bytes 0..7
    alignas(32) std::uint8_t gather[32];    // the three sums' words (at bytes 0, 8, 4) to words 0, 1, 2
    alignas(32) std::uint8_t spread[32];    // a colour's bytes 0..2 over the lane
};

Lanes MakeLanes(std::int32_t bw) {
    Lanes m;
    for (int lane = 0; lane < 32; lane += 16)
        for (int i = 0; i < 16; ++i) {
            const int group = i % 8, channel = i / 8;
            m.blueGreen[lane + i] = static_cast<std::uint8_t>(group < bw ? 3 * group + channel : 0x80);
            m.red[lane + i] = static_cast<std::uint8_t>(channel == 0 && group < bw ? 3 * group + 2 : 0x80);
            static const std::uint8_t gather[16] = {0,    1,    8,    9,    4,    5,    0x80, 0x80,
                                                    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
            m.gather[lane + i] = gather[i];
            m.spread[lane + i] = static_cast<std::uint8_t>(i % 3);
        }
    return m;
}

inline __m256i Load(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// The blocks from byte `at` to the row's end, from their original bytes in `original`, one by one: the
// exact division, the last column counted again for the block cut by the right edge.
void PaintTail(const Shape& shape, std::uint8_t* row, std::size_t at, std::size_t rowBytes,
               const std::uint8_t* original) {
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth);
    for (std::size_t b = at; b < rowBytes; b += blockBytes) {
        const std::size_t end = b + blockBytes < rowBytes ? b + blockBytes : rowBytes;
        std::uint32_t sum[3] = {0, 0, 0};
        for (std::size_t i = b; i < end; ++i)
            sum[(i - b) % 3] += original[i - at];
        const auto again = static_cast<std::uint32_t>((b + blockBytes - end) / 3);
        for (int c = 0; c < 3; ++c) {
            sum[c] += again * original[end - 3 + c - at];
            const auto value = static_cast<std::uint8_t>(Reciprocal::Divide(sum[c], shape.reciprocal));
            for (std::size_t i = b + c; i < end; i += 3)
                row[i] = value;
        }
    }
}

} // namespace

namespace avx2 {

void NarrowOneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::int32_t bw = shape.blockWidth;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(bw), pairBytes = 2 * blockBytes;
    const Lanes lanes = MakeLanes(bw);
    const __m256i blueGreen = Load(lanes.blueGreen), red = Load(lanes.red), gather = Load(lanes.gather),
                  spread = Load(lanes.spread), zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    // A pair at `o` reads and writes up to 16 bytes past its second block's start: the pair after it must be
    // read before it is painted, and the bytes past the last pair kept before that one is.
    auto fits = [rowBytes, blockBytes](std::size_t o) { return o + blockBytes + 16 <= rowBytes; };
    auto load = [row, blockBytes](std::size_t o) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + o))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + o + blockBytes)), 1);
    };
    auto paint = [&](__m256i pair, std::size_t o) {
        const __m256i sums =
            _mm256_or_si256(_mm256_sad_epu8(_mm256_shuffle_epi8(pair, blueGreen), zero),
                            _mm256_slli_epi64(_mm256_sad_epu8(_mm256_shuffle_epi8(pair, red), zero), 32));
        const __m256i q =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(sums, gather), multiplier), shift);
        const __m256i colors = _mm256_shuffle_epi8(_mm256_packus_epi16(q, q), spread);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + o), _mm256_castsi256_si128(colors));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + o + blockBytes),
                         _mm256_extracti128_si256(colors, 1));
    };
    std::uint8_t tail[64];
    std::size_t o = 0;
    if (fits(0)) {
        __m256i pair = load(0);
        for (; fits(o + pairBytes); o += pairBytes) {
            const std::size_t p = o + ahead;
            _mm_prefetch(reinterpret_cast<const char*>(
                             p < rowBytes || next == nullptr ? row + p : next + (p - rowBytes)),
                         _MM_HINT_T0);
            const __m256i following = load(o + pairBytes);
            paint(pair, o);
            pair = following;
        }
        // Fewer than blockBytes + 16 bytes follow the last pair.
        std::memcpy(tail, row + o + pairBytes, rowBytes - o - pairBytes);
        paint(pair, o);
        o += pairBytes;
    } else {
        std::memcpy(tail, row, rowBytes);
    }
    PaintTail(shape, row, o, rowBytes, tail);
}

} // namespace avx2
} // namespace zq
