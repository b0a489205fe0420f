// A guarded 24-bit test image and the mosaic model over it, shared by the unit tests and the fuzzer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mosaic/mosaic_kernel.h"
#include "mosaic_model.h"

namespace zqtest {

// Rows of 3 * width bytes plus `pad` bytes, between guard zones; stored bottom-up (as a DIB) or top-down.
class TestImage {
  public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xA5;
    static constexpr std::uint8_t kPadByte = 0x5A;

    TestImage(std::int32_t width, std::int32_t height, std::size_t pad, bool bottomUp = true)
        : width_(width), height_(height), stride_(3 * static_cast<std::size_t>(width) + pad),
          bottomUp_(bottomUp), bytes_(2 * kGuard + stride_ * static_cast<std::size_t>(height), kGuardByte) {
        for (std::int32_t y = 0; y < height_; ++y)
            std::memset(Row(y) + 3 * width_, kPadByte, pad);
    }

    std::uint8_t* Row(std::int32_t y) {
        const std::size_t index =
            bottomUp_ ? static_cast<std::size_t>(height_ - 1 - y) : static_cast<std::size_t>(y);
        return bytes_.data() + kGuard + index * stride_;
    }
    const std::uint8_t* Row(std::int32_t y) const { return const_cast<TestImage*>(this)->Row(y); }
    std::uint8_t& At(std::int32_t x, std::int32_t y, int channel) { return Row(y)[3 * x + channel]; }
    std::uint8_t At(std::int32_t x, std::int32_t y, int channel) const { return Row(y)[3 * x + channel]; }

    zq::PixelView View() {
        const auto pitch = static_cast<std::ptrdiff_t>(stride_);
        return {Row(0), bottomUp_ ? -pitch : pitch, width_, height_};
    }

    void Randomise(std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (std::int32_t y = 0; y < height_; ++y)
            for (std::int32_t i = 0; i < 3 * width_; ++i)
                Row(y)[i] = static_cast<std::uint8_t>(rng());
    }

    // Pixel bytes equal, row by row (pads and guards are checked by Untouched).
    bool SamePixels(const TestImage& other) const {
        for (std::int32_t y = 0; y < height_; ++y)
            if (std::memcmp(Row(y), other.Row(y), 3 * static_cast<std::size_t>(width_)) != 0) return false;
        return true;
    }
    bool SameRow(const TestImage& other, std::int32_t y) const {
        return std::memcmp(Row(y), other.Row(y), 3 * static_cast<std::size_t>(width_)) == 0;
    }

    // Every byte outside the pixel rows still holds what the constructor put there.
    bool Untouched() const {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
        for (std::int32_t y = 0; y < height_; ++y)
            for (std::size_t i = 3 * static_cast<std::size_t>(width_); i < stride_; ++i)
                if (Row(y)[i] != kPadByte) return false;
        return true;
    }

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

  private:
    std::int32_t width_, height_;
    std::size_t stride_;
    bool bottomUp_;
    std::vector<std::uint8_t> bytes_;
};

// The model's mosaic of `in`, as an image of the same layout (pads and guards as they were).
inline TestImage Model(const TestImage& in, std::int32_t bw, std::int32_t bh) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(in.width());
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(in.height()));
    for (std::int32_t y = 0; y < in.height(); ++y)
        std::memcpy(pixels.data() + rowBytes * y, in.Row(y), rowBytes);
    const std::vector<std::uint8_t> mosaic = ModelMosaic(pixels, in.width(), in.height(), bw, bh);
    TestImage out = in;
    for (std::int32_t y = 0; y < in.height(); ++y)
        std::memcpy(out.Row(y), mosaic.data() + rowBytes * y, rowBytes);
    return out;
}

// How often the kernel ran with each instruction set, as it reported, since the count was last reset.
struct KernelRunTally {
    int with[sizeof zq::kAllIsas / sizeof zq::kAllIsas[0]] = {};
};
inline KernelRunTally& KernelRuns() {
    static KernelRunTally tally;
    return tally;
}

// The kernel, counted by the instruction set whose loops ran; the tests call it only through here.
inline zq::Isa ApplyKernel(const zq::PixelView& image, zq::BlockSize block, void* work,
                           zq::RowProgress progress, zq::Isa isa) {
    const zq::Isa ran = zq::MosaicApply(image, block, work, progress, isa);
    ++KernelRuns().with[static_cast<int>(ran)];
    return ran;
}

// Runs the kernel with a work buffer of exactly the size it asks for, guarded at its end; false when a byte
// past that size changed.
[[nodiscard]] inline bool RunKernel(TestImage& image, std::int32_t bw, std::int32_t bh, zq::Isa isa,
                                    zq::RowProgress progress = {nullptr, nullptr, 0}) {
    const std::size_t bytes = zq::MosaicWorkBytes(image.width(), {bw, bh});
    std::vector<std::uint8_t> work(bytes + 64, 0xC3);
    ApplyKernel(image.View(), {bw, bh}, work.data(), progress, isa);
    for (std::size_t i = bytes; i < work.size(); ++i)
        if (work[i] != 0xC3) return false;
    return true;
}

} // namespace zqtest
