/*
 * Turns block sizes into file bytes and back and joins the file's path, clamping on decode but not
 * on encode.
 */
#include "settings/settings_record.h"

#include <cstring>

namespace zq {

// The 64-bit parameter lets a value beyond 32 bits clamp instead of wrapping: 250 gives 100, 0
// gives 1.
std::int32_t ClampSetting(std::int64_t value) {
    if (value < kSettingMin) return kSettingMin;
    if (value > kSettingMax) return kSettingMax;
    return static_cast<std::int32_t>(value);
}

namespace {
std::int32_t ReadLe32(const std::uint8_t* p) {
    // Bytes are widened to unsigned before shifting, so a top byte of 0x80 or more cannot overflow
    // a signed int; FF FF FF FF reads as -1.
    const std::uint32_t u = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24;
    return static_cast<std::int32_t>(u);
}

void WriteLe32(std::int32_t v, std::uint8_t* p) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
} // namespace

MosaicSettings DecodeSettings(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count < kSettingsFileBytes) return DefaultSettings();
    return {ClampSetting(ReadLe32(bytes)), ClampSetting(ReadLe32(bytes + 4))};
}

void EncodeSettings(const MosaicSettings& settings, std::uint8_t (&bytes)[kSettingsFileBytes]) {
    WriteLe32(settings.blockWidth, bytes);
    WriteLe32(settings.blockHeight, bytes + 4);
}

bool BuildSettingsPath(const char* directory, char (&path)[kPathBytes]) {
    path[0] = '\0';
    if (directory == nullptr) return false;
    // Scanning stops one byte past the limit of 245, enough to tell that a string is too long.
    const std::size_t length = strnlen(directory, kMaxDirectoryBytes + 1);
    if (length > kMaxDirectoryBytes) return false;
    std::memcpy(path, directory, length);
    // The size includes the NUL: 245 + 11 fills the 256 bytes exactly.
    std::memcpy(path + length, kSettingsFileName, sizeof(kSettingsFileName));
    return true;
}

} // namespace zq
