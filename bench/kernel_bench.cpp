// The portable kernel on a 6000 x 4000 image, beside memcpy of the same bytes, for profiling; each case names
// its instruction set in its label (--benchmark_filter='isa:1' for SSE2 alone: the row of ZQ_KERNEL_ISAS).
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
    const zq::PixelView view{image.data() + (kHeight - 1) * kStride, -static_cast<std::ptrdiff_t>(kStride),
                             kWidth, kHeight};
    const zq::BlockSize block{static_cast<std::int32_t>(state.range(0)),
                              static_cast<std::int32_t>(state.range(1))};
    std::vector<std::uint8_t> work(zq::MosaicWorkBytes(kWidth, block));
    const auto isa = static_cast<zq::Isa>(state.range(2));
    state.SetLabel(zq::IsaName(isa));
    if (!zq::CpuHasIsa(isa)) {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    for (auto _ : state) {
        zq::MosaicApply(view, block, work.data(), {nullptr, nullptr, 0}, isa);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
// Every instruction set of the table; the best one over more block shapes. A case's label names its set.
void MosaicArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bw", "bh", "isa"}); // isa: the zq::Isa value, the table's row number
    for (zq::Isa isa : zq::kAllIsas) {
        const auto row = static_cast<std::int64_t>(isa);
        if (isa == zq::kBestIsa)
            b->ArgsProduct({{1, 2, 3, 8, 16, 64, 100}, {1, 2, 3, 5, 8, 16, 64, 100}, {row}});
        else
            b->ArgsProduct({{2, 3, 7, 8, 16, 64, 100}, {1, 2, 3, 5, 8, 100}, {row}});
    }
}
BENCHMARK(BM_Mosaic)->Apply(MosaicArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
