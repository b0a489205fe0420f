// The kernel against the memory floor, natively: per block shape, the ratio of MosaicApply's time to the
// project's in-place read+write loop over the same image (floor_loop.cpp) and to the faster of memcpy and
// `rep movsb` of its bytes, each taken per round of alternating passes in this one process (median of the
// rounds), with progress notices every 5 rows as FilterProc asks. Prints the processor, its caches and, per
// shape, the strip and prefetch distance the steps table chose. Pin it to one core (taskset -c N).
// Usage: zq_floor_bench [--rounds N] [--size WxH] [--shapes WxH,WxH,...] [--sweep] [--isa 0|1|2]
//   [--notice-every N]: notices every N rows instead of 5 (0: none), to see what the notices' row order
//   costs.
//   --sweep [FROM-TO]: every block shape 1..100 x 1..100 (block widths FROM..TO only), worst ratios last.
#include <cpuid.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "floor_loop.h"
#include "mosaic/dib.h"
#include "mosaic/kernel/avx2_steps.h"
#include "mosaic/kernel/steps.h"

namespace {

using zqbench::CpuName;
using zqbench::Median;
using zqbench::RepMovsb;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CountNotice(void* context, std::int32_t) {
    ++*static_cast<std::int64_t*>(context);
}

struct Image {
    std::int32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> copy;
    std::vector<std::uint8_t> work;
    zq::PixelView View() {
        return {bytes.data() + (height - 1) * stride, -static_cast<std::ptrdiff_t>(stride), width, height};
    }
};

Image MakeImage(std::int32_t w, std::int32_t h) {
    Image im{w, h, static_cast<std::size_t>(zq::DibStride(w)), {}, {}, {}};
    im.bytes.resize(im.stride * h);
    im.copy.resize(im.bytes.size());
    std::uint32_t x = 12345;
    for (auto& b : im.bytes)
        b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    std::memset(im.copy.data(), 1, im.copy.size());
    return im;
}

struct Ratios {
    double kernelMs, floorRatio, copyRatio;
};

// Alternating rounds: the floor, memcpy, rep movsb and the kernel, their order rotated from round to round
// so that none always follows the same pass.
Ratios Measure(Image& im, zq::BlockSize block, zq::Isa isa, int rounds, std::int32_t noticeEvery) {
    const zq::PixelView view = im.View();
    im.work.resize(zq::MosaicWorkBytes(im.width, block));
    std::int64_t notices = 0;
    const zq::RowProgress progress{CountNotice, &notices, noticeEvery};
    std::vector<double> kernel, toFloor, toCopy;
    double t[4];
    auto pass = [&](int which) {
        const double t0 = Now();
        switch (which) {
        case 0:
            zqbench::FloorPassAvx2(view);
            break;
        case 1:
            std::memcpy(im.copy.data(), im.bytes.data(), im.bytes.size());
            break;
        case 2:
            RepMovsb(im.copy.data(), im.bytes.data(), im.bytes.size());
            break;
        default:
            zq::MosaicApply(view, block, im.work.data(), progress, isa);
            break;
        }
        t[which] = Now() - t0;
    };
    for (int w = 0; w < 4; ++w) // warm-up: pages touched, code loaded
        pass(w);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k)
            pass((k + r) % 4);
        kernel.push_back(t[3]);
        toFloor.push_back(t[3] / t[0]);
        toCopy.push_back(t[3] / std::min(t[1], t[2]));
    }
    return {Median(kernel) * 1e3, Median(toFloor), Median(toCopy)};
}

bool ParsePair(const char* s, std::int32_t& a, std::int32_t& b) {
    return std::sscanf(s, "%dx%d", &a, &b) == 2 && a > 0 && b > 0;
}

bool ParseRange(const char* s, std::int32_t& from, std::int32_t& to) {
    std::int32_t a = 0, b = 0;
    if (std::sscanf(s, "%d-%d", &a, &b) != 2 || a < zq::kMinBlock || b > zq::kMaxBlock || a > b) return false;
    from = a, to = b;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::int32_t noticeEvery = 5;
    std::int32_t width = 6000, height = 4000;
    bool sweep = false;
    std::int32_t sweepFrom = zq::kMinBlock, sweepTo = zq::kMaxBlock;
    auto isa = zq::kBestIsa;
    std::vector<zq::BlockSize> shapes = {{2, 2},  {3, 3},   {4, 4},   {5, 5},     {7, 5},   {8, 8},
                                         {13, 7}, {16, 16}, {64, 64}, {100, 100}, {1, 100}, {100, 1}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(v)), ++i;
        } else if (a == "--size" && ParsePair(v, width, height)) {
            ++i;
        } else if (a == "--notice-every" && i + 1 < argc) {
            noticeEvery = std::max(0, std::atoi(v)), ++i;
        } else if (a == "--isa" && i + 1 < argc) {
            isa = static_cast<zq::Isa>(std::clamp(std::atoi(v), 0, static_cast<int>(zq::kBestIsa))), ++i;
        } else if (a == "--sweep") {
            sweep = true;
            if (ParseRange(v, sweepFrom, sweepTo)) ++i;
        } else if (a == "--shapes" && i + 1 < argc) {
            shapes.clear();
            for (std::string list = v; !list.empty();) {
                const std::size_t comma = list.find(',');
                zq::BlockSize b;
                if (ParsePair(list.substr(0, comma).c_str(), b.width, b.height)) shapes.push_back(b);
                list = comma == std::string::npos ? "" : list.substr(comma + 1);
            }
            ++i;
        } else {
            std::fprintf(stderr, "zq_floor_bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!__builtin_cpu_supports("avx2") || !zq::CpuHasIsa(isa)) {
        std::fprintf(stderr,
                     "zq_floor_bench: the floor loop and the kernel's %s loops need a processor "
                     "that has them\n",
                     zq::IsaName(isa));
        return 2;
    }
    if (sweep) {
        shapes.clear();
        for (std::int32_t bh = 1; bh <= zq::kMaxBlock; ++bh)
            for (std::int32_t bw = sweepFrom; bw <= sweepTo; ++bw)
                if (bw > 1 || bh > 1) shapes.push_back({bw, bh});
    }
    const zq::CacheSizes caches = zq::ProcessorCaches();
    Image im = MakeImage(width, height);
    std::printf("CPU: %s; L1d %u KB, L2 %u KB, L3 %u KB (CPUID)\n", CpuName().c_str(), caches.l1d / 1024,
                caches.l2 / 1024, caches.l3 / 1024);
    std::printf("%dx%d 24-bit bottom-up (%.1f MB), %s loops, progress every %d rows, %d alternating rounds; "
                "ratios are medians of per-round ratios\n\n",
                width, height, im.bytes.size() / 1e6, zq::IsaName(isa), noticeEvery, rounds);
    std::printf("| block | strip bytes | prefetch bytes | kernel ms | ÷ floor | ÷ faster copy |\n");
    std::printf("|---|---|---|---|---|---|\n");
    struct Row {
        zq::BlockSize block;
        Ratios r;
    };
    std::vector<Row> rows;
    for (const zq::BlockSize b : shapes) {
        zq::Shape shape;
        const zq::KernelSteps steps = zq::ChooseSteps(isa, width, b, shape);
        const Ratios r = Measure(im, b, isa, rounds, noticeEvery);
        rows.push_back({b, r});
        // The steps that walk the table's strips: the general ones, the 3 x 3 (and 3 x 2) and small widths'
        // block rows, and the short ones' three and four high.
        const bool general = steps.oneRowBlocks == nullptr &&
                             (steps.blockRow == nullptr || steps.blockRow == zq::avx2::SmallBlockRow ||
                              steps.blockRow == zq::avx2::ThreeByThreeBlockRow ||
                              (steps.blockRow == zq::avx2::ShortBlockRow && b.height > 2));
        std::printf("| %dx%d | %s | %zu | %.2f | %.2f | %.2f |\n", b.width, b.height,
                    general ? std::to_string(3 * steps.stripPixels).c_str() : "-",
                    steps.oneRowBlocks != nullptr ? shape.oneRowPrefetchAhead : shape.prefetchAhead,
                    r.kernelMs, r.floorRatio, r.copyRatio);
        std::fflush(stdout);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.r.floorRatio > b.r.floorRatio; });
    std::printf("\nworst ÷ floor:");
    for (std::size_t i = 0; i < rows.size() && i < 10; ++i)
        std::printf(" %dx%d %.2f", rows[i].block.width, rows[i].block.height, rows[i].r.floorRatio);
    std::printf("\n");
    return 0;
}
