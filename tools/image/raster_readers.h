// Readers of the uncompressed and run-length formats: BMP, TGA and PNM (P1-P6). Strict: every length and
// count is checked against the file's size before anything is allocated, and a file cut short is refused, so
// no pixel ever comes from memory the file did not fill. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode_limits.h"
#include "image_io.h"

namespace zqhost {

// Each decodes a whole file into RGB (3 channels) or RGBA (4, when the file has alpha); grey files become
// RGB with `info.grey` set. False with `reason` in words; `image` is then empty.
//
// BMP: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, with bit fields or run-length (4 and 8 bits),
// bottom-up or top-down.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason);
// TGA: colour-mapped, true-colour and grey, uncompressed or run-length, any origin.
bool DecodeTga(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason);
// PNM: P1-P6, any maxval 1..65535 scaled to 8 bits by round(v * 255 / maxval), 16-bit samples big-endian.
bool DecodePnm(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason);

// Whether the bytes start like a TGA header (TGA has no signature: the fields' allowed values stand in).
bool LooksLikeTga(const std::uint8_t* data, std::size_t size);

} // namespace zqhost
