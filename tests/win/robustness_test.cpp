// Bad and odd inputs through the real module, each with its defined outcome; a very large image; and many
// runs in one process without growth in memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "host_fixture.h"
#include "module_under_test.h"

namespace {

using zqtest::GuardedDib;
using zqtest::HostWindow;
using zqtest::ProgressMessage;
using zqtest::TempDir;

// Le(3, 2) in the table goes with an expected block 3 wide and 2 high.
const auto Le = zqtest::SettingsBytes;

// The progress messages a run must send: a percentage for every fifth row, then a closing {0, 0}.
// Height 9 gives 0 and 55 before the close; a height of 0 or less gives the close alone. The
// product is taken in 64 bits so that large heights cannot overflow it.
std::vector<ProgressMessage> SequenceFor(std::int32_t height) {
    std::vector<ProgressMessage> v;
    for (std::int32_t y = 0; y < height; y += 5)
        v.push_back({3, static_cast<LPARAM>(std::int64_t{y} * 100 / height)});
    v.push_back({0, 0});
    return v;
}

// Runs each row of the table through the module and compares the result, the messages, the header,
// the pixels and the settings file with what the row expects.
TEST(BadInputs, TableThroughTheModule) {
    // Which directory the filter is told to use: an empty temporary one, one that is not there,
    // one of a given path length, or a null pointer.
    enum class Dir { Temp, Missing, Len245, Len246, Len300, Null };
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint16_t bitCount;
        std::function<void(BITMAPINFOHEADER&)> lie; // header fields the filter must ignore
        bool writeFile;
        std::vector<unsigned char> file;
        Dir dir;
        std::int32_t result;
        std::int32_t bw, bh; // the block the run must use; 0: the image stays untouched
    };
    auto none = [](BITMAPINFOHEADER&) {};
    // Expected blocks follow a few rules: 8 by 8 when no settings can be read or the file has
    // fewer than 8 bytes, bytes after the eighth ignored, and values brought into 1 to 100. Result
    // 0 is for headers that must be refused. In the last row, 89478485 pixels of 24 bits are
    // 2147483640 bits, 7 below the signed 32-bit limit, so rounding up to a whole 32-bit unit goes
    // past it.
    const Case cases[] = {
        {"null directory", 9, 7, 24, none, false, {}, Dir::Null, 1, 8, 8},
        {"width 1 (1 pad byte)", 1, 9, 24, none, true, Le(1, 2), Dir::Temp, 1, 1, 2},
        {"width 2 (2 pad bytes)", 2, 9, 24, none, true, Le(3, 2), Dir::Temp, 1, 3, 2},
        {"width 3 (3 pad bytes)", 3, 9, 24, none, true, Le(2, 4), Dir::Temp, 1, 2, 4},
        {"width 4 (no pad)", 4, 9, 24, none, true, Le(3, 3), Dir::Temp, 1, 3, 3},
        {"biSize 108", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biSize = 108; }, true, Le(3, 3), Dir::Temp, 1,
         3, 3},
        {"biSize 0", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biSize = 0; }, true, Le(3, 3), Dir::Temp, 1, 3,
         3},
        {"biSizeImage huge", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biSizeImage = 0xFFFFFFF0u; }, true,
         Le(2, 2), Dir::Temp, 1, 2, 2},
        {"biSizeImage 0", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biSizeImage = 0; }, true, Le(2, 2),
         Dir::Temp, 1, 2, 2},
        {"biClrUsed 256", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biClrUsed = 256; }, true, Le(2, 2),
         Dir::Temp, 1, 2, 2},
        {"biCompression BI_BITFIELDS", 10, 6, 24, [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; },
         true, Le(2, 2), Dir::Temp, 1, 2, 2},
        {"height 0", 5, 0, 24, none, false, {}, Dir::Temp, 1, 0, 0},
        {"height -3 (top-down)", 5, -3, 24, none, false, {}, Dir::Temp, 1, 0, 0},
        {"height INT_MIN", 5, INT_MIN, 24, none, false, {}, Dir::Temp, 1, 0, 0},
        {"width 0", 0, 11, 24, none, false, {}, Dir::Temp, 1, 0, 0},
        {"file of 0 bytes", 9, 9, 24, none, true, {}, Dir::Temp, 1, 8, 8},
        {"file of 4 bytes", 9, 9, 24, none, true, {2, 0, 0, 0}, Dir::Temp, 1, 8, 8},
        {"file of 7 bytes", 9, 9, 24, none, true, {2, 0, 0, 0, 3, 0, 0}, Dir::Temp, 1, 8, 8},
        {"file of 9 bytes", 9, 9, 24, none, true, {2, 0, 0, 0, 3, 0, 0, 0, 7}, Dir::Temp, 1, 2, 3},
        {"values 0 and -1", 9, 9, 24, none, true, Le(0, -1), Dir::Temp, 1, 1, 1},
        {"values 101 and 0", 9, 9, 24, none, true, Le(101, 0), Dir::Temp, 1, 100, 1},
        {"values INT_MIN and INT_MAX", 9, 9, 24, none, true, Le(INT_MIN, INT_MAX), Dir::Temp, 1, 1, 100},
        {"directory that does not exist", 9, 9, 24, none, false, {}, Dir::Missing, 1, 8, 8},
        {"directory of 245 bytes", 9, 9, 24, none, true, Le(3, 2), Dir::Len245, 1, 3, 2},
        {"directory of 246 bytes: file not read", 9, 9, 24, none, true, Le(3, 2), Dir::Len246, 1, 8, 8},
        {"directory of 300 bytes", 9, 9, 24, none, false, {}, Dir::Len300, 1, 8, 8},
        {"bit count 0", 9, 9, 0, none, false, {}, Dir::Temp, 0, 0, 0},
        {"bit count 1", 9, 9, 1, none, false, {}, Dir::Temp, 0, 0, 0},
        {"bit count 8", 9, 9, 8, none, false, {}, Dir::Temp, 0, 0, 0},
        {"bit count 16", 9, 9, 16, none, false, {}, Dir::Temp, 0, 0, 0},
        {"bit count 32", 9, 9, 32, none, false, {}, Dir::Temp, 0, 0, 0},
        {"negative width", -9, 9, 24, none, false, {}, Dir::Temp, 0, 0, 0},
        {"row size past 32 bits", 89478485, 1, 24, none, false, {}, Dir::Temp, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that no settings file is left over from the one
        // before.
        TempDir base;
        std::string dir;
        switch (c.dir) {
        case Dir::Temp:
            dir = base.path();
            break;
        case Dir::Missing:
            dir = base.path() + "not\\there\\";
            break;
        case Dir::Len245:
            // The name zq_mos.dat adds 10 characters: 245 makes a path of 255, which must still be
            // read, and 246 makes 256, where the defaults are expected although the file exists.
            dir = zqtest::DirectoryOfLength(base, 245, true);
            break;
        case Dir::Len246:
            dir = zqtest::DirectoryOfLength(base, 246, true);
            break;
        case Dir::Len300:
            dir = zqtest::DirectoryOfLength(base, 300, false);
            break;
        case Dir::Null:
            break;
        }
        if (c.writeFile) zqtest::WriteFileBytes(dir + "zq_mos.dat", c.file);

        // Refused and degenerate headers get a small real buffer: the run must not look at it.
        const bool sized = c.result == 1 && c.width > 0 && c.height > 0;
        GuardedDib dib(c.width, c.height, c.bitCount, sized ? -1 : 256);
        // Applied after the buffer is built from the true values, so a false field changes what
        // the filter reads but not the memory behind it.
        c.lie(*dib.header());
        dib.Randomise(static_cast<std::uint32_t>(c.width * 131 + c.height));
        // Copied after the false fields are set and before the run, since the filter must leave
        // even those as they are.
        const BITMAPINFOHEADER header = *dib.header();
        const std::vector<std::uint8_t> before = sized ? dib.Pixels() : std::vector<std::uint8_t>();
        // The header is 40 bytes long, so this is what follows it. For sized cases the range is
        // empty and the pixel comparison takes over.
        const std::vector<std::uint8_t> rawBefore(reinterpret_cast<std::uint8_t*>(dib.header()) + 40,
                                                  reinterpret_cast<std::uint8_t*>(dib.header()) + 40 +
                                                      (sized ? 0 : 256));

        HostWindow host;
        const std::int32_t result = zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr,
                                                          c.dir == Dir::Null ? nullptr : dir.c_str());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::memcmp(&header, dib.header(), sizeof header), 0) << "header written";
        // A refused header must send nothing, not even the closing message. An accepted one with
        // no pixels still reports by its height: width 0 and height 11 give 0, 45, 90 and the
        // close.
        if (c.result == 0) {
            EXPECT_TRUE(host.messages.empty());
        } else {
            EXPECT_EQ(host.messages, SequenceFor(c.height));
        }
        if (sized) {
            const std::vector<std::uint8_t> want =
                c.bw == 0 ? before : zqtest::ModelMosaic(before, c.width, c.height, c.bw, c.bh);
            EXPECT_EQ(dib.Pixels(), want);
            EXPECT_TRUE(dib.OutsidePixelsUntouched());
        } else {
            EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(dib.header()) + 40,
                                                reinterpret_cast<std::uint8_t*>(dib.header()) + 40 + 256),
                      rawBefore)
                << "bytes after the header written";
        }
        // A run may read the settings but not write them: an existing file must keep its bytes,
        // and a missing one must stay missing. The 300-byte directory is left out of the second
        // check; with the file name its path is well past MAX_PATH (260).
        if (c.writeFile) {
            EXPECT_EQ(zqtest::ReadFileBytes(dir + "zq_mos.dat"), c.file) << "settings file changed";
        } else if (c.dir != Dir::Null && c.dir != Dir::Len300) {
            EXPECT_FALSE(zqtest::FileExists(dir + "zq_mos.dat")) << "a run never creates the file";
        }
    }
}

// Row offsets past 2 GiB: the top rows of a bottom-up image of 2.16 GB lie beyond them.
TEST(BadInputs, ImageLargerThanTwoGibibytes) {
    const std::int32_t width = 30000, height = 24000; // stride 90000, 2.16e9 bytes of rows
    GuardedDib dib(width, height);
    ASSERT_NE(dib.header(), nullptr);
    // Makes sure that the image really crosses the limit this test is about; with smaller
    // dimensions it would pass without testing anything.
    ASSERT_GT(dib.stride() * height, std::int64_t{INT32_MAX});
    // A pattern in the top and bottom block rows (the rest stays as constructed).
    std::mt19937 rng(5);
    // Random bytes go into 16 rows only, which keeps filling and checking cheap. They are the
    // first and the last row of blocks, so both ends of the offset range are covered.
    for (std::int32_t y : {0, 1, 2, 3, 4, 5, 6, 7, height - 8, height - 7, height - 6, height - 5, height - 4,
                           height - 3, height - 2, height - 1})
        for (std::int32_t i = 0; i < 3 * width; ++i)
            dib.Row(y)[i] = static_cast<std::uint8_t>(rng());
    // Collects 8 rows as a small image of their own. This is valid for the model because both
    // strips begin on a block edge: 24000 - 8 = 23992 is 2999 blocks of 8.
    auto rows = [&](std::int32_t from) {
        std::vector<std::uint8_t> v;
        for (std::int32_t y = from; y < from + 8; ++y) {
            const std::vector<std::uint8_t> r = dib.RowPixels(y);
            v.insert(v.end(), r.begin(), r.end());
        }
        return v;
    };
    // Both expectations must be worked out before the run, as `rows` reads the image that the
    // filter changes in place.
    const std::vector<std::uint8_t> topWant = zqtest::ModelMosaic(rows(0), width, 8, 8, 8);
    const std::vector<std::uint8_t> bottomWant = zqtest::ModelMosaic(rows(height - 8), width, 8, 8, 8);
    TempDir dir;
    HostWindow host;
    // The directory holds no settings file, so the run uses the default block of 8 by 8 that the
    // model was given.
    EXPECT_EQ(zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr, dir.path().c_str()), 1);
    EXPECT_EQ(rows(0), topWant);
    EXPECT_EQ(rows(height - 8), bottomWant);
    // 24000 rows with a message every 5 are 4800, and the closing one makes 4801.
    EXPECT_EQ(host.messages.size(), 4801u);
    EXPECT_TRUE(dib.OutsidePixelsUntouched());
}

// Bytes in use on the process heap, which the global heap allocates from: walked block by block.
SIZE_T HeapBusyBytes() {
    SIZE_T busy = 0;
    // HeapWalk starts from the first block only when the entry is zeroed, and continues from the
    // entry it filled before.
    PROCESS_HEAP_ENTRY entry = {};
    // Held for the whole walk so that no other thread changes the heap between two steps.
    HeapLock(GetProcessHeap());
    while (HeapWalk(GetProcessHeap(), &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(GetProcessHeap());
    return busy;
}

// Random sizes and block sizes, each checked; the work buffer of every path goes back to the heap.
TEST(Stress, ThousandRandomRunsMatchTheModelAndKeepMemoryFlat) {
    TempDir dir;
    std::mt19937 rng(2024);
    HostWindow host;
    // Every run is checked: against the per-pixel model where that is cheap, else block by block.
    auto run = [&](std::int32_t w, std::int32_t h, std::uint16_t bits, std::int32_t bw, std::int32_t bh) {
        zqtest::WriteSettingsFile(dir.path(), bw, bh);
        GuardedDib dib(w, h, bits, bits == 24 ? -1 : 64);
        dib.Randomise(rng());
        const std::vector<std::uint8_t> before = bits == 24 ? dib.Pixels() : std::vector<std::uint8_t>();
        const std::int32_t result =
            zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr, dir.path().c_str());
        // The per-pixel model's work is estimated as pixels times block area. A 5000 by 1 image
        // with 8 by 8 blocks is 320000 and cheap; with 100 by 100 blocks it is 50 million and goes
        // to the block model.
        const bool cheap = std::int64_t{w} * h * bw * bh <= 3'000'000;
        const bool ok =
            result == (bits == 24 ? 1 : 0) &&
            (bits != 24 || dib.Pixels() == (cheap ? zqtest::ModelMosaic(before, w, h, bw, bh)
                                                  : zqtest::ModelMosaicByBlocks(before, w, h, bw, bh))) &&
            dib.OutsidePixelsUntouched();
        if (!ok)
            ADD_FAILURE() << w << "x" << h << " bits " << bits << " blocks " << bw << "x" << bh << " result "
                          << result;
        return ok;
    };
    int failures = 0;
    // Lets allocations that happen just once take place before the first measurement, so that they
    // do not count as growth.
    for (int i = 0; i < 100; ++i)
        if (!run(1 + static_cast<std::int32_t>(rng() % 5000), 1, 24, 8, 8)) ++failures; // warm-up
    const SIZE_T start = HeapBusyBytes();
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t w = 1 + static_cast<std::int32_t>(rng() % 120);
        const std::int32_t h = 1 + static_cast<std::int32_t>(rng() % 40);
        const std::int32_t bw = 1 + static_cast<std::int32_t>(rng() % 100);
        const std::int32_t bh = 1 + static_cast<std::int32_t>(rng() % 100);
        // About one run in ten is 32-bit, so the refusing path is part of the memory check too.
        const std::uint16_t bits = rng() % 10 == 0 ? 32 : 24;
        if (!run(w, h, bits, bw, bh)) ++failures;
        // Wide one-row images: a lost work buffer (about 15 bytes a pixel) would show at once.
        if (!run(3000 + static_cast<std::int32_t>(rng() % 2000), 1 + static_cast<std::int32_t>(rng() % 2), 24,
                 bw, bh))
            ++failures;
    }
    // SIZE_T is unsigned, so the check below counts a heap that shrank as 0 growth instead of
    // letting the difference wrap to a huge number. The limit is 1 MiB.
    const SIZE_T end = HeapBusyBytes();
    EXPECT_EQ(failures, 0);
    // 1000 lost buffers of at least 27 KB each would be over 27 MB.
    EXPECT_LT(end > start ? end - start : 0, SIZE_T{1} << 20)
        << "heap in use grew from " << start << " to " << end;
}

} // namespace
