#include "image_metadata.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zqhost {

namespace {

std::uint32_t Big32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
unsigned Big16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void PutBig16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* prefix, std::size_t prefixSize) {
    return size >= prefixSize && std::memcmp(data, prefix, prefixSize) == 0;
}

constexpr char kExifId[] = "Exif\0"; // with the array's own NUL: "Exif" and two NULs
constexpr std::size_t kExifIdBytes = 6;
constexpr char kIccId[] = "ICC_PROFILE"; // with its NUL: 12 bytes, then sequence number and count
constexpr std::size_t kIccIdBytes = 12;
constexpr std::size_t kMaxSegmentPayload = 65533; // a segment's 16-bit length counts itself
static_assert(kMaxIccChunk == kMaxSegmentPayload - kIccIdBytes - 2, "a chunk fills one segment");
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTypeShort = 3;

// A view of the TIFF structure in the byte order its header names.
struct Tiff {
    const std::uint8_t* data;
    std::size_t size;
    bool little;
    unsigned U16(std::size_t at) const {
        return little ? static_cast<unsigned>(data[at]) | static_cast<unsigned>(data[at + 1]) << 8
                      : Big16(data + at);
    }
    std::uint32_t U32(std::size_t at) const {
        return little ? static_cast<std::uint32_t>(U16(at)) | static_cast<std::uint32_t>(U16(at + 2)) << 16
                      : Big32(data + at);
    }
};

bool CheckExif(const std::vector<std::uint8_t>& exif, std::string& error) {
    int orientation;
    return ReadExifOrientation(exif, orientation, nullptr, error);
}

} // namespace

std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool ReadExifOrientation(const std::vector<std::uint8_t>& exif, int& orientation, std::size_t* valueOffset,
                         std::string& error) {
    orientation = 1;
    if (valueOffset != nullptr) *valueOffset = 0;
    if (exif.size() < 8 || !((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) {
        error = "EXIF data without a TIFF header";
        return false;
    }
    const Tiff tiff{exif.data(), exif.size(), exif[0] == 'I'};
    if (tiff.U16(2) != 42) {
        error = "EXIF data without a TIFF header";
        return false;
    }
    // Sizes are compared as 64-bit sums, so no offset near 4 GiB can wrap round.
    const std::uint64_t ifd = tiff.U32(4);
    if (ifd + 2 > tiff.size) {
        error = "EXIF directory offset points past the data";
        return false;
    }
    const unsigned count = tiff.U16(static_cast<std::size_t>(ifd));
    if (ifd + 2 + 12ull * count > tiff.size) {
        error = "EXIF directory claims more entries than the data holds";
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = static_cast<std::size_t>(ifd) + 2 + 12 * static_cast<std::size_t>(i);
        if (tiff.U16(entry) != kOrientationTag) continue;
        if (tiff.U16(entry + 2) == kTypeShort && tiff.U32(entry + 4) == 1) {
            const unsigned value = tiff.U16(entry + 8);
            if (valueOffset != nullptr) *valueOffset = entry + 8;
            if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
        }
        break;
    }
    return true;
}

bool SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
    int current;
    std::size_t at = 0;
    std::string error;
    if (!ReadExifOrientation(exif, current, &at, error) || at == 0) return false;
    const auto value = static_cast<std::uint8_t>(orientation);
    if (exif[0] == 'I') {
        exif[at] = value;
        exif[at + 1] = 0;
    } else {
        exif[at] = 0;
        exif[at + 1] = value;
    }
    return true;
}

bool RemoveExifThumbnail(std::vector<std::uint8_t>& exif) {
    int orientation;
    std::string error;
    if (!ReadExifOrientation(exif, orientation, nullptr, error)) return false;
    const Tiff tiff{exif.data(), exif.size(), exif[0] == 'I'};
    const std::uint64_t ifd0 = tiff.U32(4);
    const std::uint64_t next = ifd0 + 2 + 12ull * tiff.U16(static_cast<std::size_t>(ifd0));
    // Nothing is changed that overlaps the header or the first directory (a crafted file may make them share
    // bytes): the orientation must stay readable.
    if (ifd0 < 8 || next + 4 > exif.size()) return false;
    auto clear = [&](std::uint64_t begin, std::uint64_t end) {
        return begin >= 8 && end <= exif.size() && (end <= ifd0 || begin >= next + 4);
    };
    const std::uint64_t ifd1 = tiff.U32(static_cast<std::size_t>(next));
    if (ifd1 == 0 || ifd1 + 2 > exif.size()) return false;
    const std::uint64_t ifd1End = ifd1 + 2 + 12ull * tiff.U16(static_cast<std::size_t>(ifd1));
    if (!clear(ifd1, ifd1End)) return false;
    // The JPEG thumbnail's offset and length (tags 0x0201, 0x0202); an uncompressed thumbnail's strips are
    // left to the blanked directory, which nothing references any more.
    std::uint64_t offset = 0, length = 0;
    for (std::uint64_t entry = ifd1 + 2; entry < ifd1End; entry += 12) {
        const unsigned tag = tiff.U16(static_cast<std::size_t>(entry));
        if (tag == 0x0201) offset = tiff.U32(static_cast<std::size_t>(entry + 8));
        if (tag == 0x0202) length = tiff.U32(static_cast<std::size_t>(entry + 8));
    }
    if (offset != 0 && clear(offset, offset + length))
        std::memset(&exif[static_cast<std::size_t>(offset)], 0, static_cast<std::size_t>(length));
    std::memset(&exif[static_cast<std::size_t>(ifd1)], 0, static_cast<std::size_t>(ifd1End - ifd1));
    std::memset(&exif[static_cast<std::size_t>(next)], 0, 4);
    return true;
}

bool ReadJpegMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata,
                      std::string& error) {
    metadata = ImageMetadata{};
    auto fail = [&](const std::string& why) {
        metadata = ImageMetadata{};
        error = why;
        return false;
    };
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return fail("not a JPEG (no start-of-image marker)");
    // ICC chunks by sequence number 1..255; the count every chunk states must agree.
    std::vector<std::vector<std::uint8_t>> iccChunks;
    std::vector<bool> iccSeen;
    unsigned iccCount = 0;
    bool haveExif = false;
    std::size_t at = 2;
    for (;;) {
        if (at >= size || data[at] != 0xFF)
            return fail("JPEG segments end before the image data (truncated)");
        while (at < size && data[at] == 0xFF)
            ++at; // fill bytes
        if (at >= size) return fail("JPEG segments end before the image data (truncated)");
        const std::uint8_t marker = data[at++];
        if (marker == 0xDA || marker == 0xD9)
            break; // start of scan, end of image: no more metadata before it
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // markers without a length
        if (size - at < 2) return fail("JPEG segment length truncated");
        const unsigned length = Big16(data + at);
        if (length < 2) return fail("JPEG segment length too small");
        if (length > size - at) return fail("JPEG segment longer than the file");
        const std::uint8_t* payload = data + at + 2;
        const std::size_t payloadSize = length - 2;
        at += length;
        if (marker == 0xE1 && !haveExif && StartsWith(payload, payloadSize, kExifId, kExifIdBytes)) {
            metadata.exif.assign(payload + kExifIdBytes, payload + payloadSize);
            haveExif = true;
        } else if (marker == 0xE2 && StartsWith(payload, payloadSize, kIccId, kIccIdBytes)) {
            if (payloadSize < kIccIdBytes + 2) return fail("ICC profile chunk truncated");
            const unsigned sequence = payload[kIccIdBytes];
            const unsigned count = payload[kIccIdBytes + 1];
            if (count == 0 || (iccCount != 0 && count != iccCount))
                return fail("ICC profile chunk counts differ");
            if (sequence == 0 || sequence > count) return fail("ICC profile chunk number out of range");
            if (iccCount == 0) {
                iccCount = count;
                iccChunks.resize(count);
                iccSeen.assign(count, false);
            }
            if (iccSeen[sequence - 1]) return fail("ICC profile chunk repeated");
            iccSeen[sequence - 1] = true;
            iccChunks[sequence - 1].assign(payload + kIccIdBytes + 2, payload + payloadSize);
        }
    }
    for (unsigned i = 0; i < iccCount; ++i) {
        if (!iccSeen[i]) return fail("ICC profile chunk missing");
        metadata.icc.insert(metadata.icc.end(), iccChunks[i].begin(), iccChunks[i].end());
    }
    if (haveExif) {
        std::string why;
        if (!ReadExifOrientation(metadata.exif, metadata.orientation, nullptr, why)) return fail(why);
    }
    return true;
}

bool ReadPngMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata, PngHeader* header,
                     std::string& error) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    metadata = ImageMetadata{};
    auto fail = [&](const std::string& why) {
        metadata = ImageMetadata{};
        error = why;
        return false;
    };
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return fail("not a PNG (no signature)");
    std::size_t at = 8;
    bool first = true;
    for (;;) {
        if (size - at < 12) return fail("PNG chunks end before IEND (truncated)");
        const std::uint32_t length = Big32(data + at);
        if (length > 0x7FFFFFFFu) return fail("PNG chunk length over 2^31 - 1");
        if (length > size - at - 12) return fail("PNG chunk longer than the file");
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* body = data + at + 8;
        const bool kept = std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "eXIf", 4) == 0 ||
                          std::memcmp(type, "IHDR", 4) == 0;
        if (kept && PngCrc(type, 4 + static_cast<std::size_t>(length)) != Big32(body + length))
            return fail(std::string("PNG ") + std::string(reinterpret_cast<const char*>(type), 4) +
                        " chunk with a wrong CRC");
        if (first != (std::memcmp(type, "IHDR", 4) == 0)) return fail("PNG does not start with IHDR");
        if (first) {
            if (length != 13) return fail("PNG IHDR chunk of the wrong length");
            if (header != nullptr) *header = PngHeader{Big32(body), Big32(body + 4), body[8], body[9]};
            first = false;
        } else if (std::memcmp(type, "iCCP", 4) == 0) {
            // Profile name of 1..79 bytes, its NUL, compression method 0, then the deflated profile.
            const std::size_t name = std::find(body, body + std::min<std::size_t>(length, 80), 0) - body;
            if (name == 0 || name >= 80 || name + 2 > length || body[name + 1] != 0)
                return fail("PNG iCCP chunk malformed");
            if (metadata.iccp.empty()) metadata.iccp.assign(body, body + length);
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            if (metadata.exif.empty()) metadata.exif.assign(body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    if (!metadata.exif.empty()) {
        std::string why;
        if (!ReadExifOrientation(metadata.exif, metadata.orientation, nullptr, why)) return fail(why);
    }
    return true;
}

bool InsertJpegMetadata(std::vector<std::uint8_t>& jpeg, const ImageMetadata& metadata,
                        std::vector<std::string>& warnings, std::string& error) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        error = "not a JPEG stream";
        return false;
    }
    std::size_t at = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) { // JFIF APP0 stays first
        if (jpeg.size() < 6 || Big16(&jpeg[4]) + 4u > jpeg.size()) {
            error = "JPEG APP0 segment longer than the stream";
            return false;
        }
        at = 4 + Big16(&jpeg[4]);
    }
    std::vector<std::uint8_t> segments;
    if (!metadata.exif.empty()) {
        std::string why;
        if (metadata.exif.size() > kMaxSegmentPayload - kExifIdBytes) {
            warnings.push_back("EXIF data over 64 KiB cannot go into a JPEG segment: left out");
        } else if (!CheckExif(metadata.exif, why)) {
            warnings.push_back("EXIF data left out: " + why);
        } else {
            segments.insert(segments.end(), {0xFF, 0xE1});
            PutBig16(segments, 2 + kExifIdBytes + metadata.exif.size());
            segments.insert(segments.end(), kExifId, kExifId + kExifIdBytes);
            segments.insert(segments.end(), metadata.exif.begin(), metadata.exif.end());
        }
    }
    if (!metadata.icc.empty()) {
        const std::size_t chunks = (metadata.icc.size() + kMaxIccChunk - 1) / kMaxIccChunk;
        if (chunks > kMaxIccChunks) {
            warnings.push_back("ICC profile too large for JPEG segments: left out");
        } else {
            for (std::size_t i = 0; i < chunks; ++i) {
                const std::size_t begin = i * kMaxIccChunk;
                const std::size_t end = std::min(metadata.icc.size(), begin + kMaxIccChunk);
                segments.insert(segments.end(), {0xFF, 0xE2});
                PutBig16(segments, 2 + kIccIdBytes + 2 + (end - begin));
                segments.insert(segments.end(), kIccId, kIccId + kIccIdBytes);
                segments.push_back(static_cast<std::uint8_t>(i + 1));
                segments.push_back(static_cast<std::uint8_t>(chunks));
                segments.insert(segments.end(), metadata.icc.begin() + begin, metadata.icc.begin() + end);
            }
        }
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return true;
}

bool InsertPngMetadata(std::vector<std::uint8_t>& png, const ImageMetadata& metadata, std::string& error) {
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;
    if (png.size() < kAfterHeader || std::memcmp(&png[12], "IHDR", 4) != 0 || Big32(&png[8]) != 13) {
        error = "not a PNG stream";
        return false;
    }
    std::vector<std::uint8_t> chunks;
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
        PutBig32(chunks, static_cast<std::uint32_t>(body.size()));
        const std::size_t start = chunks.size();
        chunks.insert(chunks.end(), type, type + 4);
        chunks.insert(chunks.end(), body.begin(), body.end());
        PutBig32(chunks, PngCrc(&chunks[start], 4 + body.size()));
    };
    if (!metadata.iccp.empty()) chunk("iCCP", metadata.iccp);
    if (!metadata.exif.empty()) chunk("eXIf", metadata.exif);
    png.insert(png.begin() + kAfterHeader, chunks.begin(), chunks.end());
    return true;
}

} // namespace zqhost
