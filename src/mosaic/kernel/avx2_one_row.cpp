// AVX2 one-high blocks, straight in the row: two blocks a step; a byte shuffle gathers each channel's bytes
// of a piece of a block into a 64-bit group, whose sum `vpsadbw` against zero gives; one 16-bit high multiply
// divides both blocks' sums; a shuffle spreads each block's colour, stored over its pieces. Blocks 3..15 wide
// go in one to three 16-byte pieces a block, a block to a 128-bit lane; wider ones in 32-byte pieces. One
// pass over the row instead of three (column sums, block colours into the colour row, the copy back).
// Blocks 2 and 3 wide go in 8-bit lanes instead (PaintNarrowRow).
#include "mosaic/kernel/avx2_lanes.h"

#include <algorithm>
#include <cstring>

#include "mosaic/kernel/avx2_steps.h"
#include "mosaic/kernel/sse2_lanes.h"
#include "mosaic/kernel/reciprocal.h"

namespace zq {
namespace {

// A block is read in pieces of five pixels, 16 bytes from byte 15 k of the block (the sixteenth byte is the
// next piece's first, ignored); 15 k is a whole number of pixels, so every piece has the same channel phase.
constexpr int kPieceBytes = 15;

// Both lanes: the three sums' words (at bytes 0, 8, 4) to words 0, 1, 2; a colour's bytes 0..2 over the lane.
alignas(16) const std::uint8_t kGather[16] = {0,    1,    8,    9,    4,    5,    0x80, 0x80,
                                              0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) const std::uint8_t kSpread[16] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};

// A piece wholly in its block: its blue bytes to bytes 0..4, green to 8..12; its red to 0..4.
alignas(16) const std::uint8_t kWholeBlueGreen[16] = {0, 3, 6, 9,  12, 0x80, 0x80, 0x80,
                                                      1, 4, 7, 10, 13, 0x80, 0x80, 0x80};
alignas(16) const std::uint8_t kWholeRed[16] = {2,    5,    8,    11,   14,   0x80, 0x80, 0x80,
                                                0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

inline __m256i BothLanes(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// The blocks from byte `at` to the row's end, from their original bytes in `original`, one by one: the
// exact division, the last column counted again for the block cut by the right edge. A block is summed
// before it is painted, so `original` may be the row itself.
void PaintTail(const Shape& shape, std::uint8_t* row, std::size_t at, std::size_t rowBytes,
               const std::uint8_t* original) {
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth);
    for (std::size_t b = at; b < rowBytes; b += blockBytes) {
        const std::size_t end = b + blockBytes < rowBytes ? b + blockBytes : rowBytes;
        const std::uint8_t* last = original + (end - 3 - at);
        const int again = static_cast<int>((b + blockBytes - end) / 3);
        __m128i total = _mm_mullo_epi32(PixelBytes(last), _mm_set1_epi32(again));
        for (const std::uint8_t* q = original + (b - at); q <= last; q += 3)
            total = _mm_add_epi32(total, PixelBytes(q));
        for (std::size_t c = 0; c < 3; ++c, total = _mm_srli_si128(total, 4)) {
            const auto value = static_cast<std::uint8_t>(
                Reciprocal::Divide(static_cast<std::uint32_t>(_mm_cvtsi128_si32(total)), shape.reciprocal));
            for (std::size_t i = b + c; i < end; i += 3)
                row[i] = value;
        }
    }
}

// Blocks of `Pieces` pieces (widths 5 Pieces - 4 .. 5 Pieces), two blocks a step.
template <int Pieces> void PaintRow(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    // Pieces before the last lie wholly in the block; the last one's masks leave out the pixels past it.
    const __m256i wholeBlueGreen = BothLanes(kWholeBlueGreen), wholeRed = BothLanes(kWholeRed);
    const __m256i lastBlueGreen = BothLanes(shape.lastPieceBlueGreen),
                  lastRed = BothLanes(shape.lastPieceRed);
    const __m256i gather = BothLanes(kGather), spread = BothLanes(kSpread), zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    constexpr std::size_t kReach = kPieceBytes * (Pieces - 1) + 16; // bytes a block's pieces span
    // A pair at `o` reads and writes up to kReach bytes past its second block's start: the pair after it
    // must be read before it is painted, and the bytes past the last pair kept before that one is.
    auto fits = [rowBytes, blockBytes](std::size_t o) { return o + blockBytes + kReach <= rowBytes; };
    struct Pair {
        __m256i piece[Pieces];
    };
    auto load = [row, blockBytes](std::size_t o) {
        Pair pair;
        for (int k = 0; k < Pieces; ++k) {
            const std::uint8_t* p = row + o + kPieceBytes * k;
            pair.piece[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + blockBytes)), 1);
        }
        return pair;
    };
    // The pair's colours, each spread over its lane.
    auto colorsOf = [&](const Pair& pair) {
        __m256i blueGreenSums = zero, redSums = zero;
        for (int k = 0; k < Pieces; ++k) {
            const __m256i bytes = pair.piece[k];
            const bool last = k == Pieces - 1;
            blueGreenSums = _mm256_add_epi64(
                blueGreenSums,
                _mm256_sad_epu8(_mm256_shuffle_epi8(bytes, last ? lastBlueGreen : wholeBlueGreen), zero));
            redSums = _mm256_add_epi64(
                redSums, _mm256_sad_epu8(_mm256_shuffle_epi8(bytes, last ? lastRed : wholeRed), zero));
        }
        const __m256i sums = _mm256_or_si256(blueGreenSums, _mm256_slli_epi64(redSums, 32));
        const __m256i q =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(sums, gather), multiplier), shift);
        return _mm256_shuffle_epi8(_mm256_packus_epi16(q, q), spread);
    };
    auto paint = [row, blockBytes](__m256i colors, std::size_t o) {
        // The first block's last piece may spill into the second block, which is stored after it.
        for (int k = 0; k < Pieces; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + o + kPieceBytes * k),
                             _mm256_castsi256_si128(colors));
        for (int k = 0; k < Pieces; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + o + blockBytes + kPieceBytes * k),
                             _mm256_extracti128_si256(colors, 1));
    };
    std::uint8_t tail[128];
    std::size_t o = 0;
    if (fits(0)) {
        Pair pair = load(0);
        for (; fits(o + pairBytes); o += pairBytes) {
            const std::size_t p = o + ahead;
            _mm_prefetch(reinterpret_cast<const char*>(
                             p < rowBytes || next == nullptr ? row + p : next + (p - rowBytes)),
                         _MM_HINT_T0);
            if (Pieces == 3) _mm_prefetch(reinterpret_cast<const char*>(row + p + 64), _MM_HINT_T0);
            const __m256i colors = colorsOf(pair);
            pair = load(o + pairBytes); // before this pair's stores reach into it
            paint(colors, o);
        }
        // Fewer than blockBytes + kReach bytes follow the last pair.
        std::memcpy(tail, row + o + pairBytes, rowBytes - o - pairBytes);
        paint(colorsOf(pair), o);
        o += pairBytes;
    } else {
        std::memcpy(tail, row, rowBytes);
    }
    PaintTail(shape, row, o, rowBytes, tail);
}

// Blocks of kOneRowWideMinWidth or more, two a step, each in 32-byte pieces of ten pixels from its first byte
// but the last one, the 32 bytes that end at the block's end, and painted in the same pieces: a step reads
// and writes its own two blocks alone, so the row's end needs no copy, and the block cut by the edge takes
// the scalar tail only when it is shorter than 32 bytes. The piece count is the loop's, not the code's.
void PaintRowWide(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
    const __m256i wholeBlueGreen = load(shape.wideBlueGreen[0]), wholeRed = load(shape.wideRed[0]);
    const __m256i endBlueGreen = load(shape.wideBlueGreen[1]), endRed = load(shape.wideRed[1]);
    const __m256i gather = BothLanes(kGather), zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    // A block's last store starts 32 bytes before its end, one byte past a pixel's start.
    const __m256i head = PatternIndex(0), end = PatternIndex(1);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    // Block a's colour in lane 0, b's in lane 1 (the same block twice for a single one), for blocks of
    // `bytes` whose end pieces take the shuffles lastBlueGreen and lastRed; `again` is added to the sums'
    // words. The pair's
    // bytes `ahead` on (from `line`) are prefetched as it is read, at most 60 bytes apart: at byte 63 of
    // each 60 bytes of whole pieces, then at the pair's last byte (the line of its first byte is the one of
    // the pair before's last, or that of byte 63).
    // With `shortEnd`, a's and b's last 16 bytes go in one register, a lane each, for one shuffle and one
    // `vpsadbw` of each kind for both (whole blocks whose pixels past the whole pieces are at most five).
    const __m256i shortBlueGreen = load(shape.wideBlueGreen[3]), shortRed = load(shape.wideRed[3]);
    auto colorsOf = [&](const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* line,
                        std::size_t bytes, __m256i lastBlueGreen, __m256i lastRed, __m256i again,
                        bool shortEnd) {
        __m256i sums[4] = {zero, zero, zero, zero}; // a's blue and green, a's red, b's, b's
        auto add = [&](std::size_t o, __m256i blueGreen, __m256i red) {
            __m256i x = load(a + o), y = load(b + o);
            asm(""
                : "+x"(x), "+x"(y)); // once each: the compiler would load each again for its second shuffle
            sums[0] = _mm256_add_epi64(sums[0], _mm256_sad_epu8(_mm256_shuffle_epi8(x, blueGreen), zero));
            sums[1] = _mm256_add_epi64(sums[1], _mm256_sad_epu8(_mm256_shuffle_epi8(x, red), zero));
            sums[2] = _mm256_add_epi64(sums[2], _mm256_sad_epu8(_mm256_shuffle_epi8(y, blueGreen), zero));
            sums[3] = _mm256_add_epi64(sums[3], _mm256_sad_epu8(_mm256_shuffle_epi8(y, red), zero));
        };
        std::size_t o = 0;
        do { // the pieces before the last: one at least, as a block has 32 bytes or more
            _mm_prefetch(reinterpret_cast<const char*>(line + 2 * o + 63), _MM_HINT_T0);
            add(o, wholeBlueGreen, wholeRed);
        } while ((o += 30) + 30 < bytes);
        __m256i ends = zero;
        if (shortEnd) {
            const __m256i x = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + bytes - 16))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + bytes - 16)), 1);
            ends = _mm256_or_si256(
                _mm256_sad_epu8(_mm256_shuffle_epi8(x, shortBlueGreen), zero),
                _mm256_slli_epi64(_mm256_sad_epu8(_mm256_shuffle_epi8(x, shortRed), zero), 32));
        } else {
            add(bytes - 32, lastBlueGreen, lastRed);
        }
        _mm_prefetch(reinterpret_cast<const char*>(line + 2 * bytes - 1), _MM_HINT_T0);
        // Per block, blue | red << 32 and green in each lane; the lanes of a, then b's, added.
        const __m256i sa = _mm256_or_si256(sums[0], _mm256_slli_epi64(sums[1], 32));
        const __m256i sb = _mm256_or_si256(sums[2], _mm256_slli_epi64(sums[3], 32));
        const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(sa, sb, 0x20),
                                                            _mm256_permute2x128_si256(sa, sb, 0x31)),
                                           ends);
        const __m256i words = _mm256_add_epi16(_mm256_shuffle_epi8(s, gather), again);
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(words, multiplier), shift);
        return _mm256_packus_epi16(q, q);
    };
    // 32 bytes every 30 (a whole number of pixels), then the 32 that end the block.
    auto paintOne = [&](__m256i color, std::uint8_t* a, std::size_t bytes) {
        const __m256i h = _mm256_shuffle_epi8(color, head);
        for (std::size_t o = 0; o + 32 < bytes; o += 30)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + o), h);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + bytes - 32), _mm256_shuffle_epi8(color, end));
    };
    auto paint = [&](__m256i colors, std::uint8_t* a, std::uint8_t* b, std::size_t bytes) {
        paintOne(_mm256_permute4x64_epi64(colors, 0x00), a, bytes);
        paintOne(_mm256_permute4x64_epi64(colors, 0xAA), b, bytes);
    };
    // A pair's prefetches go to the same row, or, once they reach past its end, to the next row's start.
    auto lineFor = [&](std::size_t o) {
        const std::size_t p = o + ahead;
        return p < rowBytes || next == nullptr ? row + p : next + (p - rowBytes);
    };
    // A pair's colours are worked out before the pair ahead of it is painted, so that its loads need not
    // wait behind those stores.
    std::size_t o = 0;
    const bool shortEnd = shape.wideShortEnd;
    if (pairBytes <= rowBytes) {
        __m256i colors =
            colorsOf(row, row + blockBytes, lineFor(0), blockBytes, endBlueGreen, endRed, zero, shortEnd);
        for (; o + 2 * pairBytes <= rowBytes; o += pairBytes) {
            std::uint8_t* a = row + o;
            const __m256i after = colorsOf(a + pairBytes, a + pairBytes + blockBytes, lineFor(o + pairBytes),
                                           blockBytes, endBlueGreen, endRed, zero, shortEnd);
            paint(colors, a, a + blockBytes, blockBytes);
            colors = after;
        }
        paint(colors, row + o, row + o + blockBytes, blockBytes);
        o += pairBytes;
    }
    // A lone last whole block, then the block cut by the right edge where it has 32 bytes or more, each as a
    // pair of itself; the cut one counts its last pixel again for each column past the edge.
    for (std::size_t bytes; (bytes = std::min(blockBytes, rowBytes - o)) >= 32; o += bytes) {
        std::uint8_t* a = row + o;
        const __m128i lastPixel = _mm_packs_epi32(PixelBytes(a + bytes - 3), _mm_setzero_si128());
        const __m128i again =
            _mm_mullo_epi16(lastPixel, _mm_set1_epi16(static_cast<short>((blockBytes - bytes) / 3)));
        const int last = bytes < blockBytes ? 2 : 1;
        paint(colorsOf(a, a, lineFor(o), bytes, load(shape.wideBlueGreen[last]), load(shape.wideRed[last]),
                       _mm256_broadcastsi128_si256(again), false),
              a, a, bytes);
    }
    PaintTail(shape, row, o, rowBytes, row + o);
}

// Blocks 2 and 3 wide, 32 bytes a vector: every byte lane takes its channel's floor mean over the block that
// would start at that byte, and a block's other pixels take it from one or two pixels to their left (across
// the vector boundary from the vector before's means), picked by the lane's phase in the row. A vector reads
// only its own bytes and 3 or 6 past them, which the next vector has not stored yet, so the row is painted in
// place in one pass.
template <int Width> struct NarrowRow {
    static constexpr std::size_t kPeriod = Width == 2 ? 96 : 288; // lcm(3 * Width, 32)
    static constexpr std::size_t kReach = 3 * (Width - 1);        // bytes read past a vector
    const std::uint8_t* phases;
    std::size_t phaseAt = 0;
    __m256i previous = _mm256_setzero_si256(); // only ever shifted into lanes of a block's first pixel

    static __m256i Load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // The means of the blocks starting at each of the 32 bytes from `p`.
    static __m256i Means(const std::uint8_t* p) {
        __m256i a = Load(p), b = Load(p + 3);
        // Once each, in registers: the stores may alias the row, so the compiler would load them again.
        asm("" : "+x"(a), "+x"(b));
        if (Width == 2) // floor((a + b) / 2): the rounded-up average less the odd bit
            return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                                   _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
        __m256i c = Load(p + 6);
        asm("" : "+x"(c));
        const __m256i zero = _mm256_setzero_si256();
        const __m256i low =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
                             _mm256_unpacklo_epi8(c, zero));
        const __m256i high =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)),
                             _mm256_unpackhi_epi8(c, zero));
        const __m256i third = _mm256_set1_epi16(21846); // x * 21846 >> 16 = floor(x / 3) for x < 32768
        return _mm256_packus_epi16(_mm256_mulhi_epu16(low, third), _mm256_mulhi_epu16(high, third));
    }
    void Paint(const std::uint8_t* in, std::uint8_t* out) {
        const __m256i means = Means(in), phase = Load(phases + phaseAt);
        const __m256i across = _mm256_permute2x128_si256(previous, means, 0x21);
        __m256i left = _mm256_alignr_epi8(means, across, 13); // one pixel to the left
        if (Width == 3)                                       // a third pixel's, two to the left
            left = _mm256_blendv_epi8(_mm256_alignr_epi8(means, across, 10), left,
                                      _mm256_add_epi8(phase, phase));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(left, means, phase));
        previous = means;
        phaseAt = phaseAt + 32 < kPeriod ? phaseAt + 32 : phaseAt + 32 - kPeriod;
    }
};

template <int Width> void PaintNarrowRow(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    using Row = NarrowRow<Width>;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    Row step{shape.oneRowPhases};
    std::size_t o = 0;
    for (; o + 64 + Row::kReach <= rowBytes; o += 64) {
        const std::size_t p = o + ahead;
        _mm_prefetch(
            reinterpret_cast<const char*>(p < rowBytes || next == nullptr ? row + p : next + (p - rowBytes)),
            _MM_HINT_T0);
        step.Paint(row + o, row + o);
        step.Paint(row + o + 32, row + o + 32);
    }
    // The rest (under 64 + kReach bytes, whole pixels) through small buffers, so that no vector runs past the
    // row; past its end the last pixel repeats, as the reference counts the cut block's last column again.
    const std::size_t rest = rowBytes - o;
    if (rest == 0) return;
    std::uint8_t in[128], out[128];
    std::memcpy(in, row + o, rest);
    for (std::size_t i = rest; i < sizeof in; ++i)
        in[i] = in[i - 3];
    for (std::size_t k = 0; k < rest; k += 32)
        step.Paint(in + k, out + k);
    std::memcpy(row + o, out, rest);
}

} // namespace

namespace avx2 {

void OneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::int32_t bw = shape.blockWidth;
    if (bw >= kOneRowWideMinWidth)
        PaintRowWide(shape, row, next);
    else if (bw == 2)
        PaintNarrowRow<2>(shape, row, next);
    else if (bw == 3)
        PaintNarrowRow<3>(shape, row, next);
    else if (bw <= 5)
        PaintRow<1>(shape, row, next);
    else if (bw <= 10)
        PaintRow<2>(shape, row, next);
    else
        PaintRow<3>(shape, row, next);
}

} // namespace avx2
} // namespace zq
