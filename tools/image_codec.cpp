/*
 * Converts between encoded image bytes and Image pixels in memory, with stb doing the coding.
 * Decoding settles on 3 or 4 channels whatever the input held, so the encoding side has just those
 * two layouts to deal with. Encoded output is gathered in the caller's vector, from stb by way of
 * a callback or, for PPM, directly. Failures come back as false with a reason that names no path,
 * since none is known here.
 */
#include "image_codec.h"

#include <climits>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "image_codec_internal.h"

namespace zqhost {

namespace {

// stb may call this many times for one image, each time with the next chunk, so it has to add to
// the vector and not replace it. The context is the &out that EncodeImage passes.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> WithoutAlpha(const Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> rgb(count * 3);
    // The source steps by the image's own channel count and the target by 3: with RGBA, pixel 2 is
    // read from byte 8 and written at byte 6.
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * image.channels], 3);
    return rgb;
}

} // namespace

// Each size test stands before its byte tests, so short data is not read past its end. Tga is
// never returned: that format has no signature at its start.
Format SniffFormat(const std::uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return Format::Bmp;
    if (size >= 2 && data[0] == 'P' && (data[1] == '6' || data[1] == '5')) return Format::Ppm;
    return Format::Unknown;
}

bool HoldsAlpha(Format format) { return format == Format::Png || format == Format::Bmp || format == Format::Tga; }

bool DecodeImage(const std::uint8_t* data, std::size_t size, Image& image, std::string& error) {
    // stb takes the length as an int, and the cast below would garble a larger one.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        error = "not a readable image (over 2 GiB)";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The final 0 asks for the channels the data really has, 1 to 4, which stb reports in
    // channels. The buffer belongs to stb and goes back through stbi_image_free.
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 0);
    if (pixels == nullptr) {
        error = std::string("not a readable image (") + stbi_failure_reason() + ")";
        return false;
    }
    // stb's 2 channels are grey with alpha and become 4 here; 1 channel is plain grey and becomes
    // 3.
    const bool alpha = channels == 2 || channels == 4;
    image.width = w;
    image.height = h;
    image.channels = alpha ? 4 : 3;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    image.pixels.resize(count * image.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* in = pixels + i * channels;
        std::uint8_t* out = image.pixels.data() + i * image.channels;
        if (channels <= 2) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        // Alpha is the last input channel: in[1] for grey with alpha, in[3] for RGBA.
        if (alpha) out[3] = in[channels - 1];
    }
    stbi_image_free(pixels);
    return true;
}

bool EncodeImage(const Image& image, Format format, const EncodeOptions& options, std::vector<std::uint8_t>& out,
                 std::string& error) {
    // Append only adds, so what the caller's vector held before has to go first.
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
        // The last argument is the row stride in bytes; rows are packed, so it is exactly w * c.
        ok = stbi_write_png_to_func(Append, &out, w, h, c, image.pixels.data(), w * c);
        break;
    case Format::Bmp:
        ok = stbi_write_bmp_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Tga:
        ok = stbi_write_tga_to_func(Append, &out, w, h, c, image.pixels.data());
        break;
    case Format::Jpeg: {
        // The copy is made only for RGBA; an RGB image goes to stb straight from its own pixels
        // and rgb stays empty.
        const std::vector<std::uint8_t> rgb = c == 3 ? std::vector<std::uint8_t>() : WithoutAlpha(image);
        ok = stbi_write_jpg_to_func(Append, &out, w, h, 3, c == 3 ? image.pixels.data() : rgb.data(),
                                    options.jpegQuality);
        break;
    }
    case Format::Ppm: {
        // A maximum of 255 means one byte per sample. A 2x1 image gives the lines "P6", "2 1" and
        // "255", then 6 bytes of pixels.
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
        // Chunks may have arrived before the failure; the caller must not see half a file.
        out.clear();
        return false;
    }
    return true;
}

} // namespace zqhost
