// AVX2 blocks 4..7 wide with the 16-bit division, as per-byte window means and byte shuffles. The horizontal
// pass gives every byte the mean of the block-wide window of column sums that starts there (a block's colour
// where the window starts at its first pixel), sixteen 16-bit lanes a step, packed to bytes; the broadcast
// picks every colour byte from its block's first pixel, 0..width-1 pixels to its left, by in-lane shuffles of
// two or three loads of the means with the indexes the steps table laid out (Shape::byteShuffles).
// Short block rows go through SmallBlockRow: strip by strip, the column sums, then the means, then each
// colour vector stored straight to the rows, so that no colour row is written and read back per image row.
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

// The window means of bytes [b0, b1) (and up to 31 more), as bytes.
template <int kWidth>
void MeansOf(const Shape& shape, const std::uint16_t* sums, std::uint8_t* means, std::size_t b0, std::size_t b1) {
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(shape.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(shape.shift16);
    for (std::size_t p = b0; p < b1; p += 32) {
        const __m256i packed = _mm256_packus_epi16(WindowMeans<kWidth>(sums + p, multiplier, shift),
                                                   WindowMeans<kWidth>(sums + p + 16, multiplier, shift));
        Store(means + p, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

void Means(const Shape& shape, const std::uint16_t* sums, std::uint8_t* means, std::size_t b0, std::size_t b1) {
    switch (shape.blockWidth) {
    case 4:
        return MeansOf<4>(shape, sums, means, b0, b1);
    case 5:
        return MeansOf<5>(shape, sums, means, b0, b1);
    case 6:
        return MeansOf<6>(shape, sums, means, b0, b1);
    default:
        return MeansOf<7>(shape, sums, means, b0, b1);
    }
}

// The colour vectors of bytes [p, end) (p on a block boundary or where the previous call stopped, at vector
// `v` of the period), each stored to the first `n` (1..kSmallRowMaxHeight) row pointers of `out`. A colour
// byte comes from the means at p, p - 16 or (7 wide, whose first pixel can lie 18 bytes back: kThree) p - 32.
// Returns the period's next vector.
template <bool kThree>
std::int32_t StoreColors(const Shape& shape, const std::uint8_t* means, std::uint8_t* const* out, int n,
                         std::size_t p, std::size_t end, std::int32_t v) {
    std::uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3], *o4 = out[4], *o5 = out[5],
                 *o6 = out[6], *o7 = out[7];
    const std::uint8_t(*index)[32] = shape.byteShuffles + kSmallShuffles * v;
    const std::uint8_t(*last)[32] = shape.byteShuffles + kSmallShuffles * (shape.byteMaskPeriod - 1);
    for (; p < end; p += 32) {
        __m256i c = _mm256_or_si256(_mm256_shuffle_epi8(Load(means + p), Load(index[0])),
                                    _mm256_shuffle_epi8(Load(means + p - 16), Load(index[1])));
        if (kThree) c = _mm256_or_si256(c, _mm256_shuffle_epi8(Load(means + p - 32), Load(index[2])));
        index = index == last ? shape.byteShuffles : index + kSmallShuffles;
        switch (n) {
        default:
            Store(o7 + p, c);
            [[fallthrough]];
        case 7:
            Store(o6 + p, c);
            [[fallthrough]];
        case 6:
            Store(o5 + p, c);
            [[fallthrough]];
        case 5:
            Store(o4 + p, c);
            [[fallthrough]];
        case 4:
            Store(o3 + p, c);
            [[fallthrough]];
        case 3:
            Store(o2 + p, c);
            [[fallthrough]];
        case 2:
            Store(o1 + p, c);
            [[fallthrough]];
        case 1:
            Store(o0 + p, c);
        }
    }
    return static_cast<std::int32_t>((index - shape.byteShuffles) / kSmallShuffles);
}

__attribute__((noinline, noclone)) std::int32_t Colors(const Shape& shape, const std::uint8_t* means, std::uint8_t* const* out, int n, std::size_t p,
                    std::size_t end, std::int32_t v) {
    return shape.blockWidth > 6 ? StoreColors<true>(shape, means, out, n, p, end, v)
                                : StoreColors<false>(shape, means, out, n, p, end, v);
}

// The means take the window sums' row, whose front room covers the loads up to 32 bytes before.
std::uint8_t* MeansRow(const WorkRows& work) {
    return reinterpret_cast<std::uint8_t*>(work.windowSums);
}

// One strip [b0, b1) of a short block row: the vectors wholly inside its whole blocks go to the `n` row
// pointers of `out` (the rows written now, then the colour row when some are written later); the rest, at
// the image's right edge, through the colour row into the first `copies` of them.
void PaintStrip(const Shape& shape, const BlockRow& br, const WorkRows& work, std::uint8_t* const* out, int n,
                int copies, std::size_t b0, std::size_t b1) {
    avx2::SumColumns(br, b0, b1, work.sums);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t full = b1 < rowBytes ? b1 : rowBytes - 3 * static_cast<std::size_t>(shape.imageWidth % shape.blockWidth);
    Means(shape, work.sums, MeansRow(work), b0, full);
    const std::size_t direct = b0 + (full - b0) / 32 * 32;
    const std::int32_t v = Colors(shape, MeansRow(work), out, n, b0, direct, 0);
    if (b1 < rowBytes) return;
    std::uint8_t* const colors[kSmallRowMaxHeight] = {work.colors};
    Colors(shape, MeansRow(work), colors, 1, direct, full, v);
    sse2::RightEdgeBlock(shape, work, shape.imageWidth);
    for (int k = 0; k < copies; ++k)
        sse2::CopyRow(out[k] + direct, work.colors + direct, rowBytes - direct);
}

} // namespace

namespace avx2 {

void SmallBlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    const std::int32_t bw = shape.blockWidth, width = shape.imageWidth;
    const std::int32_t fullEnd = x1 == width ? width - width % bw : x1;
    const std::size_t b0 = 3 * static_cast<std::size_t>(x0), b1 = 3 * static_cast<std::size_t>(fullEnd);
    // Up to 31 bytes past b1 land in the next strip's colours (rewritten when it runs) or the slack; the
    // shuffles repeat every lcm(3 * width, 32) bytes from the strip's start, a block boundary.
    std::uint8_t* const colors[kSmallRowMaxHeight] = {work.colors};
    Means(shape, work.sums, MeansRow(work), b0, b1);
    Colors(shape, MeansRow(work), colors, 1, b0, b1, 0);
    sse2::RightEdgeBlock(shape, work, x1);
}

void SmallBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work) {
    std::uint8_t* out[kSmallRowMaxHeight];
    for (int k = 0; k < kSmallRowMaxHeight; ++k)
        out[k] = k < writeRows ? ImageRow(*br.image, br.y0 + k) : work.colors;
    const int n = writeRows < br.rows ? writeRows + 1 : writeRows;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    const std::size_t stripBytes = 3 * static_cast<std::size_t>(shape.stripPixels);
    for (std::size_t b0 = 0; b0 < rowBytes; b0 += stripBytes)
        PaintStrip(shape, br, work, out, n, writeRows, b0, b0 + stripBytes < rowBytes ? b0 + stripBytes : rowBytes);
}

} // namespace avx2
} // namespace zq
