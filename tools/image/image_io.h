// Reading and writing image files for the host tool and its tests, in the formats of formats/format_table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

enum class Format { Unknown, Png, Bmp, Jpeg, Tga, Ppm, Pgm, Pnm };

// A format by one of its names in the format table (any case), as --format takes them and as extensions;
// Unknown otherwise.
Format ParseFormatName(const std::string& name);

// The output format named by a file name's extension (case-insensitive).
Format FormatOf(const std::string& path);

// A whole file's bytes (a UTF-8 path). False with `error` naming the file and the reason in words
// ("cannot open PATH: not found").
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Loads a file (a UTF-8 path); grey inputs become RGB, an alpha channel is kept. False on failure, with
// `error` naming the file and the reason in words. `progress` gets the percentage of the file decoded so far.
bool ReadImage(const std::string& path, Image& image, std::string& error,
               const std::function<void(int)>& progress = nullptr);

// Writes `image` in `format` (dropping alpha where the format holds none). False with `error` set on failure.
bool WriteImage(const std::string& path, Format format, const Image& image, std::string& error);
// Bytes into an open file, which stays open; `reason` is the cause in words.
bool WriteBytes(std::FILE* file, const std::vector<std::uint8_t>& bytes, std::string& reason);

} // namespace zqhost
