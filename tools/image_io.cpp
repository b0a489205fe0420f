#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_PSD
#define STBI_NO_GIF
#define STBI_NO_HDR
#define STBI_NO_PIC
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zqhost {

Format FormatOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "png") return Format::Png;
    if (ext == "bmp") return Format::Bmp;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "tga") return Format::Tga;
    if (ext == "ppm") return Format::Ppm;
    return Format::Unknown;
}

bool ReadImage(const std::string& path, Image& image, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_file(file, &w, &h, &channels, 0);
    std::fclose(file);
    if (data == nullptr) {
        error = path + " is not a readable image (" + stbi_failure_reason() + ")";
        return false;
    }
    const bool alpha = channels == 2 || channels == 4;
    image.width = w;
    image.height = h;
    image.channels = alpha ? 4 : 3;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    image.pixels.resize(count * image.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* in = data + i * channels;
        std::uint8_t* out = image.pixels.data() + i * image.channels;
        if (channels <= 2) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        if (alpha) out[3] = in[channels - 1];
    }
    stbi_image_free(data);
    return true;
}

namespace {
void AppendToFile(void* context, void* data, int size) {
    auto* file = static_cast<FILE*>(context);
    std::fwrite(data, 1, static_cast<std::size_t>(size), file);
}

std::vector<std::uint8_t> WithoutAlpha(const Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * image.channels], 3);
    return rgb;
}
} // namespace

bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    int ok = 0;
    const int w = image.width, h = image.height, c = image.channels;
    switch (format) {
    case Format::Png:
        ok = stbi_write_png_to_func(AppendToFile, file, w, h, c, image.pixels.data(), w * c);
        break;
    case Format::Bmp:
        ok = stbi_write_bmp_to_func(AppendToFile, file, w, h, c, image.pixels.data());
        break;
    case Format::Tga:
        ok = stbi_write_tga_to_func(AppendToFile, file, w, h, c, image.pixels.data());
        break;
    case Format::Jpeg: {
        const std::vector<std::uint8_t> rgb = c == 3 ? image.pixels : WithoutAlpha(image);
        ok = stbi_write_jpg_to_func(AppendToFile, file, w, h, 3, rgb.data(), 95);
        break;
    }
    case Format::Ppm: {
        const std::vector<std::uint8_t> rgb = c == 3 ? image.pixels : WithoutAlpha(image);
        ok = std::fprintf(file, "P6\n%d %d\n255\n", w, h) > 0 &&
             std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
        break;
    }
    case Format::Unknown:
        break;
    }
    if (std::ferror(file)) ok = 0;
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace zqhost
