// Image files written and read by the tests themselves, not by zqhost's codecs: uncompressed BMP, binary PPM
// and 8-bit PNG (zlib for deflate and CRC), JPEG read by stb. What zqhost writes is checked against these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// Top row first, `channels` (3 RGB or 4 RGBA) bytes a pixel.
struct Picture {
    std::int32_t width = 0, height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> Rgb() const; // 3 bytes a pixel
};

// A picture whose every pixel differs from its neighbours, from a seed.
Picture Noise(std::int32_t width, std::int32_t height, int channels, std::uint32_t seed);

// A PNG chunk to add after IHDR (e.g. "eXIf" with its payload).
struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> EncodeBmp(const Picture& p); // 24-bit bottom-up, or 32-bit BGRA for 4 channels
std::vector<std::uint8_t> EncodePpm(const Picture& p); // P6, 255
std::vector<std::uint8_t> EncodeTga(const Picture& p); // uncompressed, rows from the top
std::vector<std::uint8_t> EncodePng(const Picture& p, const std::vector<Chunk>& extra = {});
// Quality 100 by stb's writer, with an APP1 EXIF segment holding `exif` (a TIFF structure) when given.
std::vector<std::uint8_t> EncodeJpeg(const Picture& p, const std::vector<std::uint8_t>& exif = {});
// The TIFF structure of an EXIF block holding only an orientation tag.
std::vector<std::uint8_t> ExifOrientation(int orientation);

// False (and `why`) for anything the reader does not take; PNG: 8-bit RGB or RGBA, not interlaced.
bool DecodeBmp(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);
bool DecodePpm(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);
bool DecodeTga(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);
bool DecodePng(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);
bool DecodeJpeg(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);
// By the file's first bytes.
bool Decode(const std::vector<std::uint8_t>& bytes, Picture& p, std::string& why);

// The chunk types of a PNG file in order.
std::vector<std::string> PngChunkTypes(const std::vector<std::uint8_t>& bytes);

} // namespace oracle
