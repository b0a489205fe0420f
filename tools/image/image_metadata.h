// The metadata a photograph carries besides its pixels: EXIF (with the orientation) and the ICC colour
// profile, read from JPEG APP1/APP2 segments and PNG eXIf/iCCP chunks and put back into encoded output.
// Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

// The largest ICC profile JPEG segments hold: 255 APP2 chunks of 65519 bytes (a 16-bit length, the id, and
// the chunk's number and count).
constexpr std::size_t kMaxIccChunk = 65533 - 12 - 2;
constexpr std::size_t kMaxIccChunks = 255;
constexpr std::size_t kMaxJpegProfileBytes = kMaxIccChunks * kMaxIccChunk;

struct ImageMetadata {
    // The TIFF structure of the EXIF data (from its "II*\0" or "MM\0*" header), as an APP1 "Exif" segment
    // or an eXIf chunk holds it.
    std::vector<std::uint8_t> exif;
    // An ICC profile as JPEG APP2 segments carry it: the plain profile, reassembled from its chunks.
    std::vector<std::uint8_t> icc;
    // A PNG iCCP chunk's data: profile name, NUL, method 0, the deflated profile.
    std::vector<std::uint8_t> iccp;
    // EXIF orientation 1..8; 1 when there is none.
    int orientation = 1;
};

// What a PNG's IHDR says about the samples.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0;
    int colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
};

// Walks a JPEG's segments up to the image data. False with `error` when a length is truncated or lies, when
// the ICC chunks do not make one profile, or when the EXIF structure is broken; `metadata` is then empty.
bool ReadJpegMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata,
                      std::string& error);

// Walks a PNG's chunks up to IEND. False with `error` as above, and for a kept chunk whose CRC is wrong.
// `header` (optional) receives IHDR's fields.
bool ReadPngMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata, PngHeader* header,
                     std::string& error);

// The orientation in an EXIF TIFF structure: 1..8, 1 when the tag is absent or out of range. False when the
// structure's offsets or counts point outside it. `valueOffset` (optional) receives where the value lies,
// 0 when there is no tag.
bool ReadExifOrientation(const std::vector<std::uint8_t>& exif, int& orientation, std::size_t* valueOffset,
                         std::string& error);

// Sets the orientation tag, where there is one, to `orientation`. False when there is no valid tag to set.
bool SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation);

// Unlinks the second EXIF directory (the thumbnail's) and blanks the thumbnail's bytes: it shows the picture
// as it was before the filter. False when there was none.
bool RemoveExifThumbnail(std::vector<std::uint8_t>& exif);

// Puts EXIF and ICC segments into an encoded JPEG, after SOI and a JFIF APP0 segment. What cannot be held
// (an EXIF structure over 64 KiB, a profile over 255 chunks) is left out with a line in `warnings`.
bool InsertJpegMetadata(std::vector<std::uint8_t>& jpeg, const ImageMetadata& metadata,
                        std::vector<std::string>& warnings, std::string& error);

// Puts iCCP and eXIf chunks into an encoded PNG, right after IHDR.
bool InsertPngMetadata(std::vector<std::uint8_t>& png, const ImageMetadata& metadata, std::string& error);

// The CRC of PNG chunks (ISO 3309), over `size` bytes, continuing from `crc` (0 to start).
std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

} // namespace zqhost
