// FilterGetTitle through the module, its string resource, and the error box when the string is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "message_box_watcher.h"
#include "module_under_test.h"

namespace {

// Calls the module's title function directly and reads the string resource apart from it, because
// the caller gets Shift-JIS bytes while the resource holds UTF-16. A second module,
// ZQ_MOS_notitle.dll, covers the string that cannot be loaded. In both modules the call returns 1
// and sets both integers to 1, so a missing string shows only as an empty title and a message box.
TEST(FilterTitle, DeliversTheShiftJisTitleAndNothingPastIt) {
    zqtest::FilterModule& m = zqtest::Mosaic();
    ASSERT_NE(m.getTitle, nullptr);
    const unsigned char expected[] = {0x83, 0x82, 0x83, 0x55, 0x83, 0x43, 0x83, 0x4E, 0x00};
    for (int call = 0; call < 2; ++call) {
        unsigned char buffer[300];
        // The 0xCC fill lets the loop below detect any byte written after the terminator, zero
        // padding included.
        std::memset(buffer, 0xCC, sizeof buffer);
        std::int32_t first = -7, second = -7;
        EXPECT_EQ(m.getTitle(nullptr, reinterpret_cast<char*>(buffer), &first, &second), 1);
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0) << "call " << call;
        for (std::size_t i = sizeof expected; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0xCC) << "byte " << i << " written, call " << call;
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
    }
}

TEST(FilterTitle, StringResourceIsUtf16InLanguage0409) {
    const HMODULE module = zqtest::Mosaic().module;
    // String 100 is entry 4 of block 7 (ids 96..111).
    const HRSRC res = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING),
                                      MAKEINTRESOURCEW(100 / 16 + 1), MAKELANGID(0x09, 0x01));
    ASSERT_NE(res, nullptr);
    const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, res)));
    ASSERT_NE(p, nullptr);
    // Each entry is a length word followed by that many UTF-16 units with no terminator, so 1 + *p
    // steps to the next one. 100 % 16 = 4 steps reach string 100.
    for (int i = 0; i < 100 % 16; ++i)
        p += 1 + *p;
    EXPECT_EQ(std::wstring(p + 1, p + 1 + *p), std::wstring(L"\u30E2\u30B6\u30A4\u30AF"));
}

TEST(FilterTitleMissing, EachCallShowsOneErrorBoxAndDeliversTheEmptyTitle) {
    zqtest::FilterModule noTitle("ZQ_MOS_notitle.dll");
    ASSERT_NE(noTitle.getTitle, nullptr);
    // A message box blocks the thread that shows it, so the watcher has to exist before the first
    // call.
    zqtest::MessageBoxWatcher watcher("error");
    for (int call = 1; call <= 2; ++call) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        std::int32_t first = 0, second = 0;
        EXPECT_EQ(noTitle.getTitle(nullptr, buffer, &first, &second), 1);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer[1], 'x');
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
        // The list keeps growing over both calls, so its size must equal the call number.
        const std::vector<zqtest::SeenBox> seen = watcher.Seen();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(call)) << "one box per call";
        const zqtest::SeenBox& box = seen.back();
        EXPECT_EQ(box.text, "id[100]LoadString error");
        EXPECT_TRUE(box.hasOk);
        EXPECT_FALSE(box.hasCancel);
        EXPECT_EQ(box.buttons, 1);
        EXPECT_FALSE(box.hasOwner);
        EXPECT_TRUE(box.informationIcon);
    }
}

} // namespace
