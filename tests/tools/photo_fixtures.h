// Small photographs' parts built byte by byte for the tests: EXIF structures, PNGs of any bit depth and
// colour type, pictures whose every pixel differs. Shared by the native and the Windows tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

#include "image_io.h"
#include "image_metadata.h"

namespace zqtest {

inline void Put16(std::vector<std::uint8_t>& out, unsigned v, bool little) {
    if (little) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little) {
    Put16(out, little ? v & 0xFFFF : v >> 16, little);
    Put16(out, little ? v >> 16 : v & 0xFFFF, little);
}

// A TIFF structure as EXIF carries it: IFD0 with the orientation tag (none when `orientation` is 0) and a
// make tag; with `thumbnail`, IFD1 pointing at those bytes as the JPEG thumbnail.
inline std::vector<std::uint8_t> MakeExif(int orientation, bool little = true,
                                          const std::vector<std::uint8_t>& thumbnail = {}) {
    std::vector<std::uint8_t> t;
    t.push_back(little ? 'I' : 'M');
    t.push_back(little ? 'I' : 'M');
    Put16(t, 42, little);
    Put32(t, 8, little);
    const unsigned entries = orientation != 0 ? 2 : 1;
    Put16(t, entries, little);
    Put16(t, 0x010F, little); // Make, ASCII, 4 bytes in place: "zq\0\0"
    Put16(t, 2, little);
    Put32(t, 4, little);
    t.insert(t.end(), {'z', 'q', 0, 0});
    if (orientation != 0) {
        Put16(t, 0x0112, little);
        Put16(t, 3, little);
        Put32(t, 1, little);
        Put16(t, static_cast<unsigned>(orientation), little);
        Put16(t, 0, little);
    }
    const std::uint32_t ifd1 = static_cast<std::uint32_t>(t.size()) + 4;
    Put32(t, thumbnail.empty() ? 0 : ifd1, little);
    if (!thumbnail.empty()) {
        Put16(t, 2, little);
        const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
        for (auto [tag, value] : {std::pair<unsigned, std::uint32_t>{0x0201, data},
                                  {0x0202, static_cast<std::uint32_t>(thumbnail.size())}}) {
            Put16(t, tag, little);
            Put16(t, 4, little);
            Put32(t, 1, little);
            Put32(t, value, little);
        }
        Put32(t, 0, little);
        t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    }
    return t;
}

inline void PutChunk(std::vector<std::uint8_t>& png, const char* type,
                     const std::vector<std::uint8_t>& body) {
    Put32(png, static_cast<std::uint32_t>(body.size()), false);
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, static_cast<std::uint32_t>(crc32(0, &png[start], static_cast<uInt>(4 + body.size()))), false);
}

// A PNG of `rows` (filter type 0 each, `rowBytes` bytes) at any depth and colour type, with extra chunks
// before IDAT.
inline std::vector<std::uint8_t>
MakePng(std::uint32_t width, std::uint32_t height, int depth, int colourType,
        const std::vector<std::uint8_t>& samples,
        const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& extra = {}) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    Put32(ihdr, width, false);
    Put32(ihdr, height, false);
    ihdr.insert(ihdr.end(),
                {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0, 0});
    PutChunk(png, "IHDR", ihdr);
    for (const auto& [type, body] : extra)
        PutChunk(png, type.c_str(), body);
    const std::size_t rowBytes = samples.size() / height;
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), samples.begin() + y * rowBytes, samples.begin() + (y + 1) * rowBytes);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(size);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    return png;
}

// An ICC profile whose header names `space` ("RGB ", "GRAY") as its colour space, at bytes 16..19.
inline std::vector<std::uint8_t> MakeIccProfile(const char* space) {
    std::vector<std::uint8_t> icc(200, 7);
    std::copy(space, space + 4, icc.begin() + 16);
    return icc;
}

// An 8 x 8 baseline JPEG of one component (grey 128): one Huffman code each for DC difference 0 and EOB.
inline std::vector<std::uint8_t> MakeGreyJpeg() {
    std::vector<std::uint8_t> j = {0xFF, 0xD8};
    j.insert(j.end(), {0xFF, 0xDB, 0, 67, 0});
    j.insert(j.end(), 64, 1);
    j.insert(j.end(), {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    for (const std::uint8_t tableClass : {0x00, 0x10}) {
        j.insert(j.end(), {0xFF, 0xC4, 0, 20, tableClass, 1});
        j.insert(j.end(), 15, 0);
        j.push_back(0); // the one symbol: DC category 0, or AC end of block
    }
    j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    j.insert(j.end(), {0x3F, 0xFF, 0xD9}); // codes 0 and 0, padded with ones
    return j;
}

// A picture in which every pixel's colour says where it is (x in red, y in green, both in blue), so any
// mix-up of positions shows.
inline zqhost::Image PositionImage(std::int32_t w, std::int32_t h, int channels = 3) {
    zqhost::Image image;
    image.width = w;
    image.height = h;
    image.channels = channels;
    image.pixels.resize(static_cast<std::size_t>(w) * h * channels);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>(x * 3 + y * 5);
            if (channels == 4) p[3] = static_cast<std::uint8_t>(255 - x - y);
        }
    return image;
}

// How a camera stores a picture that is to be seen as `upright` under EXIF orientation `o` (1..8), written
// out from the orientation's definition (where the stored image's first row and column are seen), independent
// of the code under test: seen pixel (x, y) comes from stored pixel `from(x, y)`.
inline zqhost::Image StoredForOrientation(const zqhost::Image& upright, int o) {
    const bool turned = o >= 5;
    zqhost::Image stored;
    stored.width = turned ? upright.height : upright.width;
    stored.height = turned ? upright.width : upright.height;
    stored.channels = upright.channels;
    stored.pixels.resize(upright.pixels.size());
    const std::int32_t w = stored.width, h = stored.height;
    for (std::int32_t y = 0; y < upright.height; ++y)
        for (std::int32_t x = 0; x < upright.width; ++x) {
            std::int32_t sx = x, sy = y;
            switch (o) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            const std::size_t c = static_cast<std::size_t>(upright.channels);
            std::copy_n(&upright.pixels[(static_cast<std::size_t>(y) * upright.width + x) * c], c,
                        &stored.pixels[(static_cast<std::size_t>(sy) * w + sx) * c]);
        }
    return stored;
}

} // namespace zqtest
