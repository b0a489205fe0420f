// Any bytes as a JPEG, a PNG or a bare EXIF structure: the reader refuses or reads without stepping outside
// them, and what it read goes back into a stream and reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_metadata.h"

namespace {

const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4,    'J',
                                         'F',  0xFF, 0xDA, 0,    2, 0xFF, 0xD9};
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0, 13,
                                        'I',  'H', 'D', 'R', 0,    0,    0,    1,    0,    0, 0, 1,
                                        8,    2,   0,   0,   0,    0x90, 0x77, 0x53, 0xDE, 0, 0, 0,
                                        0,    'I', 'E', 'N', 'D',  0xAE, 0x42, 0x60, 0x82};

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zqhost::ImageMetadata m;
    std::string error;
    bool read = false;
    if (size >= 2 && data[0] == 0xFF) {
        read = zqhost::ReadJpegMetadata(data, size, m, error);
    } else if (size >= 1 && data[0] == 0x89) {
        read = zqhost::ReadPngMetadata(data, size, m, nullptr, error);
    } else {
        m.exif.assign(data, data + size);
        int orientation = 0;
        std::size_t at = 0;
        if (zqhost::ReadExifOrientation(m.exif, orientation, &at, error)) {
            Check(orientation >= 1 && orientation <= 8);
            Check(at == 0 || at + 2 <= size);
            const bool set = zqhost::SetExifOrientation(m.exif, 1);
            Check(set == (at != 0));
            Check(zqhost::ReadExifOrientation(m.exif, orientation, nullptr, error));
            Check(!set || orientation == 1);
            zqhost::RemoveExifThumbnail(m.exif);
            Check(m.exif.size() == size);
            Check(zqhost::ReadExifOrientation(m.exif, orientation, nullptr, error));
        }
        return 0;
    }
    if (!read) {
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
    if (warnings.empty()) Check(fromJpeg.exif == m.exif && fromJpeg.icc == m.icc);
    return 0;
}
