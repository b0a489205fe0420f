// The record's file form, its decoding decisions and the settings path.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_record.h"

namespace {

using zq::DecodeSettings;
using zq::MosaicSettings;

std::vector<std::uint8_t> Le(std::int32_t a, std::int32_t b) {
    std::vector<std::uint8_t> v(8);
    for (int i = 0; i < 4; ++i) {
        v[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(a) >> (8 * i));
        v[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(b) >> (8 * i));
    }
    return v;
}

TEST(SettingsRecord, EncodesLittleEndianWidthThenHeight) {
    std::uint8_t bytes[8];
    zq::EncodeSettings({12, 34}, bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
              (std::vector<std::uint8_t>{0x0C, 0, 0, 0, 0x22, 0, 0, 0}));
    const MosaicSettings back = DecodeSettings(bytes, 8);
    EXPECT_EQ(back.blockWidth, 12);
    EXPECT_EQ(back.blockHeight, 34);
}

TEST(SettingsRecord, DecodeTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t count;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {"in range", Le(3, 100), 8, 3, 100},
        {"zero and negative clamp to 1", Le(0, -5), 8, 1, 1},
        {"large clamps to 100", Le(1000, 101), 8, 100, 100},
        {"extremes", Le(INT32_MIN, INT32_MAX), 8, 1, 100},
        {"minus one", Le(-1, 50), 8, 1, 50},
        {"empty file", {}, 0, 8, 8},
        {"four bytes", Le(5, 6), 4, 8, 8},
        {"seven bytes", Le(5, 6), 7, 8, 8},
    };
    for (const Case& c : cases) {
        const MosaicSettings s = DecodeSettings(c.bytes.data(), c.count);
        EXPECT_EQ(s.blockWidth, c.width) << c.name;
        EXPECT_EQ(s.blockHeight, c.height) << c.name;
    }
    std::vector<std::uint8_t> nine = Le(9, 10);
    nine.push_back(0xFF);
    const MosaicSettings s = DecodeSettings(nine.data(), nine.size());
    EXPECT_EQ(s.blockWidth, 9) << "bytes past the 8th are ignored";
    EXPECT_EQ(s.blockHeight, 10);
    EXPECT_EQ(DecodeSettings(nullptr, 8).blockWidth, 8);
}

TEST(SettingsPath, AppendsTheFileNameWithoutASeparator) {
    char path[zq::kPathBytes];
    ASSERT_TRUE(zq::BuildSettingsPath("C:\\host\\", path));
    EXPECT_STREQ(path, "C:\\host\\zq_mos.dat");
    ASSERT_TRUE(zq::BuildSettingsPath("C:\\host", path));
    EXPECT_STREQ(path, "C:\\hostzq_mos.dat");
    ASSERT_TRUE(zq::BuildSettingsPath("", path));
    EXPECT_STREQ(path, "zq_mos.dat");
}

TEST(SettingsPath, DirectoryOf245BytesFitsAnd246DoesNot) {
    EXPECT_EQ(zq::kMaxDirectoryBytes, 245u);
    char path[zq::kPathBytes];
    const std::string fits(245, 'd');
    ASSERT_TRUE(zq::BuildSettingsPath(fits.c_str(), path));
    EXPECT_EQ(std::string(path), fits + "zq_mos.dat");
    EXPECT_EQ(std::string(path).size(), 255u);
    for (std::size_t n : {246u, 300u, 5000u}) {
        const std::string tooLong(n, 'd');
        EXPECT_FALSE(zq::BuildSettingsPath(tooLong.c_str(), path)) << n;
        EXPECT_STREQ(path, "");
    }
    EXPECT_FALSE(zq::BuildSettingsPath(nullptr, path));
}

} // namespace
