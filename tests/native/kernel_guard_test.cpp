// Every instruction set's loops against inaccessible pages: an image whose last pixel byte ends right before
// a PROT_NONE page, or whose first pixel byte follows one, and a work buffer of exactly the asked size that
// ends at one; or each work row in pages of its own, so that a step that reaches past its strip's 16-bit
// rows (or before their front room) faults instead of landing in the next row. A read or write one byte
// outside is a crash, not a quiet pass, also for reads the guard bytes of the other tests cannot see.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "isa_param.h"
#include "mosaic/kernel/steps.h"
#include "mosaic_model.h"

namespace {

// With notices the rows are written from the colour row after each one, a path of its own.
void IgnoreNotice(void*, std::int32_t) {}

// `bytes` usable bytes between two PROT_NONE pages, placed against the trailing page or the leading one.
class GuardedBytes {
  public:
    GuardedBytes(std::size_t bytes, bool againstEnd) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t inner = (bytes + page - 1) / page * page;
        size_ = inner + 2 * page;
        void* region = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(region);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page + inner, page, PROT_NONE);
        data_ = againstEnd ? base_ + page + inner - bytes : base_ + page;
    }
    ~GuardedBytes() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    std::uint8_t* data() const { return data_; }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The work rows of a run of `steps`, each of its own size (front room, elements, slack) between PROT_NONE
// pages: against the page after it, or with its first byte right after the page before it.
class GuardedRows {
  public:
    GuardedRows(const zq::KernelSteps& steps, std::int32_t width, bool againstEnd)
        : sums_(SumsBytes(steps), againstEnd), windowSums_(SumsBytes(steps), againstEnd),
          colors_(3 * static_cast<std::size_t>(width) + zq::kWorkSlack, againstEnd) {}
    bool Ok() const {
        return sums_.data() != nullptr && windowSums_.data() != nullptr && colors_.data() != nullptr;
    }
    zq::WorkRows Rows() const {
        return {reinterpret_cast<std::uint16_t*>(sums_.data()) + zq::kWorkFront,
                reinterpret_cast<std::uint16_t*>(windowSums_.data()) + zq::kWorkFront, colors_.data()};
    }

  private:
    static std::size_t SumsBytes(const zq::KernelSteps& steps) {
        return (zq::kWorkFront + steps.workLanes + zq::kWorkSlack) * sizeof(std::uint16_t);
    }
    GuardedBytes sums_, windowSums_, colors_;
};

struct GuardCase {
    std::int32_t width, height, bw, bh;
    std::size_t pad; // bytes between rows; none after the last row in memory
};

class KernelGuardPages : public zqtest::PerIsa {};
ZQ_INSTANTIATE_PER_ISA(KernelGuardPages);

TEST_P(KernelGuardPages, NoAccessOutsideThePixelRowsOrTheWorkBuffer) {
    // Among them 2 x 2 rows of 99 bytes (a vector group ends at the last byte), of 96 and 192 (a group would
    // read 3 bytes past the row) and with tails after groups; 3 x 3 and 3 x 2 rows that end exactly at, just
    // after and well after a 1152-byte segment; blocks 4..7 wide by byte blends (reads up to six pixels
    // before a strip) and wider ones whose sums fit 16 bits (a vector past each block), last blocks whole and
    // cut short; one-high blocks 7..15 wide, whose 16-byte pieces reach up to 46 bytes past a pair's second
    // block, in rows whose last pair would reach one byte past the row if it were taken; two-high blocks read
    // the same way from both rows, and three- and four-high ones 7..16 wide from theirs, in rows that just
    // hold a pair's pieces, just do not, or are narrower than a block; wider one-high blocks, in 32-byte
    // pieces, in rows that end with a whole pair, a lone block, a cut block, or inside the first;
    // 2 x 1 and 3 x 1 rows just long enough for a first vector or a 96-byte step after it (each vector reads
    // 3 or 6 bytes either side of itself), a pixel too short for one, or ending a few bytes past the last;
    // one-high blocks whose last 16 bytes go a lane each, in rows of whole pairs, a lone block or a cut one
    // after them; 26..30 wide (two whole pieces and a 32-byte end one a block) likewise; two-high blocks
    // 3..10 wide in rows that just hold a period and the 16 bytes its pieces read past it (painted in place),
    // or are a pixel short of that (all through buffers); two-high blocks 16 wide and more, in 32-byte pieces
    // that end at each block's end, in rows of one pair, a pair and a lone block, a cut block under or over
    // 32 bytes, or narrower than a block (the rest of a row through buffers).
    const GuardCase cases[] = {
        {1, 1, 2, 2, 0},     {5, 3, 3, 3, 1},      {16, 4, 2, 2, 0},    {17, 5, 3, 3, 3},
        {64, 9, 8, 8, 0},    {65, 7, 16, 16, 1},   {100, 3, 100, 1, 0}, {101, 2, 16, 1, 3},
        {333, 4, 7, 5, 1},   {1025, 3, 1, 100, 0}, {2049, 3, 3, 2, 1},  {130, 101, 100, 100, 2},
        {37, 6, 5, 1, 0},    {48, 3, 48, 1, 0},    {33, 4, 2, 2, 0},    {100, 3, 2, 2, 0},
        {34, 5, 2, 2, 1},    {32, 3, 2, 2, 0},     {64, 2, 2, 2, 0},    {384, 3, 3, 3, 0},
        {385, 4, 3, 3, 0},   {395, 3, 3, 3, 1},    {779, 2, 3, 3, 0},   {41, 3, 4, 4, 0},
        {1201, 2, 5, 5, 1},  {83, 3, 7, 2, 0},     {48, 2, 6, 1, 0},    {46, 2, 23, 2, 0},
        {517, 3, 17, 3, 1},  {99, 2, 33, 2, 0},    {250, 2, 100, 2, 3}, {31, 2, 7, 1, 0},
        {80, 3, 10, 1, 1},   {48, 2, 11, 1, 0},    {90, 3, 15, 1, 0},   {16, 2, 15, 1, 2},
        {16, 3, 7, 2, 0},    {64, 3, 30, 2, 0},    {5, 2, 7, 2, 0},     {63, 2, 30, 2, 1},
        {17, 3, 7, 2, 0},    {64, 5, 25, 2, 0},    {11, 3, 4, 2, 0},    {64, 3, 16, 1, 0},
        {48, 2, 16, 1, 0},   {16, 3, 16, 1, 0},    {15, 2, 16, 1, 1},   {37, 2, 17, 1, 0},
        {250, 2, 25, 1, 0},  {75, 3, 25, 1, 1},    {63, 2, 21, 1, 0},   {199, 2, 100, 1, 0},
        {300, 2, 100, 1, 1}, {23, 2, 2, 1, 0},     {22, 3, 2, 1, 1},    {24, 2, 3, 1, 0},
        {23, 3, 3, 1, 0},    {10, 2, 2, 1, 0},     {65, 3, 3, 1, 2},    {87, 2, 2, 1, 0},
        {11, 2, 3, 1, 0},    {44, 2, 22, 1, 0},    {45, 3, 22, 1, 1},   {96, 2, 24, 1, 0},
        {94, 2, 23, 1, 0},   {70, 2, 35, 1, 0},    {105, 2, 35, 1, 1},  {190, 2, 95, 1, 0},
        {12, 2, 2, 1, 0},    {11, 3, 2, 1, 1},     {44, 2, 2, 1, 0},    {43, 3, 2, 1, 0},
        {13, 2, 3, 1, 0},    {12, 3, 3, 1, 1},     {45, 3, 3, 1, 0},    {44, 2, 3, 1, 0},
        {52, 2, 26, 1, 0},   {87, 3, 29, 1, 1},    {85, 2, 30, 1, 0},   {28, 3, 28, 1, 0},
        {17, 4, 7, 3, 0},    {16, 3, 7, 3, 0},     {34, 3, 16, 3, 0},   {33, 4, 16, 3, 1},
        {26, 3, 12, 3, 0},   {25, 5, 12, 3, 0},    {5, 3, 7, 3, 0},     {97, 3, 13, 3, 0},
        {1000, 3, 8, 3, 1},  {17, 5, 7, 4, 0},     {33, 4, 16, 4, 0},   {34, 9, 16, 4, 1},
        {384, 3, 3, 2, 0},   {385, 4, 3, 2, 0},    {395, 3, 3, 2, 1},   {779, 2, 3, 2, 0},
        {102, 3, 3, 2, 0},   {101, 2, 3, 2, 1},    {38, 3, 4, 2, 0},    {37, 2, 8, 2, 1},
        {166, 3, 5, 2, 0},   {165, 2, 10, 2, 0},   {230, 3, 7, 2, 1},   {229, 2, 7, 2, 0},
        {294, 3, 9, 2, 0},   {293, 2, 9, 2, 1},    {102, 2, 6, 2, 0},   {1300, 3, 6, 2, 0},
        {70, 3, 8, 2, 0},    {69, 2, 8, 2, 1},     {32, 2, 16, 2, 0},   {48, 3, 16, 2, 0},
        {42, 2, 16, 2, 1},   {10, 3, 16, 2, 0},    {200, 2, 100, 2, 0}, {299, 3, 100, 2, 0},
        {81, 2, 27, 2, 0},   {64, 2, 21, 2, 0},    {27, 3, 27, 2, 1},   {7, 2, 27, 2, 0}};
    for (const GuardCase& c : cases)
        for (bool bottomUp : {true, false})
            for (bool againstEnd : {true, false})
                for (bool ownPages : {false, true})
                    for (std::int32_t every : {0, 1, 5}) {
                        const std::size_t rowBytes = 3 * static_cast<std::size_t>(c.width);
                        const std::size_t stride = rowBytes + c.pad;
                        const std::size_t bytes = stride * static_cast<std::size_t>(c.height - 1) + rowBytes;
                        GuardedBytes pixels(bytes, againstEnd);
                        ASSERT_NE(pixels.data(), nullptr);
                        std::vector<std::uint8_t> original(rowBytes * static_cast<std::size_t>(c.height));
                        std::uint32_t x = static_cast<std::uint32_t>(c.width * 31 + c.bw);
                        for (auto& b : original)
                            b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
                        auto row = [&](std::int32_t y) {
                            const auto index = static_cast<std::size_t>(bottomUp ? c.height - 1 - y : y);
                            return pixels.data() + index * stride;
                        };
                        for (std::int32_t y = 0; y < c.height; ++y)
                            std::memcpy(row(y), original.data() + rowBytes * y, rowBytes);
                        const auto pitch = static_cast<std::ptrdiff_t>(stride);
                        const zq::PixelView view{row(0), bottomUp ? -pitch : pitch, c.width, c.height};
                        const zq::RowProgress progress{every > 0 ? IgnoreNotice : nullptr, nullptr, every};
                        if (ownPages) {
                            zq::Shape shape;
                            const zq::KernelSteps steps =
                                zq::ChooseSteps(isa(), c.width, {c.bw, c.bh}, shape);
                            const GuardedRows work(steps, c.width, againstEnd);
                            ASSERT_TRUE(work.Ok());
                            zq::RunSteps(view, steps, shape, work.Rows(), progress);
                        } else {
                            GuardedBytes work(zq::MosaicWorkBytes(c.width, {c.bw, c.bh}), true);
                            ASSERT_NE(work.data(), nullptr);
                            zqtest::ApplyKernel(view, {c.bw, c.bh}, work.data(), progress, isa());
                        }
                        const std::vector<std::uint8_t> want =
                            zqtest::ModelMosaic(original, c.width, c.height, c.bw, c.bh);
                        bool same = true;
                        for (std::int32_t y = 0; y < c.height; ++y)
                            same = same && std::memcmp(row(y), want.data() + rowBytes * y, rowBytes) == 0;
                        EXPECT_TRUE(same) << c.width << "x" << c.height << " blocks " << c.bw << "x" << c.bh
                                          << " notices every " << every << (ownPages ? ", own pages" : "");
                    }
}

} // namespace
