// AVX2 blocks of 3 x 3: a block row straight from its image rows, in segments of one strip. Per
// segment, the vertical pass widens the rows once into 16-bit column sums; the horizontal pass adds each
// byte's column sum to those one and two pixels on (a window that is a block where it starts at a block's
// first pixel), divides by 9 in 16-bit lanes and packs the means to bytes; the broadcast gives every
// pixel its block's mean from one or two pixels to its left and stores it to the three rows. The vertical
// pass runs one segment ahead of the other two, so that reads spread over the whole block row while a
// segment's sums and means stay in L1: the sums of two segments at a time, in alternate slots of the work
// row, indexed from the segment's first byte like the means. A segment's stores touch only bytes the vertical
// pass has read already: the rows are painted in place.
#include "mosaic/kernel/avx2_lanes.h"

#include <cstring>

#include "mosaic/kernel/avx2_steps.h"

namespace zq {
namespace {

// Nine 32-byte vectors are a whole number of 9-byte blocks: the phase masks repeat every 288 bytes, and a
// segment (the steps table's strip, from the caches) is a whole number of those periods.
constexpr int kPeriodVectors = 9;
constexpr std::size_t kPeriodBytes = 32 * kPeriodVectors;
// floor(h / 9) = (h * 7282) >> 16 for every h up to 32767: a block's sum is at most 9 * 255.
constexpr short kNinth = 7282;
// The column sums past a segment's end that the horizontal pass reads (its last vector starts before the end
// and reaches 6 + 32 lanes on); a segment's slot of sums holds them too (avx2::kThreeByThreeSumsPastEnd).
// Only at the row's end do their values count (the repeated last pixel); past a whole segment they reach only
// the means of windows that start at a block's second or third pixel, which no pixel takes.
constexpr std::size_t kSumsPastEnd = avx2::kThreeByThreeSumsPastEnd;
static_assert(kSumsPastEnd >= 6 + 32, "the last vector's reach");

// Per vector of a period: the byte lanes of a block's second pixel, then those of its third.
struct PhaseMasks {
    alignas(32) std::uint8_t lanes[kPeriodVectors][2][32];
};

constexpr PhaseMasks MakePhaseMasks() {
    PhaseMasks m{};
    for (int v = 0; v < kPeriodVectors; ++v)
        for (int j = 0; j < 32; ++j) {
            const int phase = (32 * v + j) / 3 % 3;
            m.lanes[v][0][j] = phase == 1 ? 0xFF : 0;
            m.lanes[v][1][j] = phase == 2 ? 0xFF : 0;
        }
    return m;
}

constexpr PhaseMasks kPhaseMasks = MakePhaseMasks();

inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

struct Rows {
    const BlockRow* br;
    std::int32_t line[3];      // the block row's image rows, the last one repeated below the image
    const std::uint8_t* in[3]; // those rows
    std::uint8_t* out[3];      // where each row's colours go: the image row, or the colour row
    std::uint8_t* means;       // every byte's window mean, from the segment's first; room before it
    std::size_t rowBytes;
};

// Column sums over bytes [b0, b1) of the rows (b0 a multiple of 16) into sums[0, b1 - b0); the row's last
// bytes, too few for a vector that must not read past the last row in memory, one by one. Past the row's
// end, the last pixel's sums again: a block cut by the right edge counts its last column again.
__attribute__((noinline, optimize("no-tree-vectorize"))) void Vertical(const Rows& r, std::size_t b0,
                                                                       std::size_t b1, std::uint16_t* sums) {
    if (b0 >= r.rowBytes) return;
    const bool last = b1 >= r.rowBytes;
    if (last) b1 = r.rowBytes;
    // From here on, bytes counted from b0.
    const std::size_t vectorEnd = (last ? b1 / 16 * 16 : b1) - b0;
    const std::uint8_t *in0 = r.in[0] + b0, *in1 = r.in[1] + b0, *in2 = r.in[2] + b0;
    const std::uint8_t* pf0 = PrefetchBase(*r.br, r.line[0], b1) + b0;
    const std::uint8_t* pf1 = PrefetchBase(*r.br, r.line[1], b1) + b0;
    const std::uint8_t* pf2 = PrefetchBase(*r.br, r.line[2], b1) + b0;
    b1 -= b0;
    auto sum = [in0, in1, in2, sums](std::size_t i) {
        const __m256i s =
            _mm256_add_epi16(_mm256_add_epi16(Widen16(in0 + i), Widen16(in1 + i)), Widen16(in2 + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), s);
    };
    std::size_t i = 0;
    for (; i + 64 <= vectorEnd; i += 64) { // a cache line of each row a step
        _mm_prefetch(reinterpret_cast<const char*>(pf0 + i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(pf1 + i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(pf2 + i), _MM_HINT_T0);
        sum(i);
        sum(i + 16);
        sum(i + 32);
        sum(i + 48);
    }
    for (; i < vectorEnd; i += 16)
        sum(i);
    if (!last) return;
    for (std::size_t i = vectorEnd; i < b1; ++i)
        sums[i] = static_cast<std::uint16_t>(in0[i] + in1[i] + in2[i]);
    for (std::size_t i = b1; i < b1 + kSumsPastEnd; ++i)
        sums[i] = sums[i - 3];
}

// The means and the colours of bytes [b0, b1) (b0 a multiple of the period), 32 bytes a step, from the sums
// of the segment from b0.
void HorizontalAndBroadcast(const Rows& r, std::size_t b0, std::size_t b1, const std::uint16_t* sums) {
    // Bytes counted from b0.
    b1 -= b0;
    const __m256i ninth = _mm256_set1_epi16(kNinth);
    std::uint8_t* means = r.means;
    auto mean = [ninth, sums, means](std::size_t p) {
        const std::uint16_t* s = sums + p;
        const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(Load16(s), Load16(s + 3)), Load16(s + 6));
        const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(Load16(s + 16), Load16(s + 19)), Load16(s + 22));
        const __m256i packed =
            _mm256_packus_epi16(_mm256_mulhi_epu16(lo, ninth), _mm256_mulhi_epu16(hi, ninth));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + p),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    };
    std::size_t p = 0;
    for (; p + 64 <= b1; p += 64) {
        mean(p);
        mean(p + 32);
    }
    for (; p < b1; p += 32)
        mean(p);
    std::uint8_t *out0 = r.out[0] + b0, *out1 = r.out[1] + b0, *out2 = r.out[2] + b0;
    const std::size_t rowBytes = r.rowBytes - b0; // b0 is a multiple of 32
    auto colors = [means](std::size_t p, int v) {
        const __m256i second = Load(kPhaseMasks.lanes[v][0]), third = Load(kPhaseMasks.lanes[v][1]);
        return _mm256_blendv_epi8(_mm256_blendv_epi8(Load(means + p), Load(means + p - 3), second),
                                  Load(means + p - 6), third);
    };
    auto store = [out0, out1, out2](std::size_t p, __m256i c) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + p), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + p), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out2 + p), c);
    };
    const std::size_t fullEnd = b1 < rowBytes ? b1 : rowBytes / 32 * 32;
    p = 0;
    for (; p + kPeriodBytes <= fullEnd; p += kPeriodBytes) { // a period a step, its masks at fixed places
#pragma GCC unroll 9
        for (int v = 0; v < kPeriodVectors; ++v)
            store(p + 32 * static_cast<std::size_t>(v), colors(p + 32 * static_cast<std::size_t>(v), v));
    }
    for (int v = 0; p < b1; p += 32, v = v + 1 == kPeriodVectors ? 0 : v + 1) {
        if (p + 32 <= rowBytes) {
            store(p, colors(p, v));
        } else { // the row's end: no byte past it
            std::uint8_t tail[32];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tail), colors(p, v));
            for (std::uint8_t* out : r.out)
                std::memcpy(out + b0 + p, tail, rowBytes - p);
        }
    }
}

} // namespace

namespace avx2 {

void ThreeByThreeBlockRow(const Shape& shape, const BlockRow& br, std::int32_t writeRows,
                          const WorkRows& work) {
    Rows r;
    r.br = &br;
    r.rowBytes = 3 * static_cast<std::size_t>(shape.imageWidth);
    for (std::int32_t k = 0; k < 3; ++k) {
        r.line[k] = MinInt(k, br.rows - 1);
        r.in[k] = BlockRowLine(br, r.line[k]);
        r.out[k] = k < br.rows && k < writeRows ? ImageRow(*br.image, br.y0 + k) : work.colors;
    }
    auto vertical = [&r](std::size_t b0, std::size_t b1, std::uint16_t* sums) { Vertical(r, b0, b1, sums); };
    // The means take the window sums' row, whose front room covers the reads one and two pixels before.
    r.means = reinterpret_cast<std::uint8_t*>(work.windowSums);
    const std::size_t segment = 3 * static_cast<std::size_t>(shape.stripPixels);
    std::uint16_t *sums = work.sums, *nextSums = work.sums + segment + kSumsPastEnd;
    vertical(0, segment, sums);
    for (std::size_t b0 = 0; b0 < r.rowBytes; b0 += segment) {
        vertical(b0 + segment, b0 + 2 * segment, nextSums);
        HorizontalAndBroadcast(r, b0, b0 + segment < r.rowBytes ? b0 + segment : r.rowBytes, sums);
        std::uint16_t* const done = sums;
        sums = nextSums;
        nextSums = done;
    }
}

} // namespace avx2
} // namespace zq
