// The widest image FilterProc takes: a row of 89,478,484 pixels (its size in bits plus 31 is INT32_MAX) is
// filtered, one pixel more is refused. A quarter of a gigabyte of pixels and over a gigabyte of work buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "host_fixture.h"
#include "module_under_test.h"

namespace {

using zqtest::GuardedDib;
using zqtest::HostWindow;
using zqtest::ProgressMessage;

TEST(FilterResult, WidestRowIsFilteredAndOneMorePixelIsRefused) {
    {
        GuardedDib dib(89478484, 1);
        ASSERT_NE(dib.header(), nullptr);
        ASSERT_EQ(dib.stride(), 268435452); // 3 bytes a pixel, already a multiple of 4
        dib.Randomise(17);
        // No settings directory: blocks of 8 x 8, the one row counting eight times; the last block has 4
        // pixels of its own.
        // One row: its pixel bytes are the whole image, compared in place to spare another quarter gigabyte.
        const std::size_t rowBytes = 3 * std::size_t{89478484};
        const std::vector<std::uint8_t> want = zqtest::ModelMosaicByBlocks(
            std::vector<std::uint8_t>(dib.Row(0), dib.Row(0) + rowBytes), 89478484, 1, 8, 8);
        HostWindow host;
        EXPECT_EQ(zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr, nullptr), 1);
        EXPECT_EQ(host.messages, (std::vector<ProgressMessage>{{3, 0}, {0, 0}}));
        EXPECT_EQ(std::memcmp(dib.Row(0), want.data(), rowBytes), 0)
            << "the widest row differs from the model";
        EXPECT_TRUE(dib.OutsidePixelsUntouched());
    }
    // One pixel wider: refused before anything is allocated or sent, whatever memory the host holds.
    GuardedDib dib(89478485, 1, 24, 64);
    ASSERT_NE(dib.header(), nullptr);
    dib.Randomise(18);
    const std::vector<std::uint8_t> before(reinterpret_cast<std::uint8_t*>(dib.header()) + 40,
                                           reinterpret_cast<std::uint8_t*>(dib.header()) + 40 + 64);
    HostWindow host;
    EXPECT_EQ(zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr, nullptr), 0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(std::memcmp(reinterpret_cast<std::uint8_t*>(dib.header()) + 40, before.data(), 64), 0);
}

} // namespace
