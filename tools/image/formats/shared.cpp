// What the rows share: the answer a strict decoder gives, and the stb writers' helpers.
#include <cstring>

#include "codecs.h"

namespace zqhost {
namespace formats {

DecodeStatus Answer(bool decoded) {
    return decoded ? DecodeStatus::Decoded : DecodeStatus::Refused;
}

void AppendTo(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> WithoutAlpha(const Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * image.channels], 3);
    return rgb;
}

} // namespace formats
} // namespace zqhost
