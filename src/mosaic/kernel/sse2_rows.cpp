// SSE2 row steps: column sums in 16-bit lanes and the copy of a colour row into the image.
#include <emmintrin.h>

#include "mosaic/kernel/column_sums.h"
#include "mosaic/kernel/sse2_steps.h"

namespace zq {
namespace {

struct Sse2Adder {
    template <int K, bool kFirst>
    static void Rows(const std::uint8_t* row, std::ptrdiff_t pitch, std::ptrdiff_t ahead, std::size_t b0,
                     std::size_t end, std::uint16_t* sums) {
        const std::uint8_t* rows[K];
        for (int k = 0; k < K; ++k)
            rows[k] = row + k * pitch;
        const __m128i zero = _mm_setzero_si128();
        for (std::size_t i = b0; i < end; i += 16) {
            if ((i & 63) < 16)
                for (int k = 0; k < K; ++k)
                    _mm_prefetch(
                        reinterpret_cast<const char*>(rows[k] + (static_cast<std::ptrdiff_t>(i) + ahead)),
                        _MM_HINT_T0);
            __m128i lo = kFirst ? zero : _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + (i - b0)));
            __m128i hi =
                kFirst ? zero : _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + (i - b0) + 8));
            for (int k = 0; k < K; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + (i - b0)), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + (i - b0) + 8), hi);
        }
    }

    // The last image row again, `times` times over.
    static void Extra(const std::uint8_t* last, std::int32_t times, std::size_t b0, std::size_t end,
                      std::uint16_t* sums) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i extra = _mm_set1_epi16(static_cast<short>(times));
        for (std::size_t i = b0; i < end; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i));
            __m128i* s = reinterpret_cast<__m128i*>(sums + (i - b0));
            _mm_storeu_si128(
                s, _mm_add_epi16(_mm_loadu_si128(s), _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), extra)));
            _mm_storeu_si128(s + 1, _mm_add_epi16(_mm_loadu_si128(s + 1),
                                                  _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), extra)));
        }
    }
};

} // namespace

namespace sse2 {

void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    SumColumnsByGroups<Sse2Adder>(br, b0, b1, sums);
}

// 64 bytes a step, then 16-byte moves; the last one ends exactly at the row's last pixel byte, never past
// it. Its own moves rather than the C library's memcpy, which is not equally quick on every platform the
// module runs on (Wine's msvcrt among them).
void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes) {
    if (bytes < 16) return scalar::CopyRow(row, colors, bytes);
    auto from = [colors](std::size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + i));
    };
    auto to = [row](std::size_t i) { return reinterpret_cast<__m128i*>(row + i); };
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = from(i), b = from(i + 16), c = from(i + 32), d = from(i + 48);
        _mm_storeu_si128(to(i), a);
        _mm_storeu_si128(to(i + 16), b);
        _mm_storeu_si128(to(i + 32), c);
        _mm_storeu_si128(to(i + 48), d);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(to(i), from(i));
    if (i < bytes) _mm_storeu_si128(to(bytes - 16), from(bytes - 16));
}

} // namespace sse2
} // namespace zq
