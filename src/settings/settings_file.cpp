/*
 * Moves the block-size record between memory and disk, leaving path building and byte layout to
 * the settings_record functions.
 */
#include "settings/settings_file.h"

#include <windows.h>

namespace zq {

MosaicSettings LoadSettings(const char* directory) {
    char path[kPathBytes];
    if (!BuildSettingsPath(directory, path)) return DefaultSettings();
    const HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) return DefaultSettings();
    std::uint8_t bytes[kSettingsFileBytes] = {};
    const UINT got = _lread(file, bytes, sizeof bytes);
    _lclose(file);
    // A failed read returns HFILE_ERROR, which as a UINT is huge and would pass the decoder's
    // length check, so it is turned into a count of 0 and yields the defaults.
    return DecodeSettings(bytes, got == static_cast<UINT>(HFILE_ERROR) ? 0 : got);
}

int SaveSettings(const char* directory, const MosaicSettings& settings) {
    char path[kPathBytes];
    if (!BuildSettingsPath(directory, path)) return 0;
    const HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR) return 0;
    std::uint8_t bytes[kSettingsFileBytes];
    EncodeSettings(settings, bytes);
    const UINT wrote = _lwrite(file, reinterpret_cast<LPCCH>(bytes), sizeof bytes);
    _lclose(file);
    // A partial write returns 0, but the old record is already truncated by then.
    return wrote == static_cast<UINT>(sizeof bytes) ? 1 : 0;
}

} // namespace zq
