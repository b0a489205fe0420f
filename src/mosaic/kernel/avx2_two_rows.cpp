// AVX2 blocks two to four rows high, straight from their image rows: two blocks a step, one in each 128-bit
// lane, each read in 16-byte pieces of four pixels in every row; a byte shuffle pairs each channel's bytes,
// `vpmaddubsw` adds the pairs into 16-bit lanes and `vpmaddwd` those into the channels' totals; one 16-bit
// high multiply divides; a shuffle spreads each block's colour over its lane, stored over 16-byte pieces of
// the colour row, which is copied into the image rows a segment at a time. One pass over the rows instead of
// the general path's column sums, window sums, block colours and row copies.
#include <immintrin.h>

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Blocks are read in pieces of four pixels, 16 bytes from byte 12 k of the block (the last four bytes are
// the next piece's), and painted in pieces of five, 16 bytes from byte 15 k (the sixteenth is the next
// piece's first): both a whole number of pixels, so every piece has the same channel phase.
constexpr std::size_t kReadBytes = 12;
constexpr std::size_t kPaintBytes = 15;
constexpr std::size_t kPieceLoad = 16; // bytes a piece load or store spans

// A piece's bytes paired by channel for vpmaddubsw (blue 0+1, 2+3, then green, then red), with the pixel
// each byte comes from; 16-bit lanes (0, 1), (2, 3), (4, 5) of the pairs' sums then add to the channels'.
alignas(16) const std::uint8_t kPairs[16] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, 0x80, 0x80, 0x80, 0x80};
alignas(16) const std::uint8_t kPairPixel[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 0};
// A colour's bytes 0..2 over the lane.
alignas(16) const std::uint8_t kSpread[16] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};

inline __m256i BothLanes(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i Load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The colours of `pairs` pairs of blocks from byte `at0` of the kRows rows `in`, stored over each of their
// pieces in `colors`: up to a piece's reach past the last pair's second block. The rows' lines are prefetched
// as far ahead as the steps table asks (harmless on a buffer too): two high once a piece and row; three and
// four high (blocks 6..16 wide: 2..4 pieces read, 2..4 painted, each in straight code rather than a loop)
// once a pair and row where a pair spans at most a line, else once a block and row.
template <int kRows>
__attribute__((noinline)) void ColorPairs(const Shape& shape, const std::uint8_t* const* in, std::size_t at0,
                                          std::uint8_t* colors, std::size_t pairs) {
    const std::int32_t bw = shape.blockWidth;
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(bw), pairBytes = 2 * blockBytes;
    const std::size_t lastRead = static_cast<std::size_t>(bw - 1) / 4,
                      lastPaint = static_cast<std::size_t>(bw - 1) / 5;
    const __m256i pairing = BothLanes(kPairs);
    // The last piece leaves out the pixels past the block.
    const __m256i lastPairing = _mm256_or_si256(
        pairing, _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(bw - 4 * lastRead)),
                                                       BothLanes(kPairPixel)),
                                     _mm256_set1_epi8(static_cast<char>(0x80))));
    const __m256i ones8 = _mm256_set1_epi8(1), spread = BothLanes(kSpread);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::size_t ahead = shape.prefetchAhead;
    const bool twoLines = pairBytes > 64;
    const std::uint8_t* rows[kRows];
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r)
        rows[r] = in[r] + at0;
    auto piece = [&](__m256i sums, std::size_t at, __m256i pairs) {
#pragma GCC unroll 4
        for (const std::uint8_t* row : rows) {
            if (kRows == 2) _mm_prefetch(reinterpret_cast<const char*>(row + at + ahead), _MM_HINT_T0);
            const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(row + at)),
                                                          Load16(row + at + blockBytes), 1);
            sums = _mm256_add_epi16(sums, _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pairs), ones8));
        }
        return sums;
    };
    for (std::size_t o = 0; o < pairs * pairBytes; o += pairBytes) {
        // Pair sums of the rows: at most 2 * 510 a piece and 8 pieces, or 4 * 510 and 4: they fit signed
        // 16-bit lanes.
        __m256i sums = _mm256_setzero_si256();
        if (kRows > 2) {
#pragma GCC unroll 4
            for (const std::uint8_t* row : rows) {
                _mm_prefetch(reinterpret_cast<const char*>(row + o + ahead), _MM_HINT_T0);
                if (twoLines)
                    _mm_prefetch(reinterpret_cast<const char*>(row + o + blockBytes + ahead), _MM_HINT_T0);
            }
        }
        std::size_t at = o;
        if (kRows > 2) { // 2..4 pieces
            sums = piece(sums, at, pairing);
            if (lastRead > 1) sums = piece(sums, at + kReadBytes, pairing);
            if (lastRead > 2) sums = piece(sums, at + 2 * kReadBytes, pairing);
            at += kReadBytes * lastRead;
        } else {
            for (std::size_t k = 0; k < lastRead; ++k, at += kReadBytes)
                sums = piece(sums, at, pairing);
        }
        sums = piece(sums, at, lastPairing);
        // Channel totals in 32-bit lanes 0..2, then words; at most 2 * 30 * 255 or 4 * 16 * 255 each.
        const __m256i totals = _mm256_madd_epi16(sums, _mm256_set1_epi16(1));
        const __m256i q =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_packus_epi32(totals, totals), multiplier), shift);
        const __m256i spreadColors = _mm256_shuffle_epi8(_mm256_packus_epi16(q, q), spread);
        // Last pieces first: the first block's spills into the second block, stored over it afterwards.
        auto paint = [&](std::size_t k) {
            const std::size_t p = o + kPaintBytes * k;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + p), _mm256_castsi256_si128(spreadColors));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + p + blockBytes),
                             _mm256_extracti128_si256(spreadColors, 1));
        };
        if (kRows > 2) {
            if (lastPaint > 2) paint(3);
            if (lastPaint > 1) paint(2);
            paint(1);
            paint(0);
        } else {
            for (std::size_t k = lastPaint + 1; k-- > 0;)
                paint(k);
        }
    }
}

void ColorRowPairs(std::int32_t height, const Shape& shape, const std::uint8_t* const* in, std::size_t at0,
                   std::uint8_t* colors, std::size_t pairs) {
    if (height == 2) return ColorPairs<2>(shape, in, at0, colors, pairs);
    if (height == 3) return ColorPairs<3>(shape, in, at0, colors, pairs);
    return ColorPairs<4>(shape, in, at0, colors, pairs);
}

} // namespace

namespace avx2 {

// Built for size (the module's 64 KB): it runs once a block row, its loops in the calls.
__attribute__((optimize("Os"))) void ShortBlockRow(const Shape& shape, const BlockRow& br,
                                                   std::int32_t writeRows, const WorkRows& work) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    // Bytes a pair reads from its start; its paints reach at most 9 bytes further, into the colour row's
    // slack.
    const std::size_t reach =
        blockBytes + kReadBytes * (static_cast<std::size_t>(shape.blockWidth - 1) / 4) + 16;
    const std::int32_t height = shape.blockHeight;
    // The block row's rows; one below the image counts the last image row again. A row is painted now when
    // its notice has come (the driver copies the colour row into the others), else its pointer is the
    // colour row's, where the copy puts the same bytes.
    std::uint8_t* colors = work.colors;
    std::uint8_t *rows[kShortRowsMaxHeight], *out[kShortRowsMaxHeight];
    for (std::int32_t k = 0; k < kShortRowsMaxHeight; ++k) {
        rows[k] = ImageRow(*br.image, br.y0 + MinInt(k, br.rows - 1));
        out[k] = k < br.rows && k < writeRows ? rows[k] : colors;
    }
    // The pairs whose pieces lie in the row, in segments (about 1 KB two high, the steps table's strip
    // taller): their colours into the colour row, then copied into the image rows while those are still
    // cached. The rest (at least one byte, less than `reach`) through buffers, at most two pairs from their
    // start, each read and painted up to `reach` on.
    const std::size_t pairs = rowBytes >= reach ? (rowBytes - reach) / pairBytes + 1 : 0;
    const std::size_t segmentBytes = height > 2 ? 3 * static_cast<std::size_t>(shape.stripPixels) : 1024;
    const std::size_t segmentPairs = segmentBytes / pairBytes + 1;
    for (std::size_t p = 0; p < pairs; p += segmentPairs) {
        const std::size_t b = p * pairBytes, n = pairs - p < segmentPairs ? pairs - p : segmentPairs;
        ColorRowPairs(height, shape, rows, b, colors + b, n);
        for (std::int32_t k = 0; k < shape.blockHeight; ++k)
            if (out[k] != colors) avx2::CopyRow(out[k] + b, colors + b, n * pairBytes);
    }
    const std::size_t at = pairs * pairBytes, rest = rowBytes - at;
    constexpr std::size_t kBufferBytes = 4 * 3 * kShortRowsMaxWidth + 32;
    std::uint8_t in[kShortRowsMaxHeight][kBufferBytes], painted[kBufferBytes];
    std::uint8_t* buffers[kShortRowsMaxHeight];
    for (std::int32_t k = 0; k < kShortRowsMaxHeight; ++k) {
        buffers[k] = in[k];
        std::memcpy(in[k], rows[k] + at, rest);
        // The block cut by the right edge counts the last column again for its missing ones.
        for (std::size_t i = rest, end = (rest + blockBytes - 1) / blockBytes * blockBytes; i < end; ++i)
            in[k][i] = in[k][i - 3];
    }
    const std::size_t restPairs = (rest + pairBytes - 1) / pairBytes;
    ColorRowPairs(height, shape, buffers, 0, painted, restPairs);
    for (std::int32_t k = 0; k < shape.blockHeight; ++k)
        std::memcpy(out[k] + at, painted, rest);
    std::memcpy(colors + at, painted, rest);
}

} // namespace avx2
} // namespace zq
