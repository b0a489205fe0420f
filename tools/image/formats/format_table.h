// The image formats zqhost reads and writes, one row each: what the format is called, how its files are
// recognised, what they hold, and the functions that decode and encode them. Everything that names or lists
// formats (--format, extensions, messages, the metadata kept) asks this table. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decode_limits.h"
#include "image_io.h"
#include "jpeg_codec.h"
#include "metadata_policy.h"

namespace zqhost {

constexpr int kMinPngLevel = 0, kMaxPngLevel = 9; // zlib's levels
constexpr int kMinJpegQuality = 1, kMaxJpegQuality = 100;

struct EncodeOptions {
    int pngLevel = 6; // kMinPngLevel..kMaxPngLevel; rows are Paeth-filtered
    int jpegQuality = 95;
    JpegSampling jpegSampling = JpegSampling::Auto; // Auto: 4:4:4 from quality 90 up, else 4:2:0
    // The source was grey: PNG and JPEG write one grey channel while every pixel is neutral.
    bool grey = false;
    MetadataOptions metadata{}; // what of the input's metadata goes into the result
};

// What a decoder is handed besides the bytes.
struct DecodeContext {
    const std::function<void(int)>* progress = nullptr; // the percentage of the bytes decoded so far
    DecodeLimits limits;                                // checked before anything is allocated
    DecodeInfo* info = nullptr;                         // where the decoder says what else it saw
};

// Refused: `detail` is the whole reason, in words ("a truncated TGA file (it ends early)").
enum class DecodeStatus { Decoded, Failed, OutOfMemory, Refused };

// A decoder fills `image` (RGB or RGBA, grey made RGB); on failure `detail` is the decoder's own words.
using DecodeFn = DecodeStatus (*)(const std::uint8_t* data, std::size_t size, const DecodeContext& context,
                                  Image& image, std::string& detail);
// An encoder replaces `out` with the file's bytes; false when it fails, with `error` in words where it can
// tell why.
using EncodeFn = bool (*)(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
                          std::string& error);
// Whether bytes start with the format's signature / look cut short.
using BytesTestFn = bool (*)(const std::uint8_t* data, std::size_t size);
struct ImageMetadata;
// Puts the metadata the policy kept into an encoded file of the format; `notes` gets what could not be held.
using InsertMetadataFn = bool (*)(std::vector<std::uint8_t>& file, const ImageMetadata& metadata,
                                  std::vector<std::string>& notes, std::string& error);

struct FormatRow {
    Format id;
    const char* displayName; // in messages: "PNG"
    // Lower-case names --format takes and extensions that pick the format; the first is the one written.
    std::vector<const char*> names;
    BytesTestFn sniff;     // null: no signature, tried on bytes no row recognises (unless decode is null)
    BytesTestFn truncated; // null: the decoder tells a cut-short file itself (Refused), or cannot
    bool alpha;            // what the format holds and zqhost keeps there
    bool exif;
    bool icc;
    bool colourChunks;
    bool grey;       // a grey source is written grey again (while its pixels are neutral)
    DecodeFn decode; // null: written only; its files carry another row's signature, and that row reads them
    EncodeFn encode;
    InsertMetadataFn insertMetadata; // null: the format holds no metadata
};

// Every row, in the order messages list them.
const std::vector<FormatRow>& Formats();

// The row of `format`; null for Format::Unknown.
const FormatRow* FindFormat(Format format);

// The row one of whose names is `name` (any case); null when none.
const FormatRow* FindFormatNamed(const std::string& name);

// The formats for a message: their display names, --format names or extensions (".png"), joined by
// `separator` and, before the last, by `lastSeparator`.
enum class FormatListing { DisplayNames, OptionNames, Extensions };
std::string ListFormats(FormatListing what, const char* separator, const char* lastSeparator);

} // namespace zqhost
