// Exact division of block sums by the block's pixel count, as a multiply and a shift.
#pragma once

#include <cstdint>

namespace zq {

// Exact truncating division of a block sum (at most 255 * 100 * 100) by a divisor in 1..10000.
struct Reciprocal {
    std::uint64_t multiplier;
    static constexpr int kShift = 40;
    explicit Reciprocal(std::uint32_t divisor) : multiplier(((std::uint64_t{1} << kShift) / divisor) + 1) {}
    std::uint32_t Divide(std::uint32_t sum) const { return Divide(sum, multiplier); }
    // The same with a multiplier worked out once for the run.
    static std::uint32_t Divide(std::uint32_t sum, std::uint64_t multiplier) {
        return static_cast<std::uint32_t>((sum * multiplier) >> kShift);
    }
};

// Exact truncating division of a block sum (at most 255 * divisor) as a 16 x 16-bit high multiply and a
// shift, the form 16-bit SIMD lanes take. Valid only where such a sum fits 16 bits (divisor <= 257) and the
// multiplier is exact: every divisor 2..185 and some larger ones.
struct Reciprocal16 {
    std::uint16_t multiplier = 0;
    int shift = 0;
    bool valid = false;
    explicit Reciprocal16(std::uint32_t divisor) {
        if (divisor < 2 || 255ull * divisor > 65535) return;
        const std::uint64_t maxSum = 255ull * divisor;
        for (int k = 15; k >= 0; --k) {
            const std::uint64_t scale = std::uint64_t{1} << (16 + k);
            const std::uint64_t m = (scale + divisor - 1) / divisor;
            // m * divisor exceeds scale by less than divisor; the error stays below one step while
            // maxSum times that excess is below scale.
            if (m < 65536 && maxSum * (m * divisor - scale) < scale) {
                multiplier = static_cast<std::uint16_t>(m);
                shift = k;
                valid = true;
                return;
            }
        }
    }
    std::uint32_t Divide(std::uint32_t sum) const {
        return ((sum * std::uint32_t{multiplier}) >> 16) >> shift;
    }
};

} // namespace zq
