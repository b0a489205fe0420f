// TGA: stb decodes and encodes (run-length). The format has no signature: the table tries it on bytes that
// no other format recognises.
#include <stb_image_write.h>

#include "codecs.h"

namespace zqhost {
namespace formats {

DecodeStatus DecodeTga(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    return DecodeWithStb(data, size, context, image, detail);
}

bool EncodeTga(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out) {
    return stbi_write_tga_to_func(AppendTo, &out, image.width, image.height, image.channels,
                                  image.pixels.data()) != 0;
}

} // namespace formats
} // namespace zqhost
