// Metadata fixtures written out byte by byte, and the helpers that find things in encoded files, for the
// native and the Windows tests alike: nothing here goes through the code under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zqtest {

using Bytes = std::vector<std::uint8_t>;

// A camera's EXIF, little-endian, 202 bytes: IFD0 (Make, Orientation, Exif and GPS pointers, IFD1 next),
// the Exif IFD at 62 (PixelXDimension 40, PixelYDimension 30, a MakerNote of 8 bytes at 104 saying
// "PREVIEW!"), the GPS IFD at 112 (latitude N 35/1 41/1 0/1, the rationals at 142), IFD1 at 166 with a
// 6-byte JPEG thumbnail at 196.
inline Bytes CameraExif(std::uint8_t orientation) {
    return {
        'I',  'I',  42,  0,   8,    0,    0,   0,                                       // header
        4,    0,                                                                        // IFD0: 4 entries
        0x0F, 0x01, 2,   0,   4,    0,    0,   0,   'z',         'q', 0, 0,             // Make
        0x12, 0x01, 3,   0,   1,    0,    0,   0,   orientation, 0,   0, 0,             // Orientation
        0x69, 0x87, 4,   0,   1,    0,    0,   0,   62,          0,   0, 0,             // Exif IFD
        0x25, 0x88, 4,   0,   1,    0,    0,   0,   112,         0,   0, 0,             // GPS IFD
        166,  0,    0,   0,                                                             // next: IFD1
        3,    0,                                                                        // Exif IFD at 62
        0x02, 0xA0, 3,   0,   1,    0,    0,   0,   40,          0,   0, 0,             // PixelXDimension
        0x03, 0xA0, 3,   0,   1,    0,    0,   0,   30,          0,   0, 0,             // PixelYDimension
        0x7C, 0x92, 7,   0,   8,    0,    0,   0,   104,         0,   0, 0,             // MakerNote
        0,    0,    0,   0,                                                             //
        'P',  'R',  'E', 'V', 'I',  'E',  'W', '!',                                     // at 104
        2,    0,                                                                        // GPS IFD at 112
        0x01, 0x00, 2,   0,   2,    0,    0,   0,   'N',         0,   0, 0,             // GPSLatitudeRef
        0x02, 0x00, 5,   0,   3,    0,    0,   0,   142,         0,   0, 0,             // GPSLatitude
        0,    0,    0,   0,                                                             //
        35,   0,    0,   0,   1,    0,    0,   0,   41,          0,   0, 0, 1, 0, 0, 0, // at 142
        0,    0,    0,   0,   1,    0,    0,   0,                                       //
        2,    0,                                                                        // IFD1 at 166
        0x01, 0x02, 4,   0,   1,    0,    0,   0,   196,         0,   0, 0,             // thumbnail offset
        0x02, 0x02, 4,   0,   1,    0,    0,   0,   6,           0,   0, 0,             // thumbnail length
        0,    0,    0,   0,                                                             //
        0xFF, 0xD8, 'T', 'H', 0xFF, 0xD9,                                               // at 196
    };
}

// CameraExif rebuilt for a 30 x 40 picture: IFD0 with no next directory, the Exif IFD at 62 with the
// dimensions as LONGs and no MakerNote, the GPS IFD at 92 with its rationals at 122.
inline const Bytes kRebuilt = {
    'I',  'I',  42, 0, 8, 0, 0, 0, 4,   0,                     //
    0x0F, 0x01, 2,  0, 4, 0, 0, 0, 'z', 'q', 0, 0,             //
    0x12, 0x01, 3,  0, 1, 0, 0, 0, 1,   0,   0, 0,             //
    0x69, 0x87, 4,  0, 1, 0, 0, 0, 62,  0,   0, 0,             //
    0x25, 0x88, 4,  0, 1, 0, 0, 0, 92,  0,   0, 0,             //
    0,    0,    0,  0, 2, 0,                                   // Exif IFD at 62
    0x02, 0xA0, 4,  0, 1, 0, 0, 0, 30,  0,   0, 0,             //
    0x03, 0xA0, 4,  0, 1, 0, 0, 0, 40,  0,   0, 0,             //
    0,    0,    0,  0, 2, 0,                                   // GPS IFD at 92
    0x01, 0x00, 2,  0, 2, 0, 0, 0, 'N', 0,   0, 0,             //
    0x02, 0x00, 5,  0, 3, 0, 0, 0, 122, 0,   0, 0,             //
    0,    0,    0,  0,                                         //
    35,   0,    0,  0, 1, 0, 0, 0, 41,  0,   0, 0, 1, 0, 0, 0, //
    0,    0,    0,  0, 1, 0, 0, 0,                             //
};
// The same without the location: IFD0 of 3 entries, the Exif IFD at 50.
inline const Bytes kRebuiltWithoutGps = {
    'I',  'I',  42, 0, 8, 0, 0, 0, 3,   0,         //
    0x0F, 0x01, 2,  0, 4, 0, 0, 0, 'z', 'q', 0, 0, //
    0x12, 0x01, 3,  0, 1, 0, 0, 0, 1,   0,   0, 0, //
    0x69, 0x87, 4,  0, 1, 0, 0, 0, 50,  0,   0, 0, //
    0,    0,    0,  0, 2, 0,                       // Exif IFD at 50
    0x02, 0xA0, 4,  0, 1, 0, 0, 0, 30,  0,   0, 0, //
    0x03, 0xA0, 4,  0, 1, 0, 0, 0, 40,  0,   0, 0, //
    0,    0,    0,  0,                             //
};

inline bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}
inline bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

inline Bytes Segment(std::uint8_t marker, const std::string& id, const Bytes& data) {
    const std::size_t length = 2 + id.size() + data.size();
    Bytes s(2 + length);
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = static_cast<std::uint8_t>(length >> 8);
    s[3] = static_cast<std::uint8_t>(length);
    std::copy(id.begin(), id.end(), s.begin() + 4);
    std::copy(data.begin(), data.end(), s.begin() + 4 + static_cast<std::ptrdiff_t>(id.size()));
    return s;
}
inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The payload of the first segment with `marker` whose payload starts with `id`, without the id.
inline Bytes SegmentData(const Bytes& jpeg, std::uint8_t marker, const std::string& id) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == marker && length - 2 >= id.size() &&
            std::memcmp(&jpeg[at + 4], id.data(), id.size()) == 0)
            return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4 + id.size()),
                         jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    return {};
}

// An APP1 segment of EXIF and an APP2 segment of a whole ICC profile (chunk 1 of 1).
inline Bytes ExifSegment(const Bytes& tiff) {
    return Segment(0xE1, std::string("Exif\0\0", 6), tiff);
}
inline Bytes IccSegment(const Bytes& profile) {
    return Segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14), profile);
}

// `jpeg` with `segments` after SOI and its JFIF segment, if it has one.
inline Bytes WithSegments(Bytes jpeg, std::initializer_list<Bytes> segments) {
    std::size_t at = 2;
    if (jpeg.size() > 5 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at += 2 + (jpeg[4] << 8 | jpeg[5]);
    for (const Bytes& s : segments) {
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), s.begin(), s.end());
        at += s.size();
    }
    return jpeg;
}

} // namespace zqtest
