// The strips and prefetch distances the steps table derives from the caches, the cache sizes read from the
// processor's descriptors, and the model match of the loops whose work those strips cut up.
#include <gtest/gtest.h>

#include <string>

#include "isa_param.h"
#include "mosaic/dib.h"
#include "mosaic/kernel/steps.h"
#include "test_image.h"

namespace {

using zqtest::Model;
using zqtest::RunKernel;
using zqtest::TestImage;

struct DescriptorCase {
    const char* what;
    std::uint32_t eax, ebx, ecx;
    std::int32_t level;
    bool data;
    std::uint32_t bytes;
};

TEST(CacheDescriptor, DecodesLevelTypeAndSize) {
    const DescriptorCase cases[] = {
        // Registers an AMD EPYC (Zen 3) returns for leaf 0x8000001D: 8-way 64 sets, 8-way 1024 sets, 16-way
        // 32768 sets, all with 64-byte lines.
        {"Zen 3 L1d", 0x00000121, 0x01c0003f, 0x0000003f, 1, true, 32768},
        {"Zen 3 L1i", 0x00000122, 0x01c0003f, 0x0000003f, 1, false, 32768},
        {"Zen 3 L2", 0x00000143, 0x01c0003f, 0x000003ff, 2, true, 524288},
        {"Zen 3 L3", 0x00038163, 0x03c0003f, 0x00007fff, 3, true, 33554432},
        // A 12-way 64-set L1d of 64-byte lines (48 KB), and one counted in two partitions.
        {"12-way L1d", 0x00000121, (11u << 22) | 63, 63, 1, true, 49152},
        {"two partitions", 0x00000121, (11u << 22) | (1u << 12) | 63, 63, 1, true, 98304},
        // The list's end, whatever the other registers hold.
        {"no more caches", 0x00000000, 0xffffffff, 0xffffffff, 0, false, 0},
        // Every field at its largest overflows 32 bits: capped, not wrapped to a small size.
        {"absurd", 0x00000143, 0xffffffff, 0xffffffff, 2, true, 0xffffffffu},
        {"just over 4 GB", 0x00000143, (1u << 22) | 63, 0x01ffffff, 2, true, 0xffffffffu},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const zq::CacheDescriptor d = zq::DecodeCacheDescriptor(c.eax, c.ebx, c.ecx);
        EXPECT_EQ(d.level, c.level);
        EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.bytes, c.bytes);
    }
}

TEST(CacheDescriptor, ProcessorReportsPlausibleSizesOrNone) {
    const zq::CacheSizes c = zq::ProcessorCaches();
    // Zero is "unknown"; anything else is a size a data cache has.
    for (std::uint32_t bytes : {c.l1d, c.l2, c.l3})
        EXPECT_TRUE(bytes == 0 || (bytes >= 4096 && bytes % 1024 == 0)) << bytes;
    if (c.l1d != 0 && c.l2 != 0) {
        EXPECT_LT(c.l1d, c.l2);
    }
}

struct PlanCase {
    zq::CacheSizes caches;
    std::int32_t blockHeight;
};

// What the plan promises: a short block row's strip (its image rows, sums and colours) within a quarter of
// L1; a taller one's within half of L2 and an eighth of L1 wide; prefetches from 1 KB to a sixteenth of L1;
// unknown sizes taken as 32 KB and 512 KB.
TEST(StripPlan, FitsTheCachesItIsGiven) {
    const zq::CacheSizes amd{32768, 524288, 33554432}, intel{49152, 2097152, 0}, none{0, 0, 0},
        tiny{1024, 2048, 0};
    for (const zq::CacheSizes& caches : {amd, intel, none, tiny})
        for (std::int32_t bh = 1; bh <= zq::kMaxBlock; ++bh) {
            SCOPED_TRACE(std::to_string(caches.l1d) + " / " + std::to_string(caches.l2) + ", height " +
                         std::to_string(bh));
            const zq::StripPlan plan = zq::PlanStrips(caches, {8, bh});
            const std::uint32_t l1 = caches.l1d == 0 ? 32768 : std::max<std::uint32_t>(caches.l1d, 16384);
            const std::uint32_t l2 = caches.l2 == 0 ? 524288 : std::max<std::uint32_t>(caches.l2, 131072);
            const auto footprint = static_cast<std::uint32_t>(plan.stripBytes) * (bh + 3);
            ASSERT_GE(plan.stripBytes, 512);
            if (footprint > l1 / 4) {
                EXPECT_LE(footprint, l2 / 2);
                EXPECT_LE(static_cast<std::uint32_t>(plan.stripBytes), l1 / 8);
            }
            EXPECT_GE(plan.prefetchBytes, 1024u);
            EXPECT_LE(plan.prefetchBytes, l1 / 16);
            EXPECT_EQ(plan.prefetchBytes % 64, 0u);
            EXPECT_EQ(plan.oneRowPrefetchBytes, l1 / 4);
        }
    // Unknown sizes plan like the common ones they stand for.
    EXPECT_EQ(zq::PlanStrips(none, {5, 5}).stripBytes, zq::PlanStrips(amd, {5, 5}).stripBytes);
}

TEST(StripPlan, WorkedExamples) {
    const zq::CacheSizes amd{32768, 524288, 0}, intel{49152, 1048576, 0};
    // 2 x 2 on 32 KB: 8192 / 5 bytes; on 48 KB: 12288 / 5.
    EXPECT_EQ(zq::PlanStrips(amd, {2, 2}).stripBytes, 1638);
    EXPECT_EQ(zq::PlanStrips(intel, {2, 2}).stripBytes, 2457);
    // 16 high: 8192 / 19 is too narrow, so half of L2 over 19 rows, capped at 4 KB.
    EXPECT_EQ(zq::PlanStrips(amd, {16, 16}).stripBytes, 4096);
    // 100 high: 262144 / 103.
    EXPECT_EQ(zq::PlanStrips(amd, {100, 100}).stripBytes, 2545);
    EXPECT_EQ(zq::PlanStrips(amd, {100, 100}).prefetchBytes, 2048u);
}

// Whole blocks a strip, and only the row's last strip cut short.
TEST(StripPlan, StripsHoldWholeBlocks) {
    for (std::int32_t bw = 1; bw <= zq::kMaxBlock; ++bw)
        for (std::int32_t bh : {1, 2, 3, 5, 8, 17, 100}) {
            zq::Shape shape;
            const zq::KernelSteps steps = zq::ChooseSteps(zq::kBestIsa, 6000, {bw, bh}, shape);
            if (steps.stripPixels >= 6000) continue; // one strip: a wide plan
            EXPECT_EQ(steps.stripPixels % bw, 0) << bw << "x" << bh;
            EXPECT_EQ(3 * steps.stripPixels % 16, 0) << bw << "x" << bh;
            // Short block rows of small widths store whole 32-byte colour vectors to their rows: one that
            // crossed a strip's end would paint bytes the next strip has yet to sum.
            if (bw >= zq::kSmallMinWidth && bw <= zq::kSmallMaxWidth && bh >= 3 &&
                bh <= zq::kSmallRowMaxHeight) {
                EXPECT_EQ(3 * steps.stripPixels % 32, 0) << bw << "x" << bh;
            }
            // 3 x 3 and 3 x 2 segments restart the phase masks: whole 288-byte periods.
            if (bw == 3 && (bh == 3 || bh == 2)) {
                EXPECT_EQ(3 * steps.stripPixels % 288, 0);
            }
        }
}

// The work buffer spans the width only by its colour row: its 16-bit rows hold one strip, whatever the width.
// Within 3 x width + 128 KB on any caches the plan accepts (a strip of at most 26,368 bytes, four bytes of
// 16-bit rows each), and nothing else grows with the width: doubling it adds exactly the doubled colour row.
TEST(WorkBuffer, GrowsWithTheWidthByTheColourRowAlone) {
    const zq::BlockSize shapes[] = {{2, 2},   {3, 3},  {4, 4},     {5, 5},   {7, 5},   {8, 8}, {13, 7},
                                    {16, 16}, {99, 1}, {100, 100}, {1, 100}, {100, 1}, {7, 1}, {97, 3}};
    const std::int32_t widths[] = {1, 17, 1000, 6000, 1 << 16, 1 << 20, zq::kMaxDibWidth};
    for (const zq::BlockSize b : shapes)
        for (const std::int32_t w : widths) {
            SCOPED_TRACE(std::to_string(w) + " wide, blocks " + std::to_string(b.width) + "x" +
                         std::to_string(b.height));
            const std::size_t colors = 3 * static_cast<std::size_t>(w);
            const std::size_t bytes = zq::MosaicWorkBytes(w, b);
            EXPECT_GT(bytes, colors);
            EXPECT_LE(bytes, colors + 128 * 1024);
            // Widths that are multiples of 64 align alike.
            if (w % 64 == 0 && w >= (1 << 16)) {
                EXPECT_EQ(zq::MosaicWorkBytes(2 * w, b) - bytes, colors);
            }
        }
}

class KernelStrips : public zqtest::PerIsa {
  protected:
    void ExpectMatchesModel(std::int32_t w, std::int32_t h, std::int32_t bw, std::int32_t bh, bool progress,
                            std::uint32_t seed) {
        TestImage image(w, h, (4 - (3 * w) % 4) % 4, true);
        image.Randomise(seed);
        const TestImage expected = Model(image, bw, bh);
        const zq::RowProgress notices{progress ? Ignore : nullptr, nullptr, progress ? 5 : 0};
        ASSERT_TRUE(RunKernel(image, bw, bh, isa(), notices)) << "wrote past its work buffer";
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " blocks " + std::to_string(bw) + "x" +
                     std::to_string(bh) + (progress ? " with notices" : ""));
        EXPECT_TRUE(image.SamePixels(expected));
        EXPECT_TRUE(image.Untouched()) << "a pad or guard byte changed";
    }
    static void Ignore(void*, std::int32_t) {}
};
ZQ_INSTANTIATE_PER_ISA(KernelStrips);

// Blocks 4..7 wide take their colours by byte shuffles that restart at every strip, and block rows 3..8 high
// store them straight to the rows: images one, two and three strips wide (as this processor's caches make
// them) and a little more or less, block heights from the shortest and the tallest stored so to both sides
// of the last one whose sums fit 16 bits (255 x width x height <= 65535), last blocks whole and cut short;
// five more rows than a block, so that with notices a block row is written partly in its strips and partly
// from the colour row, and the last one is cut short.
TEST_P(KernelStrips, ModelSmallWidthsAcrossStrips) {
    std::uint32_t seed = 4000;
    for (std::int32_t bw = 4; bw <= 7; ++bw) {
        const std::int32_t last16 = 65535 / (255 * bw);
        for (std::int32_t bh : {1, 2, 3, bw, zq::kSmallRowMaxHeight, last16, last16 + 1}) {
            zq::Shape shape;
            const std::int32_t strip = zq::ChooseSteps(zq::kBestIsa, 1 << 20, {bw, bh}, shape).stripPixels;
            for (std::int32_t w : {strip - 1, strip + 1, 2 * strip + bw - 1, bh <= bw ? 3 * strip + 2 : 1}) {
                const bool progress = seed % 2 == 0;
                ExpectMatchesModel(w, bh + 5, bw, bh, progress, seed++);
            }
        }
    }
}

// Every shape of the general steps near the strip width, with and without notices (rows written in the
// strip, or later from the colour row).
TEST_P(KernelStrips, ModelShapesAroundOneStrip) {
    std::uint32_t seed = 5000;
    const zq::BlockSize shapes[] = {{1, 2},  {4, 5},  {5, 5},  {7, 2},   {8, 8},  {13, 7}, {16, 16},
                                    {17, 5}, {33, 2}, {64, 3}, {100, 2}, {1, 64}, {7, 36}, {16, 64},
                                    {7, 3},  {8, 3},  {13, 3}, {16, 3},  {8, 4},  {15, 4}};
    for (const zq::BlockSize b : shapes) {
        zq::Shape shape;
        const std::int32_t strip = zq::ChooseSteps(zq::kBestIsa, 1 << 20, b, shape).stripPixels;
        for (bool progress : {false, true})
            ExpectMatchesModel(strip + b.width / 2 + 1, b.height + 3, b.width, b.height, progress, seed++);
    }
}

} // namespace
