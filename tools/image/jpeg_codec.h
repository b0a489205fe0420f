// JPEG through libjpeg-turbo: decoding with the decode contract (size checked first, any damage or early end
// refused), CMYK and YCCK to RGB; encoding with optimised Huffman tables and a chosen chroma sampling.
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

enum class JpegSampling { Auto, S444, S422, S420 };

// What --jpeg-sampling takes: "444", "422", "420"; false for anything else.
bool ParseJpegSampling(const std::string& text, JpegSampling& sampling);
// Auto as the common tools choose it: 4:4:4 from quality 90 up, 4:2:0 below.
JpegSampling EffectiveSampling(JpegSampling sampling, int quality);

// RGB, or grey with `info.grey` set (as RGB pixels). False with `reason` in words; `image` is then empty.
// `progress` gets percentages of the decode.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress = nullptr);

// Encodes RGB or RGBA (alpha dropped) at `quality` 1..100; with `grey` and every pixel neutral, as one grey
// channel. JFIF header, no other segments. False with `error` when the picture is larger than JPEG holds.
bool EncodeJpeg(const Image& image, int quality, JpegSampling sampling, bool grey,
                std::vector<std::uint8_t>& out, std::string& error);

} // namespace zqhost
