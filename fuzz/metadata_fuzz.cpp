// Any bytes as a JPEG, a PNG, a bare EXIF structure, an XMP packet or Photoshop resources: the readers refuse
// or read without stepping outside them, the EXIF rebuild gives a structure that reads and rebuilds to
// itself, the cleaners only ever shorten what they clean, and what the policy keeps goes into a stream of
// each kind and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_metadata.h"
#include "metadata_policy.h"

namespace {

// Base streams for the insertions. They are const and copied each time, so no metadata from one
// insertion is left in the next.
const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4,    'J',
                                         'F',  0xFF, 0xDA, 0,    2, 0xFF, 0xD9};
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0, 13,
                                        'I',  'H', 'D', 'R', 0,    0,    0,    1,    0,    0, 0, 1,
                                        8,    2,   0,   0,   0,    0x90, 0x77, 0x53, 0xDE, 0, 0, 0,
                                        0,    'I', 'E', 'N', 'D',  0xAE, 0x42, 0x60, 0x82};

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer reports the abort as a
// crash and keeps the input.
void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

// The first byte chooses the reader, and an empty input falls to the EXIF branch. The XMP,
// Photoshop and EXIF branches return by themselves; only a JPEG or PNG goes on to the round trips.
// Options come from the size, which leaves the data bytes to the readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zqhost::ImageMetadata m;
    std::string error;
    bool read = false;
    if (size >= 2 && data[0] == 0xFF) {
        read = zqhost::ReadJpegMetadata(data, size, m, error);
    } else if (size >= 1 && data[0] == 0x89) {
        read = zqhost::ReadPngMetadata(data, size, m, nullptr, error);
    } else if (size >= 1 && data[0] == '<') {
        std::vector<std::uint8_t> xmp(data, data + size);
        bool thumbnail = false, location = false;
        zqhost::CleanXmp(xmp, true, thumbnail, location);
        Check(xmp.size() <= size);
        // A reported removal must have shortened the packet. The reverse is not demanded: it may
        // shrink with neither flag set.
        Check(xmp.size() < size || (!thumbnail && !location));
        return 0;
    } else if (size >= 1 && data[0] == '8') {
        std::vector<std::uint8_t> irb(data, data + size);
        bool thumbnail = false, copy = false, location = false;
        if (zqhost::CleanPhotoshopResources(irb, size % 2 == 0, thumbnail, copy, location)) {
            std::vector<std::uint8_t> again = irb;
            bool t2 = false, c2 = false, l2 = false;
            // Cleaning a cleaned block with the same option must change nothing and find no
            // further thumbnail or copy.
            Check(zqhost::CleanPhotoshopResources(again, size % 2 == 0, t2, c2, l2));
            Check(again == irb && !t2 && !c2);
        } else {
            // A refusal must leave the caller's bytes as they were.
            Check(irb == std::vector<std::uint8_t>(data, data + size));
        }
        return 0;
    } else {
        m.exif.assign(data, data + size);
        {
            std::vector<std::uint8_t> rebuilt;
            zqhost::ExifRemovals removed;
            const bool dropLocation = size % 2 == 1;
            // A refused rebuild is accepted here. A successful one must be a fixed point: the same
            // arguments applied to its result give equal bytes and report nothing removed.
            if (zqhost::RebuildExif(m.exif, 3, 70000, dropLocation, rebuilt, removed, error)) {
                int orientation = 0;
                Check(zqhost::ReadExifOrientation(rebuilt, orientation, nullptr, error));
                std::vector<std::uint8_t> again;
                zqhost::ExifRemovals second;
                Check(zqhost::RebuildExif(rebuilt, 3, 70000, dropLocation, again, second, error));
                Check(again == rebuilt && !second.thumbnail && !second.makerNote && !second.location);
            }
        }
        int orientation = 0;
        std::size_t at = 0;
        if (zqhost::ReadExifOrientation(m.exif, orientation, &at, error)) {
            Check(orientation >= 1 && orientation <= 8);
            // at is the offset of a two-byte value, or 0 when there is none to set. With 26 bytes
            // it can be 24 at most.
            Check(at == 0 || at + 2 <= size);
            const bool set = zqhost::SetExifOrientation(m.exif, 1);
            // Setting must succeed exactly when a place was found, and the value then reads back
            // as 1; otherwise the structure must still be readable.
            Check(set == (at != 0));
            Check(zqhost::ReadExifOrientation(m.exif, orientation, nullptr, error));
            Check(!set || orientation == 1);
            zqhost::RemoveExifThumbnail(m.exif);
            // Removing the thumbnail works within the existing length, and the orientation must
            // stay readable afterwards.
            Check(m.exif.size() == size);
            Check(zqhost::ReadExifOrientation(m.exif, orientation, nullptr, error));
        }
        return 0;
    }
    if (!read) {
        // A refusal gives a reason and leaves these fields empty, with the orientation at its
        // default of 1.
        Check(!error.empty() && m.exif.empty() && m.icc.empty() && m.iccp.empty() && m.orientation == 1);
        return 0;
    }
    Check(m.orientation >= 1 && m.orientation <= 8);
    // What was read goes into a fresh stream of the other kind and of its own, and reads back the same.
    std::vector<std::uint8_t> jpeg = kJpeg, png = kPng;
    std::vector<std::string> warnings;
    Check(zqhost::InsertJpegMetadata(jpeg, m, warnings, error));
    Check(zqhost::InsertPngMetadata(png, m, error));
    zqhost::ImageMetadata fromJpeg, fromPng;
    Check(zqhost::ReadJpegMetadata(jpeg.data(), jpeg.size(), fromJpeg, error));
    Check(zqhost::ReadPngMetadata(png.data(), png.size(), fromPng, nullptr, error));
    Check(fromPng.exif == m.exif && fromPng.iccp == m.iccp && fromPng.orientation == m.orientation);
    // The JPEG writer can succeed with warnings, and equality is then not required. The profile is
    // compared as icc here and as iccp for the PNG.
    if (warnings.empty()) Check(fromJpeg.exif == m.exif && fromJpeg.icc == m.icc);
    // The policy's choice for each format goes in and reads back as chosen.
    for (zqhost::Format format : {zqhost::Format::Jpeg, zqhost::Format::Png, zqhost::Format::Bmp}) {
        zqhost::MetadataOptions options;
        // Sizes 300, 301 and 302 give strip, stripLocation and neither, so the length alone covers
        // the three policies.
        options.strip = size % 3 == 0;
        options.stripLocation = size % 3 == 1;
        std::vector<std::string> notes;
        const zqhost::ImageMetadata kept = zqhost::KeptMetadata(m, {format, 5, 7, "RGB "}, options, notes);
        Check(notes.size() <= 1);
        // Nothing may be kept for a BMP, so there is no stream to write or read back.
        if (format == zqhost::Format::Bmp) {
            Check(kept.exif.empty() && kept.xmp.empty() && kept.irb.empty() && kept.icc.empty() &&
                  kept.iccp.empty());
            continue;
        }
        std::vector<std::uint8_t> out = format == zqhost::Format::Jpeg ? kJpeg : kPng;
        zqhost::ImageMetadata back;
        // Warnings from an earlier insertion would otherwise switch off the comparison below.
        warnings.clear();
        if (format == zqhost::Format::Jpeg) {
            Check(zqhost::InsertJpegMetadata(out, kept, warnings, error));
            Check(zqhost::ReadJpegMetadata(out.data(), out.size(), back, error));
            if (warnings.empty())
                Check(back.exif == kept.exif && back.xmp == kept.xmp && back.irb == kept.irb);
        } else {
            Check(zqhost::InsertPngMetadata(out, kept, error));
            Check(zqhost::ReadPngMetadata(out.data(), out.size(), back, nullptr, error));
            // For a PNG the colour field is compared where the JPEG case compares irb, and no
            // warning can excuse a difference.
            Check(back.exif == kept.exif && back.xmp == kept.xmp && back.colour == kept.colour);
        }
    }
    return 0;
}
