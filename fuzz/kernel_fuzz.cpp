// Random image shapes, pads, block sizes and pixels: every instruction set's loops must agree with the scalar
// reference, which must agree with the per-pixel model where that is cheap enough; none may write outside
// the pixel rows.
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

    zqtest::TestImage original(width, height, pad, bottomUp);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t i = 0; i < 3 * width; ++i)
            original.Row(y)[i] =
                count == 0 ? static_cast<std::uint8_t>(y * 7 + i) : pixels[(y * 3 * width + i) % count];

    zqtest::TestImage plain = original;
    if (!zqtest::RunKernel(plain, bw, bh, zq::Isa::Scalar) || !plain.Untouched()) std::abort();
    if (std::int64_t{width} * height * bw * bh <= 4'000'000 &&
        !plain.SamePixels(zqtest::Model(original, bw, bh)))
        std::abort();
    // Every instruction set this processor has, against the scalar reference.
    for (zq::Isa isa : {zq::Isa::Sse2, zq::Isa::Avx2}) {
        if (!zq::CpuHasIsa(isa)) continue;
        zqtest::TestImage image = original;
        if (!zqtest::RunKernel(image, bw, bh, isa) || !image.Untouched() || !image.SamePixels(plain))
            std::abort();
    }
    return 0;
}
