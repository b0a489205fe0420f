// zqhost's plug-in hosting without zqhost: the filter runner with the real module and stand-ins, and the
// settings folder's checks of what may be handed to a plug-in.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "apply_steps.h"
#include "dib_image.h"
#include "module_under_test.h"
#include "host_fixture.h"
#include "mosaic_model.h"
#include "photo_fixtures.h"
#include "settings_folder.h"
#include "text.h"

namespace {

using zqtest::TempDir;

// Each name is loaded once and kept in a static map, so later calls return the same plug-in. A
// failed load is reported as a non-fatal failure and its object stays in the map, so later calls
// neither retry nor report it again.
zqhost::FilterPlugin& Loaded(const char* name) {
    static std::map<std::string, std::unique_ptr<zqhost::FilterPlugin>> plugins;
    std::unique_ptr<zqhost::FilterPlugin>& plugin = plugins[name];
    if (!plugin) {
        plugin = std::make_unique<zqhost::FilterPlugin>();
        std::string error;
        EXPECT_TRUE(plugin->Load(zqhost::Widen(zqtest::BinDirectory() + name), error))
            << name << ": " << error;
    }
    return *plugin;
}

} // namespace

TEST(HostFilterRunner, FiltersInPlaceAndPassesEachRunsPercentagesEndingAt100) {
    TempDir dir;
    zqtest::WriteSettingsFile(dir.path(), 3, 5);
    std::vector<int> percents;
    zqhost::FilterRunner runner([&](int percent) { percents.push_back(percent); });
    const zqhost::Image picture = zqtest::PositionImage(7, 12, 3);
    // The model gets the same 3 by 5 block as the settings file; change one without the other and
    // the pixel comparison fails.
    const std::vector<std::uint8_t> expected = zqtest::ModelMosaic(picture.pixels, 7, 12, 3, 5);
    // One window serves every run.
    for (int run = 0; run < 2; ++run) {
        // The runner's callback appends to this one vector for its whole life, so each run has to
        // start with it empty.
        percents.clear();
        // The filter overwrites the DIB, so each run converts the picture afresh.
        zqhost::PackedBytes dib(&zqhost::GuardedMemory());
        zqhost::ToDib(picture, dib);
        std::string error;
        ASSERT_EQ(runner.Run(Loaded("ZQ_MOS.dll"), dib, dir.path(), error), 1) << error;
        zqhost::Image back = picture;
        zqhost::FromDib(dib, back);
        EXPECT_EQ(back.pixels, expected) << "run " << run;
        // Rows 0, 5 and 10 of 12 announced, then the end.
        EXPECT_EQ(percents, (std::vector<int>{0, 41, 83, 100})) << "run " << run;
    }
}

// One runner without a callback serves both plug-ins: after the refusal it must still filter the
// same DIB with the real module.
TEST(HostFilterRunner, ARefusalIsZeroAndNoCallbackIsNeeded) {
    TempDir dir;
    const zqhost::Image picture = zqtest::PositionImage(4, 4, 3);
    zqhost::PackedBytes dib(&zqhost::GuardedMemory());
    zqhost::ToDib(picture, dib);
    // Covers the whole block, header and row padding included, so a write outside the pixels would
    // show too.
    const std::vector<std::uint8_t> before(dib.begin(), dib.end());
    std::string error;
    zqhost::FilterRunner silent(nullptr);
    EXPECT_EQ(silent.Run(Loaded("refusing_filter.dll"), dib, dir.path(), error), 0) << error;
    EXPECT_EQ(std::vector<std::uint8_t>(dib.begin(), dib.end()), before);
    EXPECT_EQ(silent.Run(Loaded("ZQ_MOS.dll"), dib, dir.path(), error), 1) << error;
}

// Gives the protection of a committed page, otherwise the state (MEM_RESERVE or MEM_FREE), because
// the protection is meaningful only for committed pages. The two sets of constants do not overlap,
// so one value can be compared with either; 0 means the query failed.
DWORD Protection(const void* address) {
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(address, &info, sizeof info) == 0) return 0;
    return info.State == MEM_COMMIT ? info.Protect : info.State;
}

TEST(HostFilterRunner, TheDibLiesBetweenNoAccessPagesWhichAreFreedWithIt) {
    struct Case {
        std::int32_t width, height; // 4x338: the DIB is exactly a page, no slack before the guard
    };
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    // Rows are padded to 4 bytes and follow a 40-byte header: 1x1 takes 40 + 4 = 44 bytes, 4x338
    // takes 40 + 338 * 12 = 4096, and 301x77 takes 40 + 77 * 904 = 69648, which spans several
    // pages.
    for (const Case c : {Case{1, 1}, Case{7, 12}, Case{4, 338}, Case{301, 77}}) {
        // Declared outside the inner block because the address is queried again after the DIB is
        // destroyed.
        const std::uint8_t* start = nullptr;
        {
            zqhost::PackedBytes dib(&zqhost::GuardedMemory());
            zqhost::ToDib(zqtest::PositionImage(c.width, c.height, 3), dib);
            start = dib.data();
            // The size is rounded up to a multiple of 16, so up to 15 bytes of slack may precede
            // the guard: the 44 bytes of 1x1 put it at offset 48.
            const std::uint8_t* const guard = start + (dib.size() + 15) / 16 * 16;
            EXPECT_TRUE(zqhost::InGuardedMemory(dib)) << c.width << "x" << c.height;
            EXPECT_EQ(Protection(start), static_cast<DWORD>(PAGE_READWRITE)) << c.width << "x" << c.height;
            EXPECT_EQ(Protection(start + dib.size() - 1), static_cast<DWORD>(PAGE_READWRITE));
            // Below the rows the guard begins under their first page (the slack there is the block's own).
            const auto* firstPage =
                reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(start) / page * page);
            EXPECT_EQ(Protection(firstPage), static_cast<DWORD>(PAGE_READWRITE));
            // The byte before the first page belongs to the page below. Anything but read-write
            // passes, so a page that is only reserved counts as a guard as well.
            EXPECT_NE(Protection(firstPage - 1), static_cast<DWORD>(PAGE_READWRITE))
                << c.width << "x" << c.height;
            EXPECT_NE(Protection(guard), static_cast<DWORD>(PAGE_READWRITE)) << c.width << "x" << c.height;
            if (c.width == 4) {
                EXPECT_EQ(guard, start + dib.size());
            }
        }
        // MEM_FREE is the state that Protection returns for released memory. Pages that were only
        // decommitted would still be MEM_RESERVE and fail here.
        EXPECT_EQ(Protection(start), static_cast<DWORD>(MEM_FREE)) << c.width << "x" << c.height << " leaked";
    }
}

TEST(HostFilterRunner, AFilterRunningPastTheRowsFaultsRightAtTheirEnd) {
    zqhost::PackedBytes dib(&zqhost::GuardedMemory());
    zqhost::ToDib(zqtest::PositionImage(13, 9, 3), dib);
    char end[24];
    std::snprintf(end, sizeof end, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(dib.data()) +
                                                  (dib.size() + 15) / 16 * 16));
    std::string error;
    zqhost::FilterRunner runner(nullptr);
    EXPECT_EQ(runner.Run(Loaded("misbehaving_heap_overrun.dll"), dib, "", error), -1);
    // A search from the back limited to position 0 matches only a prefix; whatever follows " at "
    // is not compared.
    EXPECT_EQ(error.rfind(std::string("the plug-in crashed: access violation writing ") + end + " at ", 0),
              0u)
        << error << " (the rows end before " << end << ")";
}

TEST(HostFilterRunner, ADibOutsideGuardedMemoryIsNotHandedToThePlugin) {
    TempDir dir;
    zqtest::WriteSettingsFile(dir.path(), 3, 3);
    const zqhost::Image picture = zqtest::PositionImage(6, 6, 3);
    zqhost::PackedBytes heap; // the default resource: nothing after it is guarded
    zqhost::ToDib(picture, heap);
    zqhost::PackedBytes roomy(&zqhost::GuardedMemory());
    // The picture takes 40 + 6 * 20 = 160 bytes of the 4096 reserved, so an overrun could write
    // 3936 bytes before it reached the guard.
    roomy.reserve(4096); // guarded, but the rows end a page short of the guard
    roomy.resize(heap.size());
    std::copy(heap.begin(), heap.end(), roomy.begin());
    zqhost::FilterRunner runner(nullptr);
    for (zqhost::PackedBytes* dib : {&heap, &roomy}) {
        const zqhost::PackedBytes before = *dib;
        std::string error;
        // -1 is the runner's own failure. A 0 would be the plug-in's refusal, and would mean that
        // it had been called.
        EXPECT_EQ(runner.Run(Loaded("ZQ_MOS.dll"), *dib, dir.path(), error), -1);
        EXPECT_EQ(error, "not filtered: the picture is not in guarded memory");
        EXPECT_TRUE(*dib == before) << "filtered anyway";
    }
    // Not a crash: the runner goes on with a DIB where it belongs.
    zqhost::PackedBytes guarded(&zqhost::GuardedMemory());
    zqhost::ToDib(picture, guarded);
    std::string error;
    EXPECT_EQ(runner.Run(Loaded("ZQ_MOS.dll"), guarded, dir.path(), error), 1) << error;
}

TEST(HostSettingsFolder, WhatMayBeHandedToThePlugin) {
    TempDir base;
    CreateDirectoryA(base.File("plain").c_str(), nullptr);
    zqtest::WriteFileBytes(base.File("a file"), {1});
    // Both directories are created, so length alone decides between them; the limit counts the
    // trailing separator.
    const std::string longest = zqtest::DirectoryOfLength(base, zq::kMaxDirectoryBytes, true);
    const std::string tooLong = zqtest::DirectoryOfLength(base, zq::kMaxDirectoryBytes + 1, true);
    struct Case {
        std::string dir;
        std::string ansi; // empty: refused
        std::string error;
    };
    // An accepted directory comes back ending in a separator: a backslash is added when there is
    // none, and an existing backslash or slash is kept as it is.
    const Case cases[] = {
        {base.File("plain"), base.File("plain\\"), ""},
        {base.File("plain\\"), base.File("plain\\"), ""},
        {base.File("plain/"), base.File("plain/"), ""},
        {longest, longest, ""},
        {base.File("missing"), "", "settings directory " + base.File("missing") + ": not found"},
        {base.File("missing\\deeper"), "",
         "settings directory " + base.File("missing\\deeper") + ": not found"},
        {base.File("a file"), "", "settings directory " + base.File("a file") + ": not a directory"},
        {base.File("a file\\"), "", "settings directory " + base.File("a file\\") + ": not a directory"},
        {tooLong, "", "settings directory " + tooLong + ": longer than the plug-in takes (245 bytes)"},
    };
    for (const Case& c : cases) {
        std::string ansi, error;
        const bool ok = zqhost::PluginDirectory(c.dir, ansi, error);
        // The table has no separate flag for success: a row with an empty `ansi` expects a
        // refusal, and the next check then compares the error instead of the path.
        EXPECT_EQ(ok, !c.ansi.empty()) << c.dir << ": " << error;
        EXPECT_EQ(ok ? ansi : error, ok ? c.ansi : c.error) << c.dir;
    }
}

TEST(HostSettingsFolder, ARunsFolderHoldsItsBlockAndGoesWithIt) {
    // Outlives the folder object, so that the path can be looked up once the destructor has run.
    std::string path;
    {
        zqhost::RunSettingsFolder folder;
        std::string error;
        // Width and height differ so that swapping them between writing and reading would be
        // noticed.
        ASSERT_TRUE(folder.Create({17, 3}, error)) << error;
        path = folder.path();
        // Has to stop the test here, since back() on an empty string is undefined.
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.back(), '\\');
        const zq::MosaicSettings saved = zqhost::ReadSavedBlock(path);
        EXPECT_EQ(saved.blockWidth, 17);
        EXPECT_EQ(saved.blockHeight, 3);
        std::string ansi;
        EXPECT_TRUE(zqhost::PluginDirectory(path, ansi, error)) << error;
        // Two at once do not share a folder.
        zqhost::RunSettingsFolder other;
        // Created while the first folder still exists; one made after its removal could reuse the
        // name without breaking the rule.
        ASSERT_TRUE(other.Create({1, 1}, error)) << error;
        EXPECT_NE(other.path(), path);
    }
    EXPECT_EQ(GetFileAttributesW(zqhost::Widen(path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
    // Nothing saved: the default block.
    TempDir empty;
    const zq::MosaicSettings none = zqhost::ReadSavedBlock(empty.path());
    EXPECT_EQ(none.blockWidth, zq::kDefaultBlock);
    EXPECT_EQ(none.blockHeight, zq::kDefaultBlock);
}
// The plug-in takes ANSI (code page 932 in the harness): a name that has no form there goes by its short
// name.
TEST(HostSettingsFolder, NamesOutsideTheAnsiCodePageGoByTheirShortForm) {
    TempDir base;
    const std::string japanese = base.path() + "\xE6\x97\xA5\xE6\x9C\xAC"; // 日本, in code page 932
    const std::string accented = base.path() + "caf\xC3\xA9 au lait";      // é is not
    // The directories have to exist before the conversion, as Windows has a short name only for
    // something on disk.
    for (const std::string& dir : {japanese, accented})
        ASSERT_TRUE(CreateDirectoryW(zqhost::Widen(dir).c_str(), nullptr)) << dir;
    std::string ansi, error;
    ASSERT_TRUE(zqhost::PluginDirectory(japanese, ansi, error)) << error;
    // The UTF-8 name comes back as its four bytes in code page 932, with the separator added.
    EXPECT_EQ(ansi, base.path() + "\x93\xFA\x96\x7B\\");
    ASSERT_TRUE(zqhost::PluginDirectory(accented, ansi, error)) << error;
    // The long name's space and é are both missing from this list, so a name passed on unshortened
    // fails. The temporary folder's own path has to keep to these characters too.
    EXPECT_EQ(ansi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_~:\\"),
              std::string::npos)
        << ansi;
    // The short form names the same folder: a file made through it is there under the long name.
    zqtest::WriteFileBytes(ansi + "probe", {1});
    EXPECT_NE(GetFileAttributesW(zqhost::Widen(accented + "\\probe").c_str()), INVALID_FILE_ATTRIBUTES)
        << ansi;
}
