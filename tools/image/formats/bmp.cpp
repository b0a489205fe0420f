// BMP: stb decodes and encodes (24-bit, or 32-bit with alpha).
#include <stb_image_write.h>

#include "codecs.h"

namespace zqhost {
namespace formats {

bool SniffBmp(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

// Shorter than its header, or than the file size the header declares.
bool BmpTruncated(const std::uint8_t* data, std::size_t size) {
    if (size < 54) return true;
    const std::uint32_t declared = data[2] | data[3] << 8 | data[4] << 16 | std::uint32_t{data[5]} << 24;
    return declared != 0 && size < declared;
}

DecodeStatus DecodeBmp(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    return DecodeWithStb(data, size, context, image, detail);
}

bool EncodeBmp(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out) {
    return stbi_write_bmp_to_func(AppendTo, &out, image.width, image.height, image.channels,
                                  image.pixels.data()) != 0;
}

} // namespace formats
} // namespace zqhost
