/*
 * Collects the metadata of a JPEG or PNG stream into an `ImageMetadata`, and puts such a record
 * into an encoded stream of either kind. The readers walk segments or chunks from the front and
 * check each length before touching its body; malformed structure empties the record and returns
 * false. Several kinds of data that are not carried over are named in `skipped`. EXIF stays a raw
 * TIFF block, and the functions that edit it call `ReadExifOrientation` first, since its checks
 * make the first directory readable. The inserters gather their additions in one buffer and splice
 * it in once.
 */
#include "image_metadata.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace zqhost {

namespace {

// The casts come before the shifts: a byte of 0x80 or more, promoted to `int` and shifted by 24,
// would run into the sign bit.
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
// Keeps the low 16 bits. Callers hold lengths to 65535, the most a JPEG segment can state.
void PutBig16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Length is compared before content, so a short payload is a plain mismatch. The comparison is
// binary and takes in the identifiers' NULs.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* prefix, std::size_t prefixSize) {
    return size >= prefixSize && std::memcmp(data, prefix, prefixSize) == 0;
}

constexpr char kExifId[] = "Exif\0"; // with the array's own NUL: "Exif" and two NULs
constexpr std::size_t kExifIdBytes = 6;
constexpr char kIccId[] = "ICC_PROFILE"; // with its NUL: 12 bytes, then sequence number and count
constexpr std::size_t kIccIdBytes = 12;
constexpr std::size_t kMaxSegmentPayload = 65533; // a segment's 16-bit length counts itself
// 65533 - 12 - 2 = 65519 profile bytes per segment; the 2 are the chunk's number and the count.
static_assert(kMaxIccChunk == kMaxSegmentPayload - kIccIdBytes - 2, "a chunk fills one segment");
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTypeShort = 3;

// A view of the TIFF structure in the byte order its header names.
struct Tiff {
    // Borrowed from the EXIF vector, so the view lasts only until that is resized. Callers compare
    // offsets with `size` before using the accessors, which read straight away.
    const std::uint8_t* data;
    std::size_t size;
    bool little;
    unsigned U16(std::size_t at) const {
        // The bytes 12 01 give 0x0112 when `little`; in the other order the same value is stored
        // as 01 12.
        return little ? static_cast<unsigned>(data[at]) | static_cast<unsigned>(data[at + 1]) << 8
                      : Big16(data + at);
    }
    std::uint32_t U32(std::size_t at) const {
        return little ? static_cast<std::uint32_t>(U16(at)) | static_cast<std::uint32_t>(U16(at + 2)) << 16
                      : Big32(data + at);
    }
};

// Parses for the verdict alone; the orientation found is dropped.
bool CheckExif(const std::vector<std::uint8_t>& exif, std::string& error) {
    int orientation;
    return ReadExifOrientation(exif, orientation, nullptr, error);
}

// A PNG checksum covers the four type bytes and the body but not the length field, so the pointer
// must be to the type, with the body directly behind it.
std::uint32_t ChunkCrc(const std::uint8_t* typeAndBody, std::size_t size) {
    // zlib's crc32 counts in uInt; chunk bodies are below 2^31 bytes.
    return static_cast<std::uint32_t>(crc32(0, typeAndBody, static_cast<uInt>(size)));
}

constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; // with its NUL: 29 bytes
constexpr std::size_t kXmpIdBytes = sizeof kXmpId;
constexpr char kXmpExtensionId[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kPhotoshopId[] = "Photoshop 3.0"; // with its NUL: 14 bytes
constexpr std::size_t kPhotoshopIdBytes = sizeof kPhotoshopId;
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// No XMP packet a camera or editor writes comes near this; a compressed one beyond it is refused.
constexpr std::size_t kMaxXmpBytes = 16u << 20;

// Inflates a whole zlib stream into `out`. True only when the stream reached its proper end within
// `limit`; otherwise `out` is left empty, so a caller never sees partial text.
bool Inflate(const std::uint8_t* data, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[16384];
    int result = Z_OK;
    // The limit is looked at between buffers, so `out` can overshoot it by up to 16384 bytes. The
    // loop then ends, and the test after it refuses the result.
    while (result == Z_OK && out.size() <= limit) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // Damaged input leaves here, and so does empty input, for which zlib reports that no
        // progress is possible.
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        // All input is used and the buffer still has room, so zlib has nothing left to give. A
        // full buffer could mean more output is waiting, and the loop goes on.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break; // the stream ends early
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || out.size() > limit) {
        out.clear();
        return false;
    }
    return true;
}

// A segment's identifier for messages: its leading printable bytes.
std::string SegmentName(unsigned marker, const std::uint8_t* payload, std::size_t size) {
    // Collection stops at the first NUL or other unprintable byte and at 32 characters, so raw
    // bytes never reach a message. Marker 0xE4 with the payload "ABC" and a NUL gives "APP4 ABC
    // segment".
    std::string id;
    for (std::size_t i = 0; i < size && i < 32 && payload[i] >= 0x20 && payload[i] < 0x7F; ++i)
        id += static_cast<char>(payload[i]);
    return "APP" + std::to_string(marker - 0xE0) + (id.empty() ? "" : " " + id) + " segment";
}

void Skipped(ImageMetadata& metadata, const std::string& what) {
    // Each description is listed once, in order of first appearance: forty animation chunks make
    // one entry.
    if (std::find(metadata.skipped.begin(), metadata.skipped.end(), what) == metadata.skipped.end())
        metadata.skipped.push_back(what);
}

} // namespace

// Searches the first TIFF directory for the orientation tag. True means the directory could be
// read, not that the tag was there; without it `orientation` is 1 and `*valueOffset` 0. Zero can
// mean "none" because a value lies at least 10 bytes into the block.
bool ReadExifOrientation(const std::vector<std::uint8_t>& exif, int& orientation, std::size_t* valueOffset,
                         std::string& error) {
    orientation = 1;
    if (valueOffset != nullptr) *valueOffset = 0;
    // Eight bytes hold the byte order mark, the number 42 and the directory offset, so the reads
    // at 2 and 4 below stay inside the block.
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
    // A directory is a 2-byte count and 12 bytes per entry: at offset 8 with 3 entries it needs 8
    // + 2 + 36 = 46 bytes. After this check the loop can read each entry without further tests.
    if (ifd + 2 + 12ull * count > tiff.size) {
        error = "EXIF directory claims more entries than the data holds";
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = static_cast<std::size_t>(ifd) + 2 + 12 * static_cast<std::size_t>(i);
        if (tiff.U16(entry) != kOrientationTag) continue;
        // A single SHORT occupies the first two bytes of the entry's value field, in either byte
        // order. With another type or count the default of 1 stands.
        if (tiff.U16(entry + 2) == kTypeShort && tiff.U32(entry + 4) == 1) {
            const unsigned value = tiff.U16(entry + 8);
            // Given even when the value lies outside 1..8, which lets `SetExifOrientation`
            // overwrite an invalid one.
            if (valueOffset != nullptr) *valueOffset = entry + 8;
            if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
        }
        // Only the first entry with this tag counts, usable or not.
        break;
    }
    return true;
}

bool SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
    int current;
    std::size_t at = 0;
    std::string error;
    // An existing entry is overwritten in place. None is ever added, so a block without one gives
    // false and stays as it was.
    if (!ReadExifOrientation(exif, current, &at, error) || at == 0) return false;
    // `orientation` has to fit in one byte, as 1 to 8 do. The SHORT's other byte is zeroed: 6 is
    // stored as 06 00 after "II" and as 00 06 after "MM".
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

// Unlinks the second directory by zeroing bytes instead of erasing them. TIFF entries hold offsets
// from the start of the block, and removing bytes would shift what they point to. Every return of
// false comes before the first change.
bool RemoveExifThumbnail(std::vector<std::uint8_t>& exif) {
    int orientation;
    std::string error;
    if (!ReadExifOrientation(exif, orientation, nullptr, error)) return false;
    const Tiff tiff{exif.data(), exif.size(), exif[0] == 'I'};
    const std::uint64_t ifd0 = tiff.U32(4);
    // After a directory's entries come 4 bytes with the offset of the next one. With `ifd0` at 8
    // and 3 entries, `next` is 46 and the link fills 46..49.
    const std::uint64_t next = ifd0 + 2 + 12ull * tiff.U16(static_cast<std::size_t>(ifd0));
    // Nothing is changed that overlaps the header or the first directory (a crafted file may make them share
    // bytes): the orientation must stay readable.
    if (ifd0 < 8 || next + 4 > exif.size()) return false;
    auto clear = [&](std::uint64_t begin, std::uint64_t end) {
        // Accepts a range only if it lies inside the block, after the 8-byte header, and wholly
        // before or after the first directory with its link.
        return begin >= 8 && end <= exif.size() && (end <= ifd0 || begin >= next + 4);
    };
    const std::uint64_t ifd1 = tiff.U32(static_cast<std::size_t>(next));
    // A link of 0 ends the chain, so there is no thumbnail directory to remove. The other test
    // makes sure its entry count can be read.
    if (ifd1 == 0 || ifd1 + 2 > exif.size()) return false;
    const std::uint64_t ifd1End = ifd1 + 2 + 12ull * tiff.U16(static_cast<std::size_t>(ifd1));
    if (!clear(ifd1, ifd1End)) return false;
    // The JPEG thumbnail's offset and length (tags 0x0201, 0x0202); an uncompressed thumbnail's strips are
    // left to the blanked directory, which nothing references any more.
    std::uint64_t offset = 0, length = 0;
    // Both values are picked up before anything is blanked, since the entries holding them are
    // about to be zeroed.
    for (std::uint64_t entry = ifd1 + 2; entry < ifd1End; entry += 12) {
        const unsigned tag = tiff.U16(static_cast<std::size_t>(entry));
        if (tag == 0x0201) offset = tiff.U32(static_cast<std::size_t>(entry + 8));
        if (tag == 0x0202) length = tiff.U32(static_cast<std::size_t>(entry + 8));
    }
    // A thumbnail range that fails `clear` is left alone, while the directory describing it is
    // still removed. Two 32-bit values cannot wrap when added in 64 bits.
    if (offset != 0 && clear(offset, offset + length))
        std::memset(&exif[static_cast<std::size_t>(offset)], 0, static_cast<std::size_t>(length));
    std::memset(&exif[static_cast<std::size_t>(ifd1)], 0, static_cast<std::size_t>(ifd1End - ifd1));
    // The zeroed link now ends the chain after the first directory.
    std::memset(&exif[static_cast<std::size_t>(next)], 0, 4);
    return true;
}

bool ReadJpegMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata,
                      std::string& error) {
    metadata = ImageMetadata{};
    // Drops what was gathered so far, so a failed read never leaves a half-filled record.
    auto fail = [&](const std::string& why) {
        metadata = ImageMetadata{};
        error = why;
        return false;
    };
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return fail("not a JPEG (no start-of-image marker)");
    // ICC chunks by sequence number 1..255; the count every chunk states must agree.
    std::vector<std::vector<std::uint8_t>> iccChunks;
    // Kept apart from the chunk data, because a chunk can be present and yet empty.
    std::vector<bool> iccSeen;
    unsigned iccCount = 0;
    bool haveExif = false;
    std::size_t at = 2;
    for (;;) {
        if (at >= size || data[at] != 0xFF)
            return fail("JPEG segments end before the image data (truncated)");
        // Any number of FF bytes may stand before a marker code. The loop leaves `at` on the code
        // itself.
        while (at < size && data[at] == 0xFF)
            ++at; // fill bytes
        if (at >= size) return fail("JPEG segments end before the image data (truncated)");
        const std::uint8_t marker = data[at++];
        if (marker == 0xDA || marker == 0xD9)
            break; // start of scan, end of image: no more metadata before it
        // These stand alone, so the next turn expects another FF straight after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // markers without a length
        // `at` never passes `size`, so the subtraction cannot wrap; the length check below keeps
        // it that way.
        if (size - at < 2) return fail("JPEG segment length truncated");
        const unsigned length = Big16(data + at);
        // The length counts its own two bytes: a stated 16 leaves a payload of 14. Below 2,
        // `payloadSize` would wrap to a huge number.
        if (length < 2) return fail("JPEG segment length too small");
        if (length > size - at) return fail("JPEG segment longer than the file");
        const std::uint8_t* payload = data + at + 2;
        const std::size_t payloadSize = length - 2;
        // Moves on before the payload is examined, so no branch below has to advance.
        at += length;
        if (marker == 0xE0 && StartsWith(payload, payloadSize, "JFIF", 5)) {
            // Version, units (0 aspect only, 1 per inch, 2 per cm), x and y density.
            if (payloadSize >= 12 && metadata.density.unit == Density::None && payload[7] <= 2) {
                // The 12 bytes required above are the identifier (5), version (2), units (1) and
                // two densities (2 each), which puts x at 8 and y at 10. The first usable density
                // wins.
                const unsigned x = Big16(payload + 8), y = Big16(payload + 10);
                // Units 0 at 1:1 (what encoders write when told nothing) says no more than its absence.
                if (x != 0 && y != 0 && !(payload[7] == 0 && x == y))
                    metadata.density = {payload[7] == 0   ? Density::Aspect
                                        : payload[7] == 1 ? Density::PerInch
                                                          : Density::PerCm,
                                        x, y};
            }
        } else if (marker == 0xE0 && StartsWith(payload, payloadSize, "JFXX", 5)) {
            Skipped(metadata, "the JFIF thumbnail");
        } else if (marker == 0xE1 && StartsWith(payload, payloadSize, kExifId, kExifIdBytes)) {
            // The first EXIF segment wins. A flag records it, not the emptiness of `exif`, so a
            // segment without any data still reaches the check at the end and fails the read.
            if (!haveExif) metadata.exif.assign(payload + kExifIdBytes, payload + payloadSize);
            haveExif = true;
        } else if (marker == 0xE1 && StartsWith(payload, payloadSize, kXmpId, kXmpIdBytes)) {
            if (metadata.xmp.empty()) metadata.xmp.assign(payload + kXmpIdBytes, payload + payloadSize);
        } else if (marker == 0xE1 &&
                   StartsWith(payload, payloadSize, kXmpExtensionId, sizeof kXmpExtensionId)) {
            // Extended XMP is where phones keep depth maps and the unedited picture.
            Skipped(metadata, "extended XMP");
        } else if (marker == 0xED && StartsWith(payload, payloadSize, kPhotoshopId, kPhotoshopIdBytes)) {
            // Appended in file order, because a resource may begin in one segment and go on in the
            // next.
            metadata.irb.insert(metadata.irb.end(), payload + kPhotoshopIdBytes, payload + payloadSize);
        } else if (marker == 0xE2 && StartsWith(payload, payloadSize, "MPF", 4)) {
            Skipped(metadata, "MPF preview images");
        } else if (marker == 0xFE) {
            Skipped(metadata, "the JPEG comment");
        } else if (marker >= 0xE0 && marker <= 0xEF && marker != 0xEE &&
                   !(marker == 0xE2 && StartsWith(payload, payloadSize, kIccId, kIccIdBytes))) {
            // APP14 (Adobe) says how the samples are coded: it belongs to the decoder, not to metadata.
            Skipped(metadata, SegmentName(marker, payload, payloadSize));
        } else if (marker == 0xE2) {
            // Only ICC chunks get this far, as the branch above has taken other APP2 contents. Two
            // more bytes must follow the identifier: the chunk's number and the count.
            if (payloadSize < kIccIdBytes + 2) return fail("ICC profile chunk truncated");
            const unsigned sequence = payload[kIccIdBytes];
            const unsigned count = payload[kIccIdBytes + 1];
            if (count == 0 || (iccCount != 0 && count != iccCount))
                return fail("ICC profile chunk counts differ");
            // Numbers run from 1 to `count`, so `sequence - 1` below is a valid index.
            if (sequence == 0 || sequence > count) return fail("ICC profile chunk number out of range");
            if (iccCount == 0) {
                // The first chunk met fixes the count, whichever number it bears. The count is one
                // byte, so at most 255 slots are made.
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
        // Joined by number, not by position in the file: chunks met as 2, 1 come out as 1, 2.
        // Without a profile `iccCount` is 0 and nothing runs.
        if (!iccSeen[i]) return fail("ICC profile chunk missing");
        metadata.icc.insert(metadata.icc.end(), iccChunks[i].begin(), iccChunks[i].end());
    }
    if (haveExif) {
        std::string why;
        // An EXIF block that cannot be parsed fails the whole read, and `fail` also discards the
        // other metadata.
        if (!ReadExifOrientation(metadata.exif, metadata.orientation, nullptr, why)) return fail(why);
    }
    return true;
}

namespace {

// The chunks the reader keeps, each with the body length it must have (0: any).
struct KeptChunk {
    // Four characters, compared as bytes with the type field in the file, so case matters.
    const char* type;
    std::uint32_t length;
};
constexpr KeptChunk kKeptChunks[] = {{"IHDR", 13}, {"iCCP", 0}, {"eXIf", 0}, {"gAMA", 4},
                                     {"cHRM", 32}, {"sRGB", 1}, {"cICP", 4}, {"pHYs", 9},
                                     {"tEXt", 0},  {"zTXt", 0}, {"iTXt", 0}};

// Null has a second effect: the reader then checks neither the chunk's CRC nor a fixed length, as
// for IDAT.
const KeptChunk* FindKept(const std::uint8_t* type) {
    for (const KeptChunk& k : kKeptChunks)
        if (std::memcmp(type, k.type, 4) == 0) return &k;
    return nullptr;
}

// An iTXt chunk holding XMP: keyword, NUL, compression flag and method, language and translated keyword
// (each NUL-terminated), then the text, deflated when the flag says so. False when it holds something else;
// `broken` when it holds XMP that cannot be read.
bool ReadXmpChunk(const std::uint8_t* body, std::size_t length, std::vector<std::uint8_t>& xmp,
                  bool& broken) {
    const std::size_t keyword = sizeof kXmpKeyword; // with its NUL
    if (length < keyword || std::memcmp(body, kXmpKeyword, keyword) != 0) return false;
    // Set up front and cleared only at the end, so each early return between reports XMP that
    // cannot be read.
    broken = true;
    std::size_t at = keyword;
    if (length - at < 2) return true;
    const bool compressed = body[at] != 0;
    // Method 0, zlib's deflate, is the only one accepted. For uncompressed text the method byte is
    // ignored.
    if (compressed && body[at + 1] != 0) return true;
    at += 2;
    for (int field = 0; field < 2; ++field) {
        // Steps over the language and the translated keyword. Both may be empty, but each needs
        // its NUL inside the chunk.
        const std::uint8_t* nul = std::find(body + at, body + length, 0);
        if (nul == body + length) return true;
        at = static_cast<std::size_t>(nul - body) + 1;
    }
    if (compressed) {
        // Text that is damaged, cut short or larger than 16 MiB once inflated counts as
        // unreadable.
        if (!Inflate(body + at, length - at, kMaxXmpBytes, xmp)) return true;
    } else {
        xmp.assign(body + at, body + length);
    }
    broken = false;
    return true;
}

} // namespace

bool ReadPngMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata, PngHeader* header,
                     std::string& error) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    metadata = ImageMetadata{};
    // Empties the record on any failure, as in the JPEG reader. A `header` already filled in is
    // left as it is.
    auto fail = [&](const std::string& why) {
        metadata = ImageMetadata{};
        error = why;
        return false;
    };
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return fail("not a PNG (no signature)");
    std::size_t at = 8;
    bool first = true;
    for (;;) {
        // Length, type and CRC take 12 bytes even when the body is empty. `at` never passes
        // `size`, so the subtraction cannot wrap.
        if (size - at < 12) return fail("PNG chunks end before IEND (truncated)");
        const std::uint32_t length = Big32(data + at);
        if (length > 0x7FFFFFFFu) return fail("PNG chunk length over 2^31 - 1");
        // Written as a subtraction so that a huge length cannot overflow a sum; the line above has
        // shown that 12 bytes are there.
        if (length > size - at - 12) return fail("PNG chunk longer than the file");
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* body = data + at + 8;
        const std::string name(reinterpret_cast<const char*>(type), 4);
        const KeptChunk* kept = FindKept(type);
        // Checksums are compared only for chunk types in the table, because those bodies are
        // interpreted or kept here.
        if (kept != nullptr && ChunkCrc(type, 4 + static_cast<std::size_t>(length)) != Big32(body + length))
            return fail("PNG " + name + " chunk with a wrong CRC");
        // One test catches two faults: a first chunk other than IHDR, and a second IHDR further
        // on.
        if (first != (name == "IHDR")) return fail("PNG does not start with IHDR");
        if (kept != nullptr && kept->length != 0 && length != kept->length)
            return fail("PNG " + name + " chunk of the wrong length");
        if (first) {
            // The length of 13 has been checked, so these bytes exist: width, height, bit depth
            // and colour type. The caller may pass null when it does not want them.
            if (header != nullptr) *header = PngHeader{Big32(body), Big32(body + 4), body[8], body[9]};
            first = false;
        } else if (name == "iCCP") {
            // Profile name of 1..79 bytes, its NUL, compression method 0, then the deflated profile.
            const std::size_t nameLength =
                std::find(body, body + std::min<std::size_t>(length, 80), 0) - body;
            // Without a NUL in its first 80 bytes the name counts as 80 long and is refused; in a
            // shorter chunk the third test refuses it. That test also guards the read of the
            // method byte after the NUL.
            if (nameLength == 0 || nameLength >= 80 || nameLength + 2 > length || body[nameLength + 1] != 0)
                return fail("PNG iCCP chunk malformed");
            // The body is kept whole, with its name and the profile still deflated, and
            // `InsertPngMetadata` writes it back unchanged.
            if (metadata.iccp.empty()) metadata.iccp.assign(body, body + length);
        } else if (name == "eXIf") {
            if (metadata.exif.empty()) metadata.exif.assign(body, body + length);
        } else if (name == "gAMA" || name == "cHRM" || name == "sRGB" || name == "cICP") {
            const bool repeated = std::any_of(metadata.colour.begin(), metadata.colour.end(),
                                              [&](const PngChunk& c) { return c.type == name; });
            // The first chunk of each type wins, and the types keep the order they had in the
            // file.
            if (!repeated) metadata.colour.push_back({name, std::vector<std::uint8_t>(body, body + length)});
        } else if (name == "pHYs") {
            // The table has fixed the length at 9: x and y of 4 bytes each, then the unit, where 1
            // is the metre and 0 gives the ratio only.
            const std::uint32_t x = Big32(body), y = Big32(body + 4);
            if (metadata.density.unit == Density::None && x != 0 && y != 0 && body[8] <= 1)
                metadata.density = {body[8] == 1 ? Density::PerMetre : Density::Aspect, x, y};
        } else if (name == "tEXt" || name == "zTXt" || name == "iTXt") {
            bool broken = false;
            std::vector<std::uint8_t> xmp;
            if (name == "iTXt" && ReadXmpChunk(body, length, xmp, broken)) {
                // Unreadable XMP fails the read, whereas an iTXt chunk with another keyword falls
                // through to the text cases below.
                if (broken) return fail("PNG iTXt chunk with XMP malformed");
                if (metadata.xmp.empty()) metadata.xmp = std::move(xmp);
            } else if (length >= 17 && std::memcmp(body, "Raw profile type ", 17) == 0) {
                // Binary profiles (EXIF with its thumbnail, among others) written out as hexadecimal text.
                Skipped(metadata, "raw profiles in text chunks");
            } else {
                // Stored as it stands, compressed or not, for writing back later.
                metadata.text.push_back({name, std::vector<std::uint8_t>(body, body + length)});
            }
        } else if (name == "IEND") {
            // The walk ends here, and bytes after IEND are not looked at.
            break;
        } else if (name == "acTL" || name == "fcTL" || name == "fdAT") {
            Skipped(metadata, "the animation's other frames");
        } else if ((type[0] & 0x20) != 0 && name != "tRNS") { // transparency is in the decoded pixels
            // Bit 0x20 makes the first letter lower case, PNG's mark for a chunk that decoders may
            // ignore. Critical chunks such as PLTE and IDAT are part of the picture and go
            // unmentioned.
            Skipped(metadata, "the " + name + " chunk");
        }
        // After IHDR this takes `at` from 8 to 8 + 12 + 13 = 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    if (!metadata.exif.empty()) {
        std::string why;
        if (!ReadExifOrientation(metadata.exif, metadata.orientation, nullptr, why)) return fail(why);
    }
    return true;
}

namespace {

// JFIF's density fields: units (0 aspect only, 1 per inch, 2 per cm), x, y, each at most 65535. A PNG's
// pixels per metre become dots per inch, as viewers show them.
void JfifDensity(const Density& d, std::uint8_t fields[5]) {
    // Without a density the fields say ratio only, 1:1.
    unsigned unit = 0;
    std::uint64_t x = 1, y = 1;
    if (d.unit == Density::Aspect || d.unit == Density::PerInch || d.unit == Density::PerCm) {
        unit = d.unit == Density::Aspect ? 0 : d.unit == Density::PerInch ? 1 : 2;
        x = d.x;
        y = d.y;
    } else if (d.unit == Density::PerMetre) {
        unit = 1;
        // An inch is 0.0254 m, and adding 5000 rounds to nearest: 11811 per metre gives (2999994 +
        // 5000) / 10000 = 300 per inch.
        x = (d.x * 254ull + 5000) / 10000;
        y = (d.y * 254ull + 5000) / 10000;
    }
    if (unit == 0) { // an aspect ratio keeps its shape when brought into 16 bits
        // Both sides are halved together, rounding up: 100000 by 50000 becomes 50000 by 25000.
        while (x > 0xFFFF || y > 0xFFFF) {
            x = (x + 1) / 2;
            y = (y + 1) / 2;
        }
    }
    // Real densities beyond 16 bits are capped. The lower bound stops 0: 10 pixels per metre
    // rounds to 0 per inch and is written as 1.
    x = std::clamp<std::uint64_t>(x, 1, 0xFFFF);
    y = std::clamp<std::uint64_t>(y, 1, 0xFFFF);
    fields[0] = static_cast<std::uint8_t>(unit);
    fields[1] = static_cast<std::uint8_t>(x >> 8);
    fields[2] = static_cast<std::uint8_t>(x);
    fields[3] = static_cast<std::uint8_t>(y >> 8);
    fields[4] = static_cast<std::uint8_t>(y);
}

// Appends one whole segment. Callers keep `idBytes + size` within `kMaxSegmentPayload`, because
// the length written is 2 more and has to fit in 16 bits.
void PutSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const char* id, std::size_t idBytes,
                const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), {0xFF, marker});
    PutBig16(out, 2 + idBytes + size);
    out.insert(out.end(), id, id + idBytes);
    out.insert(out.end(), data, data + size);
}

} // namespace

// Adds density, EXIF, XMP, ICC and Photoshop data, in that order, near the start of the stream. An
// item that does not fit is left out with a warning and the call still succeeds; only an unusable
// stream returns false, and `jpeg` is then unchanged.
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
        // The stated length counts itself but not the marker, so the segment ends at 2 + 2 +
        // length: the usual 16 gives 20.
        at = 4 + Big16(&jpeg[4]);
    }
    std::vector<std::uint8_t> segments;
    if (metadata.density.unit != Density::None) {
        std::uint8_t fields[5];
        JfifDensity(metadata.density, fields);
        // 18 is where the density fields end: the payload starts at 6 and they take its bytes 7 to
        // 11, so 13 to 17 in the stream. Without an APP0 segment `at` is 2 and the other branch
        // builds one.
        if (at >= 18 && std::memcmp(&jpeg[6], "JFIF", 5) == 0) {
            // Overwritten in place, so the stream does not end up with two JFIF headers.
            std::copy(fields, fields + 5, &jpeg[13]);
        } else {
            const std::uint8_t app0[14] = {'J',       'F',       'I',       'F',       0,         1, 1,
                                           fields[0], fields[1], fields[2], fields[3], fields[4], 0, 0};
            // 16 is the 14 bytes of `app0` plus the length field itself. This goes into `segments`
            // first, so it precedes the EXIF data.
            segments.insert(segments.end(), {0xFF, 0xE0, 0, 16});
            segments.insert(segments.end(), app0, app0 + sizeof app0);
        }
    }
    if (!metadata.exif.empty()) {
        std::string why;
        // The limit is 65533 - 6 = 65527 bytes, as the identifier shares the payload. EXIF is
        // written as a single segment, never split.
        if (metadata.exif.size() > kMaxSegmentPayload - kExifIdBytes) {
            warnings.push_back("EXIF data over 64 KiB cannot go into a JPEG segment: left out");
        } else if (!CheckExif(metadata.exif, why)) {
            warnings.push_back("EXIF data left out: " + why);
        } else {
            PutSegment(segments, 0xE1, kExifId, kExifIdBytes, metadata.exif.data(), metadata.exif.size());
        }
    }
    if (!metadata.xmp.empty()) {
        if (metadata.xmp.size() > kMaxSegmentPayload - kXmpIdBytes)
            warnings.push_back("XMP packet over 64 KiB cannot go into a JPEG segment: left out");
        else
            PutSegment(segments, 0xE1, kXmpId, kXmpIdBytes, metadata.xmp.data(), metadata.xmp.size());
    }
    if (!metadata.icc.empty()) {
        // Rounds up: a profile of 100000 bytes needs 2 chunks, of 65519 and 34481 bytes.
        const std::size_t chunks = (metadata.icc.size() + kMaxIccChunk - 1) / kMaxIccChunk;
        // Number and count are written as single bytes, so the number of chunks has to be capped.
        if (chunks > kMaxIccChunks) {
            warnings.push_back("ICC profile too large for JPEG segments: left out");
        } else {
            for (std::size_t i = 0; i < chunks; ++i) {
                const std::size_t begin = i * kMaxIccChunk;
                const std::size_t end = std::min(metadata.icc.size(), begin + kMaxIccChunk);
                segments.insert(segments.end(), {0xFF, 0xE2});
                // A full chunk gives 2 + 12 + 2 + 65519 = 65535, exactly the largest length the
                // field can hold.
                PutBig16(segments, 2 + kIccIdBytes + 2 + (end - begin));
                segments.insert(segments.end(), kIccId, kIccId + kIccIdBytes);
                // Numbering starts at 1, as `ReadJpegMetadata` requires.
                segments.push_back(static_cast<std::uint8_t>(i + 1));
                segments.push_back(static_cast<std::uint8_t>(chunks));
                segments.insert(segments.end(), metadata.icc.begin() + begin, metadata.icc.begin() + end);
            }
        }
    }
    // Photoshop resources run on across APP13 segments; readers join them in order.
    constexpr std::size_t kIrbChunk = kMaxSegmentPayload - kPhotoshopIdBytes;
    // Each piece holds up to 65533 - 14 = 65519 bytes, so 70000 bytes go out as 65519 and 4481.
    // Empty data writes no segment.
    for (std::size_t begin = 0; begin < metadata.irb.size(); begin += kIrbChunk)
        PutSegment(segments, 0xED, kPhotoshopId, kPhotoshopIdBytes, metadata.irb.data() + begin,
                   std::min(kIrbChunk, metadata.irb.size() - begin));
    // One insertion moves the rest of the stream only once. `at` is behind the leading APP0
    // segment, or right after the start-of-image marker when there is none.
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return true;
}

bool InsertPngMetadata(std::vector<std::uint8_t>& png, const ImageMetadata& metadata, std::string& error) {
    // The signature (8), a chunk's length, type and CRC (12) and the IHDR body (13): new chunks go
    // in at 33, right after IHDR.
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;
    if (png.size() < kAfterHeader || std::memcmp(&png[12], "IHDR", 4) != 0 || Big32(&png[8]) != 13) {
        error = "not a PNG stream";
        return false;
    }
    std::vector<std::uint8_t> chunks;
    // Appends one finished chunk. The length counts the body alone, while the CRC covers type and
    // body, so `start` is noted after the length is written.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
        PutBig32(chunks, static_cast<std::uint32_t>(body.size()));
        const std::size_t start = chunks.size();
        chunks.insert(chunks.end(), type, type + 4);
        chunks.insert(chunks.end(), body.begin(), body.end());
        PutBig32(chunks, ChunkCrc(&chunks[start], 4 + body.size()));
    };
    // All before PLTE and IDAT, where the colour chunks and eXIf must be.
    for (const PngChunk& c : metadata.colour)
        chunk(c.type.c_str(), c.body);
    // `iccp` must already be a complete chunk body, with name, method and deflated profile; the
    // raw `icc` bytes are not used here.
    if (!metadata.iccp.empty()) chunk("iCCP", metadata.iccp);
    const Density& d = metadata.density;
    if (d.unit != Density::None) {
        std::uint64_t x = d.x, y = d.y;
        if (d.unit == Density::PerInch || d.unit == Density::PerCm) {
            const std::uint64_t num = d.unit == Density::PerInch ? 10000 : 100,
                                den = d.unit == Density::PerInch ? 254 : 1;
            // pHYs counts per metre, and adding half of `den` rounds to nearest: 300 per inch
            // gives (3000000 + 127) / 254 = 11811, and 118 per cm gives 11800.
            x = (x * num + den / 2) / den;
            y = (y * num + den / 2) / den;
        }
        std::vector<std::uint8_t> phys;
        // PNG limits its integers to 2^31 - 1, so larger values are held there.
        PutBig32(phys, static_cast<std::uint32_t>(std::min<std::uint64_t>(x, 0x7FFFFFFF)));
        PutBig32(phys, static_cast<std::uint32_t>(std::min<std::uint64_t>(y, 0x7FFFFFFF)));
        // Unit 1 is the metre, which inches and centimetres have been converted to; 0 marks a bare
        // ratio, written unscaled.
        phys.push_back(d.unit == Density::Aspect ? 0 : 1);
        chunk("pHYs", phys);
    }
    if (!metadata.exif.empty()) chunk("eXIf", metadata.exif);
    if (!metadata.xmp.empty()) {
        // The array's size takes in its NUL, which iTXt needs as the end of the keyword.
        std::vector<std::uint8_t> itxt(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
        itxt.insert(itxt.end(), {0, 0, 0, 0}); // uncompressed, no language, no translated keyword
        itxt.insert(itxt.end(), metadata.xmp.begin(), metadata.xmp.end());
        chunk("iTXt", itxt);
    }
    for (const PngChunk& c : metadata.text)
        chunk(c.type.c_str(), c.body);
    // `png` changes only here, after everything has been built; an empty record inserts nothing.
    png.insert(png.begin() + kAfterHeader, chunks.begin(), chunks.end());
    return true;
}

} // namespace zqhost
