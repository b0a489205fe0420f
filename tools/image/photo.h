// A photograph between its file bytes and the filter: decoded and turned upright with its metadata, then
// encoded with the metadata the output format can hold. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_codec.h"
#include "image_io.h"
#include "image_metadata.h"

namespace zqhost {

struct Photo {
    Image image;            // upright
    ImageMetadata metadata; // orientation applied: the EXIF tag, where there is one, says 1
    Format source = Format::Unknown;
    bool grey = false; // the file held grey only: PNG and JPEG output stay grey while the pixels are neutral
};

// Decodes a file's bytes. `notes` gets what the user should hear about (a 16-bit or grey PNG filtered at
// 8 bits per channel, metadata that could not be read and is not kept). False with `error` when the
// pixels cannot be decoded.
// `progress` gets the percentage decoded so far.
// The declared size is checked against `limits` before anything is allocated.
bool DecodePhoto(const std::uint8_t* data, std::size_t size, Photo& photo, std::vector<std::string>& notes,
                 std::string& error, const std::function<void(int)>& progress = nullptr,
                 const DecodeLimits& limits = DecodeLimits{});

// Encodes in `format` with the metadata KeptMetadata keeps for it (one note says what was not kept); an
// alpha channel the format cannot hold is dropped with a note.
bool EncodePhoto(const Photo& photo, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::vector<std::string>& notes, std::string& error);

// A PNG iCCP chunk's data for a plain ICC profile and back (deflated with zlib). False when the chunk's
// stream is broken or inflates beyond what JPEG segments could hold.
std::vector<std::uint8_t> IccpFromProfile(const std::vector<std::uint8_t>& icc);
bool ProfileFromIccp(const std::vector<std::uint8_t>& iccp, std::vector<std::uint8_t>& icc);

} // namespace zqhost
