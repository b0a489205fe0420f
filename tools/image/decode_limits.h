// What every decoder checks before it allocates a picture: a size that is not zero, within --max-pixels, and
// (as far as the format lets one tell) not more than the file's bytes can hold. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_io.h"

namespace zqhost {

// 200 megapixels: a 24-bit picture of 600 MB, 800 MB with alpha; larger ones need --max-pixels.
constexpr std::uint64_t kDefaultMaxPixels = 200000000;

struct DecodeLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// What a decoder says beside the pixels: whether the file held grey only (no colour channels), so that an
// encoder may write grey again.
struct DecodeInfo {
    bool grey = false;
};

// True when a `width` × `height` picture of `format` may be allocated: neither side 0, each within what the
// picture's int32 sides and 4-byte pixels hold, the count within `limits`. False with `reason` in words
// ("a 26000x26000 JPEG (676 megapixels), more than --max-pixels allows (200 megapixels)").
bool CheckDeclaredSize(std::uint64_t width, std::uint64_t height, const char* format,
                       const DecodeLimits& limits, std::string& reason);

// "a truncated TGA file (it ends early)": the one wording for a file cut short.
std::string TruncatedReason(const char* format);

// Fills `image` for `width` × `height` × `channels`, zeroed (never left with earlier bytes). False with
// `reason` when memory runs out.
bool AllocatePicture(Image& image, std::int32_t width, std::int32_t height, int channels,
                     std::string& reason);

// True when every pixel has R = G = B: a grey picture, whatever its channels.
bool IsNeutral(const Image& image);

} // namespace zqhost
