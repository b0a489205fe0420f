// The portable kernel on a 6000 x 4000 image, beside memcpy of the same bytes, for profiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mosaic/mosaic_kernel.h"

namespace {

constexpr std::int32_t kWidth = 6000, kHeight = 4000;
constexpr std::size_t kStride = 3 * kWidth; // a multiple of 4 already

std::vector<std::uint8_t>& Image() {
    static std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> v(kStride * kHeight);
        std::uint32_t x = 1;
        for (auto& b : v)
            b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        return v;
    }();
    return image;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t>& src = Image();
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mosaic(benchmark::State& state) {
    std::vector<std::uint8_t>& image = Image();
    std::vector<std::uint8_t> work(zq::MosaicWorkBytes(kWidth));
    const zq::PixelView view{image.data() + (kHeight - 1) * kStride, -static_cast<std::ptrdiff_t>(kStride),
                             kWidth, kHeight};
    const zq::BlockSize block{static_cast<std::int32_t>(state.range(0)),
                              static_cast<std::int32_t>(state.range(1))};
    const auto path = state.range(2) ? zq::KernelPath::Fast : zq::KernelPath::Scalar;
    for (auto _ : state) {
        zq::MosaicApply(view, block, work.data(), {nullptr, nullptr, 0}, path);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_Mosaic)
    ->ArgNames({"bw", "bh", "fast"})
    ->ArgsProduct({{1, 2, 3, 8, 16, 64, 100}, {1, 2, 3, 5, 8, 16, 64, 100}, {1}})
    ->Args({2, 2, 0})
    ->Args({8, 8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
