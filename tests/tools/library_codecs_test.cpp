// JPEG and PNG through the libraries: CMYK and YCCK (Adobe's inverted inks and plain ones) against the ink
// formula, grey kept grey, chroma sampling and optimised tables in the written file, and the decode
// contract: sizes over the limit or beyond what the bytes can hold refused before allocating, every cut
// file refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "image_codec.h"
#include "jpeg_codec.h"
#include "png_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zqhost::DecodeInfo;
using zqhost::DecodeLimits;
using zqhost::Image;
using zqhost::JpegSampling;

Image Gradient(std::int32_t w, std::int32_t h, int channels) {
    Image image;
    image.width = w;
    image.height = h;
    image.channels = channels;
    image.pixels.resize(static_cast<std::size_t>(w) * h * channels);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
            p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<std::uint8_t>(255 - x * 200 / (w - 1));
            if (channels == 4) p[3] = static_cast<std::uint8_t>(x + y);
        }
    return image;
}

// A JPEG written by libjpeg itself from raw samples in `space` (CMYK or grey), stored as `stored` (YCCK,
// CMYK, grey), with or without Adobe's marker, without optimised tables: the way other programs write them.
Bytes LibjpegFile(const Bytes& samples, int w, int h, J_COLOR_SPACE space, J_COLOR_SPACE stored, bool adobe,
                  bool optimise = false, int quality = 100) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = space == JCS_CMYK ? 4 : space == JCS_GRAYSCALE ? 1 : 3;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, quality, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    c.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = static_cast<std::size_t>(w) * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// The SOF segment's components: (id, horizontal, vertical sampling) each.
std::vector<std::array<int, 3>> FrameComponents(const Bytes& jpeg) {
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        const int marker = jpeg[i + 1], length = jpeg[i + 2] << 8 | jpeg[i + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            std::vector<std::array<int, 3>> components;
            for (int k = 0; k < jpeg[i + 9]; ++k) {
                const std::uint8_t* p = &jpeg[i + 10 + 3 * k];
                components.push_back({p[0], p[1] >> 4, p[1] & 15});
            }
            return components;
        }
        i += 2 + static_cast<std::size_t>(length);
    }
    return {};
}

TEST(JpegDecoder, InkFilesBecomeRgbByTheInkFormula) {
    const int w = 16, h = 8;
    // Inks as amounts (0 none .. 255 full): C varies along x, M along y, Y fixed, K in steps.
    Bytes amounts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            amounts.insert(amounts.end(),
                           {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 32), 64,
                            static_cast<std::uint8_t>((x / 4) * 60)});
    Bytes inverted = amounts;
    for (std::uint8_t& v : inverted)
        v = static_cast<std::uint8_t>(255 - v);
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe; // Adobe's files hold each ink inverted
    };
    for (const Case& c : {Case{"CMYK, Adobe", JCS_CMYK, true}, Case{"YCCK, Adobe", JCS_YCCK, true},
                          Case{"CMYK, plain", JCS_CMYK, false}}) {
        const Bytes file = LibjpegFile(c.adobe ? inverted : amounts, w, h, JCS_CMYK, c.stored, c.adobe);
        Image image;
        DecodeInfo info;
        std::string reason;
        ASSERT_TRUE(zqhost::DecodeJpeg(file.data(), file.size(), DecodeLimits{}, image, info, reason))
            << c.name << ": " << reason;
        ASSERT_EQ(image.channels, 3) << c.name;
        EXPECT_FALSE(info.grey);
        int worst = 0;
        for (int i = 0; i < w * h; ++i)
            for (int k = 0; k < 3; ++k) {
                const double expected = (255 - amounts[i * 4 + k]) * (255 - amounts[i * 4 + 3]) / 255.0;
                worst = std::max(worst, static_cast<int>(std::abs(image.pixels[i * 3 + k] - expected) + 0.5));
            }
        EXPECT_LE(worst, 3) << c.name; // quality 100 is not quite lossless
    }
}

TEST(JpegCodec, GreyStaysGreyAndColourNeedsColour) {
    const int w = 24, h = 16;
    Bytes grey(w * h);
    for (int i = 0; i < w * h; ++i)
        grey[i] = static_cast<std::uint8_t>(i % 251);
    const Bytes file = LibjpegFile(grey, w, h, JCS_GRAYSCALE, JCS_GRAYSCALE, false);
    Image image;
    DecodeInfo info;
    std::string reason;
    ASSERT_TRUE(zqhost::DecodeJpeg(file.data(), file.size(), DecodeLimits{}, image, info, reason)) << reason;
    EXPECT_TRUE(info.grey);
    ASSERT_EQ(image.channels, 3);
    for (int i = 0; i < w * h; ++i)
        ASSERT_TRUE(image.pixels[i * 3] == image.pixels[i * 3 + 1] &&
                    image.pixels[i * 3] == image.pixels[i * 3 + 2]);

    Bytes out;
    std::string error;
    ASSERT_TRUE(zqhost::EncodeJpeg(image, 95, JpegSampling::Auto, true, out, error)) << error;
    EXPECT_EQ(FrameComponents(out).size(), 1u); // one grey channel
    // A pixel of colour (a region's mark, say) needs the colour channels back.
    image.pixels[0] = 200;
    ASSERT_TRUE(zqhost::EncodeJpeg(image, 95, JpegSampling::Auto, true, out, error)) << error;
    EXPECT_EQ(FrameComponents(out).size(), 3u);

    // And PNG alike: grey type while neutral, with alpha when there is alpha.
    for (int channels : {3, 4}) {
        Image neutral = Gradient(8, 8, channels);
        for (std::size_t p = 0; p < neutral.pixels.size(); p += channels)
            neutral.pixels[p + 1] = neutral.pixels[p + 2] = neutral.pixels[p];
        Bytes png;
        ASSERT_TRUE(zqhost::EncodePng(neutral, 6, true, png, error)) << error;
        EXPECT_EQ(png[25],
                  channels == 4 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY); // IHDR colour type
        Image back;
        ASSERT_TRUE(zqhost::DecodePng(png.data(), png.size(), DecodeLimits{}, back, info, reason)) << reason;
        EXPECT_TRUE(info.grey);
        EXPECT_EQ(back.pixels, neutral.pixels);
        ASSERT_TRUE(zqhost::EncodePng(neutral, 6, false, png, error)) << error;
        EXPECT_EQ(png[25], channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    }
}

TEST(JpegEncoder, SamplingAsAskedOrByQuality) {
    const Image image = Gradient(40, 24, 3);
    struct Case {
        JpegSampling sampling;
        int quality;
        int h, v; // the luma's factors; chroma stays 1x1
    };
    const Case cases[] = {
        {JpegSampling::S444, 50, 1, 1}, {JpegSampling::S422, 95, 2, 1}, {JpegSampling::S420, 95, 2, 2},
        {JpegSampling::Auto, 90, 1, 1}, {JpegSampling::Auto, 89, 2, 2}, {JpegSampling::Auto, 100, 1, 1},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::string error;
        ASSERT_TRUE(zqhost::EncodeJpeg(image, c.quality, c.sampling, false, out, error)) << error;
        const auto components = FrameComponents(out);
        ASSERT_EQ(components.size(), 3u);
        EXPECT_EQ(components[0][1], c.h) << "quality " << c.quality;
        EXPECT_EQ(components[0][2], c.v) << "quality " << c.quality;
        for (int k = 1; k < 3; ++k)
            EXPECT_TRUE(components[k][1] == 1 && components[k][2] == 1);
    }
    JpegSampling parsed = JpegSampling::Auto;
    EXPECT_TRUE(zqhost::ParseJpegSampling("422", parsed));
    EXPECT_EQ(parsed, JpegSampling::S422);
    for (const char* bad : {"", "411", "4:2:0", "420 "})
        EXPECT_FALSE(zqhost::ParseJpegSampling(bad, parsed)) << bad;
}

// Optimised tables: smaller than libjpeg's standard ones for the same picture, quality and sampling, and the
// same pixels (the tables are lossless).
TEST(JpegEncoder, HuffmanTablesAreOptimised) {
    const Image image = Gradient(96, 64, 3);
    Bytes ours;
    std::string error;
    ASSERT_TRUE(zqhost::EncodeJpeg(image, 90, JpegSampling::S444, false, ours, error)) << error;
    const Bytes standard = LibjpegFile(image.pixels, 96, 64, JCS_RGB, JCS_YCbCr, false, false, 90);
    EXPECT_LT(ours.size(), standard.size() * 97 / 100);
    Image a, b;
    DecodeInfo info;
    std::string reason;
    ASSERT_TRUE(zqhost::DecodeJpeg(ours.data(), ours.size(), DecodeLimits{}, a, info, reason)) << reason;
    ASSERT_TRUE(zqhost::DecodeJpeg(standard.data(), standard.size(), DecodeLimits{}, b, info, reason))
        << reason;
    EXPECT_EQ(a.pixels, b.pixels);
}

// A JPEG made of a header declaring `w` x `h` and a scan of `scanBytes` zero bytes.
Bytes DeclaredJpeg(int w, int h, std::size_t scanBytes) {
    Image small = Gradient(8, 8, 3);
    Bytes file;
    std::string error;
    zqhost::EncodeJpeg(small, 75, JpegSampling::S444, false, file, error);
    for (std::size_t i = 2; i + 8 < file.size(); i += 2 + (file[i + 2] << 8 | file[i + 3])) {
        if (file[i + 1] == 0xC0) {
            file[i + 5] = static_cast<std::uint8_t>(h >> 8), file[i + 6] = static_cast<std::uint8_t>(h);
            file[i + 7] = static_cast<std::uint8_t>(w >> 8), file[i + 8] = static_cast<std::uint8_t>(w);
        }
        if (file[i + 1] == 0xDA) {
            const std::size_t scan = i + 2 + (file[i + 2] << 8 | file[i + 3]);
            file.resize(scan);
            file.insert(file.end(), scanBytes, 0);
            file.insert(file.end(), {0xFF, 0xD9});
            break;
        }
    }
    return file;
}

TEST(LibraryDecoders, DeclaredSizesAreCheckedBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes file;
        DecodeLimits limits;
        const char* reason;
    };
    const Case cases[] = {
        // The report's case: 26000 x 26000 in a few hundred bytes.
        {"JPEG over the limit",
         DeclaredJpeg(26000, 26000, 100),
         {},
         "(676 megapixels), more than --max-pixels allows (200 megapixels)"},
        {"JPEG under a lower limit's reach",
         DeclaredJpeg(200, 100, 2000),
         {19999},
         "more than --max-pixels allows (19999 pixels)"},
        // 10000 x 10000 is within the limit, but 1.56 million blocks need 195 KB at the least.
        {"JPEG too short for its blocks", DeclaredJpeg(10000, 10000, 300), {}, "a truncated JPEG file"},
        {"JPEG width 0", DeclaredJpeg(0, 8, 100), {}, "a damaged or unsupported JPEG file"},
    };
    for (const Case& c : cases) {
        Image image;
        DecodeInfo info;
        std::string reason;
        EXPECT_FALSE(zqhost::DecodeJpeg(c.file.data(), c.file.size(), c.limits, image, info, reason))
            << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }

    // PNG: IHDR fields patched, its CRC made again.
    const auto declared = [](std::uint32_t w, std::uint32_t h) {
        Bytes png;
        std::string error;
        zqhost::EncodePng(Gradient(4, 4, 3), 6, false, png, error);
        for (int k = 0; k < 4; ++k) {
            png[16 + k] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
            png[20 + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
        }
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[12], 17));
        for (int k = 0; k < 4; ++k)
            png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        return png;
    };
    const Case pngs[] = {
        {"PNG over the limit", declared(30000, 30000), {}, "(900 megapixels), more than --max-pixels allows"},
        {"PNG rows beyond any deflate ratio", declared(10000, 10000), {}, "a truncated PNG file"},
        {"PNG width 0", declared(0, 4), {}, "a damaged or unsupported PNG file"},
    };
    for (const Case& c : pngs) {
        Image image;
        DecodeInfo info;
        std::string reason;
        EXPECT_FALSE(zqhost::DecodePng(c.file.data(), c.file.size(), c.limits, image, info, reason))
            << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }
}

// Cut anywhere, a file is refused (a JPEG's last two bytes are its end marker, which libjpeg forgives).
TEST(LibraryDecoders, EveryCutFileIsRefused) {
    const Image image = Gradient(33, 21, 4);
    Bytes jpeg, png;
    std::string error;
    ASSERT_TRUE(zqhost::EncodeJpeg(image, 80, JpegSampling::S420, false, jpeg, error)) << error;
    ASSERT_TRUE(zqhost::EncodePng(image, 6, false, png, error)) << error;
    struct Case {
        const char* name;
        const Bytes* file;
        bool (*decode)(const std::uint8_t*, std::size_t, const DecodeLimits&, Image&, DecodeInfo&,
                       std::string&, const std::function<void(int)>&);
        std::size_t forgiven;
    };
    for (const Case& c :
         {Case{"JPEG", &jpeg, zqhost::DecodeJpeg, 2}, Case{"PNG", &png, zqhost::DecodePng, 0}}) {
        for (std::size_t size = 0; size + c.forgiven < c.file->size(); ++size) {
            Image out;
            DecodeInfo info;
            std::string reason;
            EXPECT_FALSE(c.decode(c.file->data(), size, DecodeLimits{}, out, info, reason, nullptr))
                << c.name << " cut to " << size;
            EXPECT_FALSE(reason.empty());
            EXPECT_TRUE(out.pixels.empty()) << c.name << " cut to " << size;
        }
        Image whole;
        DecodeInfo info;
        std::string reason;
        EXPECT_TRUE(c.decode(c.file->data(), c.file->size(), DecodeLimits{}, whole, info, reason, nullptr))
            << reason;
    }
}

// `--png-level 0` on the smallest pictures, and every level lossless with alpha.
TEST(PngCodec, StoredLevelOnTinyPicturesAndAlpha) {
    for (std::int32_t w : {1, 2, 3})
        for (int level : {0, 9}) {
            Image image = Gradient(w + 1, 2, 4);
            image.width = w;
            image.height = 1;
            image.pixels.resize(static_cast<std::size_t>(w) * 4);
            Bytes png;
            std::string error;
            ASSERT_TRUE(zqhost::EncodePng(image, level, false, png, error))
                << w << "x1 level " << level << ": " << error;
            Image back;
            DecodeInfo info;
            std::string reason;
            ASSERT_TRUE(zqhost::DecodePng(png.data(), png.size(), DecodeLimits{}, back, info, reason))
                << reason;
            EXPECT_EQ(back.pixels, image.pixels) << w << "x1 level " << level;
            EXPECT_EQ(back.channels, 4);
        }
}

} // namespace

namespace {

// Large pictures take their tables from every eighth band of rows. Rows the sample never sees may need
// codes it never used: here the sampled bands are flat and the others noise, so nearly every symbol is
// missing from the sample and must still be coded. The pixels are those of libjpeg's own optimisation
// (tables are lossless), and on a smooth picture the file is within half a percent of its size.
TEST(JpegEncoder, TablesFromASampleCodeEveryRow) {
    const int w = 2048, h = 2048; // 4 megapixels, 256 bands of 8 rows
    Image noisy = Gradient(w, h, 3);
    std::uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        if ((y / 8) % 8 == 0) continue; // a sampled band: left smooth
        for (int x = 0; x < w * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            noisy.pixels[static_cast<std::size_t>(y) * w * 3 + x] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    const Image smooth = Gradient(w, h, 3);
    for (const Image* image : std::vector<const Image*>{&noisy, &smooth}) {
        Bytes ours;
        std::string error;
        ASSERT_TRUE(zqhost::EncodeJpeg(*image, 95, JpegSampling::S444, false, ours, error)) << error;
        const Bytes reference = LibjpegFile(image->pixels, w, h, JCS_RGB, JCS_YCbCr, false, true, 95);
        Image a, b;
        DecodeInfo info;
        std::string reason;
        ASSERT_TRUE(zqhost::DecodeJpeg(ours.data(), ours.size(), DecodeLimits{}, a, info, reason)) << reason;
        ASSERT_TRUE(zqhost::DecodeJpeg(reference.data(), reference.size(), DecodeLimits{}, b, info, reason))
            << reason;
        EXPECT_TRUE(a.pixels == b.pixels);
        if (image == &smooth) {
            EXPECT_LT(ours.size(), reference.size() * 1005 / 1000);
        }
    }
}

} // namespace
