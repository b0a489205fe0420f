// AVX2 blocks two to four rows high, straight from their image rows: two blocks a step, one in each 128-bit
// lane, each read in 16-byte pieces of four pixels in every row; a byte shuffle pairs each channel's bytes,
// `vpmaddubsw` adds the pairs into 16-bit lanes and `vpmaddwd` those into the channels' totals; one 16-bit
// high multiply divides; a shuffle spreads each block's colour over its lane, stored over 16-byte pieces of
// the colour row, which is copied into the image rows a segment at a time. One pass over the rows instead of
// the general path's column sums, window sums, block colours and row copies.
//
// Wider two-high blocks go a block to a register instead, in 32-byte pieces of both rows (TwoHighBlockRow,
// below): fewer instructions a byte, a fold across the lanes a pair.
#include "mosaic/kernel/avx2_lanes.h"

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Blocks are read in pieces of four pixels, 16 bytes from byte 12 k of the block (the last four bytes are
// the next piece's), and painted in pieces of five, 16 bytes from byte 15 k (the sixteenth is the next
// piece's first): both a whole number of pixels, so every piece has the same channel phase.
constexpr std::size_t kReadBytes = 12;
constexpr std::size_t kPaintBytes = 15;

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

namespace {

inline void Store32(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline __m256i Load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The channel totals of blocks a and b (16-bit lanes 0..2 of each 128-bit lane; lane 3 is junk) from their
// accumulators of column sums: 0 holds those of bytes 0..7 (128-bit lane 0) and 16..23 (lane 1) of pieces at
// phase 0, 1 those of bytes 8..15 and 24..31, 2 those of bytes 0..7 and 16..23 of pieces at phase 1 (whose
// bytes 8..15 and 24..31 have the pattern of accumulator 0); so lane 0 of accumulator 0 and lane 1 of 1 start
// at channel 0, lane 1 of 0 and lane 0 of 2 at 1, the others at 2. Those go to groups of eight lanes a block,
// then as in FoldTwoBlocks.
inline __m256i FoldPair(const __m256i* a, const __m256i* b) {
    const __m256i g0 = _mm256_add_epi16(_mm256_permute2x128_si256(a[0], b[0], 0x20),
                                        _mm256_permute2x128_si256(a[1], b[1], 0x31));
    const __m256i g1 = _mm256_add_epi16(_mm256_permute2x128_si256(a[0], b[0], 0x31),
                                        _mm256_permute2x128_si256(a[2], b[2], 0x20));
    const __m256i g2 = _mm256_add_epi16(_mm256_permute2x128_si256(a[1], b[1], 0x20),
                                        _mm256_permute2x128_si256(a[2], b[2], 0x31));
    // Lanes 0..3 of p, q, r hold channels 0 1 2 0, 1 2 0 1 and 2 0 1 2.
    return ChannelTotals(_mm256_add_epi16(g0, _mm256_srli_si256(g2, 8)),
                         _mm256_add_epi16(g1, _mm256_srli_si256(g0, 8)),
                         _mm256_add_epi16(g2, _mm256_srli_si256(g1, 8)));
}

// 32 bytes of 0, 32 of 1, 32 of 0: from byte 32 - n on, a piece's bytes from byte n on weighted 1; from
// byte 64 - n, its first n bytes.
alignas(32) const std::uint8_t kWeights[96] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// What a run of two-high pairs needs: the block's bytes, its pieces' weights for vpmaddubsw (bytes paired
// with the ones below them: a piece's low bytes of each lane, then its high ones), the division and the
// prefetches.
struct TwoHighPlan {
    __m256i wholeHigh, endLow, endHigh; // a whole piece's low bytes all count
    __m256i multiplier;
    __m128i shift;
    std::size_t blockBytes, ahead, rowBytes;
    std::ptrdiff_t below; // prefetches past the row's end go on this far from the row: the next block row
};

// `pairs` pairs of blocks from the rows' first bytes, painted in place (out0 and out1 are in0 and in1 or,
// for a row held back, the colour row). Each block is read and painted in 32-byte pieces 30 bytes apart (ten
// pixels, each piece at channel phase 0; its last two bytes are the next one's) and the 32 bytes that end at
// its end, which count only the bytes the whole pieces left out: vpunpck*bw pairs each byte with the one
// below, vpmaddubsw adds them, and the sums of a piece's bytes 0..7 and 16..23 and of its bytes 8..15 and
// 24..31 go to an accumulator each by their channel phase. A step reads and writes its own pair alone; a
// pair's colours are worked out before the pair before it is painted, so that its loads need not wait
// behind those stores.
__attribute__((noinline)) void PaintPairs(const TwoHighPlan& plan, const std::uint8_t* in0,
                                          const std::uint8_t* in1, std::uint8_t* out0, std::uint8_t* out1,
                                          std::size_t pairs) {
    const std::size_t bytes = plan.blockBytes, pairBytes = 2 * bytes, whole = (bytes - 32) / 30 * 30;
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(1);
    const __m256i wholeHigh = plan.wholeHigh, multiplier = plan.multiplier;
    const __m128i shift = plan.shift;
    const __m256i phase0 = PatternIndex(0), phase1 = PatternIndex(1);
    __m256i colors = zero;
    for (std::size_t i = 0, o = 0; i <= pairs; ++i, o += pairBytes) {
        __m256i fresh = zero;
        if (i < pairs) {
            const std::size_t p = o + plan.ahead;
            const std::ptrdiff_t ahead =
                p < plan.rowBytes ? static_cast<std::ptrdiff_t>(plan.ahead)
                                  : static_cast<std::ptrdiff_t>(p - plan.rowBytes - o) + plan.below;
            const std::uint8_t *r0 = in0 + o, *r1 = in1 + o;
            const std::uint8_t *f0 = r0 + ahead, *f1 = r1 + ahead;
            // At most 60 bytes apart: from the pair's first byte on, a piece's 30 bytes of each block, and
            // its last byte.
            _mm_prefetch(reinterpret_cast<const char*>(f0 + pairBytes - 1), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(f1 + pairBytes - 1), _MM_HINT_T0);
            const std::uint8_t* const end = r0 + whole;
            __m256i a[3], b[3];
            auto sums = [&](__m256i wLow, __m256i wHigh, __m256i* s) {
                __m256i xa = Load32(r0), ya = Load32(r1), xb = Load32(r0 + bytes), yb = Load32(r1 + bytes);
                asm("" : "+x"(xa), "+x"(ya), "+x"(xb), "+x"(yb)); // once each: not again for the high bytes
                s[0] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(xa, ya), wLow);
                s[1] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(xa, ya), wHigh);
                s[2] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(xb, yb), wLow);
                s[3] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(xb, yb), wHigh);
            };
            __m256i s[4];
            a[0] = a[1] = b[0] = b[1] = zero;
            for (;; r0 += 30, r1 += 30, f0 += 60, f1 += 60) {
                _mm_prefetch(reinterpret_cast<const char*>(f0), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(f1), _MM_HINT_T0);
                sums(ones, wholeHigh, s);
                a[0] = _mm256_add_epi16(a[0], s[0]), a[1] = _mm256_add_epi16(a[1], s[1]);
                b[0] = _mm256_add_epi16(b[0], s[2]), b[1] = _mm256_add_epi16(b[1], s[3]);
                if (r0 == end) break;
            }
            // The end piece starts a byte past a pixel's start.
            r0 += bytes - 32 - whole, r1 += bytes - 32 - whole;
            sums(plan.endLow, plan.endHigh, s);
            a[2] = s[0], a[0] = _mm256_add_epi16(a[0], s[1]), b[2] = s[2],
            b[0] = _mm256_add_epi16(b[0], s[3]);
            const __m256i totals = FoldPair(a, b);
            const __m256i t = _mm256_mulhi_epu16(totals, multiplier);
            const __m256i q = _mm256_srl_epi16(
                _mm256_add_epi16(t, _mm256_srli_epi16(_mm256_sub_epi16(totals, t), 1)), shift);
            fresh = _mm256_packus_epi16(q, q);
        }
        if (i > 0) { // the pair before, in the same pieces of the colour's byte pattern, into both rows
            std::uint8_t *p0 = out0 + (o - pairBytes), *p1 = out1 + (o - pairBytes);
            __m256i color = _mm256_permute4x64_epi64(colors, 0x00);
            for (int block = 0; block < 2; ++block) {
                const __m256i f0 = _mm256_shuffle_epi8(color, phase0),
                              f1 = _mm256_shuffle_epi8(color, phase1);
                std::uint8_t* const end = p0 + whole;
                for (;; p0 += 30, p1 += 30) {
                    Store32(p0, f0);
                    Store32(p1, f0);
                    if (p0 == end) break;
                }
                p0 += bytes - 32 - whole, p1 += bytes - 32 - whole;
                Store32(p0, f1);
                Store32(p1, f1);
                p0 += 32, p1 += 32;
                color = _mm256_permute4x64_epi64(colors, 0xAA);
            }
        }
        colors = fresh;
    }
}

} // namespace

namespace avx2 {

// Built for size: it runs once a block row, its loop in PaintPairs.
__attribute__((optimize("Os"))) void TwoHighBlockRow(const Shape& shape, const BlockRow& br,
                                                     std::int32_t writeRows, const WorkRows& work) {
    const PixelView& image = *br.image;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    // The second row is the first again below the image; it is painted now when its notice has come, else
    // into the colour row, which the driver copies into it afterwards.
    const std::uint8_t* in[2] = {ImageRow(image, br.y0), ImageRow(image, br.y0 + MinInt(1, br.rows - 1))};
    std::uint8_t* out[2] = {ImageRow(image, br.y0),
                            br.rows > 1 && writeRows > 1 ? ImageRow(image, br.y0 + 1) : work.colors};
    TwoHighPlan plan;
    plan.blockBytes = blockBytes;
    // Prefetches run `ahead` bytes on, into the next block row's rows once past the row's end.
    plan.ahead = shape.prefetchAhead;
    plan.rowBytes = rowBytes;
    plan.below = br.y0 + 2 * 2 > image.height ? 0 : 2 * image.pitch;
    // The exact division of the 16-bit totals (up to 2 x 100 x 255, where the plain high multiply is not
    // exact for every divisor): a high multiply by a 17-bit multiplier, its top bit implied.
    const std::uint32_t divisor = shape.divisor;
    const int log2 = 32 - __builtin_clz(divisor - 1);
    plan.multiplier = _mm256_set1_epi16(
        static_cast<short>((std::uint32_t{65536} * ((std::uint32_t{1} << log2) - divisor)) / divisor + 1));
    plan.shift = _mm_cvtsi32_si128(log2 - 1);
    // A whole piece's last two bytes are the next piece's; the end piece counts from the byte after the
    // whole pieces' last.
    const __m256i whole = Load32(kWeights + 64 - 30),
                  end = Load32(kWeights + 32 - ((blockBytes - 32) / 30 * 30 + 62 - blockBytes));
    plan.wholeHigh = _mm256_unpackhi_epi8(whole, whole);
    plan.endLow = _mm256_unpacklo_epi8(end, end);
    plan.endHigh = _mm256_unpackhi_epi8(end, end);
    // The pairs in the row, then the rest (under a pair) through buffers that repeat its last pixel to a
    // pair's end: the cut block counts its last column again for its missing ones.
    const std::size_t pairs = rowBytes / pairBytes, at = pairs * pairBytes, rest = rowBytes - at;
    PaintPairs(plan, in[0], in[1], out[0], out[1], pairs);
    if (rest == 0) return;
    alignas(32) std::uint8_t buffers[2][2 * 3 * kMaxBlock + 16];
    for (int k = 0; k < 2; ++k)
        CopyRepeatingLastPixel(buffers[k], in[k] + at, rest, buffers[k] + pairBytes);
    plan.ahead = 0; // the buffers' prefetches stay in them
    PaintPairs(plan, buffers[0], buffers[1], buffers[0], buffers[1], 1);
    for (int k = 0; k < 2; ++k)
        std::memcpy(out[k] + at, buffers[k], rest);
}

} // namespace avx2
} // namespace zq
