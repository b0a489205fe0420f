// Layout of a packed 24-bit DIB: a 40-byte header, then bottom-up rows padded to 4 bytes. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mosaic/mosaic_kernel.h"

namespace zq {

constexpr std::size_t kDibHeaderBytes = 40;
// The largest width whose row size width * 24 + 31 bits stays within signed 32-bit arithmetic.
constexpr std::int32_t kMaxDibWidth = (INT32_MAX - 31) / 24;

struct DibHeaderFields {
    std::int32_t width;
    std::int32_t height;
    std::uint16_t bitCount;
};

// Reads the three fields the filter uses; the header may sit at any alignment.
inline DibHeaderFields ReadDibHeader(const void* header) {
    DibHeaderFields f;
    const auto* p = static_cast<const std::uint8_t*>(header);
    std::memcpy(&f.width, p + 4, 4);
    std::memcpy(&f.height, p + 8, 4);
    std::memcpy(&f.bitCount, p + 14, 2);
    return f;
}

// Bytes per row, a multiple of 4; computed in 64 bits. Meaningful for 0 <= width <= kMaxDibWidth.
inline std::int64_t DibStride(std::int32_t width) {
    return ((std::int64_t{width} * 24 + 31) / 32) * 4;
}

// The pixel rows of a bottom-up DIB of positive height, top row first.
inline PixelView BottomUpView(void* header, std::int32_t width, std::int32_t height) {
    auto* pixels = static_cast<std::uint8_t*>(header) + kDibHeaderBytes;
    const std::int64_t stride = DibStride(width);
    return PixelView{pixels + (std::int64_t{height} - 1) * stride, static_cast<std::ptrdiff_t>(-stride),
                     width, height};
}

} // namespace zq
