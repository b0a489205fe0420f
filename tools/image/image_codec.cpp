#include "image_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <stb_image.h>
#include <stb_image_write.h>

#include "image_codec_internal.h"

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
    if (size >= 2 && data[0] == 'P' && (data[1] == '6' || data[1] == '5')) return Format::Ppm;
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

namespace {

// Whether a file of that format is cut short: a PNG without its closing chunk, a JPEG without its end
// marker, a BMP shorter than its header says.
bool LooksTruncated(Format format, const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* tail = size >= 12 ? data + size - 12 : nullptr;
    if (format == Format::Png) return tail == nullptr || size < 20 || std::memcmp(tail + 4, "IEND", 4) != 0;
    if (format == Format::Jpeg) {
        for (int i = 0; tail != nullptr && i + 1 < 12; ++i)
            if (tail[i] == 0xFF && tail[i + 1] == 0xD9) return false;
        return true;
    }
    if (format == Format::Bmp) {
        if (size < 54) return true;
        const std::uint32_t declared = data[2] | data[3] << 8 | data[4] << 16 | std::uint32_t{data[5]} << 24;
        return declared != 0 && size < declared;
    }
    return false;
}

// stb reads the bytes through these, so that the share decoded so far can be shown.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    int lastPercent = -1;
    const std::function<void(int)>* progress;
};
int MemoryRead(void* user, char* out, int n) {
    auto* r = static_cast<MemoryReader*>(user);
    const std::size_t got = std::min(static_cast<std::size_t>(n), r->size - r->at);
    std::memcpy(out, r->data + r->at, got);
    r->at += got;
    const int percent = static_cast<int>(r->at * 100 / r->size);
    if (percent != r->lastPercent) (*r->progress)(r->lastPercent = percent);
    return static_cast<int>(got);
}
void MemorySkip(void* user, int n) {
    auto* r = static_cast<MemoryReader*>(user);
    // stb skips backwards too (n < 0); stay within the bytes either way.
    const std::int64_t to = static_cast<std::int64_t>(r->at) + n;
    r->at = to < 0 ? 0 : std::min(static_cast<std::size_t>(to), r->size);
}
int MemoryEof(void* user) {
    auto* r = static_cast<MemoryReader*>(user);
    return r->at >= r->size;
}

} // namespace

const char kTooLargeToDecode[] = "a file over 2 GiB, more than the decoder takes";

bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason,
                 const std::function<void(int)>& progress) {
    if (size == 0) {
        reason = "an empty file, not an image";
        return false;
    }
    if (size > kMaxDecodeBytes) {
        reason = kTooLargeToDecode;
        return false;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (progress) {
        MemoryReader reader{data, size, 0, -1, &progress};
        const stbi_io_callbacks callbacks = {MemoryRead, MemorySkip, MemoryEof};
        pixels = stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 0);
    } else {
        pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 0);
    }
    if (pixels == nullptr) {
        const Format format = SniffFormat(data, size);
        const std::string why = stbi_failure_reason() != nullptr ? stbi_failure_reason() : "";
        if (format == Format::Unknown)
            reason = "not an image of a known format (PNG, BMP, JPEG, TGA, PPM)";
        else if (LooksTruncated(format, data, size))
            reason = std::string("a truncated ") + FormatName(format) + " file (it ends early)";
        else if (why == "outofmem")
            reason = "not enough memory for an image of this size";
        else
            reason = std::string("a damaged or unsupported ") + FormatName(format) + " file (" + why + ")";
        return false;
    }
    const bool alpha = channels == 2 || channels == 4;
    image.width = w;
    image.height = h;
    image.channels = alpha ? 4 : 3;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    try {
        image.pixels.resize(count * image.channels);
    } catch (const std::bad_alloc&) {
        stbi_image_free(pixels);
        reason = "not enough memory for an image of this size";
        return false;
    }
    if (channels == image.channels) {
        std::memcpy(image.pixels.data(), pixels, image.pixels.size()); // RGB or RGBA already
    } else {
        for (std::size_t i = 0; i < count; ++i) { // grey, with or without alpha
            const stbi_uc* in = pixels + i * channels;
            std::uint8_t* out = image.pixels.data() + i * image.channels;
            out[0] = out[1] = out[2] = in[0];
            if (alpha) out[3] = in[1];
        }
    }
    stbi_image_free(pixels);
    return true;
}

bool EncodeImage(const Image& image, Format format, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    const int w = image.width, h = image.height, c = image.channels;
    // stb counts bytes in int: a filtered PNG is (w * c + 1) * h bytes, the others at most w * h * 4.
    if ((static_cast<std::int64_t>(w) * c + 1) * h > INT_MAX) {
        error = "too large for the encoder (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    int ok = 0;
    switch (format) {
    case Format::Png:
        detail::pngLevel = options.pngLevel;
        ok = stbi_write_png_to_func(Append, &out, w, h, c, image.pixels.data(), w * c);
        break;
    case Format::Bmp:
        ok = stbi_write_bmp_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Tga:
        ok = stbi_write_tga_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Jpeg: {
        const std::vector<std::uint8_t> rgb = c == 3 ? std::vector<std::uint8_t>() : WithoutAlpha(image);
        ok = stbi_write_jpg_to_func(Append, &out, w, h, 3, c == 3 ? image.pixels.data() : rgb.data(),
                                    options.jpegQuality);
        break;
    }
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
