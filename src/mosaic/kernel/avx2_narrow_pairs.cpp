// AVX2 blocks 3..10 wide, two high, straight from their two rows, a segment at a time. First the block
// colours of the segment: two blocks a register, one in each 128-bit lane, read in 16-byte pieces of four
// pixels from byte 12 k of the block in both rows, each channel's bytes paired by a shuffle and added by
// `vpmaddubsw`, `vpmaddwd` for the totals, one 16-bit high multiply for four blocks, their colours packed
// into three bytes a block in a small row. Then each 32-byte vector of the segment takes its bytes out of
// the 16 colour bytes of the blocks it covers, in both lanes, by one in-lane shuffle (per vector of a period
// of lcm(3 * width, 32) bytes, indexes the steps table laid out) and is stored to both rows. A segment is
// read whole before it is written and its reads reach only into the next one, so the rows are painted in
// place, once.
#include <immintrin.h>

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

constexpr std::size_t kPieceBytes = 12; // four pixels read a piece, the next piece's first at byte 12
// Bytes the pieces of a segment's last block read past the segment: at most 16 - 9 (3 wide, one piece),
// 28 - 15 (5 wide, two) or 40 - 27 (9 wide, three).
constexpr std::size_t kReadPast = 16;

// A piece's bytes paired by channel (0+1, 2+3 of the first channel, then the second's, then the third's),
// and the pixel each byte comes from.
alignas(16) const std::uint8_t kPairs[16] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, 0x80, 0x80, 0x80, 0x80};
alignas(16) const std::uint8_t kPairPixel[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 0};
// Four blocks' colours of four bytes each, to three.
alignas(16) const std::uint8_t kCompact[16] = {0,  1,  2,  4,  5,    6,    8,    9,
                                               10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

inline __m256i BothLanes(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i Load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct Segment {
    const Shape* shape;
    const std::uint8_t* in[2];       // the rows read
    std::uint8_t* out[2];            // the rows written (the second may be the colour row)
    std::uint8_t* colors;            // three bytes a block of the segment, and 16 of slack
    const std::uint8_t* prefetch[2]; // bases that point the prefetches of a byte index ahead
};

// The shuffles and factors of the colours, the same for every piece count.
struct ColorConstants {
    __m256i pairing, lastPairing, ones8, ones16, multiplier, order;
    __m128i shift, compact;
};

// The colours of the blocks of bytes [at, at + bytes) of the rows, four blocks a step, into s.colors; blocks
// of kLastRead + 1 pieces a row. Inlined into one function with its three piece counts, for size.
template <int kLastRead>
inline __attribute__((always_inline)) void SegmentColors(const Segment& s, const ColorConstants& c,
                                                         std::size_t at, std::size_t bytes) {
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(s.shape->blockWidth),
                      quadBytes = 4 * blockBytes;
    const __m256i pairing = c.pairing, lastPairing = c.lastPairing, ones8 = c.ones8, ones16 = c.ones16;
    // One pointer a row, the other blocks and the prefetches at fixed distances from it.
    const std::uint8_t *top = s.in[0] + at, *bottom = s.in[1] + at;
    const std::uint8_t* const end = top + bytes;
    const std::ptrdiff_t pfTop = s.prefetch[0] - s.in[0], pfBottom = s.prefetch[1] - s.in[1];
    const bool twoLines = quadBytes > 64;
    // The sums of the pair of blocks at byte o and o + blockBytes, over both rows: at most 6 * 510 a lane.
    auto piece = [&](__m256i sums, std::size_t a, const __m256i& pattern) {
        const __m256i t =
            _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(top + a)), Load16(top + a + blockBytes), 1);
        const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(bottom + a)),
                                                  Load16(bottom + a + blockBytes), 1);
        sums = _mm256_add_epi16(sums, _mm256_maddubs_epi16(_mm256_shuffle_epi8(t, pattern), ones8));
        return _mm256_add_epi16(sums, _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pattern), ones8));
    };
    auto pair = [&](std::size_t o) {
        __m256i sums = piece(_mm256_setzero_si256(), o + kPieceBytes * kLastRead, lastPairing);
#pragma GCC unroll 2
        for (int k = 0; k < kLastRead; ++k)
            sums = piece(sums, o + kPieceBytes * static_cast<std::size_t>(k), pairing);
        return _mm256_madd_epi16(sums, ones16); // channel totals in 32-bit lanes 0..2 of each lane
    };
    for (std::uint8_t* colors = s.colors; top < end; top += quadBytes, bottom += quadBytes, colors += 12) {
        _mm_prefetch(reinterpret_cast<const char*>(top + pfTop), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bottom + pfBottom), _MM_HINT_T0);
        if (twoLines) {
            _mm_prefetch(reinterpret_cast<const char*>(top + pfTop + 64), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(bottom + pfBottom + 64), _MM_HINT_T0);
        }
        // Blocks 0 | 1 and 2 | 3 of the four: words of 0, 2 in the low lane, of 1, 3 in the high one.
        const __m256i totals = _mm256_packus_epi32(pair(0), pair(2 * blockBytes));
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(totals, c.multiplier), c.shift);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(q, q), c.order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colors),
                         _mm_shuffle_epi8(_mm256_castsi256_si128(packed), c.compact));
    }
}

// Bytes [at, at + periods * period) of the rows: read whole, then painted.
__attribute__((noinline)) void PaintSegment(const Segment& s, std::size_t at, std::size_t periods) {
    const Shape& shape = *s.shape;
    const std::size_t periodVectors = static_cast<std::size_t>(shape.pairPeriodVectors);
    const std::size_t bytes = 32 * periodVectors * periods;
    const std::int32_t bw = shape.blockWidth, lastRead = (bw - 1) / 4;
    ColorConstants c;
    c.pairing = BothLanes(kPairs);
    // The last piece leaves out the pixels past the block.
    c.lastPairing = _mm256_or_si256(
        c.pairing,
        _mm256_andnot_si256(
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(bw - 4 * lastRead)), BothLanes(kPairPixel)),
            _mm256_set1_epi8(static_cast<char>(0x80))));
    c.ones8 = _mm256_set1_epi8(1);
    c.ones16 = _mm256_set1_epi16(1);
    c.multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    c.order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    c.shift = _mm_cvtsi32_si128(shape.shift16);
    c.compact = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact));
    if (lastRead == 0)
        SegmentColors<0>(s, c, at, bytes);
    else if (lastRead == 1)
        SegmentColors<1>(s, c, at, bytes);
    else
        SegmentColors<2>(s, c, at, bytes);
    // Each vector from the colours of the blocks it covers (at most five: 15 bytes).
    std::uint8_t *out0 = s.out[0] + at, *out1 = s.out[1] + at;
    const std::uint8_t* base = s.colors;
    const std::size_t periodColors = 3 * static_cast<std::size_t>(shape.pairPeriodBlocks);
    for (std::size_t p = 0; p < bytes; base += periodColors) {
        for (std::size_t v = 0; v < periodVectors; ++v, p += 32) {
            const __m256i c = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(Load16(base + shape.pairSources[v])),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shape.pairShuffles[v])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + p), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + p), c);
        }
    }
}

} // namespace

namespace avx2 {

// Built for size: it runs once a block row, its loops in the call.
__attribute__((optimize("Os"))) void NarrowPairsBlockRow(const Shape& shape, const BlockRow& br,
                                                         std::int32_t writeRows, const WorkRows& work) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t period = 32 * static_cast<std::size_t>(shape.pairPeriodVectors);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth);
    const std::size_t segmentPeriods = 3 * static_cast<std::size_t>(shape.stripPixels) / period;
    Segment s;
    s.shape = &shape;
    s.colors = reinterpret_cast<std::uint8_t*>(work.sums);
    // One row below the image counts the last image row again; a row waiting for its notice (or below the
    // image) goes to the colour row, which the driver copies into it.
    for (std::int32_t k = 0; k < 2; ++k) {
        s.in[k] = BlockRowLine(br, MinInt(k, br.rows - 1));
        s.out[k] = k < br.rows && k < writeRows ? ImageRow(*br.image, br.y0 + k) : work.colors;
    }
    std::size_t at = 0;
    for (std::size_t n = segmentPeriods; n > 0; n = n > 1 ? n / 2 : 0) // whole segments, then fewer periods
        for (; at + n * period + kReadPast <= rowBytes; at += n * period) {
            for (std::int32_t k = 0; k < 2; ++k)
                s.prefetch[k] = PrefetchBase(br, MinInt(k, br.rows - 1), at + n * period);
            PaintSegment(s, at, n);
        }
    // The rest (under a period and kReadPast bytes) through buffers; past the row's end the last pixel again,
    // as the block cut by the right edge counts it for its missing columns.
    const std::size_t rest = rowBytes - at;
    if (rest == 0) return;
    const std::size_t periods = (rest + period - 1) / period;
    constexpr std::size_t kBufferBytes = 2 * 32 * kPairsMaxPeriod + kReadPast;
    std::uint8_t in[2][kBufferBytes];
    const Segment rows = s;
    for (std::int32_t k = 0; k < 2; ++k) {
        CopyRepeatingLastPixel(in[k], rows.in[k] + at, rest,
                               in[k] + (rest + blockBytes - 1) / blockBytes * blockBytes + kReadPast);
        s.out[k] = in[k];
        s.in[k] = s.prefetch[k] = in[k];
    }
    PaintSegment(s, 0, periods);
    for (std::int32_t k = 0; k < 2; ++k)
        std::memcpy(rows.out[k] + at, in[0], rest);
}

} // namespace avx2
} // namespace zq
