// AVX2 row steps: column sums sixteen columns a vector, and the copy of a colour row into the image.
#include "mosaic/kernel/avx2_lanes.h"

#include "mosaic/kernel/avx2_steps.h"
#include "mosaic/kernel/column_sums.h"

namespace zq {
namespace {

// A 64-byte line a step, one prefetch a row for it, summed as two halves of two vectors each, so that the
// eight rows' loads and the two accumulators fit the registers (four vectors at once spilled). Up to eight
// rows a pass, each row's prefetch taken from its own pointer (one index register for all of them).
struct Avx2Adder {
    template <int K, bool kFirst>
    static void Rows(const std::uint8_t* row, std::ptrdiff_t pitch, std::ptrdiff_t ahead, std::size_t b0,
                     std::size_t end, std::uint16_t* sums) {
        const std::uint8_t* r[K];
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            r[k] = row + k * pitch;
        auto sum = [sums, b0](std::size_t i) { return reinterpret_cast<__m256i*>(sums + (i - b0)); };
        // Columns i .. i + 31.
        auto two = [&r, &sum](std::size_t i) {
            __m256i a0 = Widen16(r[0] + i), a1 = Widen16(r[0] + i + 16);
#pragma GCC unroll 8
            for (int k = 1; k < K; ++k) {
                a0 = _mm256_add_epi16(a0, Widen16(r[k] + i));
                a1 = _mm256_add_epi16(a1, Widen16(r[k] + i + 16));
            }
            if (!kFirst) {
                a0 = _mm256_add_epi16(a0, _mm256_loadu_si256(sum(i)));
                a1 = _mm256_add_epi16(a1, _mm256_loadu_si256(sum(i + 16)));
            }
            _mm256_storeu_si256(sum(i), a0);
            _mm256_storeu_si256(sum(i + 16), a1);
        };
        std::size_t i = b0;
        for (; i + 64 <= end; i += 64) {
#pragma GCC unroll 8
            for (int k = 0; k < K; ++k)
                _mm_prefetch(reinterpret_cast<const char*>(r[k] + (static_cast<std::ptrdiff_t>(i) + ahead)),
                             _MM_HINT_T0);
            two(i);
            two(i + 32);
        }
        if (i + 32 <= end) {
            two(i);
            i += 32;
        }
        for (; i < end; i += 16) {
            __m256i a = Widen16(r[0] + i);
#pragma GCC unroll 8
            for (int k = 1; k < K; ++k)
                a = _mm256_add_epi16(a, Widen16(r[k] + i));
            if (!kFirst) a = _mm256_add_epi16(a, _mm256_loadu_si256(sum(i)));
            _mm256_storeu_si256(sum(i), a);
        }
    }

    // The last image row again, `times` times over.
    static void Extra(const std::uint8_t* last, std::int32_t times, std::size_t b0, std::size_t end,
                      std::uint16_t* sums) {
        const __m256i extra = _mm256_set1_epi16(static_cast<short>(times));
        for (std::size_t i = b0; i < end; i += 16) {
            __m256i* s = reinterpret_cast<__m256i*>(sums + (i - b0));
            _mm256_storeu_si256(
                s, _mm256_add_epi16(_mm256_loadu_si256(s), _mm256_mullo_epi16(Widen16(last + i), extra)));
        }
    }
};

} // namespace

namespace avx2 {

void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    SumColumnsByGroups<Avx2Adder>(br, b0, b1, sums);
}

// Stores go to 32-byte aligned addresses after the first (an unaligned one that covers the start), so that
// none of them is split across two cache lines; the last one ends at the row's end. Rows of a DIB start
// anywhere, so without this about every other store would be split.
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes) {
    if (bytes < 32) return sse2::CopyRow(row, colors, bytes);
    auto from = [colors](std::size_t i) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors + i));
    };
    auto to = [row](std::size_t i) { return reinterpret_cast<__m256i*>(row + i); };
    _mm256_storeu_si256(to(0), from(0));
    std::size_t i = 32 - (reinterpret_cast<std::uintptr_t>(row) & 31);
    for (; i + 128 <= bytes; i += 128) {
        const __m256i a = from(i), b = from(i + 32), c = from(i + 64), d = from(i + 96);
        _mm256_storeu_si256(to(i), a);
        _mm256_storeu_si256(to(i + 32), b);
        _mm256_storeu_si256(to(i + 64), c);
        _mm256_storeu_si256(to(i + 96), d);
    }
    for (; i + 32 <= bytes; i += 32)
        _mm256_storeu_si256(to(i), from(i));
    if (i < bytes) _mm256_storeu_si256(to(bytes - 32), from(bytes - 32));
}

} // namespace avx2
} // namespace zq
