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

namespace zqtest {

// The same mosaic block by block, for images too large for the per-pixel model: each block's sum once, over
// its positions inside the image, the edge row and column weighted by the positions past them that they
// stand for. Checked against ModelMosaic on small images.
inline std::vector<std::uint8_t> ModelMosaicByBlocks(const std::vector<std::uint8_t>& in, std::int32_t width,
                                                     std::int32_t height, std::int32_t bw, std::int32_t bh) {
    std::vector<std::uint8_t> out(in.size());
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (std::int32_t by = 0; by < height; by += bh) {
        const std::int32_t yEnd = std::min(by + bh, height);
        for (std::int32_t bx = 0; bx < width; bx += bw) {
            const std::int32_t xEnd = std::min(bx + bw, width);
            long long sum[3] = {0, 0, 0};
            for (std::int32_t y = by; y < yEnd; ++y) {
                const long long wy = y == yEnd - 1 ? 1 + (by + bh - yEnd) : 1;
                for (std::int32_t x = bx; x < xEnd; ++x) {
                    const long long wx = x == xEnd - 1 ? 1 + (bx + bw - xEnd) : 1;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += wy * wx * in[y * rowBytes + 3 * static_cast<std::size_t>(x) + c];
                }
            }
            for (std::int32_t y = by; y < yEnd; ++y)
                for (std::int32_t x = bx; x < xEnd; ++x)
                    for (int c = 0; c < 3; ++c)
                        out[y * rowBytes + 3 * static_cast<std::size_t>(x) + c] =
                            static_cast<std::uint8_t>(sum[c] / (std::int64_t{bw} * bh));
        }
    }
    return out;
}

} // namespace zqtest
