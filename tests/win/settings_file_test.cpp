// The settings file with the ANSI file functions, in a temporary directory.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "module_under_test.h"
#include "settings/settings_file.h"

namespace {

using zq::MosaicSettings;
using zqtest::FileExists;
using zqtest::ReadFileBytes;
using zqtest::TempDir;

// Checks how the mosaic block width and height are kept in zq_mos.dat: two little-endian 32-bit
// integers, width first, 8 bytes in all. SaveSettings is expected to return 1 on success and 0 on
// failure, while LoadSettings reports no failure and falls back to 8 by 8. Both take the directory
// as a plain string that the file name is appended to. The tests share no state, since each works
// in a TempDir of its own and compares the file as raw bytes built from int lists.
std::vector<unsigned char> Bytes(std::initializer_list<int> v) {
    return std::vector<unsigned char>(v.begin(), v.end());
}

TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    const MosaicSettings loaded = zq::LoadSettings(dir.path().c_str());
    EXPECT_EQ(loaded.blockWidth, 8);
    EXPECT_EQ(loaded.blockHeight, 8);
    EXPECT_FALSE(FileExists(dir.File("zq_mos.dat")));
}

TEST(SettingsFile, SavesTwelveByThirtyFourAndLoadsItBack) {
    TempDir dir;
    EXPECT_EQ(zq::SaveSettings(dir.path().c_str(), {12, 34}), 1);
    EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Bytes({0x0C, 0, 0, 0, 0x22, 0, 0, 0}));
    const MosaicSettings loaded = zq::LoadSettings(dir.path().c_str());
    EXPECT_EQ(loaded.blockWidth, 12);
    EXPECT_EQ(loaded.blockHeight, 34);
    // Saving again truncates: a longer file is replaced by exactly 8 bytes.
    zqtest::WriteFileBytes(dir.File("zq_mos.dat"), std::vector<unsigned char>(20, 7));
    EXPECT_EQ(zq::SaveSettings(dir.path().c_str(), {12, 34}), 1);
    EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")).size(), 8u);
}

TEST(SettingsFile, DirectoryWithoutSeparatorNamesAFileInItsParent) {
    TempDir dir;
    // No separator is added for the caller: "...plugins" plus "zq_mos.dat" gives pluginszq_mos.dat
    // beside the would-be folder. Loading has to build the same name to find the 5.
    const std::string noSeparator = dir.path() + "plugins";
    EXPECT_EQ(zq::SaveSettings(noSeparator.c_str(), {5, 6}), 1);
    EXPECT_TRUE(FileExists(dir.File("pluginszq_mos.dat")));
    EXPECT_EQ(zq::LoadSettings(noSeparator.c_str()).blockWidth, 5);
}

TEST(SettingsFile, ContentsTable) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::int32_t width, height;
    };
    // Fewer than 8 bytes give the defaults, and bytes past the eighth are ignored. Each value is
    // then clamped to 1..100 by itself, as a signed number: FF FF FF FF is -1 and becomes 1, while
    // 101 becomes 100.
    const Case cases[] = {
        {"empty", {}, 8, 8},
        {"4 bytes", Bytes({3, 0, 0, 0}), 8, 8},
        {"7 bytes", Bytes({3, 0, 0, 0, 4, 0, 0}), 8, 8},
        {"9 bytes", Bytes({3, 0, 0, 0, 4, 0, 0, 0, 9}), 3, 4},
        {"0 and -1", Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 1, 1},
        {"101 and 100", Bytes({101, 0, 0, 0, 100, 0, 0, 0}), 100, 100},
        {"INT_MIN and INT_MAX", Bytes({0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}), 1, 100},
    };
    for (const Case& c : cases) {
        TempDir dir;
        zqtest::WriteFileBytes(dir.File("zq_mos.dat"), c.bytes);
        const MosaicSettings loaded = zq::LoadSettings(dir.path().c_str());
        EXPECT_EQ(loaded.blockWidth, c.width) << c.name;
        EXPECT_EQ(loaded.blockHeight, c.height) << c.name;
        EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), c.bytes) << "loading never writes";
    }
}

TEST(SettingsFile, DirectoryLengthLimit) {
    TempDir base;
    // The file name adds 10 characters, so 245 + 10 = 255, or 256 with the terminating null. That
    // is the longest directory accepted here.
    const std::string fits = zqtest::DirectoryOfLength(base, 245, true);
    ASSERT_EQ(fits.size(), 245u);
    ASSERT_TRUE(FileExists(fits));
    EXPECT_EQ(zq::SaveSettings(fits.c_str(), {9, 10}), 1);
    EXPECT_EQ(zq::LoadSettings(fits.c_str()).blockWidth, 9);

    TempDir base2;
    const std::string tooLong = zqtest::DirectoryOfLength(base2, 246, true);
    ASSERT_EQ(tooLong.size(), 246u);
    ASSERT_TRUE(FileExists(tooLong));
    // At 256 characters the path is still below MAX_PATH (260), so Windows can open it and the
    // refusal is the settings code's own. The planted 3 by 3 would show as width 3 if loading did
    // open the file.
    zqtest::WriteFileBytes(tooLong + "zq_mos.dat", Bytes({3, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(zq::SaveSettings(tooLong.c_str(), {9, 10}), 0);
    EXPECT_EQ(ReadFileBytes(tooLong + "zq_mos.dat"), Bytes({3, 0, 0, 0, 3, 0, 0, 0})) << "nothing written";
    EXPECT_EQ(zq::LoadSettings(tooLong.c_str()).blockWidth, 8) << "not opened: the defaults";

    const std::string absurd = base.path() + std::string(300, 'x') + "\\";
    EXPECT_EQ(zq::SaveSettings(absurd.c_str(), {9, 10}), 0);
    EXPECT_EQ(zq::LoadSettings(absurd.c_str()).blockWidth, 8);
}

TEST(SettingsFile, SaveFailsQuietlyWhereTheFileCannotBeCreated) {
    TempDir dir;
    // Saving must not create the missing folder on the way.
    EXPECT_EQ(zq::SaveSettings((dir.path() + "missing\\").c_str(), {9, 10}), 0);
    EXPECT_FALSE(FileExists(dir.path() + "missing"));
    // A directory where the file should be: creating it fails.
    CreateDirectoryA(dir.File("zq_mos.dat").c_str(), nullptr);
    EXPECT_EQ(zq::SaveSettings(dir.path().c_str(), {9, 10}), 0);
    EXPECT_EQ(zq::LoadSettings(dir.path().c_str()).blockWidth, 8);
    // A null directory is a failed save and a load of the defaults, not a crash.
    EXPECT_EQ(zq::SaveSettings(nullptr, {9, 10}), 0);
    const MosaicSettings fromNull = zq::LoadSettings(nullptr);
    EXPECT_EQ(fromNull.blockWidth, 8);
    EXPECT_EQ(fromNull.blockHeight, 8);
}

} // namespace
