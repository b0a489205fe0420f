// Images to and from encoded bytes in memory: the decoders and encoders behind the host's file I/O. Portable.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format_table.h"
#include "image_io.h"

namespace zqhost {

// The format of encoded bytes by their signature; Unknown when no row's signature matches (some formats
// have none).
Format SniffFormat(const std::uint8_t* data, std::size_t size);

// The most encoded bytes the decoders take (libjpeg counts them in a long, 32 bits on Windows), and the
// reason given for more.
constexpr std::size_t kMaxDecodeBytes = INT_MAX;
extern const char kTooLargeToDecode[];

// Decodes any format of the table; grey becomes RGB (with `info.grey` set), an alpha channel is kept. The
// declared size is checked against `limits` and the file before anything is allocated. False with `reason`
// in words ("a truncated PNG file (it ends early)") and `image` empty. `progress` gets the percentage
// decoded so far.
bool DecodeImage(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                 DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress = nullptr);
// The same within the default limits.
bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason,
                 const std::function<void(int)>& progress = nullptr);

// "PNG", "JPEG", ... for messages.
const char* FormatName(Format format);

// Encodes `image` in `format`. Where the format holds no alpha it is dropped (the caller warns). False with
// `error` when the format cannot hold the picture's size or the encoder fails.
bool EncodeImage(const Image& image, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error);

// True when `format` keeps an alpha channel.
bool HoldsAlpha(Format format);

} // namespace zqhost
