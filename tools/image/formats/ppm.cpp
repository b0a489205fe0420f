// PPM: binary P6 written here (no alpha: it is dropped); every PNM kind read (P1-P6, any maxval) by our
// strict reader (raster_readers.cpp).
#include "codecs.h"
#include "raster_readers.h"

namespace zqhost {
namespace formats {

bool SniffPpm(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

DecodeStatus DecodePpm(const std::uint8_t* data, std::size_t size, const DecodeContext& context, Image& image,
                       std::string& detail) {
    DecodeInfo info;
    return Answer(
        zqhost::DecodePnm(data, size, context.limits, image, context.info ? *context.info : info, detail));
}

bool EncodePpm(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out, std::string&) {
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    out.assign(header.begin(), header.end());
    if (image.channels == 3) {
        out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    } else {
        const std::vector<std::uint8_t> rgb = WithoutAlpha(image);
        out.insert(out.end(), rgb.begin(), rgb.end());
    }
    return true;
}

} // namespace formats
} // namespace zqhost
