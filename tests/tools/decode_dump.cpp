// decode_dump IN OUT.ppm [OUT_ALPHA.pgm]: a file through zqhost's decoder, its colour planes as a binary
// PPM and its alpha (when it has one) as a PGM, for comparison with other programs' decoding. Exit 2 with
// the reason when the decoder refuses the file.
#include <cstdio>
#include <string>
#include <vector>

#include "image_codec.h"

namespace {

bool Write(const std::string& path, const char* magic, int w, int h,
           const std::vector<std::uint8_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "%s\n%d %d\n255\n", magic, w, h);
    const bool ok = std::fwrite(samples.data(), 1, samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: decode_dump IN OUT.ppm [OUT_ALPHA.pgm]\n");
        return 64;
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!zqhost::ReadFileBytes(argv[1], bytes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    zqhost::Image image;
    if (!zqhost::DecodeImage(bytes.data(), bytes.size(), image, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 2;
    }
    std::vector<std::uint8_t> rgb, alpha;
    for (std::size_t i = 0; i < image.pixels.size(); i += image.channels) {
        rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
        if (image.channels == 4) alpha.push_back(image.pixels[i + 3]);
    }
    if (!Write(argv[2], "P6", image.width, image.height, rgb)) return 1;
    if (argc > 3 && image.channels == 4 && !Write(argv[3], "P5", image.width, image.height, alpha)) return 1;
    return 0;
}
