// TGA: read by our strict reader (raster_readers.cpp), written by stb (run-length). The format has no
// signature: the table tries it on bytes that no other format recognises, and the reader refuses headers of
// no known kind as not TGA.
#include <stb_image_write.h>

#include "codecs.h"
#include "raster_readers.h"

namespace zqhost {
namespace formats {

DecodeStatus DecodeTga(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    if (!LooksLikeTga(data, size)) {
        detail = "not a TGA header";
        return DecodeStatus::Failed; // some other format, or none
    }
    DecodeInfo info;
    return Answer(
        zqhost::DecodeTga(data, size, context.limits, image, context.info ? *context.info : info, detail));
}

bool EncodeTga(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out, std::string&) {
    return stbi_write_tga_to_func(AppendTo, &out, image.width, image.height, image.channels,
                                  image.pixels.data()) != 0;
}

} // namespace formats
} // namespace zqhost
