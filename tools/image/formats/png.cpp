// PNG: stb decodes and encodes, zlib deflates (stb_impl.cpp) at the level asked.
#include <cstring>

#include <stb_image_write.h>

#include "codecs.h"
#include "image_codec_internal.h"

namespace zqhost {
namespace formats {

bool SniffPng(const std::uint8_t* data, std::size_t size) {
    return size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0;
}

// Without its closing chunk.
bool PngTruncated(const std::uint8_t* data, std::size_t size) {
    return size < 20 || std::memcmp(data + size - 8, "IEND", 4) != 0;
}

DecodeStatus DecodePng(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    return DecodeWithStb(data, size, context, image, detail);
}

bool EncodePng(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out) {
    detail::pngLevel = options.pngLevel;
    const int w = image.width, c = image.channels;
    return stbi_write_png_to_func(AppendTo, &out, w, image.height, c, image.pixels.data(), w * c) != 0;
}

} // namespace formats
} // namespace zqhost
