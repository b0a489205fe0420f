// AVX2 blocks two rows high, straight from both image rows: two blocks a step, one in each 128-bit lane, each
// read in 16-byte pieces of five pixels from its first byte in both rows; a byte shuffle gathers each
// channel's bytes of a piece into a 64-bit group, whose sum `vpsadbw` against zero gives; one 16-bit high
// multiply divides; a shuffle spreads each block's colour over its lane, stored over each piece of both rows.
// One pass instead of the general path's column sums, block colours and row copies.
#include <immintrin.h>

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Pieces start 15 k bytes into the block, a whole number of pixels: every piece has the same channel phase
// (its sixteenth byte belongs to the next piece and is left out).
constexpr std::size_t kPieceBytes = 15;
// Bytes a piece load spans.
constexpr std::size_t kPieceLoad = 16;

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

inline std::size_t MinSize(std::size_t a, std::size_t b) {
    return a < b ? a : b;
}

inline __m128i Load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The colours of `pairs` pairs of blocks from byte 0 of both rows, stored over each of their pieces in
// `colors`: up to a piece's reach past the last pair's second block.
__attribute__((noinline)) void ColorPairs(const Shape& shape, const std::uint8_t* in0,
                                          const std::uint8_t* in1, std::uint8_t* colors, std::size_t pairs) {
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    const std::size_t wholePieces = static_cast<std::size_t>(shape.blockWidth - 1) / 5;
    const __m256i wholeBlueGreen = BothLanes(kWholeBlueGreen), wholeRed = BothLanes(kWholeRed);
    const __m256i lastBlueGreen = BothLanes(shape.lastPieceBlueGreen),
                  lastRed = BothLanes(shape.lastPieceRed);
    const __m256i gather = BothLanes(kGather), spread = BothLanes(kSpread), zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    auto piece = [blockBytes](const std::uint8_t* p) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p)), Load16(p + blockBytes), 1);
    };
    for (std::size_t o = 0; o < pairs * pairBytes; o += pairBytes) {
        __m256i blueGreenSums = zero, redSums = zero;
        auto add = [&](std::size_t at, __m256i blueGreen, __m256i red) {
            const __m256i a = piece(in0 + at), b = piece(in1 + at);
            blueGreenSums = _mm256_add_epi64(
                blueGreenSums, _mm256_add_epi64(_mm256_sad_epu8(_mm256_shuffle_epi8(a, blueGreen), zero),
                                                _mm256_sad_epu8(_mm256_shuffle_epi8(b, blueGreen), zero)));
            redSums = _mm256_add_epi64(redSums,
                                       _mm256_add_epi64(_mm256_sad_epu8(_mm256_shuffle_epi8(a, red), zero),
                                                        _mm256_sad_epu8(_mm256_shuffle_epi8(b, red), zero)));
        };
        std::size_t at = o;
        for (std::size_t k = 0; k < wholePieces; ++k, at += kPieceBytes)
            add(at, wholeBlueGreen, wholeRed);
        add(at, lastBlueGreen, lastRed);
        // A channel's sum is at most 2 * 100 * 255: it fits its 16-bit word.
        const __m256i sums = _mm256_or_si256(blueGreenSums, _mm256_slli_epi64(redSums, 32));
        const __m256i q =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(sums, gather), multiplier), shift);
        const __m256i spreadColors = _mm256_shuffle_epi8(_mm256_packus_epi16(q, q), spread);
        // The first block's last piece may spill into the second block, which is stored after it.
        const __m128i first = _mm256_castsi256_si128(spreadColors),
                      second = _mm256_extracti128_si256(spreadColors, 1);
        for (std::size_t k = 0, p = o; k <= wholePieces; ++k, p += kPieceBytes)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + p), first);
        for (std::size_t k = 0, p = o + blockBytes; k <= wholePieces; ++k, p += kPieceBytes)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + p), second);
    }
}

} // namespace

namespace avx2 {

void TwoRowBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t blockBytes = 3 * static_cast<std::size_t>(shape.blockWidth), pairBytes = 2 * blockBytes;
    const std::size_t reach = blockBytes +
                              kPieceBytes * (static_cast<std::size_t>(shape.blockWidth - 1) / 5) +
                              kPieceLoad; // bytes a pair reads from its start
    std::uint8_t* colors = work.colors;
    std::uint8_t* top = ImageRow(*br.image, br.y0);
    // A block row below the image's last one counts that row again; the second row is written only when its
    // progress notice has come (the driver copies the colour row into it otherwise).
    std::uint8_t* bottom = br.rows > 1 ? ImageRow(*br.image, br.y0 + 1) : top;
    const bool both = br.rows > 1 && writeRows > 1;
    // The pairs whose pieces lie in the row, in segments of about 1 KB: their colours into the colour row,
    // then copied into the image rows while those are still cached. The rest (at least one byte, less than
    // `reach`) from buffers.
    const std::size_t pairs = rowBytes >= reach ? (rowBytes - reach) / pairBytes + 1 : 0;
    const std::size_t segmentPairs = pairBytes < 1024 ? 1024 / pairBytes : 1;
    const std::int64_t next = std::int64_t{br.y0} + 2;
    const std::uint8_t* nextTop =
        next < br.image->height ? ImageRow(*br.image, static_cast<std::int32_t>(next)) : nullptr;
    const std::uint8_t* nextBottom =
        next + 1 < br.image->height ? ImageRow(*br.image, static_cast<std::int32_t>(next + 1)) : nextTop;
    for (std::size_t p = 0; p < pairs; p += segmentPairs) {
        const std::size_t b = p * pairBytes, bytes = MinSize(segmentPairs, pairs - p) * pairBytes;
        // The segment's bytes `ahead` on, or, past the rows' end, as far into the next block row's rows.
        for (std::size_t line = b + br.ahead; line < b + bytes + br.ahead; line += 64) {
            const bool far = line >= rowBytes && nextTop != nullptr;
            _mm_prefetch(reinterpret_cast<const char*>(far ? nextTop + (line - rowBytes) : top + line),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(far ? nextBottom + (line - rowBytes) : bottom + line),
                         _MM_HINT_T0);
        }
        ColorPairs(shape, top + b, bottom + b, colors + b, MinSize(segmentPairs, pairs - p));
        avx2::CopyRow(top + b, colors + b, bytes);
        if (both) avx2::CopyRow(bottom + b, colors + b, bytes);
    }
    const std::size_t at = pairs * pairBytes, rest = rowBytes - at;
    // At most two pairs from the buffers' start, each read and written up to `reach` past its start.
    constexpr std::size_t kBufferBytes = 4 * 3 * kMaxBlock + 32;
    std::uint8_t in0[kBufferBytes], in1[kBufferBytes], out[kBufferBytes];
    std::memcpy(in0, top + at, rest);
    std::memcpy(in1, bottom + at, rest);
    // The block cut by the right edge counts the last column again for its missing ones.
    const std::size_t padEnd = (rest + blockBytes - 1) / blockBytes * blockBytes;
    for (std::size_t i = rest; i < padEnd; ++i) {
        in0[i] = in0[i - 3];
        in1[i] = in1[i - 3];
    }
    ColorPairs(shape, in0, in1, out, (rest + pairBytes - 1) / pairBytes);
    std::memcpy(top + at, out, rest);
    std::memcpy((both ? bottom : colors) + at, out, rest);
}

} // namespace avx2
} // namespace zq
