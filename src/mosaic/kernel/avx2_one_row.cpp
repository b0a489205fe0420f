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

// Where a prefetch `p` bytes from a row's start goes: there, or past the row's end the same distance into the
// next row (into this row's memory, unused, when there is none). In integers, as the next row may lie
// anywhere, and without a branch in the loops.
struct PrefetchLines {
    std::uintptr_t row, past;
    std::size_t rowBytes;
    PrefetchLines(const std::uint8_t* r, const std::uint8_t* next, std::size_t bytes)
        : row(reinterpret_cast<std::uintptr_t>(r)),
          past(next == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(next) - row - bytes), rowBytes(bytes) {}
    const char* At(std::size_t p) const {
        return reinterpret_cast<const char*>(row + p + (p < rowBytes ? 0 : past));
    }
};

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

// The pairs of blocks 21..30 wide, as PaintRowWide's but with the piece count fixed: two whole 32-byte pieces
// a block, then the end piece, which is the block's last 16 bytes (a lane each for the pair) where the
// block is 21..25 wide. Without the run-time piece loop the constants stay in registers and a pair costs
// about a third fewer instructions. Returns the bytes painted: whole pairs from the row's start.
std::size_t PaintTwoPiecePairs(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    constexpr int kWhole = 2; // whole pieces a block
    const bool shortEnd = shape.wideShortEnd;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
    const __m256i wholeBlueGreen = load(shape.wideBlueGreen[0]), wholeRed = load(shape.wideRed[0]);
    const __m256i endBlueGreen = load(shape.wideBlueGreen[shortEnd ? 3 : 1]),
                  endRed = load(shape.wideRed[shortEnd ? 3 : 1]);
    const __m256i gather = BothLanes(kGather), zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    const __m256i head = PatternIndex(0), end = PatternIndex(1);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    const PrefetchLines lines(row, next, rowBytes);
    auto colorsOf = [&](const std::uint8_t* a) {
        const char* line = lines.At(static_cast<std::size_t>(a - row) + ahead);
        const std::uint8_t* b = a + blockBytes;
        __m256i sums[4] = {zero, zero, zero, zero}; // a's blue and green, a's red, b's, b's
        auto add = [&](std::size_t o, __m256i blueGreen, __m256i red) {
            __m256i x = load(a + o), y = load(b + o);
            asm("" : "+x"(x), "+x"(y));
            sums[0] = _mm256_add_epi64(sums[0], _mm256_sad_epu8(_mm256_shuffle_epi8(x, blueGreen), zero));
            sums[1] = _mm256_add_epi64(sums[1], _mm256_sad_epu8(_mm256_shuffle_epi8(x, red), zero));
            sums[2] = _mm256_add_epi64(sums[2], _mm256_sad_epu8(_mm256_shuffle_epi8(y, blueGreen), zero));
            sums[3] = _mm256_add_epi64(sums[3], _mm256_sad_epu8(_mm256_shuffle_epi8(y, red), zero));
        };
        for (int k = 0; k < kWhole; ++k) {
            _mm_prefetch(line + 60 * k + 63, _MM_HINT_T0);
            add(30 * k, wholeBlueGreen, wholeRed);
        }
        __m256i ends = zero;
        if (shortEnd) {
            const __m256i x = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 16))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + blockBytes - 16)), 1);
            ends =
                _mm256_or_si256(_mm256_sad_epu8(_mm256_shuffle_epi8(x, endBlueGreen), zero),
                                _mm256_slli_epi64(_mm256_sad_epu8(_mm256_shuffle_epi8(x, endRed), zero), 32));
        } else {
            add(blockBytes - 32, endBlueGreen, endRed);
        }
        _mm_prefetch(line + pairBytes - 1, _MM_HINT_T0);
        const __m256i sa = _mm256_or_si256(sums[0], _mm256_slli_epi64(sums[1], 32));
        const __m256i sb = _mm256_or_si256(sums[2], _mm256_slli_epi64(sums[3], 32));
        const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(sa, sb, 0x20),
                                                            _mm256_permute2x128_si256(sa, sb, 0x31)),
                                           ends);
        const __m256i q =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(s, gather), multiplier), shift);
        return _mm256_packus_epi16(q, q);
    };
    // 32 bytes every 30 for the whole pieces (each block has exactly kWhole stores of them), then the 32
    // that end the block.
    auto paintOne = [&](__m256i color, std::uint8_t* a) {
        const __m256i h = _mm256_shuffle_epi8(color, head);
        for (int k = 0; k < kWhole; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 30 * k), h);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + blockBytes - 32), _mm256_shuffle_epi8(color, end));
    };
    // Pair i's colours are taken before pair i - 1 is painted (its loads need not wait behind those
    // stores); one copy of each in the loop.
    const std::size_t pairs = rowBytes / pairBytes;
    __m256i colors = zero;
    for (std::size_t i = 0; i <= pairs; ++i) {
        std::uint8_t* a = row + i * pairBytes;
        const __m256i after = i < pairs ? colorsOf(a) : zero;
        if (i > 0) {
            paintOne(_mm256_permute4x64_epi64(colors, 0x00), a - pairBytes);
            paintOne(_mm256_permute4x64_epi64(colors, 0xAA), a - blockBytes);
        }
        colors = after;
    }
    return pairs * pairBytes;
}

// Blocks of kOneRowWideMinWidth or more, two a step, each in 32-byte pieces of ten pixels from its first byte
// but the last one, the 32 bytes that end at the block's end, and painted in the same pieces: a step reads
// and writes its own two blocks alone, so the row's end needs no copy, and the block cut by the edge takes
// the scalar tail only when it is shorter than 32 bytes. The piece count is the loop's, not the code's, from
// 31 wide on and 16..20 wide (PaintTwoPiecePairs for 21..30). Pairs from byte `from` on, those before it
// painted already.
void PaintRowWide(const Shape& shape, std::uint8_t* row, const std::uint8_t* next, std::size_t from) {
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
    std::size_t o = from;
    const bool shortEnd = shape.wideShortEnd;
    if (o + pairBytes <= rowBytes) {
        __m256i colors = colorsOf(row + o, row + o + blockBytes, lineFor(o), blockBytes, endBlueGreen, endRed,
                                  zero, shortEnd);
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

// Blocks 2 and 3 wide, 32 bytes a vector, each byte lane summing its own block straight from the row: at a
// byte of a block's first pixel the bytes 3 (and 6) on; of a second, 3 back (and 3 on); of a third, 3 and 6
// back; picked from loads 3 (and 6) either side by the lane's phase in the row, and the mean taken in the
// lane (2 wide: the rounded-up average less the odd bit; 3 wide: 16-bit sums times 21846, high half, exact
// below 32768). The colours of the 32 bytes from `p`, whose phases are at `phases`.
template <int Width> __m256i NarrowColors(const std::uint8_t* p, const std::uint8_t* phases) {
    auto at = [p](int o) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o)); };
    // bit 7: a first pixel's byte; bit 6: a first or second pixel's
    const __m256i phase = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phases));
    __m256i back3 = at(-3), here = at(0), on3 = at(3);
    // Once each, in registers: the stores may alias the row, so the compiler would load them again.
    asm("" : "+x"(back3), "+x"(here), "+x"(on3));
    if (Width == 2) {
        const __m256i other = _mm256_blendv_epi8(back3, on3, phase);
        return _mm256_sub_epi8(_mm256_avg_epu8(here, other),
                               _mm256_and_si256(_mm256_xor_si256(here, other), _mm256_set1_epi8(1)));
    }
    __m256i back6 = at(-6), on6 = at(6);
    asm("" : "+x"(back6), "+x"(on6));
    const __m256i near = _mm256_blendv_epi8(back6, on3, _mm256_add_epi8(phase, phase));
    const __m256i far = _mm256_blendv_epi8(back3, on6, phase);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(here, zero), _mm256_unpacklo_epi8(near, zero)),
                         _mm256_unpacklo_epi8(far, zero));
    const __m256i high =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(here, zero), _mm256_unpackhi_epi8(near, zero)),
                         _mm256_unpackhi_epi8(far, zero));
    const __m256i third = _mm256_set1_epi16(21846);
    return _mm256_packus_epi16(_mm256_mulhi_epu16(low, third), _mm256_mulhi_epu16(high, third));
}

// A row of them, in place in one pass: a vector's loads reach kReach bytes either side of it, so each is read
// before the one before it is stored, three a step (whose phases then never wrap: the table holds a period
// and 32 bytes more). The first vector reads from a copy with room before it; the bytes after the last step
// (under 96 + kReach) go through a buffer, past the row's end the last pixel repeated, as the reference
// counts the cut block's last column again.
template <int Width> void PaintNarrowRow(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    constexpr std::size_t kPeriod = Width == 2 ? 96 : 288; // lcm(3 * Width, 32)
    constexpr std::size_t kReach = 3 * (Width - 1);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t ahead = shape.oneRowPrefetchAhead;
    const PrefetchLines lines(row, next, rowBytes);
    const std::uint8_t* phases = shape.oneRowPhases;
    auto store = [](std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); };
    // The first vector and whole steps of three after it, all of whose loads lie in the row.
    const std::size_t inRow = rowBytes < 32 + kReach ? 0 : (rowBytes - 32 - kReach) / 32 + 1;
    const std::size_t vectors = inRow == 0 ? 0 : 1 + (inRow - 1) / 3 * 3, rest = rowBytes - 32 * vectors;
    std::uint8_t tail[kReach + 128 + kReach], out[128];
    __m256i colors = _mm256_setzero_si256();
    if (vectors > 0) {
        std::uint8_t head[kReach + 32 + kReach] = {}; // the bytes before the row are never picked
        std::memcpy(head + kReach, row, 32 + kReach);
        colors = NarrowColors<Width>(head + kReach, phases);
        for (std::size_t o = 32, at = 32 % kPeriod; o < 32 * vectors;
             o += 96, at = at + 96 < kPeriod ? at + 96 : at + 96 - kPeriod) {
            _mm_prefetch(lines.At(o + ahead), _MM_HINT_T0);
            _mm_prefetch(lines.At(o + ahead + 64), _MM_HINT_T0);
            const __m256i c0 = NarrowColors<Width>(row + o, phases + at);
            store(row + o - 32, colors);
            const __m256i c1 = NarrowColors<Width>(row + o + 32, phases + at + 32);
            store(row + o, c0);
            colors = NarrowColors<Width>(row + o + 64, phases + at + 64);
            store(row + o + 32, c1);
        }
    }
    // Before the last vector's store reaches the tail's first kReach bytes.
    const std::size_t from = vectors == 0 ? 0 : 32 * vectors - kReach;
    CopyRepeatingLastPixel(tail + kReach - (32 * vectors - from), row + from, rowBytes - from,
                           tail + sizeof tail);
    if (vectors > 0) store(row + 32 * vectors - 32, colors);
    for (std::size_t k = 0; k < rest; k += 32)
        store(out + k, NarrowColors<Width>(tail + kReach + k, phases + (32 * vectors + k) % kPeriod));
    std::memcpy(row + 32 * vectors, out, rest);
}

} // namespace

namespace avx2 {

void OneRowBlocks(const Shape& shape, std::uint8_t* row, const std::uint8_t* next) {
    const std::int32_t bw = shape.blockWidth;
    if (bw >= 21 && bw <= 30)
        PaintRowWide(shape, row, next, PaintTwoPiecePairs(shape, row, next));
    else if (bw >= kOneRowWideMinWidth)
        PaintRowWide(shape, row, next, 0);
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
