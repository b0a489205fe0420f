// Three layers: MosaicApply sets up the work buffer and walks the block rows; a block row's generation
// sums its columns, turns the sums into block colours and writes its rows; the inner kernels do one of those
// steps over a range of columns, each as a plain loop and, where it pays, a SIMD loop beside it.
#include "mosaic/mosaic_kernel.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_HAVE_SSE2 1
#endif

namespace zq {
namespace {

constexpr std::size_t kAlign = 64;
// Slack past 3 * width in each work array, so that wide stores of a row's last block stay inside it.
constexpr std::size_t kSlack = 64;
// Column strips this many bytes wide keep a block row's pixels and sums in L1/L2 from read to write.
constexpr std::int32_t kStripBytes = 3072;
constexpr std::int32_t kStripMaxBlockHeight = 16;

std::size_t AlignUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

std::size_t RowBytes(std::int32_t width) { return std::size_t{3} * static_cast<std::size_t>(width); }
std::size_t SumsBytes(std::int32_t width) { return AlignUp((RowBytes(width) + kSlack) * sizeof(std::uint16_t)); }
std::size_t ColoursBytes(std::int32_t width) { return AlignUp(RowBytes(width) + kSlack); }

struct Work {
    std::uint16_t* sums;   // per byte of a row: the column's sum over the block row
    std::uint8_t* colours; // one row of block colours
};

Work CarveWork(void* work, std::int32_t width) {
    auto base = reinterpret_cast<std::uintptr_t>(work);
    base = (base + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
    Work w;
    w.sums = reinterpret_cast<std::uint16_t*>(base);
    w.colours = reinterpret_cast<std::uint8_t*>(base + SumsBytes(width));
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
};

// ---- column sums over bytes [b0, b1) --------------------------------------------------------------

void SumColumnsScalar(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::uint8_t* first = br.RowAt(0);
    for (std::size_t i = b0; i < b1; ++i) sums[i] = first[i];
    for (std::int32_t r = 1; r < br.rows; ++r) {
        const std::uint8_t* row = br.RowAt(r);
        for (std::size_t i = b0; i < b1; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
    }
    if (br.extra > 0) {
        const std::uint8_t* last = br.RowAt(br.rows - 1);
        const auto extra = static_cast<std::uint16_t>(br.extra);
        for (std::size_t i = b0; i < b1; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + extra * last[i]);
    }
}

#if ZQ_HAVE_SSE2
// Adds K rows (K = 1..4) into the 16-bit sums, or stores them when `first`; whole 16-byte chunks only.
template <int K>
void AddRowsSse2(const std::uint8_t* const* rows, std::size_t b0, std::size_t end, std::uint16_t* sums,
                 bool first) {
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t i = b0; i < end; i += 16) {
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

void SumColumnsSse2(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::size_t chunks = (b1 - b0) / 16;
    const std::size_t end = b0 + chunks * 16;
    if (chunks > 0) {
        std::int32_t r = 0;
        while (r < br.rows) {
            const std::uint8_t* rows[4];
            const int k = static_cast<int>(std::min<std::int32_t>(4, br.rows - r));
            for (int j = 0; j < k; ++j) rows[j] = br.RowAt(r + j);
            const bool first = r == 0;
            switch (k) {
            case 1: AddRowsSse2<1>(rows, b0, end, sums, first); break;
            case 2: AddRowsSse2<2>(rows, b0, end, sums, first); break;
            case 3: AddRowsSse2<3>(rows, b0, end, sums, first); break;
            default: AddRowsSse2<4>(rows, b0, end, sums, first); break;
            }
            r += k;
        }
        if (br.extra > 0) {
            const std::uint8_t* last = br.RowAt(br.rows - 1);
            const __m128i zero = _mm_setzero_si128();
            const __m128i extra = _mm_set1_epi16(static_cast<short>(br.extra));
            for (std::size_t i = b0; i < end; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i));
                __m128i* s = reinterpret_cast<__m128i*>(sums + i);
                _mm_storeu_si128(s, _mm_add_epi16(_mm_loadu_si128(s),
                                                  _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), extra)));
                _mm_storeu_si128(s + 1, _mm_add_epi16(_mm_loadu_si128(s + 1),
                                                      _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), extra)));
            }
        }
    }
    // The tail stays scalar: a wide load there could run past the last row in memory.
    if (end < b1) SumColumnsScalar(br, end, b1, sums);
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

// ---- generation ------------------------------------------------------------------------------------

struct Plan {
    const PixelView* image;
    BlockSize block;
    Work work;
    RowProgress progress;
    KernelPath path;
    Reciprocal recip;
    std::int32_t stripPixels;
};

inline bool IsStop(const RowProgress& p, std::int32_t y) { return p.every > 0 && y % p.every == 0; }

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
    if (plan.path == KernelPath::Fast) return SumColumnsSse2(br, b0, b1, plan.work.sums);
#endif
    SumColumnsScalar(br, b0, b1, plan.work.sums);
}

void BlockColours(const Plan& plan, std::int32_t x0, std::int32_t x1) {
    BlockColoursScalar(plan.work.sums, x0, x1, plan.image->width, plan.block.width, plan.recip,
                       plan.work.colours);
}

void GenerateBlockRow(const Plan& plan, std::int32_t y0) {
    const PixelView& image = *plan.image;
    BlockRow br{&image, y0, std::min(plan.block.height, image.height - y0), 0};
    br.extra = plan.block.height - br.rows;
    const std::int32_t end = y0 + br.rows;

    // Computing reads only, so the first row's notice can come first; the rows before the next notice are
    // written strip by strip while the strip is still in cache, the rest from the finished colour row.
    Notice(plan.progress, y0);
    const std::int32_t stripRowsEnd = NextStop(plan.progress, y0, end);
    const std::size_t rowBytes = RowBytes(image.width);
    for (std::int32_t x0 = 0; x0 < image.width; x0 += plan.stripPixels) {
        const std::int32_t x1 = static_cast<std::int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(x0) + plan.stripPixels, image.width));
        const std::size_t b0 = 3 * static_cast<std::size_t>(x0);
        const std::size_t b1 = 3 * static_cast<std::size_t>(x1);
        SumColumns(plan, br, b0, b1);
        BlockColours(plan, x0, x1);
        for (std::int32_t y = y0; y < stripRowsEnd; ++y) std::memcpy(Row(image, y) + b0, plan.work.colours + b0, b1 - b0);
    }
    for (std::int32_t y = stripRowsEnd; y < end; ++y) {
        Notice(plan.progress, y);
        std::memcpy(Row(image, y), plan.work.colours, rowBytes);
    }
}

bool ValidBlock(std::int32_t v) { return v >= kMinBlock && v <= kMaxBlock; }

} // namespace

std::size_t MosaicWorkBytes(std::int32_t width) {
    if (width < 0) return 0;
    return kAlign + SumsBytes(width) + ColoursBytes(width);
}

void MosaicApply(const PixelView& image, BlockSize block, void* work, RowProgress progress, KernelPath path) {
    if (!ValidBlock(block.width) || !ValidBlock(block.height) || image.width < 0 || image.height <= 0) return;
    if (image.width == 0 || (block.width == 1 && block.height == 1)) {
        // Nothing to compute or write (1 x 1 blocks are the identity); the rows still announce themselves.
        for (std::int32_t y = 0; y < image.height; ++y) Notice(progress, y);
        return;
    }
    Plan plan{&image, block, CarveWork(work, image.width), progress, path,
              Reciprocal(static_cast<std::uint32_t>(block.width * block.height)), image.width};
    if (path == KernelPath::Fast && block.height <= kStripMaxBlockHeight) {
        const std::int32_t blocks = std::max<std::int32_t>(1, kStripBytes / 3 / block.width);
        plan.stripPixels = blocks * block.width;
    }
    for (std::int64_t y0 = 0; y0 < image.height; y0 += block.height) GenerateBlockRow(plan, static_cast<std::int32_t>(y0));
}

} // namespace zq
