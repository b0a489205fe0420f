// The in-place floor: every byte of the image read and written back, row by row from the top as the kernel
// goes, 32 bytes a step with the stores aligned as the kernel's row copies are. Built with -mavx2; the
// caller checks the processor first.
#include <immintrin.h>

#include "floor_loop.h"

namespace zqbench {

void FloorPassAvx2(const zq::PixelView& image) {
    // A zero the compiler cannot see through, so the load-store pairs stay real.
    __m256i key = _mm256_setzero_si256();
    asm volatile("" : "+x"(key));
    const std::size_t bytes = 3 * static_cast<std::size_t>(image.width);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.top + static_cast<std::ptrdiff_t>(y) * image.pitch;
        auto at = [row](std::size_t i) { return reinterpret_cast<__m256i*>(row + i); };
        if (bytes < 32) {
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] =
                    static_cast<std::uint8_t>(row[i] ^ static_cast<std::uint8_t>(_mm256_cvtsi256_si32(key)));
            continue;
        }
        _mm256_storeu_si256(at(0), _mm256_xor_si256(_mm256_loadu_si256(at(0)), key));
        std::size_t i = 32 - (reinterpret_cast<std::uintptr_t>(row) & 31);
        for (; i + 128 <= bytes; i += 128) {
            const __m256i a = _mm256_load_si256(at(i)), b = _mm256_load_si256(at(i + 32)),
                          c = _mm256_load_si256(at(i + 64)), d = _mm256_load_si256(at(i + 96));
            _mm256_store_si256(at(i), _mm256_xor_si256(a, key));
            _mm256_store_si256(at(i + 32), _mm256_xor_si256(b, key));
            _mm256_store_si256(at(i + 64), _mm256_xor_si256(c, key));
            _mm256_store_si256(at(i + 96), _mm256_xor_si256(d, key));
        }
        for (; i + 32 <= bytes; i += 32)
            _mm256_store_si256(at(i), _mm256_xor_si256(_mm256_load_si256(at(i)), key));
        if (i < bytes)
            _mm256_storeu_si256(at(bytes - 32), _mm256_xor_si256(_mm256_loadu_si256(at(bytes - 32)), key));
    }
}

} // namespace zqbench
