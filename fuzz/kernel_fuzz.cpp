// Random image shapes, pads, block sizes and pixels: the SIMD paths must agree with the plain one and,
// where it is cheap enough, with the per-pixel model, and must never write outside the pixel rows.
#include <cstdint>
#include <cstdlib>

#include "test_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::int32_t width = 1 + (data[0] | (data[1] & 0x01) << 8) % 400;
    const std::int32_t height = 1 + data[2] % 70;
    const std::size_t pad = data[3] % 4;
    const std::int32_t bw = 1 + data[4] % 100;
    const std::int32_t bh = 1 + data[5] % 100;
    const bool bottomUp = (data[6] & 1) != 0;
    const std::uint8_t* pixels = data + 8;
    const std::size_t count = size - 8;

    zqtest::TestImage fast(width, height, pad, bottomUp);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t i = 0; i < 3 * width; ++i)
            fast.Row(y)[i] =
                count == 0 ? static_cast<std::uint8_t>(y * 7 + i) : pixels[(y * 3 * width + i) % count];
    zqtest::TestImage plain = fast;
    zqtest::TestImage sse2 = fast;
    const zqtest::TestImage original = fast;

    if (!zqtest::RunKernel(fast, bw, bh, zq::KernelPath::Fast)) std::abort();
    if (!zqtest::RunKernel(plain, bw, bh, zq::KernelPath::Scalar)) std::abort();
    if (!zqtest::RunKernel(sse2, bw, bh, zq::KernelPath::Sse2)) std::abort();
    if (!fast.Untouched() || !plain.Untouched() || !sse2.Untouched()) std::abort();
    if (!fast.SamePixels(plain) || !sse2.SamePixels(plain)) std::abort();
    if (std::int64_t{width} * height * bw * bh <= 4'000'000 &&
        !fast.SamePixels(zqtest::Model(original, bw, bh)))
        std::abort();
    return 0;
}
