// JPEG: stb decodes and encodes. No alpha: it is dropped.
#include <stb_image_write.h>

#include "codecs.h"

namespace zqhost {
namespace formats {

bool SniffJpeg(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Without an end marker among its last bytes.
bool JpegTruncated(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return true;
    const std::uint8_t* tail = data + size - 12;
    for (int i = 0; i + 1 < 12; ++i)
        if (tail[i] == 0xFF && tail[i + 1] == 0xD9) return false;
    return true;
}

DecodeStatus DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeContext& context,
                        Image& image, std::string& detail) {
    return DecodeWithStb(data, size, context, image, detail);
}

bool EncodeJpeg(const Image& image, const EncodeOptions& options, std::vector<std::uint8_t>& out) {
    const bool rgb = image.channels == 3;
    const std::vector<std::uint8_t> dropped = rgb ? std::vector<std::uint8_t>() : WithoutAlpha(image);
    return stbi_write_jpg_to_func(AppendTo, &out, image.width, image.height, 3,
                                  rgb ? image.pixels.data() : dropped.data(), options.jpegQuality) != 0;
}

} // namespace formats
} // namespace zqhost
