// BMP: read by our strict reader (raster_readers.cpp), written by stb (24-bit, or 32-bit with alpha).
#include <stb_image_write.h>

#include "codecs.h"
#include "raster_readers.h"

namespace zqhost {
namespace formats {

bool SniffBmp(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

DecodeStatus DecodeBmp(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    DecodeInfo info;
    return Answer(
        zqhost::DecodeBmp(data, size, context.limits, image, context.info ? *context.info : info, detail));
}

bool EncodeBmp(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out, std::string&) {
    return stbi_write_bmp_to_func(AppendTo, &out, image.width, image.height, image.channels,
                                  image.pixels.data()) != 0;
}

} // namespace formats
} // namespace zqhost
