// The driver: carves the work buffer, walks the block rows top-down and announces rows to the progress
// callback; each block row goes through the steps the table picked for the run.
#include <algorithm>

#include "mosaic/kernel/steps.h"

namespace zq {
namespace {

constexpr std::size_t kAlign = 64;

std::size_t AlignUp(std::size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

std::size_t RowBytes(std::int32_t width) {
    return std::size_t{3} * static_cast<std::size_t>(width);
}
std::size_t SumsBytes(std::size_t lanes) {
    return AlignUp((kWorkFront + lanes + kWorkSlack) * sizeof(std::uint16_t));
}
std::size_t ColorsBytes(std::int32_t width) {
    return AlignUp(RowBytes(width) + kWorkSlack);
}

WorkRows CarveWork(void* work, std::size_t lanes) {
    auto base = reinterpret_cast<std::uintptr_t>(work);
    base = (base + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
    WorkRows w;
    w.sums = reinterpret_cast<std::uint16_t*>(base) + kWorkFront;
    w.windowSums = reinterpret_cast<std::uint16_t*>(base + SumsBytes(lanes)) + kWorkFront;
    w.colors = reinterpret_cast<std::uint8_t*>(base + 2 * SumsBytes(lanes));
    return w;
}

struct Run {
    const PixelView* image;
    RowProgress progress;
    const KernelSteps& steps;
    const Shape& shape;
    const WorkRows& work;
};

bool IsStop(const RowProgress& p, std::int32_t y) {
    return p.every > 0 && y % p.every == 0;
}

void Notice(const RowProgress& p, std::int32_t y) {
    if (p.notice != nullptr && IsStop(p, y)) p.notice(p.context, y);
}

// The first row after y0 that announces itself, or `limit`.
std::int32_t NextStop(const RowProgress& p, std::int32_t y0, std::int32_t limit) {
    if (p.every <= 0 || p.notice == nullptr) return limit;
    const std::int64_t next = (static_cast<std::int64_t>(y0) / p.every + 1) * p.every;
    return static_cast<std::int32_t>(std::min<std::int64_t>(next, limit));
}

// The general steps, strip by strip: column sums, block colours, and the rows before the next notice
// written while the strip is still in cache.
void GenerateStrips(const Run& run, const BlockRow& br, std::int32_t stripRowsEnd) {
    const PixelView& image = *run.image;
    const std::int32_t stripPixels = run.steps.stripPixels;
    for (std::int32_t x0 = 0; x0 < image.width; x0 += stripPixels) {
        const std::int32_t x1 = static_cast<std::int32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(x0) + stripPixels, image.width));
        const std::size_t b0 = RowBytes(x0), b1 = RowBytes(x1);
        run.steps.sumColumns(br, b0, b1, run.work.sums); // sums[0] is byte b0's
        run.steps.blockColors(run.shape, run.work, x0, x1);
        for (std::int32_t y = br.y0; y < stripRowsEnd; ++y)
            run.steps.copyRow(ImageRow(image, y) + b0, run.work.colors + b0, b1 - b0);
    }
}

void GenerateBlockRow(const Run& run, std::int32_t y0) {
    const PixelView& image = *run.image;
    const std::int32_t bh = run.shape.blockHeight;
    BlockRow br{&image, y0, std::min(bh, image.height - y0), 0, run.shape.prefetchAhead};
    br.extra = bh - br.rows;
    const std::int32_t end = y0 + br.rows;

    // Computing reads only, so the first row's notice can come first; the rows before the next notice are
    // written while their bytes are still in cache, the rest from the finished colour row.
    Notice(run.progress, y0);
    if (run.steps.oneRowBlocks != nullptr)
        return run.steps.oneRowBlocks(run.shape, ImageRow(image, y0),
                                      y0 + 1 < image.height ? ImageRow(image, y0 + 1) : nullptr);
    const std::int32_t stripRowsEnd = NextStop(run.progress, y0, end);
    if (run.steps.blockRow != nullptr)
        run.steps.blockRow(run.shape, br, stripRowsEnd - y0, run.work);
    else
        GenerateStrips(run, br, stripRowsEnd);
    for (std::int32_t y = stripRowsEnd; y < end; ++y) {
        Notice(run.progress, y);
        run.steps.copyRow(ImageRow(image, y), run.work.colors, RowBytes(image.width));
    }
}

bool ValidBlock(std::int32_t v) {
    return v >= kMinBlock && v <= kMaxBlock;
}

} // namespace

void RunSteps(const PixelView& image, const KernelSteps& steps, const Shape& shape, const WorkRows& work,
              RowProgress progress) {
    const Run run{&image, progress, steps, shape, work};
    for (std::int64_t y0 = 0; y0 < image.height; y0 += shape.blockHeight)
        GenerateBlockRow(run, static_cast<std::int32_t>(y0));
}

std::size_t MosaicWorkBytes(std::int32_t width, BlockSize block) {
    if (width < 0) return 0;
    // Enough for whichever usable set a caller's ceiling picks: the most any of their plans needs. A block
    // size MosaicApply refuses needs no rows.
    std::size_t lanes = 0;
    Shape shape;
    if (ValidBlock(block.width) && ValidBlock(block.height))
        for (const Isa isa : kAllIsas)
            if (isa <= UsableIsa(kBestIsa))
                lanes = std::max(lanes, ChooseSteps(isa, width, block, shape).workLanes);
    return kAlign + 2 * SumsBytes(lanes) + ColorsBytes(width);
}

Isa MosaicApply(const PixelView& image, BlockSize block, void* work, RowProgress progress, Isa ceiling) {
    const Isa isa = UsableIsa(ceiling);
    if (!ValidBlock(block.width) || !ValidBlock(block.height) || image.width < 0 || image.height <= 0)
        return isa;
    if (image.width == 0 || (block.width == 1 && block.height == 1)) {
        // Nothing to compute or write (1 x 1 blocks are the identity); the rows still announce themselves.
        for (std::int32_t y = 0; y < image.height; ++y)
            Notice(progress, y);
        return isa;
    }
    Shape shape;
    const KernelSteps steps = ChooseSteps(isa, image.width, block, shape);
    RunSteps(image, steps, shape, CarveWork(work, steps.workLanes), progress);
    return steps.isa; // the set the table really took loops from, not merely the one allowed
}

} // namespace zq
