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

template <typename Adder>
void SumColumnsByGroups(const BlockRow& br, std::size_t b0, std::size_t b1, std::uint16_t* sums) {
    const std::size_t end = b0 + (b1 - b0) / 16 * 16;
    if (end > b0) {
        for (std::int32_t r = 0; r < br.rows;) {
            const std::uint8_t* rows[kMaxRowsPerPass];
            const std::uint8_t* ahead[kMaxRowsPerPass];
            const int k = static_cast<int>(MinInt(kMaxRowsPerPass, br.rows - r));
            for (int j = 0; j < k; ++j) {
                rows[j] = BlockRowLine(br, r + j);
                ahead[j] = PrefetchBase(br, r + j, b1);
            }
            const bool first = r == 0;
            switch (k) {
            case 1:
                Adder::template Rows<1>(rows, ahead, b0, end, sums, first);
                break;
            case 2:
                Adder::template Rows<2>(rows, ahead, b0, end, sums, first);
                break;
            case 3:
                Adder::template Rows<3>(rows, ahead, b0, end, sums, first);
                break;
            case 4:
                Adder::template Rows<4>(rows, ahead, b0, end, sums, first);
                break;
            case 5:
                Adder::template Rows<5>(rows, ahead, b0, end, sums, first);
                break;
            case 6:
                Adder::template Rows<6>(rows, ahead, b0, end, sums, first);
                break;
            case 7:
                Adder::template Rows<7>(rows, ahead, b0, end, sums, first);
                break;
            default:
                Adder::template Rows<8>(rows, ahead, b0, end, sums, first);
                break;
            }
            r += k;
        }
        if (br.extra > 0) Adder::Extra(BlockRowLine(br, br.rows - 1), br.extra, b0, end, sums);
    }
    if (end < b1) scalar::SumColumns(br, end, b1, sums + (end - b0));
}

} // namespace
} // namespace zq
