// AVX2 blocks 4..7 wide with the 16-bit division, as per-byte window means and byte shuffles, in one pass
// 32 bytes a step: every byte gets the mean of the block-wide window of column sums that starts there (a
// block's colour where the window starts at its first pixel), sixteen 16-bit lanes at a time, packed to
// bytes; then every colour byte is picked from its block's first pixel, 0..width-1 pixels to its left, by
// in-lane shuffles of this step's means and the last one's with the indexes the steps table laid out
// (Shape::byteShuffles). Block rows 3..8 high go through SmallBlockRow, strip by strip: the column sums, then
// each colour vector stored straight to the rows, so that no colour row is written and read back a row.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

inline void Store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Means of the windows starting at sixteen consecutive bytes, still in 16-bit lanes.
template <int kWidth> inline __m256i WindowMeans(const std::uint16_t* s, __m256i multiplier, __m128i shift) {
    __m256i sum = Load16(s);
#pragma GCC unroll 7
    for (int j = 1; j < kWidth; ++j)
        sum = _mm256_add_epi16(sum, Load16(s + 3 * j));
    return _mm256_srl_epi16(_mm256_mulhi_epu16(sum, multiplier), shift);
}

// The colour vectors of bytes [p, direct) (p on a block boundary and the strip's first byte, from which
// `sums` is indexed), each stored to the first `n`
// (1..kSmallRowMaxHeight) row pointers of `out`, then, when `full` lies past `direct`, the next one to
// `tail`. Four or eight stores a vector rather than a jump on n: the pointers past n hold the colour row (or
// the same row again), where the extra stores put the same bytes. A colour byte comes from the means at p,
// at p - 16 (the last step's upper half and this one's lower) or, 7 wide (the first pixel can lie 18 bytes
// back), at p - 32. The shuffles repeat every lcm(3 * width, 32) bytes from p.
template <int kWidth>
void PaintColors(const Shape& shape, const std::uint16_t* sums, std::uint8_t* const* out, int n,
                 std::size_t p, std::size_t direct, std::size_t full, std::uint8_t* tail) {
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    std::uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3], *o4 = out[4], *o5 = out[5],
                 *o6 = out[6], *o7 = out[7];
    const std::uint8_t(*index)[32] = shape.byteShuffles;
    const std::uint8_t(*last)[32] = shape.byteShuffles + kSmallShuffles * (shape.byteMaskPeriod - 1);
    __m256i before = _mm256_setzero_si256(); // no byte of the first step comes from before p
    const std::size_t first = p;
    auto next = [&]() {
        const __m256i packed =
            _mm256_packus_epi16(WindowMeans<kWidth>(sums + (p - first), multiplier, shift),
                                WindowMeans<kWidth>(sums + (p - first) + 16, multiplier, shift));
        const __m256i means = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
        __m256i c = _mm256_or_si256(
            _mm256_shuffle_epi8(means, Load(index[0])),
            _mm256_shuffle_epi8(_mm256_permute2x128_si256(before, means, 0x21), Load(index[1])));
        if (kWidth > 6) c = _mm256_or_si256(c, _mm256_shuffle_epi8(before, Load(index[2])));
        before = means;
        index = index == last ? shape.byteShuffles : index + kSmallShuffles;
        return c;
    };
    const bool eight = n > 4;
    for (; p < full; p += 32) {
        if (p >= direct) o0 = o1 = o2 = o3 = o4 = o5 = o6 = o7 = tail; // the last, cut short
        const __m256i c = next();
        Store(o0 + p, c);
        Store(o1 + p, c);
        Store(o2 + p, c);
        Store(o3 + p, c);
        if (eight) {
            Store(o4 + p, c);
            Store(o5 + p, c);
            Store(o6 + p, c);
            Store(o7 + p, c);
        }
    }
}

void Paint(const Shape& shape, const std::uint16_t* sums, std::uint8_t* const* out, int n, std::size_t p,
           std::size_t direct, std::size_t full, std::uint8_t* tail) {
    switch (shape.blockWidth) {
    case 4:
        return PaintColors<4>(shape, sums, out, n, p, direct, full, tail);
    case 5:
        return PaintColors<5>(shape, sums, out, n, p, direct, full, tail);
    case 6:
        return PaintColors<6>(shape, sums, out, n, p, direct, full, tail);
    default:
        return PaintColors<7>(shape, sums, out, n, p, direct, full, tail);
    }
}

} // namespace

namespace avx2 {

void SmallBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    const std::int32_t fullEnd = x1 == width ? width - width % bw : x1;
    const std::size_t b0 = 3 * static_cast<std::size_t>(x0), b1 = 3 * static_cast<std::size_t>(fullEnd);
    // Up to 31 bytes past b1 land in the next strip's colours (rewritten when it runs) or the slack.
    std::uint8_t* colors[kSmallRowMaxHeight];
#pragma GCC unroll 1
    for (std::uint8_t*& row : colors)
        row = work.colors;
    if (b1 > b0) Paint(shape, work.sums, colors, 1, b0, b1, b1, nullptr);
    sse2::RightEdgeBlock(shape, work, x0, x1);
}

// Strip by strip, the column sums, then the colour vectors wholly inside the strip's whole blocks to the
// rows written now (and to the colour row when some are written later); the rest, at the image's right edge,
// through the colour row into the rows written now.
void SmallBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work) {
    std::uint8_t* out[kSmallRowMaxHeight];
    std::uint8_t* row = ImageRow(*br.image, br.y0);
#pragma GCC unroll 1
    for (int k = 0; k < kSmallRowMaxHeight; ++k, row += br.image->pitch)
        out[k] = k < writeRows ? row : work.colors;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t full = rowBytes - 3 * static_cast<std::size_t>(shape.imageWidth % shape.blockWidth);
    const std::size_t stripBytes = 3 * static_cast<std::size_t>(shape.stripPixels); // a multiple of 32
    std::size_t direct = 0, last = 0;
    for (std::size_t b0 = 0; b0 < rowBytes; b0 += stripBytes) {
        last = b0;
        const std::size_t b1 = b0 + stripBytes < rowBytes ? b0 + stripBytes : rowBytes;
        SumColumns(br, b0, b1, work.sums);
        const std::size_t end = b1 < full ? b1 : full;
        direct = b0 + (end - b0) / 32 * 32;
        Paint(shape, work.sums, out, writeRows < br.rows ? writeRows + 1 : writeRows, b0, direct, end,
              work.colors);
    }
    // The last strip's sums are still in the work rows.
    sse2::RightEdgeBlock(shape, work, static_cast<std::int32_t>(last / 3), shape.imageWidth);
    for (int k = 0; k < writeRows; ++k)
        sse2::CopyRow(out[k] + direct, work.colors + direct, rowBytes - direct);
}

} // namespace avx2
} // namespace zq
