// PNM: binary P6 (.ppm), P5 (.pgm) or either (.pnm, P5 for a grey source) written here, with no alpha (it
// is dropped); every PNM kind read (P1-P6, any maxval) by our strict reader (raster_readers.cpp).
#include "codecs.h"
#include "decode_limits.h"
#include "raster_readers.h"

namespace zqhost {
namespace formats {

namespace {

std::string Header(char kind, const Image& image) {
    return std::string("P") + kind + "\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
           "\n255\n";
}

void WriteRgb(const Image& image, std::vector<std::uint8_t>& out) {
    const std::string header = Header('6', image);
    out.assign(header.begin(), header.end());
    if (image.channels == 3) {
        out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    } else {
        const std::vector<std::uint8_t> rgb = WithoutAlpha(image);
        out.insert(out.end(), rgb.begin(), rgb.end());
    }
}

// Only for neutral pixels: a pixel's first channel is its grey.
void WriteGrey(const Image& image, std::vector<std::uint8_t>& out) {
    const std::string header = Header('5', image);
    const std::size_t step = static_cast<std::size_t>(image.channels);
    out.reserve(header.size() + image.pixels.size() / step);
    out.assign(header.begin(), header.end());
    for (std::size_t i = 0; i < image.pixels.size(); i += step)
        out.push_back(image.pixels[i]);
}

} // namespace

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
    WriteRgb(image, out);
    return true;
}

bool EncodePgm(const Image& image, const EncodeOptions&, std::vector<std::uint8_t>& out, std::string& error) {
    // Turning colour into grey is not this tool's to decide: the user names another format instead.
    if (!IsNeutral(image)) {
        error = "a PGM file holds grey only, and this picture has colour (write .ppm, .pnm or .png)";
        return false;
    }
    WriteGrey(image, out);
    return true;
}

bool EncodePnm(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string&) {
    if (options.grey && IsNeutral(image))
        WriteGrey(image, out);
    else
        WriteRgb(image, out);
    return true;
}

} // namespace formats
} // namespace zqhost
