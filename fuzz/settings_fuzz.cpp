// Any file contents give a record within 1..100; any directory string gives a path that fits or a refusal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zq::MosaicSettings s = zq::DecodeSettings(data, size);
    auto inRange = [](std::int32_t v) { return v >= 1 && v <= 100; };
    if (!inRange(s.blockWidth) || !inRange(s.blockHeight)) std::abort();
    if (size < 8 && (s.blockWidth != 8 || s.blockHeight != 8)) std::abort();
    if (size >= 8) {
        std::int32_t w, h;
        std::memcpy(&w, data, 4);
        std::memcpy(&h, data + 4, 4);
        // The documented range written out, not the clamp under test.
        auto clamped = [](std::int32_t v) { return v < 1 ? 1 : (v > 100 ? 100 : v); };
        if (s.blockWidth != clamped(w) || s.blockHeight != clamped(h)) std::abort();
        std::uint8_t again[8];
        zq::EncodeSettings(s, again);
        const zq::MosaicSettings back = zq::DecodeSettings(again, 8);
        if (back.blockWidth != s.blockWidth || back.blockHeight != s.blockHeight) std::abort();
    }

    const std::string directory(reinterpret_cast<const char*>(data), size);
    char path[zq::kPathBytes];
    const bool ok = zq::BuildSettingsPath(directory.c_str(), path);
    const std::size_t length = std::strlen(directory.c_str());
    if (ok != (length <= 245)) std::abort(); // the documented longest directory
    if (ok && std::string(path) != std::string(directory.c_str()) + "zq_mos.dat") std::abort();
    if (!ok && path[0] != '\0') std::abort();
    return 0;
}
