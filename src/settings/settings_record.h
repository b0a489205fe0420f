// The block-size record, its 8-byte file form and the path of its file. Portable: no Win32 here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mosaic/mosaic_kernel.h"

namespace zq {

struct MosaicSettings {
    std::int32_t blockWidth;
    std::int32_t blockHeight;
};

constexpr std::int32_t kDefaultBlock = 8;
// The settings take the range the kernel accepts.
constexpr std::int32_t kSettingMin = kMinBlock;
constexpr std::int32_t kSettingMax = kMaxBlock;
constexpr std::size_t kSettingsFileBytes = 8;
constexpr std::size_t kPathBytes = 256;
constexpr char kSettingsFileName[] = "zq_mos.dat";
// The joined path and its NUL must fit kPathBytes.
constexpr std::size_t kMaxDirectoryBytes = kPathBytes - (sizeof(kSettingsFileName) - 1) - 1;

constexpr MosaicSettings DefaultSettings() {
    return {kDefaultBlock, kDefaultBlock};
}

std::int32_t ClampSetting(std::int64_t value);

// A record read from `count` bytes of a file: fewer than 8 bytes are not trusted and give the defaults;
// each value is clamped into 1..100; bytes past the 8th are ignored.
MosaicSettings DecodeSettings(const std::uint8_t* bytes, std::size_t count);

// The file form: blockWidth then blockHeight, each little-endian signed 32-bit.
void EncodeSettings(const MosaicSettings& settings, std::uint8_t (&bytes)[kSettingsFileBytes]);

// The directory string followed directly by the file name. False, with `path` emptied, when the directory is
// null or the result would not fit kPathBytes.
bool BuildSettingsPath(const char* directory, char (&path)[kPathBytes]);

} // namespace zq
