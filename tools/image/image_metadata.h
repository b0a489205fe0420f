// The metadata a photograph carries besides its pixels, read from JPEG segments and PNG chunks and put back
// into encoded output: EXIF (with the orientation), the ICC colour profile, XMP, Photoshop resources (IPTC),
// PNG colour and text chunks, the pixel density. What is kept is decided in metadata_policy. Portable.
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

// A PNG chunk kept as it was: its type ("gAMA") and its data.
struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> body;
    bool operator==(const PngChunk& other) const { return type == other.type && body == other.body; }
};

// Pixels per unit in x and y: JFIF's density or PNG's pHYs. Aspect gives only the pixels' shape.
struct Density {
    enum Unit : std::uint8_t { None, Aspect, PerInch, PerCm, PerMetre };
    Unit unit = None;
    std::uint32_t x = 0, y = 0;
    bool operator==(const Density& other) const { return unit == other.unit && x == other.x && y == other.y; }
};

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
    // An XMP packet (UTF-8 XML): a JPEG's APP1 "http://ns.adobe.com/xap/1.0/" segment or a PNG's iTXt chunk
    // with the keyword XML:com.adobe.xmp.
    std::vector<std::uint8_t> xmp;
    // Photoshop image resources ("8BIM" blocks, IPTC in resource 1028): APP13 "Photoshop 3.0" segments
    // joined.
    std::vector<std::uint8_t> irb;
    // PNG gAMA, cHRM, sRGB and cICP chunks: how the samples map to colours when there is no profile.
    std::vector<PngChunk> colour;
    // PNG tEXt, zTXt and iTXt chunks other than XMP.
    std::vector<PngChunk> text;
    Density density;
    // What the file carried and the reader does not keep, in words ("MPF preview images"), once each.
    std::vector<std::string> skipped;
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

// Walks a PNG's chunks up to IEND. False with `error` as above, and for a kept chunk whose CRC is wrong or
// whose length does not fit its type.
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

// Puts EXIF, XMP, ICC and Photoshop segments into an encoded JPEG, after SOI and a JFIF APP0 segment (whose
// density is set; one is added when the stream has none). What cannot be held (an EXIF structure or XMP
// packet over 64 KiB, a profile over 255 chunks) is left out with a line in `warnings`. PNG's colour and
// text chunks are not written.
bool InsertJpegMetadata(std::vector<std::uint8_t>& jpeg, const ImageMetadata& metadata,
                        std::vector<std::string>& warnings, std::string& error);

// Puts the colour chunks, iCCP, pHYs, eXIf, XMP (iTXt) and text chunks into an encoded PNG, right after
// IHDR. Photoshop resources are not written.
bool InsertPngMetadata(std::vector<std::uint8_t>& png, const ImageMetadata& metadata, std::string& error);

} // namespace zqhost
