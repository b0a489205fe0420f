// What of a photograph's metadata goes into the filtered result, decided in one place for every output
// format: whatever could show the picture as it was before the filter goes (EXIF thumbnail, MakerNote,
// embedded previews), whatever describes its colours goes only where it fits the result, the rest (credits,
// captions, density, location) is kept unless asked otherwise. Works on the bytes of segments and chunks, so
// it does not depend on the codec library. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "image_metadata.h"

namespace zqhost {

struct MetadataOptions {
    bool strip = false; // keep only what shows the picture in the same colours (ICC, PNG colour chunks)
    bool stripLocation = false; // remove the GPS location (EXIF GPS directory, XMP's GPS properties)
};

// The picture the metadata goes with: its format and size as written, and the colour space of its samples
// (an ICC profile's space as its header names it, "RGB " or "GRAY").
struct MetadataTarget {
    Format format = Format::Unknown;
    std::int32_t width = 0, height = 0;
    const char* colourSpace = "RGB ";
};

// What RebuildExif left out.
struct ExifRemovals {
    bool thumbnail = false; // IFD1 and pointers at picture data
    bool makerNote = false; // the camera maker's block, where previews live
    bool location = false;  // the GPS directory
};

// The EXIF TIFF structure written anew with only what its directories reference (IFD0, Exif, GPS, Interop):
// no IFD1 thumbnail, no MakerNote, no unreferenced bytes between them; the GPS directory too when
// `dropLocation`. Pixel dimensions (PixelXDimension, PixelYDimension, ImageWidth, ImageLength where present)
// say `width` x `height`. The byte order is kept. False with `error` when the structure is broken.
bool RebuildExif(const std::vector<std::uint8_t>& exif, std::int32_t width, std::int32_t height,
                 bool dropLocation, std::vector<std::uint8_t>& out, ExifRemovals& removed,
                 std::string& error);

// Removes from an XMP packet the properties that embed a picture (xmp:Thumbnails, Google's image and depth
// data) and, with `dropLocation`, exif:GPS*. Sets the flags for what it found.
void CleanXmp(std::vector<std::uint8_t>& xmp, bool dropLocation, bool& thumbnail, bool& location);

// Photoshop resources less their thumbnails (1033, 1036) and EXIF copies (1058, 1059), their XMP (1060)
// cleaned as above. False when the blocks' lengths do not add up; `irb` is then unchanged.
bool CleanPhotoshopResources(std::vector<std::uint8_t>& irb, bool dropLocation, bool& thumbnail,
                             bool& exifCopy, bool& location);

// The colour space an ICC profile's header names ("RGB ", "CMYK", "GRAY"), empty when it is too short to
// be a profile.
std::string IccColourSpace(const std::vector<std::uint8_t>& profile);

// The metadata to write with the picture: `source` as read from the input (orientation applied), less what
// the policy removes. What was removed is said in one line appended to `notes` (none when nothing was).
ImageMetadata KeptMetadata(const ImageMetadata& source, const MetadataTarget& target,
                           const MetadataOptions& options, std::vector<std::string>& notes);

} // namespace zqhost
