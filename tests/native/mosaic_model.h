// The mosaic from its definition, pixel by pixel: the one model every kernel and module test compares with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zqtest {

// Over rows of 3 * width bytes, top first: each pixel gets the sum over all bw x bh positions of its block
// (origin on the top-left grid; positions past the right or bottom edge clamped to it), divided with
// truncation.
inline std::vector<std::uint8_t> ModelMosaic(const std::vector<std::uint8_t>& in, std::int32_t width,
                                             std::int32_t height, std::int32_t bw, std::int32_t bh) {
    std::vector<std::uint8_t> out(in.size());
    auto at = [&](std::int32_t x, std::int32_t y, int c) { return in[(std::size_t(y) * width + x) * 3 + c]; };
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t bx = x / bw * bw, by = y / bh * bh;
            for (int c = 0; c < 3; ++c) {
                long sum = 0;
                for (std::int32_t dy = 0; dy < bh; ++dy)
                    for (std::int32_t dx = 0; dx < bw; ++dx)
                        sum += at(std::min(bx + dx, width - 1), std::min(by + dy, height - 1), c);
                out[(std::size_t(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(sum / (bw * bh));
            }
        }
    return out;
}

} // namespace zqtest
