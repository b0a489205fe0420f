#include "image_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <stb_image_write.h>

#include "jpeg_codec.h"
#include "png_codec.h"
#include "raster_readers.h"

namespace zqhost {

namespace {

void Append(void* context, void* data, int size) {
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

} // namespace

Format SniffFormat(const std::uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return Format::Bmp;
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return Format::Ppm;
    if (LooksLikeTga(data, size)) return Format::Tga; // no signature: the last guess
    return Format::Unknown;
}

bool HoldsAlpha(Format format) {
    return format == Format::Png || format == Format::Bmp || format == Format::Tga;
}

const char* FormatName(Format format) {
    switch (format) {
    case Format::Png:
        return "PNG";
    case Format::Bmp:
        return "BMP";
    case Format::Jpeg:
        return "JPEG";
    case Format::Tga:
        return "TGA";
    case Format::Ppm:
        return "PPM";
    case Format::Unknown:
        break;
    }
    return "this format";
}

const char kTooLargeToDecode[] = "a file over 2 GiB, more than the decoder takes";

bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason,
                 const std::function<void(int)>& progress) {
    DecodeInfo info;
    return DecodeImage(data, size, DecodeLimits{}, image, info, reason, progress);
}

bool DecodeImage(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                 DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress) {
    image = Image{};
    info = DecodeInfo{};
    if (size == 0) {
        reason = "an empty file, not an image";
        return false;
    }
    if (size > kMaxDecodeBytes) {
        reason = kTooLargeToDecode;
        return false;
    }
    bool ok = false;
    switch (SniffFormat(data, size)) {
    case Format::Png:
        ok = DecodePng(data, size, limits, image, info, reason, progress);
        break;
    case Format::Jpeg:
        ok = DecodeJpeg(data, size, limits, image, info, reason, progress);
        break;
    case Format::Bmp:
        ok = DecodeBmp(data, size, limits, image, info, reason);
        break;
    case Format::Ppm:
        ok = DecodePnm(data, size, limits, image, info, reason);
        break;
    case Format::Tga:
        ok = DecodeTga(data, size, limits, image, info, reason);
        break;
    case Format::Unknown:
        reason = "not an image of a known format (PNG, BMP, JPEG, TGA, PPM)";
        return false;
    }
    if (ok && progress) progress(100);
    return ok;
}

bool EncodeImage(const Image& image, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    const int w = image.width, h = image.height, c = image.channels;
    // stb (BMP, TGA) counts bytes in int, at most (w * c + 1) * h; PPM output is held to the same.
    if (format != Format::Png && format != Format::Jpeg &&
        (static_cast<std::int64_t>(w) * c + 1) * h > INT_MAX) {
        error = "too large for the encoder (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    if ((c != 3 && c != 4) || w <= 0 || h <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c)) {
        error = "no picture to encode (" + std::to_string(w) + "x" + std::to_string(h) + ", " +
                std::to_string(image.pixels.size()) + " bytes)";
        return false;
    }
    int ok = 0;
    switch (format) {
    case Format::Png:
        return EncodePng(image, options.pngLevel, options.grey, out, error);
    case Format::Bmp:
        ok = stbi_write_bmp_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Tga:
        ok = stbi_write_tga_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Jpeg:
        return EncodeJpeg(image, options.jpegQuality, options.jpegSampling, options.grey, out, error);
    case Format::Ppm: {
        const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        out.assign(header.begin(), header.end());
        if (c == 3) {
            out.insert(out.end(), image.pixels.begin(), image.pixels.end());
        } else {
            const std::vector<std::uint8_t> rgb = WithoutAlpha(image);
            out.insert(out.end(), rgb.begin(), rgb.end());
        }
        ok = 1;
        break;
    }
    case Format::Unknown:
        error = "no format to write";
        return false;
    }
    if (!ok) {
        error = "the encoder failed (out of memory?)";
        out.clear();
        return false;
    }
    return true;
}

} // namespace zqhost
