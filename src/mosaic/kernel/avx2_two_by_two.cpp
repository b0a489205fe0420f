// AVX2 blocks of 2 x 2: a block row straight from its two image rows in 8-bit lanes, with no column sums.
// Each byte lane of a block's first pixel takes the exact floor mean of its four bytes (the byte, the same
// channel of the pixel to its right, and both again in the row below); the block's second pixel takes that
// value from three lanes to its left. All loads of a 32-byte segment come before its stores, and the next
// segment reads only bytes past it, so both rows are painted in place.
#include <immintrin.h>

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Three 32-byte segments are a whole number of 6-byte blocks: the lane masks repeat every 96 bytes.
constexpr std::size_t kGroupBytes = 96;
// Bytes a group reads: its own and the 3 bytes of the pixel right of its last one.
constexpr std::size_t kGroupReach = kGroupBytes + 3;

inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// floor((a + b + c + d) / 4) in every byte lane, exactly: the mean of two rounded-up means is one too high
// where one of the three rounding steps dropped an odd bit (checked over all 2^32 inputs).
inline __m256i FloorMean4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i u1 = _mm256_avg_epu8(a, c), u2 = _mm256_avg_epu8(b, d);
    const __m256i odd = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a, c), _mm256_xor_si256(b, d)),
                                        _mm256_xor_si256(u1, u2));
    return _mm256_sub_epi8(_mm256_avg_epu8(u1, u2), _mm256_and_si256(odd, _mm256_set1_epi8(1)));
}

// The two cache lines a group of bytes from `address` touches.
inline void Prefetch(std::uintptr_t address) {
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(address + kGroupBytes - 1), _MM_HINT_T0);
}

struct Group {
    __m256i first[3]; // lanes of a block's first pixel, per segment of the group
    __m256i previous; // the means of the segment before, for the three lanes shifted in
};

// One 96-byte group at byte `at` of the two source rows, stored to the two outputs.
inline void PaintGroup(Group& g, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out0,
                       std::uint8_t* out1, std::size_t at) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const std::size_t o = at + 32 * static_cast<std::size_t>(k);
        __m256i a = Load(top + o), b = Load(top + o + 3), c = Load(bottom + o), d = Load(bottom + o + 3);
        // Once each, in registers: the compiler would load each input again for every use, since the stores
        // below may alias the rows.
        asm("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
        const __m256i mean = FloorMean4(a, b, c, d);
        // Every lane's mean from three lanes (one pixel) to its left, across the segment boundary.
        const __m256i shifted =
            _mm256_alignr_epi8(mean, _mm256_permute2x128_si256(g.previous, mean, 0x21), 13);
        const __m256i colors = _mm256_blendv_epi8(shifted, mean, g.first[k]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + o), colors);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + o), colors);
        g.previous = mean;
    }
}

} // namespace

namespace avx2 {

void TwoByTwoBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows, const WorkRows& work) {
    std::uint8_t* colors = work.colors;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    std::uint8_t* top = ImageRow(*br.image, br.y0);
    // A block row below the image's last one counts that row again; the second row goes to the colour row
    // when it must wait for its progress notice (or does not exist).
    const std::uint8_t* bottom = br.rows > 1 ? ImageRow(*br.image, br.y0 + 1) : top;
    std::uint8_t* out1 = br.rows > 1 && writeRows > 1 ? ImageRow(*br.image, br.y0 + 1) : colors;
    Group g;
    for (int k = 0; k < 3; ++k) {
        std::uint8_t mask[32];
        for (int j = 0; j < 32; ++j)
            mask[j] = (32 * k + j) % 6 < 3 ? 0xFF : 0;
        g.first[k] = Load(mask);
    }
    g.previous = _mm256_setzero_si256(); // a group's first lanes are a block's first pixel: never used
    // Prefetches run br.ahead bytes ahead in the same rows and, over the rows' last stretch, into the start
    // of the next block row's rows: each is a new stream that the hardware would find late. As addresses:
    // the base plus `at` is where a group's prefetch points.
    const std::int64_t next = std::int64_t{br.y0} + 2;
    bool hasNext = next < br.image->height;
    const std::uintptr_t nextTop =
        hasNext ? reinterpret_cast<std::uintptr_t>(ImageRow(*br.image, static_cast<std::int32_t>(next))) : 0;
    const std::uintptr_t nextBottom =
        next + 1 < br.image->height
            ? reinterpret_cast<std::uintptr_t>(ImageRow(*br.image, static_cast<std::int32_t>(next + 1)))
            : nextTop;
    std::uintptr_t aheadTop = reinterpret_cast<std::uintptr_t>(top) + br.ahead;
    std::uintptr_t aheadBottom = reinterpret_cast<std::uintptr_t>(bottom) + br.ahead;
    const std::size_t switchAt = rowBytes > br.ahead ? rowBytes - br.ahead : 0;
    std::size_t at = 0;
    for (; at + kGroupReach <= rowBytes; at += kGroupBytes) {
        if (at >= switchAt && hasNext) {
            aheadTop = nextTop - switchAt;
            aheadBottom = nextBottom - switchAt;
            hasNext = false; // switched: the bases stay
        }
        Prefetch(aheadTop + at);
        Prefetch(aheadBottom + at);
        PaintGroup(g, top, bottom, top, out1, at);
    }
    // The rest (under 99 bytes, block-aligned) through small buffers: a vector there could run past the last
    // row in memory. Positions right of the image repeat its last pixel, as the block's missing column does.
    const std::size_t rest = rowBytes - at;
    if (rest == 0) return;
    std::uint8_t in0[128], in1[128], out[128];
    std::memcpy(in0, top + at, rest);
    std::memcpy(in1, bottom + at, rest);
    for (std::size_t i = rest; i < sizeof in0; ++i) {
        in0[i] = in0[i - 3];
        in1[i] = in1[i - 3];
    }
    PaintGroup(g, in0, in1, out, out, 0);
    std::memcpy(top + at, out, rest);
    std::memcpy(out1 + at, out, rest);
}

} // namespace avx2
} // namespace zq
