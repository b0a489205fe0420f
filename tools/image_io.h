// Reading and writing image files for the host tool and its tests: PNG, BMP, JPEG, TGA and PPM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

// Interleaved 8-bit pixels, top row first: 3 channels (RGB) or 4 (RGBA).
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
};

enum class Format { Unknown, Png, Bmp, Jpeg, Tga, Ppm };

// The output format named by a file name's extension (case-insensitive).
Format FormatOf(const std::string& path);

// A whole file's bytes; false with `error` ("cannot open PATH", "cannot read PATH").
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Creates or replaces a file with `bytes`; false with `error`.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Loads a file; grey inputs become RGB, an alpha channel is kept. False with `error` set on failure.
bool ReadImage(const std::string& path, Image& image, std::string& error);

// Writes `image` in `format` (PPM drops alpha; JPEG drops alpha). False with `error` set on failure.
bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error);

} // namespace zqhost
