// The walk over a block row's image rows shared by the vector column sums: rows in groups of up to eight
// (a 6000-wide row of sums is larger than L1, so each pass over it costs) through Adder::Rows<K> (which
// stores when `first`, adds otherwise), then the rows below the image through Adder::Extra, over whole
// 16-byte chunks [b0, end), sums indexed from b0. The tail past `end` is the scalar step's: a wide load there
// could run past the last row in memory. Internal linkage (see kernel_data.h).
#pragma once

#include "mosaic/kernel/steps.h"

namespace zq {
namespace {

constexpr std::int32_t kMaxRowsPerPass = 8;

// How far from each byte of a block row's rows its prefetch goes when the sums reach byte b1: br.ahead on in
// the same row, or, once that passes the row's end, as far into the same row of the next block row where that
// one lies wholly in the image (near the image's bottom the same row's bytes, harmless). One distance for
// every row, so that the adders take a row's prefetch address from its own pointer.
static inline std::ptrdiff_t PrefetchDelta(const BlockRow& br, std::size_t b1) {
    const PixelView& image = *br.image;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(image.width);
    const std::int64_t blockHeight = std::int64_t{br.rows} + br.extra;
    const auto ahead = static_cast<std::ptrdiff_t>(br.ahead);
    if (b1 + br.ahead <= rowBytes || br.y0 + blockHeight + br.rows > image.height) return ahead;
    return static_cast<std::ptrdiff_t>(blockHeight) * image.pitch + ahead -
           static_cast<std::ptrdiff_t>(rowBytes);
}

// Adder::Rows<K, kFirst>(row, pitch, ahead, b0, end, sums) sums the K rows row, row + pitch, ... (into the
// sums, or over them when kFirst) and prefetches each at `ahead` bytes from the byte it reads. The rows past
// whole groups of eight go first, so that only eight-row groups ever add to earlier sums.
template <typename Adder>
void SumColumnsByGroups(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::size_t end = b0 + (b1 - b0) / 16 * 16;
    if (end > b0) {
        const std::ptrdiff_t pitch = br.image->pitch, ahead = PrefetchDelta(br, b1);
        const std::uint8_t* row = BlockRowLine(br, 0);
        const std::int32_t head = br.rows % kMaxRowsPerPass;
        switch (head) {
        case 1:
            Adder::template Rows<1, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 2:
            Adder::template Rows<2, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 3:
            Adder::template Rows<3, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 4:
            Adder::template Rows<4, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 5:
            Adder::template Rows<5, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 6:
            Adder::template Rows<6, true>(row, pitch, ahead, b0, end, sums);
            break;
        case 7:
            Adder::template Rows<7, true>(row, pitch, ahead, b0, end, sums);
            break;
        default:
            break;
        }
        row += head * pitch;
        for (std::int32_t r = head; r < br.rows; r += kMaxRowsPerPass, row += kMaxRowsPerPass * pitch) {
            if (r == 0)
                Adder::template Rows<kMaxRowsPerPass, true>(row, pitch, ahead, b0, end, sums);
            else
                Adder::template Rows<kMaxRowsPerPass, false>(row, pitch, ahead, b0, end, sums);
        }
        if (br.extra > 0) Adder::Extra(BlockRowLine(br, br.rows - 1), br.extra, b0, end, sums);
    }
    if (end < b1) scalar::SumColumns(br, end, b1, sums + (end - b0));
}

} // namespace
} // namespace zq
