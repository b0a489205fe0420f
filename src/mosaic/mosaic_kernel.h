// Mosaic kernel: paints every block of a 24-bit image with the block's mean colour, in place.
// Portable C++ over a pointer + pitch view, shared by the Windows module and the native tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Rows of blue, green, red bytes. `top` is the first byte of the top row; `pitch` is the signed distance
// from a row to the one below it (negative for a bottom-up DIB). Rows may carry pad bytes past 3 * width.
struct PixelView {
    std::uint8_t* top;
    std::ptrdiff_t pitch;
    std::int32_t width;
    std::int32_t height;
};

// Block width and height, each in 1..100.
struct BlockSize {
    std::int32_t width;
    std::int32_t height;
};

// Called before row y (counted from the top) is written, for every row y that is a multiple of `every`.
// At that moment rows 0..y-1 hold their final colours and rows y.. their original ones.
struct RowProgress {
    void (*notice)(void* context, std::int32_t y);
    void* context;
    std::int32_t every;
};

enum class KernelPath {
    Scalar, // the plain loops: the reference the others are tested against
    Sse2,   // SIMD inner loops and cache-sized column strips, SSE2 only
    Fast,   // as Sse2, with AVX2 loops where the processor has them
};

constexpr std::int32_t kMinBlock = 1;
constexpr std::int32_t kMaxBlock = 100;

// Bytes of working memory MosaicApply needs for an image `width` pixels wide (0 for a negative width).
std::size_t MosaicWorkBytes(std::int32_t width);

// Applies the mosaic. `work` must hold MosaicWorkBytes(image.width) bytes; its contents need not be
// initialised. The grid is anchored at the top-left; positions of a block right of the last column or below
// the last row count that row's last pixel or the last row again. Only the first 3 * width bytes of each
// row are written. A block size outside 1..100 or a negative width does nothing.
void MosaicApply(const PixelView& image, BlockSize block, void* work, RowProgress progress,
                 KernelPath path = KernelPath::Fast);

// Exact truncating division of a block sum (at most 255 * 100 * 100) by a divisor in 1..10000 as a
// multiply and a shift.
struct Reciprocal {
    std::uint64_t multiplier;
    static constexpr int kShift = 40;
    explicit Reciprocal(std::uint32_t divisor) : multiplier(((std::uint64_t{1} << kShift) / divisor) + 1) {}
    std::uint32_t Divide(std::uint32_t sum) const {
        return static_cast<std::uint32_t>((sum * multiplier) >> kShift);
    }
};

// Exact truncating division of a block sum (at most 255 * divisor) as a 16 x 16-bit high multiply and a
// shift, the form 16-bit SIMD lanes take. Valid only where such a sum fits 16 bits (divisor <= 257) and the
// multiplier is exact: every divisor 2..185 and some larger ones.
struct Reciprocal16 {
    std::uint16_t multiplier = 0;
    int shift = 0;
    bool valid = false;
    explicit Reciprocal16(std::uint32_t divisor) {
        if (divisor < 2 || 255ull * divisor > 65535) return;
        const std::uint64_t maxSum = 255ull * divisor;
        for (int k = 15; k >= 0; --k) {
            const std::uint64_t scale = std::uint64_t{1} << (16 + k);
            const std::uint64_t m = (scale + divisor - 1) / divisor;
            // m * divisor exceeds scale by less than divisor; the error stays below one step while
            // maxSum times that excess is below scale.
            if (m < 65536 && maxSum * (m * divisor - scale) < scale) {
                multiplier = static_cast<std::uint16_t>(m);
                shift = k;
                valid = true;
                return;
            }
        }
    }
    std::uint32_t Divide(std::uint32_t sum) const {
        return ((sum * std::uint32_t{multiplier}) >> 16) >> shift;
    }
};

} // namespace zq
