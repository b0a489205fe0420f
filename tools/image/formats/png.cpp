// PNG: libpng decodes (png_codec.cpp) and encodes, zlib deflating at the level asked.
#include <cstring>

#include "codecs.h"
#include "image_metadata.h"
#include "png_codec.h"

namespace zqhost {
namespace formats {

// All eight signature bytes must match. The size is tested first, so `memcmp` never reads past a
// shorter buffer.
bool SniffPng(const std::uint8_t* data, std::size_t size) {
    return size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0;
}

DecodeStatus DecodePng(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    // Filled and dropped when the caller asks for no `info`, because the codec call needs an
    // object in either case.
    DecodeInfo info;
    const bool ok = zqhost::DecodePng(data, size, context.limits, image, context.info ? *context.info : info,
                                      detail, context.progress ? *context.progress : nullptr);
    return Answer(ok);
}

bool EncodePng(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error) {
    return zqhost::EncodePng(image, options.pngLevel, options.grey, out, error);
}

// The unnamed list is where the JPEG counterpart reports what it left out. `InsertPngMetadata`
// takes no such list, so nothing is added to it here.
bool InsertPngMetadataInto(std::vector<std::uint8_t>& png, const ImageMetadata& metadata,
                           std::vector<std::string>&, std::string& error) {
    return InsertPngMetadata(png, metadata, error);
}

} // namespace formats
} // namespace zqhost
