// Images to and from encoded bytes in memory: the decoders and encoders behind the host's file I/O. Portable.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decode_limits.h"
#include "image_io.h"
#include "jpeg_codec.h"

namespace zqhost {

struct EncodeOptions {
    int pngLevel = 6;     // zlib level 0..9; rows are Paeth-filtered
    int jpegQuality = 95; // 1..100
    JpegSampling jpegSampling = JpegSampling::Auto;
    bool grey =
        false; // the source was grey: PNG and JPEG write one grey channel while every pixel is neutral
};

// The format of encoded bytes by their signature (PNG, JPEG, BMP, PNM P1-P6), else TGA when the header
// fits one; Unknown for others.
Format SniffFormat(const std::uint8_t* data, std::size_t size);

// The most encoded bytes the decoders take (libjpeg counts them in a 32-bit long on Windows), and the reason
// given for more.
constexpr std::size_t kMaxDecodeBytes = INT_MAX;
extern const char kTooLargeToDecode[];

// Decodes PNG, BMP, JPEG, TGA or PNM; grey becomes RGB (with `info.grey` set), an alpha channel is kept.
// The declared size is checked against `limits` and the file before anything is allocated. False with
// `reason` in words ("a truncated PNG file (it ends early)") and `image` empty. `progress` gets the
// percentage decoded so far.
bool DecodeImage(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                 DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress = nullptr);
// The same within the default limits.
bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason,
                 const std::function<void(int)>& progress = nullptr);

// "PNG", "JPEG", ... for messages.
const char* FormatName(Format format);

// Encodes `image` in `format`. JPEG and PPM hold no alpha: it is dropped (the caller warns). False with
// `error` when the format cannot hold the picture's size or the encoder fails.
bool EncodeImage(const Image& image, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error);

// True when `format` keeps an alpha channel.
bool HoldsAlpha(Format format);

} // namespace zqhost
