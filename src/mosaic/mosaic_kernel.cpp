// Three layers: MosaicApply sets up the work buffer and walks the block rows; a block row's generation
// sums its columns, turns the sums into block colours and writes its rows; the inner kernels do one of those
// steps over a range of columns, each as a plain loop and, where it pays, a SIMD loop beside it.
#include "mosaic/mosaic_kernel.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_HAVE_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// AVX2 loops are compiled for that target alone and chosen at run time.
#define ZQ_HAVE_AVX2 1
#define ZQ_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace zq {
namespace {

constexpr std::size_t kAlign = 64;
// Slack past 3 * width in each work array, so that wide stores of a row's last block stay inside it, and
// room before the 16-bit arrays for the masked-off lanes of shifted loads at a row's start.
constexpr std::size_t kSlack = 64;
constexpr std::size_t kFront = 32;
// Column strips this many bytes wide keep a block row's pixels and sums in L1/L2 from read to write.
constexpr std::int32_t kStripBytes = 3072;
constexpr std::int32_t kStripMaxBlockHeight = 16;

std::size_t AlignUp(std::size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

std::size_t RowBytes(std::int32_t width) {
    return std::size_t{3} * static_cast<std::size_t>(width);
}
std::size_t SumsBytes(std::int32_t width) {
    return AlignUp((kFront + RowBytes(width) + kSlack) * sizeof(std::uint16_t));
}
std::size_t ColoursBytes(std::int32_t width) {
    return AlignUp(RowBytes(width) + kSlack);
}

struct Work {
    std::uint16_t* sums;    // per byte of a row: the column's sum over the block row
    std::uint16_t* windows; // per byte: the sum of the block width's positions starting there
    std::uint8_t* colours;  // one row of block colours
};

Work CarveWork(void* work, std::int32_t width) {
    auto base = reinterpret_cast<std::uintptr_t>(work);
    base = (base + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
    Work w;
    w.sums = reinterpret_cast<std::uint16_t*>(base) + kFront;
    w.windows = reinterpret_cast<std::uint16_t*>(base + SumsBytes(width)) + kFront;
    w.colours = reinterpret_cast<std::uint8_t*>(base + 2 * SumsBytes(width));
    return w;
}

inline std::uint8_t* Row(const PixelView& image, std::int32_t y) {
    return image.top + static_cast<std::ptrdiff_t>(y) * image.pitch;
}

// One block row: `rows` image rows from `y0`; `extra` block rows lie below the image and count the last
// image row again.
struct BlockRow {
    const PixelView* image;
    std::int32_t y0;
    std::int32_t rows;
    std::int32_t extra;
    const std::uint8_t* RowAt(std::int32_t r) const { return Row(*image, y0 + r); }
    // Where row r's prefetches for bytes [b0, b1) point, as a base for the byte index: one strip ahead in
    // the same row, or, for the row's last strip, the start of row r of the next block row (a new stream the
    // hardware would find late), when there is one.
    const std::uint8_t* PrefetchBase(std::int32_t r, std::size_t b0, std::size_t b1,
                                     std::size_t ahead) const {
        const std::int64_t next = std::int64_t{y0} + rows + extra + r;
        const bool lastOfSeveral = b0 > 0 && b1 == 3 * static_cast<std::size_t>(image->width);
        if (!lastOfSeveral || next >= image->height) return RowAt(r) + ahead;
        return Row(*image, static_cast<std::int32_t>(next)) - b0;
    }
};

// ---- column sums over bytes [b0, b1) --------------------------------------------------------------

void SumColumnsScalar(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::uint8_t* first = br.RowAt(0);
    for (std::size_t i = b0; i < b1; ++i)
        sums[i] = first[i];
    for (std::int32_t r = 1; r < br.rows; ++r) {
        const std::uint8_t* row = br.RowAt(r);
        for (std::size_t i = b0; i < b1; ++i)
            sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
    }
    if (br.extra > 0) {
        const std::uint8_t* last = br.RowAt(br.rows - 1);
        const auto extra = static_cast<std::uint16_t>(br.extra);
        for (std::size_t i = b0; i < b1; ++i)
            sums[i] = static_cast<std::uint16_t>(sums[i] + extra * last[i]);
    }
}

#if ZQ_HAVE_SSE2
// Rows are prefetched this far ahead: about one column strip, so the next strip is on its way while this
// one is summed. A prefetch past the row's end is harmless.
constexpr std::size_t kPrefetchAhead = 3072;

// The SIMD column sums over whole 16-byte chunks [b0, end): the rows in groups of up to four through
// Adder::Rows<K> (which stores when `first`, adds otherwise), then the rows below the image through
// Adder::Extra. The tail past `end` stays scalar: a wide load there could run past the last row in memory.
template <typename Adder>
void SumColumnsSimd(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::size_t end = b0 + (b1 - b0) / 16 * 16;
    if (end > b0) {
        for (std::int32_t r = 0; r < br.rows;) {
            const std::uint8_t* rows[4];
            const std::uint8_t* ahead[4];
            const int k = static_cast<int>(std::min<std::int32_t>(4, br.rows - r));
            for (int j = 0; j < k; ++j) {
                rows[j] = br.RowAt(r + j);
                ahead[j] = br.PrefetchBase(r + j, b0, b1, kPrefetchAhead);
            }
            const bool first = r == 0;
            switch (k) {
            case 1:
                Adder::template Rows<1>(rows, ahead, b0, end, sums, first);
                break;
            case 2:
                Adder::template Rows<2>(rows, ahead, b0, end, sums, first);
                break;
            case 3:
                Adder::template Rows<3>(rows, ahead, b0, end, sums, first);
                break;
            default:
                Adder::template Rows<4>(rows, ahead, b0, end, sums, first);
                break;
            }
            r += k;
        }
        if (br.extra > 0) Adder::Extra(br.RowAt(br.rows - 1), br.extra, b0, end, sums);
    }
    if (end < b1) SumColumnsScalar(br, end, b1, sums);
}

struct Sse2Adder {
    template <int K>
    static void Rows(const std::uint8_t* const* rows, const std::uint8_t* const* ahead, std::size_t b0,
                     std::size_t end, std::uint16_t* sums, bool first) {
        const __m128i zero = _mm_setzero_si128();
        for (std::size_t i = b0; i < end; i += 16) {
            if ((i & 63) < 16)
                for (int k = 0; k < K; ++k)
                    _mm_prefetch(reinterpret_cast<const char*>(ahead[k] + i), _MM_HINT_T0);
            __m128i lo = first ? zero : _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
            __m128i hi = first ? zero : _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 8));
            for (int k = 0; k < K; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
        }
    }

    // The last image row again, `times` times over.
    static void Extra(const std::uint8_t* last, std::int32_t times, std::size_t b0, std::size_t end,
                      std::uint16_t* sums) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i extra = _mm_set1_epi16(static_cast<short>(times));
        for (std::size_t i = b0; i < end; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i));
            __m128i* s = reinterpret_cast<__m128i*>(sums + i);
            _mm_storeu_si128(
                s, _mm_add_epi16(_mm_loadu_si128(s), _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), extra)));
            _mm_storeu_si128(s + 1, _mm_add_epi16(_mm_loadu_si128(s + 1),
                                                  _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), extra)));
        }
    }
};
#endif

#if ZQ_HAVE_SSE2
// Copies bytes [i, bytes) of a row (bytes >= 16) in 16-byte moves; the last one ends exactly at the row's
// last pixel byte, never past it.
inline void CopyRowTail(std::uint8_t* row, const std::uint8_t* colours, std::size_t i, std::size_t bytes) {
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i)));
    if (i < bytes)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + bytes - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + bytes - 16)));
}

void WriteRowSse2(std::uint8_t* row, const std::uint8_t* colours, std::size_t bytes) {
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 48), d);
    }
    CopyRowTail(row, colours, i, bytes);
}
#endif

#if ZQ_HAVE_AVX2
bool CpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

ZQ_AVX2 inline __m256i Widen16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// As Sse2Adder, sixteen columns a vector, four vectors (64 columns) a step, each widened straight from its
// 16 bytes. The row pointers are copied into locals: the stores to the sums could alias an array of them.
struct Avx2Adder {
    template <int K>
    ZQ_AVX2 static void Rows(const std::uint8_t* const* rows, const std::uint8_t* const* ahead,
                             std::size_t b0, std::size_t end, std::uint16_t* sums, bool first) {
        const std::uint8_t *r[K], *pf[K];
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k)
            r[k] = rows[k], pf[k] = ahead[k];
        auto sum = [sums](std::size_t i) { return reinterpret_cast<__m256i*>(sums + i); };
        std::size_t i = b0;
        for (; i + 64 <= end; i += 64) {
#pragma GCC unroll 4
            for (int k = 0; k < K; ++k)
                _mm_prefetch(reinterpret_cast<const char*>(pf[k] + i), _MM_HINT_T0);
            __m256i a0 = Widen16(r[0] + i), a1 = Widen16(r[0] + i + 16), a2 = Widen16(r[0] + i + 32),
                    a3 = Widen16(r[0] + i + 48);
#pragma GCC unroll 4
            for (int k = 1; k < K; ++k) {
                a0 = _mm256_add_epi16(a0, Widen16(r[k] + i));
                a1 = _mm256_add_epi16(a1, Widen16(r[k] + i + 16));
                a2 = _mm256_add_epi16(a2, Widen16(r[k] + i + 32));
                a3 = _mm256_add_epi16(a3, Widen16(r[k] + i + 48));
            }
            if (!first) {
                a0 = _mm256_add_epi16(a0, _mm256_loadu_si256(sum(i)));
                a1 = _mm256_add_epi16(a1, _mm256_loadu_si256(sum(i + 16)));
                a2 = _mm256_add_epi16(a2, _mm256_loadu_si256(sum(i + 32)));
                a3 = _mm256_add_epi16(a3, _mm256_loadu_si256(sum(i + 48)));
            }
            _mm256_storeu_si256(sum(i), a0);
            _mm256_storeu_si256(sum(i + 16), a1);
            _mm256_storeu_si256(sum(i + 32), a2);
            _mm256_storeu_si256(sum(i + 48), a3);
        }
        for (; i < end; i += 16) {
            __m256i a = Widen16(r[0] + i);
#pragma GCC unroll 4
            for (int k = 1; k < K; ++k)
                a = _mm256_add_epi16(a, Widen16(r[k] + i));
            if (!first) a = _mm256_add_epi16(a, _mm256_loadu_si256(sum(i)));
            _mm256_storeu_si256(sum(i), a);
        }
    }

    ZQ_AVX2 static void Extra(const std::uint8_t* last, std::int32_t times, std::size_t b0, std::size_t end,
                              std::uint16_t* sums) {
        const __m256i extra = _mm256_set1_epi16(static_cast<short>(times));
        for (std::size_t i = b0; i < end; i += 16) {
            const __m256i v =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i)));
            __m256i* s = reinterpret_cast<__m256i*>(sums + i);
            _mm256_storeu_si256(s, _mm256_add_epi16(_mm256_loadu_si256(s), _mm256_mullo_epi16(v, extra)));
        }
    }
};

// Stores go to 32-byte aligned addresses after the first (an unaligned one that covers the start), so that
// none of them is split across two cache lines; the last one ends at the row's end. Rows of a DIB start
// anywhere, so without this about every other store would be split.
ZQ_AVX2 void WriteRowAvx2(std::uint8_t* row, const std::uint8_t* colours, std::size_t bytes) {
    if (bytes < 32) return CopyRowTail(row, colours, 0, bytes);
    auto from = [colours](std::size_t i) { return reinterpret_cast<const __m256i*>(colours + i); };
    auto to = [row](std::size_t i) { return reinterpret_cast<__m256i*>(row + i); };
    _mm256_storeu_si256(to(0), _mm256_loadu_si256(from(0)));
    std::size_t i = 32 - (reinterpret_cast<std::uintptr_t>(row) & 31);
    for (; i + 128 <= bytes; i += 128) {
        const __m256i a = _mm256_loadu_si256(from(i)), b = _mm256_loadu_si256(from(i + 32));
        const __m256i c = _mm256_loadu_si256(from(i + 64)), d = _mm256_loadu_si256(from(i + 96));
        _mm256_storeu_si256(to(i), a);
        _mm256_storeu_si256(to(i + 32), b);
        _mm256_storeu_si256(to(i + 64), c);
        _mm256_storeu_si256(to(i + 96), d);
    }
    for (; i + 32 <= bytes; i += 32)
        _mm256_storeu_si256(to(i), _mm256_loadu_si256(from(i)));
    if (i < bytes) _mm256_storeu_si256(to(bytes - 32), _mm256_loadu_si256(from(bytes - 32)));
}
#else
bool CpuHasAvx2() {
    return false;
}
#endif

// ---- block colours over pixels [x0, x1), x0 on a block boundary ----------------------------------------

void BlockColoursScalar(const std::uint16_t* sums, std::int32_t x0, std::int32_t x1, std::int32_t width,
                        std::int32_t bw, Reciprocal recip, std::uint8_t* colours) {
    for (std::int32_t bx = x0; bx < x1; bx += bw) {
        const std::int32_t inside = std::min(bw, width - bx);
        const std::uint16_t* s = sums + 3 * static_cast<std::size_t>(bx);
        std::uint32_t b = 0, g = 0, r = 0;
        for (std::int32_t j = 0; j < inside; ++j) {
            b += s[3 * j];
            g += s[3 * j + 1];
            r += s[3 * j + 2];
        }
        if (inside < bw) { // positions right of the image count its last column again
            const auto again = static_cast<std::uint32_t>(bw - inside);
            const std::uint16_t* last = s + 3 * (inside - 1);
            b += again * last[0];
            g += again * last[1];
            r += again * last[2];
        }
        const auto cb = static_cast<std::uint8_t>(recip.Divide(b));
        const auto cg = static_cast<std::uint8_t>(recip.Divide(g));
        const auto cr = static_cast<std::uint8_t>(recip.Divide(r));
        std::uint8_t* out = colours + 3 * static_cast<std::size_t>(bx);
        for (std::int32_t j = 0; j < inside; ++j) {
            out[3 * j] = cb;
            out[3 * j + 1] = cg;
            out[3 * j + 2] = cr;
        }
    }
}

#if ZQ_HAVE_SSE2
// Exact truncating division of four float lanes (sums < 2^24, divisor 1..10000): the estimate from the
// reciprocal is within one of the quotient, and one exact correction each way makes it right.
inline __m128i DivideLanes(__m128 sum, __m128 divisor, __m128 reciprocal) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(sum, reciprocal)));
    q = _mm_add_ps(q, _mm_and_ps(_mm_cmple_ps(_mm_mul_ps(_mm_add_ps(q, one), divisor), sum), one));
    q = _mm_sub_ps(q, _mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(q, divisor), sum), one));
    return _mm_cvttps_epi32(q);
}

// A block's colour from its channel totals (32-bit lanes 0..2): `missing` positions right of the image count
// `last`, that row's last pixel, again; then the exact division. Blue, green, red in the low three bytes.
inline std::uint32_t BlockColour(__m128i totals, __m128i last, std::int32_t missing, __m128 divisor,
                                 __m128 reciprocal) {
    __m128 sum = _mm_cvtepi32_ps(totals);
    if (missing > 0)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(last), _mm_set1_ps(static_cast<float>(missing))));
    const __m128i q = DivideLanes(sum, divisor, reciprocal);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128())));
}

// One pixel's three sums as 32-bit lanes (the fourth lane is the next value and is ignored).
inline __m128i PixelSums(const std::uint16_t* s) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), _mm_setzero_si128());
}

// Paints `count` pixels from `out` with one colour. Narrow blocks: a 4-byte store a pixel. Wide blocks:
// 48-byte (16-pixel) stores of a prepared pattern. The bytes written past the block are rewritten by the
// next block, or land in the row's slack.
inline void FillPixels(std::uint8_t* out, std::int32_t count, std::uint32_t bgr) {
    if (count < 8) {
        for (std::int32_t j = 0; j < count; ++j)
            std::memcpy(out + 3 * j, &bgr, 4);
        return;
    }
    // The 48-byte pattern from 64-bit words, each eight pattern bytes from phase k (0, 1 or 2); built in
    // registers, since small stores read back as a vector would stall on store forwarding.
    const std::uint64_t q0 = bgr & 0xFFFFFFu;
    const std::uint64_t q1 = (q0 >> 8) | ((q0 & 0xFF) << 16);
    const std::uint64_t q2 = (q0 >> 16) | ((q0 & 0xFFFF) << 8);
    constexpr std::uint64_t kRepeat = 1 + (std::uint64_t{1} << 24) + (std::uint64_t{1} << 48);
    const auto w0 = static_cast<long long>(q0 * kRepeat), w1 = static_cast<long long>(q1 * kRepeat),
               w2 = static_cast<long long>(q2 * kRepeat);
    const __m128i a = _mm_set_epi64x(w2, w0); // bytes 0..15 start at phases 0 and 2
    const __m128i b = _mm_set_epi64x(w0, w1); // bytes 16..31: phases 1 and 0
    const __m128i c = _mm_set_epi64x(w1, w2); // bytes 32..47: phases 2 and 1
    const std::size_t total = 3 * static_cast<std::size_t>(count);
    for (std::size_t done = 0; done < total; done += 48) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 32), c);
    }
}

// Folds the six 16-bit lane sums of 16-pixel chunks (48 values, the channels repeating every 3) into the
// blue, green and red totals in lanes 0..2 (lane 3 is junk).
inline __m128i FoldChunkLanes(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
    const __m128i v[6] = {v0, v1, v2, v3, v4, v5};
    const __m128i zero = _mm_setzero_si128();
    // Elements 0..23 and 24..47 repeat the channel pattern; widened, lanes of equal pattern are added:
    // x holds channels 0 1 2 0, y 1 2 0 1, z 2 0 1 2.
    auto lo = [&](__m128i a) { return _mm_unpacklo_epi16(a, zero); };
    auto hi = [&](__m128i a) { return _mm_unpackhi_epi16(a, zero); };
    const __m128i p0lo = _mm_add_epi32(lo(v[0]), lo(v[3])), p0hi = _mm_add_epi32(hi(v[0]), hi(v[3]));
    const __m128i p1lo = _mm_add_epi32(lo(v[1]), lo(v[4])), p1hi = _mm_add_epi32(hi(v[1]), hi(v[4]));
    const __m128i p2lo = _mm_add_epi32(lo(v[2]), lo(v[5])), p2hi = _mm_add_epi32(hi(v[2]), hi(v[5]));
    const __m128i x = _mm_add_epi32(p0lo, p1hi);
    const __m128i y = _mm_add_epi32(p0hi, p2lo);
    const __m128i z = _mm_add_epi32(p1lo, p2hi);
    // blue = x0 + x3 + y2 + z1, green = x1 + y0 + y3 + z2, red = x2 + y1 + z0 + z3
    const __m128i ys = _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128i zs = _mm_shuffle_epi32(z, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128i x3y3 = _mm_shuffle_epi32(_mm_unpackhi_epi32(x, y), _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i lasts = _mm_unpacklo_epi64(x3y3, _mm_shuffle_epi32(z, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_add_epi32(_mm_add_epi32(x, ys), _mm_add_epi32(zs, lasts));
}

// The three channel totals of 16-pixel chunks: six 16-bit vectors per chunk, added lane by lane (the lanes
// of chunk after chunk hold the same channels), then folded into blue, green, red (the fourth lane is junk).
// The caller keeps chunks * 255 * block height within 16 bits.
inline __m128i ChunkSums(const std::uint16_t* s, std::int32_t chunks) {
    auto at = [s](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); };
    // Six named accumulators, so that they stay in registers.
    __m128i v0 = at(0), v1 = at(8), v2 = at(16), v3 = at(24), v4 = at(32), v5 = at(40);
    for (std::int32_t c = 1; c < chunks; ++c) {
        const std::size_t o = 48 * static_cast<std::size_t>(c);
        v0 = _mm_add_epi16(v0, at(o));
        v1 = _mm_add_epi16(v1, at(o + 8));
        v2 = _mm_add_epi16(v2, at(o + 16));
        v3 = _mm_add_epi16(v3, at(o + 24));
        v4 = _mm_add_epi16(v4, at(o + 32));
        v5 = _mm_add_epi16(v5, at(o + 40));
    }
    return FoldChunkLanes(v0, v1, v2, v3, v4, v5);
}

void BlockColoursSse2(const std::uint16_t* sums, std::int32_t x0, std::int32_t x1, std::int32_t width,
                      std::int32_t bw, std::int32_t bh, std::uint8_t* colours) {
    const float d = static_cast<float>(bw * bh);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    for (std::int32_t bx = x0; bx < x1; bx += bw) {
        const std::int32_t inside = std::min(bw, width - bx);
        const std::uint16_t* s = sums + 3 * static_cast<std::size_t>(bx);
        // Whole 16-pixel chunks in 16-bit lanes while a lane cannot overflow; four accumulators for the rest
        // keep the adds from waiting on each other.
        const std::int32_t chunks = inside / 16;
        const bool chunked = chunks > 0 && chunks * 255 * bh <= 65535;
        __m128i acc0 = chunked ? ChunkSums(s, chunks) : PixelSums(s);
        __m128i acc1 = _mm_setzero_si128(), acc2 = acc1, acc3 = acc1;
        std::int32_t j = chunked ? 16 * chunks : 1;
        for (; j + 4 <= inside; j += 4) {
            acc0 = _mm_add_epi32(acc0, PixelSums(s + 3 * j));
            acc1 = _mm_add_epi32(acc1, PixelSums(s + 3 * j + 3));
            acc2 = _mm_add_epi32(acc2, PixelSums(s + 3 * j + 6));
            acc3 = _mm_add_epi32(acc3, PixelSums(s + 3 * j + 9));
        }
        for (; j < inside; ++j)
            acc0 = _mm_add_epi32(acc0, PixelSums(s + 3 * j));
        const __m128i total = _mm_add_epi32(_mm_add_epi32(acc0, acc1), _mm_add_epi32(acc2, acc3));
        FillPixels(colours + 3 * static_cast<std::size_t>(bx), inside,
                   BlockColour(total, PixelSums(s + 3 * (inside - 1)), bw - inside, divisor, reciprocal));
    }
}

// Narrow blocks with small divisors (width 1..3, width x height <= 185) stay in 16-bit lanes all the way:
// window sums over the block width at every byte, a gather of each pixel's block origin by masked
// shifted loads, a high-multiply division and a pack, 16 output bytes at a time.
constexpr std::int32_t kGatherMaxWidth = 3;
constexpr std::int32_t kGatherPeriod = 9; // 8-lane vectors before the lane pattern repeats, lcm(3 * 3, 8) / 8

struct GatherPlan {
    bool use = false;
    std::int32_t period = 0; // vectors per repeat of the mask pattern for this width
    __m128i masks[kGatherMaxWidth][kGatherPeriod];
    __m128i multiplier;
    __m128i shift;
    // The same for 16-lane vectors (AVX2), as plain arrays: loaded unaligned, never kept on the stack.
    std::int32_t period16 = 0;
    std::uint16_t masks16[kGatherMaxWidth][kGatherPeriod][16];
    std::uint16_t multiplier16 = 0;
    int shift16 = 0;
};

// r: the 16-bit reciprocal of the block's pixel count.
void PrepareGather(GatherPlan& g, BlockSize block, const Reciprocal16& r) {
    g.use = block.width <= kGatherMaxWidth && r.valid;
    if (!g.use) return;
    g.period = 3 * block.width / std::gcd(3 * block.width, 8); // lcm(3 * width, 8) lanes, in vectors
    for (std::int32_t t = 0; t < block.width; ++t)
        for (std::int32_t v = 0; v < g.period; ++v) {
            alignas(16) std::uint16_t m[8];
            for (int l = 0; l < 8; ++l)
                m[l] = ((8 * v + l) / 3) % block.width == t ? 0xFFFF : 0;
            g.masks[t][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
        }
    g.multiplier = _mm_set1_epi16(static_cast<short>(r.multiplier));
    g.shift = _mm_cvtsi32_si128(r.shift);
    g.period16 = 3 * block.width / std::gcd(3 * block.width, 16);
    for (std::int32_t t = 0; t < block.width; ++t)
        for (std::int32_t v = 0; v < g.period16; ++v)
            for (int l = 0; l < 16; ++l)
                g.masks16[t][v][l] = ((16 * v + l) / 3) % block.width == t ? 0xFFFF : 0;
    g.multiplier16 = r.multiplier;
    g.shift16 = r.shift;
}

inline __m128i GatherEight(const GatherPlan& g, const std::uint16_t* windows, std::size_t p, std::int32_t bw,
                           std::int32_t phase) {
    __m128i out =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(windows + p)), g.masks[0][phase]);
    for (std::int32_t t = 1; t < bw; ++t) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(windows + p - 3 * t));
        out = _mm_or_si128(out, _mm_and_si128(w, g.masks[t][phase]));
    }
    return _mm_srl_epi16(_mm_mulhi_epu16(out, g.multiplier), g.shift);
}

// A block cut by the right edge counts the last column again: done by the per-block path.
void RightEdgeBlock(const Work& work, std::int32_t x1, std::int32_t width, std::int32_t bw, std::int32_t bh) {
    if (x1 == width && width % bw != 0)
        BlockColoursSse2(work.sums, width - width % bw, width, width, bw, bh, work.colours);
}

void BlockColoursGather(const GatherPlan& g, const Work& work, std::int32_t x0, std::int32_t x1,
                        std::int32_t width, std::int32_t bw, std::int32_t bh) {
    const std::size_t b0 = 3 * static_cast<std::size_t>(x0), b1 = 3 * static_cast<std::size_t>(x1);
    const std::uint16_t* windows = work.sums;
    if (bw > 1) {
        for (std::size_t i = b0; i < b1; i += 8) {
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work.sums + i));
            for (std::int32_t j = 1; j < bw; ++j)
                w = _mm_add_epi16(w,
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(work.sums + i + 3 * j)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(work.windows + i), w);
        }
        windows = work.windows;
    }
    std::int32_t phase = 0;
    for (std::size_t p = b0; p < b1; p += 16) {
        const __m128i lo = GatherEight(g, windows, p, bw, phase);
        phase = phase + 1 == g.period ? 0 : phase + 1;
        const __m128i hi = GatherEight(g, windows, p + 8, bw, phase);
        phase = phase + 1 == g.period ? 0 : phase + 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(work.colours + p), _mm_packus_epi16(lo, hi));
    }
    RightEdgeBlock(work, x1, width, bw, bh);
}

#if ZQ_HAVE_AVX2
ZQ_AVX2 inline __m256i Load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// As BlockColoursGather, sixteen lanes a step.
// Sixteen 16-bit block sums divided, still in 16-bit lanes.
ZQ_AVX2 inline __m256i Quotients(__m256i sums, __m256i multiplier, __m128i shift) {
    return _mm256_srl_epi16(_mm256_mulhi_epu16(sums, multiplier), shift);
}

// Divides sixteen 16-bit block sums and stores them as sixteen colour bytes.
ZQ_AVX2 inline void StoreQuotients(__m256i sums, __m256i multiplier, __m128i shift, std::uint8_t* out) {
    const __m256i q = Quotients(sums, multiplier, shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
}

// The same for two vectors of sums, 32 colour bytes in one store.
ZQ_AVX2 inline void StoreQuotientPair(__m256i lo, __m256i hi, __m256i multiplier, __m128i shift,
                                      std::uint8_t* out) {
    const __m256i packed =
        _mm256_packus_epi16(Quotients(lo, multiplier, shift), Quotients(hi, multiplier, shift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Two-wide blocks: a pixel's sums plus its right neighbour's (lanes of `even` set) or its left one's.
ZQ_AVX2 inline __m256i PairBlockSums(const std::uint16_t* s, __m256i even) {
    return _mm256_add_epi16(Load16(s), _mm256_blendv_epi8(Load16(s - 3), Load16(s + 3), even));
}

// Three-wide blocks: phase 0 adds the pixels at +3 and +6 (in 16-bit lanes: one pixel is three lanes),
// phase 1 those at -3 and +3, phase 2 those at -3 and -6; vector v of the mask period says which lane has
// which phase.
ZQ_AVX2 inline __m256i TripleBlockSums(const GatherPlan& g, const std::uint16_t* s, int v) {
    const __m256i m1 = Load16(g.masks16[1][v]), m2 = Load16(g.masks16[2][v]);
    const __m256i left = Load16(s - 3);
    const __m256i near = _mm256_blendv_epi8(Load16(s + 3), left, m2);
    const __m256i far = _mm256_blendv_epi8(_mm256_blendv_epi8(Load16(s + 6), left, m1), Load16(s - 6), m2);
    return _mm256_add_epi16(Load16(s), _mm256_add_epi16(near, far));
}

ZQ_AVX2 void BlockColoursGatherAvx2(const GatherPlan& g, const Work& work, std::int32_t x0, std::int32_t x1,
                                    std::int32_t width, std::int32_t bw, std::int32_t bh) {
    const std::size_t b0 = 3 * static_cast<std::size_t>(x0), b1 = 3 * static_cast<std::size_t>(x1);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(g.multiplier16));
    const __m128i shift = _mm_cvtsi32_si128(g.shift16);
    const std::uint16_t* s = work.sums;
    if (bw == 1) { // every pixel is its own block origin
        for (std::size_t p = b0; p < b1; p += 16)
            StoreQuotients(Load16(s + p), multiplier, shift, work.colours + p);
        return;
    }
    std::int32_t phase = 0;
    if (bw == 2) {
        // A pixel's block is itself and its right neighbour (even pixels) or its left one (odd pixels): no
        // window pass, one blend. masks16[0] marks the even pixels' lanes. Whole mask periods go two at a
        // time with the masks in registers.
        const __m256i e0 = Load16(g.masks16[0][0]), e1 = Load16(g.masks16[0][1]),
                      e2 = Load16(g.masks16[0][2]);
        std::size_t p = b0;
        for (; p + 96 <= b1; p += 96) {
            StoreQuotientPair(PairBlockSums(s + p, e0), PairBlockSums(s + p + 16, e1), multiplier, shift,
                              work.colours + p);
            StoreQuotientPair(PairBlockSums(s + p + 32, e2), PairBlockSums(s + p + 48, e0), multiplier, shift,
                              work.colours + p + 32);
            StoreQuotientPair(PairBlockSums(s + p + 64, e1), PairBlockSums(s + p + 80, e2), multiplier, shift,
                              work.colours + p + 64);
        }
        for (; p < b1; p += 16) {
            StoreQuotients(PairBlockSums(s + p, Load16(g.masks16[0][phase])), multiplier, shift,
                           work.colours + p);
            phase = phase + 1 == g.period16 ? 0 : phase + 1;
        }
        RightEdgeBlock(work, x1, width, bw, bh);
        return;
    }
    // Width 3: a pixel of phase t (0, 1, 2 within its block) adds its neighbours from -t to 2 - t. A whole
    // mask period (nine vectors) a step, with its masks at fixed places.
    constexpr int kPeriod3 = 9;
    std::size_t p = b0;
    for (; p + 16 * kPeriod3 <= b1; p += 16 * kPeriod3) {
#pragma GCC unroll 4
        for (int v = 0; v < kPeriod3 - 1; v += 2)
            StoreQuotientPair(TripleBlockSums(g, s + p + 16 * v, v),
                              TripleBlockSums(g, s + p + 16 * v + 16, v + 1), multiplier, shift,
                              work.colours + p + 16 * v);
        const std::size_t last = 16 * (kPeriod3 - 1);
        StoreQuotients(TripleBlockSums(g, s + p + last, kPeriod3 - 1), multiplier, shift,
                       work.colours + p + last);
    }
    for (; p < b1; p += 16) {
        StoreQuotients(TripleBlockSums(g, s + p, phase), multiplier, shift, work.colours + p);
        phase = phase + 1 == g.period16 ? 0 : phase + 1;
    }
    RightEdgeBlock(work, x1, width, bw, bh);
}
#endif

#if ZQ_HAVE_AVX2
// One-row blocks at least 16 wide are summed straight from the image bytes, 16 pixels (48 bytes) a step,
// and painted back into the same row: a block's bytes are all read before its fill, which ends exactly at
// the block's end, so the row needs neither column sums nor a colour row.
constexpr std::int32_t kOneRowMinWidth = 16;

// A pixel's three bytes as 32-bit lanes; reads exactly those bytes (a row's last pixel may end its buffer).
inline __m128i PixelBytes(const std::uint8_t* p) {
    return _mm_setr_epi32(p[0], p[1], p[2], 0);
}

// Byte indexes that spread a broadcast pixel (b g r x in every 32-bit lane) into 32 bytes of the repeating
// pattern, starting at pattern phase `phase`.
ZQ_AVX2 inline __m256i PatternIndex(int phase) {
    alignas(32) std::uint8_t index[32];
    for (int i = 0; i < 32; ++i)
        index[i] = static_cast<std::uint8_t>((phase + i) % 3);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
}

// Paints exactly `count` pixels (count >= 11, so 32 bytes or more) with one colour: 96-byte periods, then
// what is left in 32-byte stores, the last one ending at the last byte. Offsets 0, 32 and 64 of a period
// start at phases 0, 2 and 1, and a store ending at a pixel boundary starts at phase 1 too.
ZQ_AVX2 inline void PaintExactly(std::uint8_t* out, std::size_t bytes, std::uint32_t bgr,
                                 const __m256i index[3]) {
    const __m256i pixel = _mm256_set1_epi32(static_cast<int>(bgr));
    const __m256i f0 = _mm256_shuffle_epi8(pixel, index[0]), f1 = _mm256_shuffle_epi8(pixel, index[1]),
                  f2 = _mm256_shuffle_epi8(pixel, index[2]);
    auto at = [out](std::size_t o) { return reinterpret_cast<__m256i*>(out + o); };
    std::size_t o = 0;
    for (; o + 96 <= bytes; o += 96) {
        _mm256_storeu_si256(at(o), f0);
        _mm256_storeu_si256(at(o + 32), f1);
        _mm256_storeu_si256(at(o + 64), f2);
    }
    if (o + 32 <= bytes) {
        _mm256_storeu_si256(at(o), f0);
        o += 32;
        if (o + 32 <= bytes) _mm256_storeu_si256(at(o), f1), o += 32;
    }
    if (o < bytes) _mm256_storeu_si256(at(bytes - 32), f2);
}

// `next` is the row that comes after this one (or null): its start is prefetched while this row ends.
ZQ_AVX2 void MosaicOneRowAvx2(std::uint8_t* row, const std::uint8_t* next, std::int32_t width,
                              std::int32_t bw, const Reciprocal16& recip16) {
    const std::size_t rowBytes = RowBytes(width);
    const float d = static_cast<float>(bw);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    const __m256i index[3] = {PatternIndex(0), PatternIndex(2), PatternIndex(1)};
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(recip16.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(recip16.shift);
    // A whole block's pixels past its last 16-pixel chunk, as byte masks over the 48 bytes that follow it.
    const std::int32_t rest = bw % 16;
    alignas(16) std::uint8_t restMask[48];
    for (int i = 0; i < 48; ++i)
        restMask[i] = i < 3 * rest ? 0xFF : 0;
    auto masked = [&restMask](const std::uint8_t* q, int part) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * part)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(restMask + 16 * part)));
    };
    for (std::int32_t bx = 0; bx < width; bx += bw) {
        const std::int32_t inside = std::min(bw, width - bx);
        const std::size_t at = 3 * static_cast<std::size_t>(bx), bytes = 3 * static_cast<std::size_t>(inside);
        std::uint8_t* p = row + at;
        for (std::size_t o = at + kPrefetchAhead; o < at + bytes + kPrefetchAhead; o += 64) {
            const std::uint8_t* ahead = o < rowBytes || next == nullptr ? row + o : next + (o - rowBytes);
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        }
        const std::int32_t chunks = inside / 16; // at most 7, so a 16-bit lane holds at most 7 * 255
        std::int32_t done = 16 * chunks;
        __m128i total = _mm_setzero_si128();
        if (chunks > 0) {
            __m256i a0 = Widen16(p), a1 = Widen16(p + 16), a2 = Widen16(p + 32);
            for (std::int32_t c = 1; c < chunks; ++c) {
                const std::size_t o = 48 * static_cast<std::size_t>(c);
                a0 = _mm256_add_epi16(a0, Widen16(p + o));
                a1 = _mm256_add_epi16(a1, Widen16(p + o + 16));
                a2 = _mm256_add_epi16(a2, Widen16(p + o + 32));
            }
            // A whole block's rest in one masked chunk, where the row has 48 bytes to read there.
            if (inside == bw && rest > 0 && bx + done + 16 <= width) {
                const std::uint8_t* q = p + 48 * static_cast<std::size_t>(chunks);
                a0 = _mm256_add_epi16(a0, _mm256_cvtepu8_epi16(masked(q, 0)));
                a1 = _mm256_add_epi16(a1, _mm256_cvtepu8_epi16(masked(q, 1)));
                a2 = _mm256_add_epi16(a2, _mm256_cvtepu8_epi16(masked(q, 2)));
                done = inside;
            }
            total = FoldChunkLanes(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1),
                                   _mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1),
                                   _mm256_castsi256_si128(a2), _mm256_extracti128_si256(a2, 1));
        }
        for (std::int32_t j = done; j < inside; ++j)
            total = _mm_add_epi32(total, PixelBytes(p + 3 * j));
        std::uint32_t bgr;
        if (inside == bw && recip16.valid) { // totals up to 100 * 255 fit signed 16-bit lanes
            const __m128i q =
                _mm_srl_epi16(_mm_mulhi_epu16(_mm_packs_epi32(total, total), multiplier), shift);
            bgr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
        } else {
            bgr = BlockColour(total, PixelBytes(p + 3 * (inside - 1)), bw - inside, divisor, reciprocal);
        }
        if (inside >= 11) {
            PaintExactly(p, bytes, bgr, index);
        } else {
            for (std::int32_t j = 0; j < inside; ++j)
                std::memcpy(p + 3 * j, &bgr, 3);
        }
    }
}
#endif

// Medium widths whose block sums fit 16 bits: a 16-byte load takes two pixels' sums at once, so a block
// costs about half its width in loads and adds; its fill stores two pixels (8 bytes) at a time.
constexpr std::int32_t kPairsMinWidth = 4;
constexpr std::int32_t kPairsMaxWidth = 15;

bool UsePairs(BlockSize block) {
    return block.width >= kPairsMinWidth && block.width <= kPairsMaxWidth &&
           255 * block.width * block.height <= 65535;
}

void BlockColoursPairs(const Work& work, std::int32_t x0, std::int32_t x1, std::int32_t width,
                       std::int32_t bw, std::int32_t bh, const Reciprocal16& recip16) {
    const float d = static_cast<float>(bw * bh);
    const __m128 divisor = _mm_set1_ps(d);
    const __m128 reciprocal = _mm_set1_ps(1.0f / d);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(recip16.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(recip16.shift);
    const std::int32_t pairs = bw / 2;
    const std::int32_t fullEnd = x1 == width ? width - width % bw : x1;
    for (std::int32_t bx = x0; bx < fullEnd; bx += bw) {
        const std::uint16_t* s = work.sums + 3 * static_cast<std::size_t>(bx);
        // Lanes 0..2 and 3..5 gather the even and the odd pixels' channels; lanes 6 and 7 are never used.
        __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        for (std::int32_t j = 1; j < pairs; ++j)
            acc = _mm_add_epi16(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 6 * j)));
        acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 6));
        if (bw % 2 != 0)
            acc = _mm_add_epi16(acc, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3 * (bw - 1))));
        std::uint64_t bgr;
        if (recip16.valid) { // the sums' own 16-bit lanes, one high multiply
            const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(acc, multiplier), shift);
            bgr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q))) & 0xFFFFFFu;
        } else {
            const __m128i totals = _mm_unpacklo_epi16(acc, _mm_setzero_si128());
            bgr = BlockColour(totals, totals, 0, divisor, reciprocal) & 0xFFFFFFu;
        }
        const std::uint64_t twoPixels = bgr | bgr << 24 | bgr << 48; // the byte past them is rewritten later
        std::uint8_t* out = work.colours + 3 * static_cast<std::size_t>(bx);
        for (std::int32_t j = 0; j < (bw + 1) / 2; ++j)
            std::memcpy(out + 6 * j, &twoPixels, 8);
    }
    RightEdgeBlock(work, x1, width, bw, bh);
}
#else
struct GatherPlan {
    bool use = false;
};
#endif

// ---- generation ------------------------------------------------------------------------------------

struct Plan {
    const PixelView* image;
    BlockSize block;
    Work work;
    RowProgress progress;
    KernelPath path;
    Reciprocal recip;
    Reciprocal16 recip16;
    std::int32_t stripPixels;
    GatherPlan gather;
    bool simd = false;   // SSE2 loops
    bool avx2 = false;   // AVX2 loops where there are some
    bool oneRow = false; // one-row blocks summed from the image bytes, without column sums
};

inline bool IsStop(const RowProgress& p, std::int32_t y) {
    return p.every > 0 && y % p.every == 0;
}

inline void Notice(const RowProgress& p, std::int32_t y) {
    if (p.notice != nullptr && IsStop(p, y)) p.notice(p.context, y);
}

// The first row after y0 that announces itself, or `limit`.
std::int32_t NextStop(const RowProgress& p, std::int32_t y0, std::int32_t limit) {
    if (p.every <= 0 || p.notice == nullptr) return limit;
    const std::int64_t next = (static_cast<std::int64_t>(y0) / p.every + 1) * p.every;
    return static_cast<std::int32_t>(std::min<std::int64_t>(next, limit));
}

void SumColumns(const Plan& plan, const BlockRow& br, std::size_t b0, std::size_t b1) {
#if ZQ_HAVE_SSE2
#if ZQ_HAVE_AVX2
    if (plan.avx2) return SumColumnsSimd<Avx2Adder>(br, b0, b1, plan.work.sums);
#endif
    if (plan.simd) return SumColumnsSimd<Sse2Adder>(br, b0, b1, plan.work.sums);
#endif
    SumColumnsScalar(br, b0, b1, plan.work.sums);
}

void BlockColours(const Plan& plan, std::int32_t x0, std::int32_t x1) {
#if ZQ_HAVE_SSE2
#if ZQ_HAVE_AVX2
    if (plan.avx2 && plan.gather.use)
        return BlockColoursGatherAvx2(plan.gather, plan.work, x0, x1, plan.image->width, plan.block.width,
                                      plan.block.height);
#endif
    if (plan.simd && plan.gather.use)
        return BlockColoursGather(plan.gather, plan.work, x0, x1, plan.image->width, plan.block.width,
                                  plan.block.height);
    if (plan.simd && UsePairs(plan.block))
        return BlockColoursPairs(plan.work, x0, x1, plan.image->width, plan.block.width, plan.block.height,
                                 plan.recip16);
    if (plan.simd)
        return BlockColoursSse2(plan.work.sums, x0, x1, plan.image->width, plan.block.width,
                                plan.block.height, plan.work.colours);
#endif
    BlockColoursScalar(plan.work.sums, x0, x1, plan.image->width, plan.block.width, plan.recip,
                       plan.work.colours);
}

// Writes finished colours into an image row. The fast path copies with its own 16-byte moves: the C
// library's memcpy is not equally quick on every platform the module runs on (Wine's msvcrt among them).
void WriteRow(const Plan& plan, std::uint8_t* row, const std::uint8_t* colours, std::size_t bytes) {
#if ZQ_HAVE_AVX2
    if (plan.avx2 && bytes >= 16) return WriteRowAvx2(row, colours, bytes);
#endif
#if ZQ_HAVE_SSE2
    if (plan.simd && bytes >= 16) return WriteRowSse2(row, colours, bytes);
#endif
    std::memcpy(row, colours, bytes);
}

void GenerateBlockRow(const Plan& plan, std::int32_t y0) {
    const PixelView& image = *plan.image;
    BlockRow br{&image, y0, std::min(plan.block.height, image.height - y0), 0};
    br.extra = plan.block.height - br.rows;
    const std::int32_t end = y0 + br.rows;

    // Computing reads only, so the first row's notice can come first; the rows before the next notice are
    // written strip by strip while the strip is still in cache, the rest from the finished colour row.
    Notice(plan.progress, y0);
#if ZQ_HAVE_AVX2
    if (plan.oneRow)
        return MosaicOneRowAvx2(Row(image, y0), y0 + 1 < image.height ? Row(image, y0 + 1) : nullptr,
                                image.width, plan.block.width, plan.recip16);
#endif
    const std::int32_t stripRowsEnd = NextStop(plan.progress, y0, end);
    const std::size_t rowBytes = RowBytes(image.width);
    for (std::int32_t x0 = 0; x0 < image.width; x0 += plan.stripPixels) {
        const std::int32_t x1 = static_cast<std::int32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(x0) + plan.stripPixels, image.width));
        const std::size_t b0 = 3 * static_cast<std::size_t>(x0);
        const std::size_t b1 = 3 * static_cast<std::size_t>(x1);
        SumColumns(plan, br, b0, b1);
        BlockColours(plan, x0, x1);
        for (std::int32_t y = y0; y < stripRowsEnd; ++y)
            WriteRow(plan, Row(image, y) + b0, plan.work.colours + b0, b1 - b0);
    }
    for (std::int32_t y = stripRowsEnd; y < end; ++y) {
        Notice(plan.progress, y);
        WriteRow(plan, Row(image, y), plan.work.colours, rowBytes);
    }
}

bool ValidBlock(std::int32_t v) {
    return v >= kMinBlock && v <= kMaxBlock;
}

} // namespace

std::size_t MosaicWorkBytes(std::int32_t width) {
    if (width < 0) return 0;
    return kAlign + 2 * SumsBytes(width) + ColoursBytes(width);
}

void MosaicApply(const PixelView& image, BlockSize block, void* work, RowProgress progress, KernelPath path) {
    if (!ValidBlock(block.width) || !ValidBlock(block.height) || image.width < 0 || image.height <= 0) return;
    if (image.width == 0 || (block.width == 1 && block.height == 1)) {
        // Nothing to compute or write (1 x 1 blocks are the identity); the rows still announce themselves.
        for (std::int32_t y = 0; y < image.height; ++y)
            Notice(progress, y);
        return;
    }
    const auto divisor = static_cast<std::uint32_t>(block.width * block.height);
    Plan plan{&image,
              block,
              CarveWork(work, image.width),
              progress,
              path,
              Reciprocal(divisor),
              Reciprocal16(divisor),
              image.width,
              {}};
#if ZQ_HAVE_SSE2
    plan.simd = path != KernelPath::Scalar;
    plan.avx2 = path == KernelPath::Fast && CpuHasAvx2();
#if ZQ_HAVE_AVX2
    plan.oneRow = plan.avx2 && block.height == 1 && block.width >= kOneRowMinWidth;
#endif
    if (plan.simd) PrepareGather(plan.gather, block, plan.recip16);
#endif
    if (plan.simd && block.height <= kStripMaxBlockHeight) {
        // A whole number of 16-byte chunks too, so that only the row's last strip has a scalar tail.
        const std::int32_t unit = 16 / std::gcd(3 * block.width, 16);
        const std::int32_t blocks = std::max<std::int32_t>(unit, kStripBytes / 3 / block.width / unit * unit);
        plan.stripPixels = blocks * block.width;
    }
    for (std::int64_t y0 = 0; y0 < image.height; y0 += block.height)
        GenerateBlockRow(plan, static_cast<std::int32_t>(y0));
}

} // namespace zq
