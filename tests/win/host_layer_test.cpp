// zqhost's plug-in hosting without zqhost: the filter runner with the real module and stand-ins, and the
// settings folder's checks of what may be handed to a plug-in.
#include <gtest/gtest.h>

#include <windows.h>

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
    const std::vector<std::uint8_t> expected = zqtest::ModelMosaic(picture.pixels, 7, 12, 3, 5);
    // One window serves every run.
    for (int run = 0; run < 2; ++run) {
        percents.clear();
        std::vector<std::uint8_t> dib;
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

TEST(HostFilterRunner, ARefusalIsZeroAndNoCallbackIsNeeded) {
    TempDir dir;
    const zqhost::Image picture = zqtest::PositionImage(4, 4, 3);
    std::vector<std::uint8_t> dib;
    zqhost::ToDib(picture, dib);
    const std::vector<std::uint8_t> before = dib;
    std::string error;
    zqhost::FilterRunner silent(nullptr);
    EXPECT_EQ(silent.Run(Loaded("refusing_filter.dll"), dib, dir.path(), error), 0) << error;
    EXPECT_EQ(dib, before);
    EXPECT_EQ(silent.Run(Loaded("ZQ_MOS.dll"), dib, dir.path(), error), 1) << error;
}

TEST(HostSettingsFolder, WhatMayBeHandedToThePlugin) {
    TempDir base;
    CreateDirectoryA(base.File("plain").c_str(), nullptr);
    zqtest::WriteFileBytes(base.File("a file"), {1});
    const std::string longest = zqtest::DirectoryOfLength(base, zq::kMaxDirectoryBytes, true);
    const std::string tooLong = zqtest::DirectoryOfLength(base, zq::kMaxDirectoryBytes + 1, true);
    struct Case {
        std::string dir;
        std::string ansi; // empty: refused
        std::string error;
    };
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
        EXPECT_EQ(ok, !c.ansi.empty()) << c.dir << ": " << error;
        EXPECT_EQ(ok ? ansi : error, ok ? c.ansi : c.error) << c.dir;
    }
}

TEST(HostSettingsFolder, ARunsFolderHoldsItsBlockAndGoesWithIt) {
    std::string path;
    {
        zqhost::RunSettingsFolder folder;
        std::string error;
        ASSERT_TRUE(folder.Create({17, 3}, error)) << error;
        path = folder.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.back(), '\\');
        const zq::MosaicSettings saved = zqhost::ReadSavedBlock(path);
        EXPECT_EQ(saved.blockWidth, 17);
        EXPECT_EQ(saved.blockHeight, 3);
        std::string ansi;
        EXPECT_TRUE(zqhost::PluginDirectory(path, ansi, error)) << error;
        // Two at once do not share a folder.
        zqhost::RunSettingsFolder other;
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
    for (const std::string& dir : {japanese, accented})
        ASSERT_TRUE(CreateDirectoryW(zqhost::Widen(dir).c_str(), nullptr)) << dir;
    std::string ansi, error;
    ASSERT_TRUE(zqhost::PluginDirectory(japanese, ansi, error)) << error;
    EXPECT_EQ(ansi, base.path() + "\x93\xFA\x96\x7B\\");
    ASSERT_TRUE(zqhost::PluginDirectory(accented, ansi, error)) << error;
    EXPECT_EQ(ansi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_~:\\"),
              std::string::npos)
        << ansi;
    // The short form names the same folder: a file made through it is there under the long name.
    zqtest::WriteFileBytes(ansi + "probe", {1});
    EXPECT_NE(GetFileAttributesW(zqhost::Widen(accented + "\\probe").c_str()), INVALID_FILE_ATTRIBUTES)
        << ansi;
}
