// PNG through libpng: decoding with the decode contract (size checked first, a damaged or short file refused)
// to 8 bits per channel; encoding at a zlib level with a grey or grey-alpha image type when it fits.
// Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decode_limits.h"
#include "image_io.h"

namespace zqhost {

// RGB or RGBA (palette, transparency and grey expanded; 16-bit samples rounded to 8 bits); grey types set
// `info.grey`. False with `reason` in words; `image` is then empty. `progress` gets percentages.
bool DecodePng(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress = nullptr);

// Encodes RGB or RGBA at zlib `level` 0..9; with `grey` and every pixel neutral, as grey (with alpha if any).
// No ancillary chunks. False with `error` when the encoder fails.
bool EncodePng(const Image& image, int level, bool grey, std::vector<std::uint8_t>& out, std::string& error);

} // namespace zqhost
