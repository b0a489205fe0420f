// Random image shapes, pads, block sizes, progress intervals and pixels: every instruction set's loops must
// agree with the scalar reference, which must agree with the per-pixel model where that is cheap enough;
// none may write outside the pixel rows, and at every progress notice the row above is final and the row
// itself still original, as a host previewing the run sees them.
#include <cstdint>
#include <cstdlib>

#include "test_image.h"

namespace {

struct RowContract {
    const zqtest::TestImage* image;
    const zqtest::TestImage* original;
    const zqtest::TestImage* final; // null while the scalar run makes it
};

void CheckNotice(void* context, std::int32_t y) {
    const auto& c = *static_cast<const RowContract*>(context);
    if (y < 0 || y >= c.image->height()) std::abort();
    if (!c.image->SameRow(*c.original, y)) std::abort();
    if (c.final != nullptr && y > 0 && !c.image->SameRow(*c.final, y - 1)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    // Wide enough for several column strips (about 1000 pixels each) and 3x3 segments.
    const std::int32_t width = 1 + (data[0] | (data[1] & 0x0F) << 8) % 2500;
    const std::int32_t height = 1 + data[2] % 70;
    const std::size_t pad = data[3] % 4;
    const std::int32_t bw = 1 + data[4] % 100;
    const std::int32_t bh = 1 + data[5] % 100;
    const bool bottomUp = (data[6] & 1) != 0;
    // 0: no notices; the module asks for one every fifth row.
    const std::int32_t every = data[7] % 9;
    const std::uint8_t* pixels = data + 8;
    const std::size_t count = size - 8;

    zqtest::TestImage original(width, height, pad, bottomUp);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t i = 0; i < 3 * width; ++i)
            original.Row(y)[i] =
                count == 0 ? static_cast<std::uint8_t>(y * 7 + i) : pixels[(y * 3 * width + i) % count];

    zqtest::TestImage plain = original;
    RowContract contract{&plain, &original, nullptr};
    if (!zqtest::RunKernel(plain, bw, bh, zq::Isa::Scalar, {CheckNotice, &contract, every}) ||
        !plain.Untouched())
        std::abort();
    if (std::int64_t{width} * height * bw * bh <= 4'000'000 &&
        !plain.SamePixels(zqtest::Model(original, bw, bh)))
        std::abort();
    // Every instruction set of the table that this processor has, against the scalar reference.
    for (zq::Isa isa : zq::kAllIsas) {
        if (isa == zq::Isa::Scalar || !zq::CpuHasIsa(isa)) continue;
        zqtest::TestImage image = original;
        RowContract c{&image, &original, &plain};
        if (!zqtest::RunKernel(image, bw, bh, isa, {CheckNotice, &c, every}) || !image.Untouched() ||
            !image.SamePixels(plain))
            std::abort();
    }
    return 0;
}
