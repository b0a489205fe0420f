// The scalar reference: the steps as plain loops, the statement every vector path is tested against. It does
// not change when a vector path is added.
#include <cstring>

#include "mosaic/kernel/reciprocal.h"
#include "mosaic/kernel/steps.h"

namespace zq {
namespace {

struct Color {
    std::uint8_t blue, green, red;
};

// The colour of the block whose column sums start at `s` (the block's first pixel, `inside` pixels of it in
// the image): positions right of the image count its last column again; the mean, truncated.
Color BlockColor(const std::uint16_t* s, std::int32_t inside, const Shape& shape) {
    std::uint32_t b = 0, g = 0, r = 0;
    for (std::int32_t j = 0; j < inside; ++j) {
        b += s[3 * j];
        g += s[3 * j + 1];
        r += s[3 * j + 2];
    }
    if (inside < shape.blockWidth) {
        const auto again = static_cast<std::uint32_t>(shape.blockWidth - inside);
        const std::uint16_t* last = s + 3 * (inside - 1);
        b += again * last[0];
        g += again * last[1];
        r += again * last[2];
    }
    const std::uint64_t m = shape.reciprocal;
    return {static_cast<std::uint8_t>(Reciprocal::Divide(b, m)),
            static_cast<std::uint8_t>(Reciprocal::Divide(g, m)),
            static_cast<std::uint8_t>(Reciprocal::Divide(r, m))};
}

} // namespace

namespace scalar {

void SumColumns(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::uint8_t* first = BlockRowLine(br, 0);
    for (std::size_t i = b0; i < b1; ++i)
        sums[i - b0] = first[i];
    for (std::int32_t r = 1; r < br.rows; ++r) {
        const std::uint8_t* row = BlockRowLine(br, r);
        for (std::size_t i = b0; i < b1; ++i)
            sums[i - b0] = static_cast<std::uint16_t>(sums[i - b0] + row[i]);
    }
    if (br.extra > 0) { // the rows below the image count the last one again
        const std::uint8_t* last = BlockRowLine(br, br.rows - 1);
        const auto extra = static_cast<std::uint16_t>(br.extra);
        for (std::size_t i = b0; i < b1; ++i)
            sums[i - b0] = static_cast<std::uint16_t>(sums[i - b0] + extra * last[i]);
    }
}

void BlockColors(const Shape& shape, const WorkRows& work, std::int32_t x0, std::int32_t x1) {
    for (std::int32_t bx = x0; bx < x1; bx += shape.blockWidth) {
        const std::int32_t inside = MinInt(shape.blockWidth, shape.imageWidth - bx);
        const Color c = BlockColor(work.sums + 3 * static_cast<std::size_t>(bx - x0), inside, shape);
        std::uint8_t* out = work.colors + 3 * static_cast<std::size_t>(bx);
        for (std::int32_t j = 0; j < inside; ++j) {
            out[3 * j] = c.blue;
            out[3 * j + 1] = c.green;
            out[3 * j + 2] = c.red;
        }
    }
}

void CopyRow(std::uint8_t* row, const std::uint8_t* colors, std::size_t bytes) {
    std::memcpy(row, colors, bytes);
}

} // namespace scalar
} // namespace zq
