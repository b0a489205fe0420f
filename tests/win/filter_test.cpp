// FilterProc through the real module, as a host calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_fixture.h"
#include "module_under_test.h"

namespace {

using zqtest::GuardedDib;
using zqtest::HostWindow;
using zqtest::ProgressMessage;
using zqtest::TempDir;

std::int32_t RunFilter(HostWindow& host, GuardedDib& dib, const char* directory) {
    return zqtest::Mosaic().proc(host.hwnd(), dib.header(), reinterpret_cast<LPVOID>(0x1234), directory);
}

// Builds the full sequence for one run: a message with wParam 3 for each percentage, then the
// closing {0, 0}. An empty list leaves just the closing message.
std::vector<ProgressMessage> Expected(std::initializer_list<LPARAM> percents) {
    std::vector<ProgressMessage> v;
    for (LPARAM p : percents)
        v.push_back({3, p});
    v.push_back({0, 0});
    return v;
}

TEST(FilterProgress, MessageSequencesByHeight) {
    struct Case {
        std::int32_t width, height;
        std::vector<ProgressMessage> messages;
    };
    // A notice comes at every fifth row and carries y * 100 / height, rounded down. For height 12
    // the rows 0, 5 and 10 give 0, 41 and 83; for height 6 row 5 gives 83. Height 5 has a notice
    // for row 0 alone, and a height of zero or less gets none, yet the closing message still
    // arrives.
    const Case cases[] = {
        {4, 12, Expected({0, 41, 83})}, {4, 11, Expected({0, 45, 90})}, {4, 1, Expected({0})},
        {4, 5, Expected({0})},          {4, 6, Expected({0, 83})},      {4, 0, Expected({})},
        {4, -3, Expected({})},          {0, 12, Expected({0, 41, 83})}, // width 0: rows announce themselves,
                                                                        // nothing is written
    };
    for (const Case& c : cases) {
        TempDir dir;
        GuardedDib dib(c.width, c.height);
        // Adding 100 keeps the seed positive for the height of -3.
        dib.Randomise(static_cast<std::uint32_t>(c.height + 100));
        // Taken after Randomise, as that call replaces every pixel.
        const std::vector<std::uint8_t> before = dib.Pixels();
        HostWindow host;
        EXPECT_EQ(RunFilter(host, dib, dir.path().c_str()), 1);
        EXPECT_EQ(host.messages, c.messages) << c.width << "x" << c.height;
        if (c.height <= 0 || c.width == 0) {
            EXPECT_EQ(dib.Pixels(), before);
        }
        EXPECT_TRUE(dib.OutsidePixelsUntouched());
    }
}

TEST(FilterProgress, TallImagePercentagesStayWithin0To99) {
    // 30,000,000 rows of width 0: y * 100 overflows 32 bits from row 21,474,837 on.
    GuardedDib dib(0, 30000000);
    HostWindow host;
    LPARAM last = -1;
    bool inRange = true, rising = true;
    host.onMessage = [&](const ProgressMessage& m) {
        // The closing message carries 0 and would break the check for rising values.
        if (m.wParam != 3) return;
        if (m.lParam < 0 || m.lParam > 99) inRange = false;
        if (m.lParam < last) rising = false;
        last = m.lParam;
    };
    EXPECT_EQ(RunFilter(host, dib, nullptr), 1);
    // 30,000,000 rows at one notice per five make 6,000,000 messages, plus the closing one.
    EXPECT_EQ(host.messages.size(), 6000001u);
    EXPECT_TRUE(inRange);
    EXPECT_TRUE(rising);
    // The last notice is for row 29,999,995, whose 99.99 percent is rounded down to 99.
    EXPECT_EQ(last, 99);
}

// While the host handles row y's message, rows above it are final and rows from y on are original.
TEST(FilterProgress, HostSeesFinishedRowsAboveAndOriginalRowsBelow) {
    struct Case {
        std::int32_t width, height, bw, bh;
    };
    // Two-high blocks wait with a block row's second row when a notice falls between its two rows.
    const Case cases[] = {{13, 23, 3, 7}, {20, 17, 8, 8}, {9, 30, 2, 2},  {31, 12, 100, 100},
                          {7, 11, 1, 1},  {29, 21, 7, 2}, {50, 16, 23, 2}};
    for (const Case& c : cases) {
        TempDir dir;
        zqtest::WriteSettingsFile(dir.path(), c.bw, c.bh);
        GuardedDib dib(c.width, c.height);
        dib.Randomise(static_cast<std::uint32_t>(c.width * 7 + c.bh));
        const std::vector<std::uint8_t> original = dib.Pixels();
        // Computed from the copy, because the filter overwrites the image and the callback needs
        // both states for comparison.
        const std::vector<std::uint8_t> final = zqtest::ModelMosaic(original, c.width, c.height, c.bw, c.bh);
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(c.width);
        HostWindow host;
        bool stateOk = true;
        host.onMessage = [&](const ProgressMessage& m) {
            if (m.wParam != 3) return;
            // The host window stores a message before it calls back, so the current one is already
            // counted: with three stored, the index is 2 and the row is 10.
            const std::int32_t y = static_cast<std::int32_t>(host.messages.size() - 1) * 5;
            for (std::int32_t r = 0; r < c.height; ++r) {
                // Rows count from the top of the picture, as in GuardedDib::Row, so "above" means
                // a smaller r here although those rows lie later in memory.
                const std::vector<std::uint8_t>& want = r < y ? final : original;
                if (dib.RowPixels(r) !=
                    std::vector<std::uint8_t>(want.begin() + r * rowBytes, want.begin() + (r + 1) * rowBytes))
                    stateOk = false;
            }
        };
        EXPECT_EQ(RunFilter(host, dib, dir.path().c_str()), 1);
        EXPECT_TRUE(stateOk) << c.width << "x" << c.height << " blocks " << c.bw << "x" << c.bh;
        EXPECT_EQ(dib.Pixels(), final);
        EXPECT_TRUE(dib.OutsidePixelsUntouched());
    }
}

TEST(FilterResult, MatchesTheModelWithTheBlockSizeFromTheFile) {
    struct Case {
        std::int32_t width, height;
        bool writeFile;
        std::int32_t bw, bh; // expected block size
    };
    // Besides sizes that divide unevenly, the table has blocks larger than the image in one or
    // both directions, such as 100 x 100 on a single pixel.
    const Case cases[] = {
        {37, 29, false, 8, 8}, // no file: 8 x 8
        {37, 29, true, 7, 5},  {5, 3, true, 3, 1},    {1, 1, true, 100, 100},
        {64, 2, true, 100, 1}, {2, 64, true, 1, 100},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Without a file the directory stays empty, and bw and bh serve only as the size the model
        // uses.
        if (c.writeFile) zqtest::WriteSettingsFile(dir.path(), c.bw, c.bh);
        GuardedDib dib(c.width, c.height);
        dib.Randomise(static_cast<std::uint32_t>(c.width + c.bw));
        const std::vector<std::uint8_t> want =
            zqtest::ModelMosaic(dib.Pixels(), c.width, c.height, c.bw, c.bh);
        HostWindow host;
        EXPECT_EQ(RunFilter(host, dib, dir.path().c_str()), 1);
        EXPECT_EQ(dib.Pixels(), want) << c.width << "x" << c.height << " blocks " << c.bw << "x" << c.bh;
        EXPECT_TRUE(dib.OutsidePixelsUntouched());
        EXPECT_EQ(zqtest::FileExists(dir.File("zq_mos.dat")), c.writeFile) << "a run never creates the file";
    }
}

// Rows without pad bytes, so that the top row (last in memory) ends at a no-access page: a block whose
// loads reach past the image's last pixel ends the process here. Every block width, a whole last block and
// a cut one, several heights.
TEST(FilterResult, EveryBlockWidthReadsNothingPastTheImage) {
    TempDir dir;
    HostWindow host;
    std::uint32_t seed = 1;
    for (std::int32_t bw = 1; bw <= 100; ++bw)
        for (std::int32_t width : {4 * bw, 4 * bw + 4})
            for (std::int32_t bh : {1, 2, 7}) {
                zqtest::WriteSettingsFile(dir.path(), bw, bh);
                GuardedDib dib(width, 3);
                dib.Randomise(seed++);
                const std::vector<std::uint8_t> want = zqtest::ModelMosaic(dib.Pixels(), width, 3, bw, bh);
                ASSERT_EQ(RunFilter(host, dib, dir.path().c_str()), 1);
                EXPECT_EQ(dib.Pixels(), want) << width << " wide, blocks " << bw << "x" << bh;
                EXPECT_TRUE(dib.OutsidePixelsUntouched());
            }
}

TEST(FilterResult, SpecialWorkedExamples) {
    TempDir dir;
    zqtest::WriteSettingsFile(dir.path(), 2, 2);
    GuardedDib dib(4, 2);
    std::memset(dib.Row(0), 0, 12);
    std::memset(dib.Row(1), 255, 12);
    HostWindow host;
    EXPECT_EQ(RunFilter(host, dib, dir.path().c_str()), 1);
    // Each 2 x 2 block holds two zeros and two 255s per colour; 510 / 4 is 127.5, and the fraction
    // is dropped.
    EXPECT_EQ(dib.Pixels(), std::vector<std::uint8_t>(24, 127));

    zqtest::WriteSettingsFile(dir.path(), 1, 3);
    GuardedDib column(1, 5);
    // The first three rows average 0. The second block has just two rows, and the last one also
    // stands in for the missing third: (30 + 90 + 90) / 3 = 70, whereas a plain mean of the two
    // would be 60.
    const std::uint8_t blue[] = {0, 0, 0, 30, 90};
    for (std::int32_t y = 0; y < 5; ++y)
        column.Row(y)[0] = blue[y];
    EXPECT_EQ(RunFilter(host, column, dir.path().c_str()), 1);
    const std::uint8_t expected[] = {0, 0, 0, 70, 70};
    for (std::int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(column.Row(y)[0], expected[y]) << y;
}

TEST(FilterRefusal, RefusedImagesAreUntouchedAndGetNoMessage) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint16_t bitCount;
        std::int64_t pixelBytes; // what the host really has
    };
    // The row size is limited by width * 24 + 31 having to fit in 32 signed bits. For 89478485
    // that is 2147483671, which is 24 too many. The 64 real bytes let such headers be built
    // without allocating the rows they claim.
    const Case cases[] = {
        {"32 bits", 4, 3, 32, 64},
        {"0 bits", 4, 3, 0, 64},
        {"1 bit", 4, 3, 1, 64},
        {"8 bits", 4, 3, 8, 64},
        {"16 bits", 4, 3, 16, 64},
        {"negative width", -4, 3, 24, 64},
        {"width past the 32-bit row size", 89478485, 1, 24, 64},
        {"INT32_MAX width", INT32_MAX, 1, 24, 64},
        {"INT32_MIN width", INT32_MIN, 2, 24, 64},
    };
    for (const Case& c : cases) {
        GuardedDib dib(c.width, c.height, c.bitCount, c.pixelBytes);
        dib.Randomise(5);
        const BITMAPINFOHEADER header = *dib.header();
        // The bytes are copied straight from memory, because Row and Pixels work from the claimed
        // width and height, which do not match the 64 bytes here.
        std::vector<std::uint8_t> rows(reinterpret_cast<std::uint8_t*>(dib.header()) + 40,
                                       reinterpret_cast<std::uint8_t*>(dib.header()) + 40 + 64);
        HostWindow host;
        EXPECT_EQ(RunFilter(host, dib, nullptr), 0) << c.name;
        EXPECT_TRUE(host.messages.empty()) << c.name;
        EXPECT_EQ(std::memcmp(&header, dib.header(), sizeof header), 0) << c.name;
        EXPECT_EQ(rows, std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(dib.header()) + 40,
                                                  reinterpret_cast<std::uint8_t*>(dib.header()) + 40 + 64))
            << c.name;
    }
    HostWindow host;
    // A null image is refused in the same way: result 0 and no message, not even the closing one.
    EXPECT_EQ(zqtest::Mosaic().proc(host.hwnd(), nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(host.messages.empty());
}

} // namespace
