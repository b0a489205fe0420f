/*
 * Converts pictures to and from BMP, PPM, PNG, JPEG and TGA bytes held in memory. Encoders return
 * a byte vector, built mainly with the little- and big-endian append helpers; decoders return true
 * with the caller's Picture filled, or false with a reason in `why`. Picture is the common ground,
 * top row first in RGB(A) order, so the BMP and TGA code swaps red and blue and reorders rows
 * where the file runs from the bottom. Decode chooses a reader by the leading bytes and leaves the
 * real header checks to that reader.
 */
#include "oracle_image.h"

#include <zlib.h>

#include <cstring>
#include <random>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace oracle {

namespace {
// Low byte first; bits above 16 are dropped. 0x0112 is appended as 12 01.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// High byte first, the order PNG uses for its numbers: a length of 13 becomes 00 00 00 0D.
void Put32Be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// No bounds check: the caller must have made sure that both bytes exist.
std::uint32_t Get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}
// The top byte is widened to unsigned before its shift, since 0x80 or more moved up by 24 would
// reach the sign bit of an int.
std::uint32_t Get32Be(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// The length counts the data alone, while the CRC covers type and data but not the length. That is
// why both are joined in `body` first: one crc32 call can then run over them.
void PutChunk(std::vector<std::uint8_t>& out, const std::string& type,
              const std::vector<std::uint8_t>& data) {
    Put32Be(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32Be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}
// PNG's Paeth predictor: whichever of left, above and upper left is nearest to a + b - c, with
// ties going to a, then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5
// and 0, and c is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
} // namespace

// Drops alpha, for the formats written here without it (PPM and JPEG).
std::vector<std::uint8_t> Picture::Rgb() const {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() / channels * 3);
    // Steps a whole pixel but copies three bytes: 8 bytes of RGBA are visited at 0 and 4 and give
    // 6 bytes.
    for (std::size_t i = 0; i + 2 < pixels.size(); i += channels)
        rgb.insert(rgb.end(), pixels.begin() + i, pixels.begin() + i + 3);
    return rgb;
}

// One seed gives the same bytes on every run, as the standard fixes mt19937's sequence; a failing
// picture can thus be made again.
Picture Noise(std::int32_t width, std::int32_t height, int channels, std::uint32_t seed) {
    Picture p{width, height, channels, {}};
    p.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    std::mt19937 rng(seed);
    for (auto& b : p.pixels)
        b = static_cast<std::uint8_t>(rng() >> 7);
    return p;
}

std::vector<std::uint8_t> EncodeBmp(const Picture& p) {
    const int bytes = p.channels == 4 ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, plus 3 is 18, masked
    // down to 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(p.width) * bytes + 3) & ~3u;
    // The 14-byte file header and the 40-byte info header make 54, which is also the pixel offset
    // written below.
    const std::uint32_t size = 54 + stride * p.height;
    std::vector<std::uint8_t> out = {'B', 'M'};
    Put32(out, size);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(p.width));
    Put32(out, static_cast<std::uint32_t>(p.height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bytes * 8));
    // The last six header fields: compression 0 first, then the size of the rows, then four zeros.
    for (int i = 0; i < 6; ++i)
        Put32(out, i == 1 ? stride * p.height : 0);
    // The height was written as a positive number, which in a BMP means that the bottom row comes
    // first.
    for (std::int32_t y = p.height - 1; y >= 0; --y) {
        const std::uint8_t* row = &p.pixels[static_cast<std::size_t>(y) * p.width * p.channels];
        for (std::int32_t x = 0; x < p.width; ++x) {
            const std::uint8_t* px = row + static_cast<std::size_t>(x) * p.channels;
            out.insert(out.end(), {px[2], px[1], px[0]});
            if (bytes == 4) out.push_back(px[3]);
        }
        // Fills the row up to its stride with zeros; for 3 pixels of 24 bits that is 12 - 9 = 3
        // bytes.
        out.resize(out.size() + stride - static_cast<std::uint32_t>(p.width) * bytes, 0);
    }
    return out;
}

bool DecodeBmp(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return why = "not a BMP", false;
    // Pixels are found by the offset in the file, not at a fixed 54, so files with a longer info
    // header are read too.
    const std::uint32_t offset = Get32(&b[10]);
    const std::int32_t width = static_cast<std::int32_t>(Get32(&b[18]));
    std::int32_t height = static_cast<std::int32_t>(Get32(&b[22]));
    const std::uint32_t bits = Get16(&b[28]), compression = Get32(&b[30]);
    // A negative height marks a file stored from the top; the sign is remembered here before it is
    // removed.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || (bits != 24 && bits != 32) || (compression != 0 && compression != 3))
        return why = "BMP of a kind this reader does not take: " + std::to_string(bits) +
                     " bits, compression " + std::to_string(compression),
               false;
    const int bytes = static_cast<int>(bits / 8);
    const std::size_t stride = (static_cast<std::size_t>(width) * bytes + 3) & ~std::size_t(3);
    // Has to come before the row pointers below, which index the file without further checks. The
    // last row's padding must be present as well.
    if (offset + stride * height > b.size()) return why = "BMP shorter than its rows", false;
    p = Picture{width, height, bytes, {}};
    p.pixels.resize(static_cast<std::size_t>(width) * height * bytes);
    for (std::int32_t y = 0; y < height; ++y) {
        // In a bottom-up file of height 3, picture row 0 is stored row 2.
        const std::uint8_t* row = &b[offset + stride * (topDown ? y : height - 1 - y)];
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * bytes];
            px[0] = row[x * bytes + 2];
            px[1] = row[x * bytes + 1];
            px[2] = row[x * bytes];
            if (bytes == 4) px[3] = row[x * bytes + 3];
        }
    }
    return true;
}

std::vector<std::uint8_t> EncodePpm(const Picture& p) {
    // A picture of 2 by 3 gets the header "P6", "2 3", "255", each ended by a newline; the pixel
    // bytes follow at once.
    const std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    const std::vector<std::uint8_t> rgb = p.Rgb();
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// Reads width, height and maxval in one loop, then requires the rest of the file to be exactly the
// pixels.
bool DecodePpm(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    std::size_t at = 2;
    long numbers[3];
    if (b.size() < 2 || b[0] != 'P' || b[1] != '6') return why = "not a binary PPM", false;
    for (long& n : numbers) {
        // Skips white space and comments before a number. A comment is skipped up to its newline,
        // which the outer loop then takes as white space.
        while (at < b.size() &&
               (b[at] == ' ' || b[at] == '\n' || b[at] == '\r' || b[at] == '\t' || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n')
                    ++at;
            else
                ++at;
        }
        n = 0;
        // A minus sign is no digit, so negative sizes are refused here as well.
        if (at >= b.size() || b[at] < '0' || b[at] > '9')
            return why = "PPM header without its numbers", false;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9')
            n = n * 10 + (b[at++] - '0');
    }
    ++at; // the one white-space byte after maxval
    if (numbers[2] != 255) return why = "PPM maxval " + std::to_string(numbers[2]), false;
    const std::size_t size = static_cast<std::size_t>(numbers[0]) * numbers[1] * 3;
    // Compared for equality, so extra bytes after the pixels fail just as missing ones do.
    if (b.size() - at != size) return why = "PPM of " + std::to_string(b.size() - at) + " pixel bytes", false;
    p = Picture{static_cast<std::int32_t>(numbers[0]), static_cast<std::int32_t>(numbers[1]), 3,
                std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at), b.end())};
    return true;
}

// The extra chunks go between IHDR and IDAT in the order given. A 3-channel picture becomes colour
// type 2, a 4-channel one type 6.
std::vector<std::uint8_t> EncodePng(const Picture& p, const std::vector<Chunk>& extra) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    Put32Be(ihdr, static_cast<std::uint32_t>(p.width));
    Put32Be(ihdr, static_cast<std::uint32_t>(p.height));
    // Bit depth 8 and the colour type, then compression, filter method and interlace, all 0.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(p.channels == 4 ? 6 : 2), 0, 0, 0});
    PutChunk(out, "IHDR", ihdr);
    for (const Chunk& c : extra)
        PutChunk(out, c.type, c.data);
    // Rows with filter type "none" (0) and "up" (2) in turn, so that a reader must undo filters.
    std::vector<std::uint8_t> raw;
    const std::size_t rowBytes = static_cast<std::size_t>(p.width) * p.channels;
    for (std::int32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* row = &p.pixels[y * rowBytes];
        // Row 0 has nothing above it and so must be unfiltered; odd rows can always look one row
        // back. Differences wrap modulo 256: 5 under 10 is stored as 251, and the reader's 251 +
        // 10 = 261 gives 5 again.
        const bool up = y % 2 == 1;
        raw.push_back(up ? 2 : 0);
        for (std::size_t i = 0; i < rowBytes; ++i)
            raw.push_back(static_cast<std::uint8_t>(up ? row[i] - row[i - rowBytes] : row[i]));
    }
    // compressBound gives the worst case, so the buffer is large enough for compress2, which then
    // sets `size` to the length really used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> z(size);
    compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    z.resize(size);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

bool DecodePng(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0) return why = "not a PNG", false;
    std::vector<std::uint8_t> z;
    std::int32_t width = 0, height = 0;
    int channels = 0;
    bool ended = false;
    // Length, type and CRC take 4 bytes each, hence 12 beside the data. The loop ends at IEND, so
    // whatever follows it is ignored.
    for (std::size_t at = 8; at + 12 <= b.size() && !ended;) {
        const std::uint32_t length = Get32Be(&b[at]);
        if (at + 12 + length > b.size()) return why = "PNG chunk past the end", false;
        const std::string type(b.begin() + at + 4, b.begin() + at + 8);
        const std::uint8_t* data = &b[at + 8];
        // The CRC starts at the type, 4 bytes before the data, which mirrors PutChunk.
        if (Get32Be(data + length) != crc32(0, &b[at + 4], length + 4))
            return why = type + ": bad CRC", false;
        if (type == "IHDR") {
            width = static_cast<std::int32_t>(Get32Be(data));
            height = static_cast<std::int32_t>(Get32Be(data + 4));
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0)
                return why = "PNG of a kind this reader does not take", false;
            channels = data[9] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            // IDAT chunks are pieces of one zlib stream and may be cut anywhere, so they are
            // joined before inflating.
            z.insert(z.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        // Chunks of other types pass through here unread, though their CRC has been checked.
        at += 12 + length;
    }
    // Channels stay 0 until an IHDR is accepted, so 0 stands for its absence.
    if (!ended || channels == 0) return why = "PNG without IHDR or IEND", false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    // Each row is preceded by one byte naming its filter.
    std::vector<std::uint8_t> raw((rowBytes + 1) * height);
    uLongf size = static_cast<uLongf>(raw.size());
    // Too little data and too much both fail: the stream must fill the rows exactly.
    if (uncompress(raw.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK || size != raw.size())
        return why = "PNG data does not inflate to its rows", false;
    p = Picture{width, height, channels, std::vector<std::uint8_t>(rowBytes * height)};
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = &raw[y * (rowBytes + 1)];
        std::uint8_t* row = &p.pixels[y * rowBytes];
        // Points into the rows already restored, not into the filtered input: prediction needs the
        // final values, so rows must be done from the top.
        const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // The same channel of the pixel to the left, so `channels` bytes back; the first pixel
            // of a row has none and uses 0.
            const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
            const int up = above ? above[i] : 0;
            const int c = above && i >= static_cast<std::size_t>(channels) ? above[i - channels] : 0;
            int predicted;
            switch (in[0]) {
            case 0:
                predicted = 0;
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                // Added as ints, so the sum does not wrap before halving: 255 and 254 give 254.
                predicted = (a + up) / 2;
                break;
            case 4:
                predicted = Paeth(a, up, c);
                break;
            default:
                // `p` has already been replaced by now, so its contents mean something only when
                // the result is true.
                return why = "PNG row filter " + std::to_string(in[0]), false;
            }
            row[i] = static_cast<std::uint8_t>(in[1 + i] + predicted);
        }
    }
    return true;
}

bool DecodeJpeg(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    int w = 0, h = 0, n = 0;
    // The final 3 asks stb for RGB whatever number of components the file has; that number goes to
    // `n` and is not used.
    stbi_uc* pixels = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &n, 3);
    if (!pixels) return why = std::string("JPEG: ") + stbi_failure_reason(), false;
    p = Picture{w, h, 3, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 3)};
    // stb owns this buffer, and the pixels were copied into `p` just before.
    stbi_image_free(pixels);
    return true;
}

// stb's writer has no EXIF of its own, so the segment is built by hand and spliced into the
// finished file.
std::vector<std::uint8_t> EncodeJpeg(const Picture& p, const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> rgb = p.Rgb();
    // The writer hands over its output in pieces, so the callback appends each one to `out`,
    // passed as the context.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data),
                          static_cast<std::uint8_t*>(data) + size);
        },
        &out, p.width, p.height, 3, rgb.data(), 100);
    if (!exif.empty() && out.size() > 2) {
        std::vector<std::uint8_t> app1 = {0xFF, 0xE1};
        // A segment's length counts its own two bytes, the 6 of the Exif marker text and the
        // payload, but not FF E1. The 26 bytes from ExifOrientation give 34, stored as 00 22. Two
        // bytes hold at most 65535, so `exif` may have up to 65527.
        const std::size_t length = 2 + 6 + exif.size();
        app1.insert(app1.end(), {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
        app1.insert(app1.end(), exif.begin(), exif.end());
        // Position 2 is just behind the start-of-image marker FF D8, which must stay first.
        out.insert(out.begin() + 2, app1.begin(), app1.end());
    }
    return out;
}

std::vector<std::uint8_t> ExifOrientation(int orientation) {
    // Little-endian TIFF: the header, one IFD of one entry (0x0112, SHORT, 1), no next IFD.
    std::vector<std::uint8_t> t = {'I', 'I', 42, 0};
    // The IFD's offset: it begins right after this 8-byte header.
    Put32(t, 8);
    Put16(t, 1);
    Put16(t, 0x0112);
    Put16(t, 3);
    Put32(t, 1);
    // A SHORT fills the first half of the entry's 4-byte value field; the zero after it fills the
    // rest.
    Put16(t, static_cast<std::uint32_t>(orientation));
    Put16(t, 0);
    Put32(t, 0);
    return t;
}

std::vector<std::uint8_t> EncodeTga(const Picture& p) {
    // Uncompressed true colour, rows from the top (descriptor bit 5), BGR(A).
    std::vector<std::uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(out, static_cast<std::uint32_t>(p.width));
    Put16(out, static_cast<std::uint32_t>(p.height));
    out.push_back(static_cast<std::uint8_t>(p.channels * 8));
    // The low bits give the number of alpha bits, so the byte is 0x20 for RGB and 0x28 for RGBA.
    out.push_back(static_cast<std::uint8_t>(0x20 | (p.channels == 4 ? 8 : 0)));
    // One pass over the pixels is enough, as TGA rows have no padding and are written in Picture's
    // own order.
    for (std::size_t i = 0; i < p.pixels.size(); i += p.channels) {
        out.insert(out.end(), {p.pixels[i + 2], p.pixels[i + 1], p.pixels[i]});
        if (p.channels == 4) out.push_back(p.pixels[i + 3]);
    }
    return out;
}

bool DecodeTga(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    // True colour, uncompressed (2) or run-length (10), 24 or 32 bits, either vertical origin.
    if (b.size() < 18) return why = "TGA shorter than its header", false;
    const int type = b[2], depth = b[16];
    if (b[1] != 0 || (type != 2 && type != 10) || (depth != 24 && depth != 32))
        return why = "TGA of a kind the tests do not read", false;
    const std::int32_t w = b[12] | b[13] << 8, h = b[14] | b[15] << 8;
    const int n = depth / 8;
    // Byte 0 is the length of an optional ID field between the header and the pixels.
    std::size_t at = 18 + b[0];
    std::vector<std::uint8_t> stored; // file order, BGR(A)
    const std::size_t total = static_cast<std::size_t>(w) * h * n;
    while (stored.size() < total) {
        if (type == 2) {
            if (b.size() - at < total) return why = "TGA ends early", false;
            stored.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + total));
            break;
        }
        if (at >= b.size()) return why = "TGA ends early", false;
        // The low 7 bits hold the count less one, the top bit marks a run. 0x83 reads one pixel
        // and stores it 4 times; 0x03 copies 4 different pixels once.
        const int head = b[at++], count = (head & 0x7F) + 1;
        const std::size_t bytes = head & 0x80 ? n : static_cast<std::size_t>(count) * n;
        if (b.size() - at < bytes) return why = "TGA ends early", false;
        for (int i = 0; i < (head & 0x80 ? count : 1); ++i)
            stored.insert(stored.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        at += bytes;
    }
    if (stored.size() < total) return why = "TGA ends early", false;
    const bool fromTop = (b[17] & 0x20) != 0;
    // A last packet may have stored more than `total`; the rows below do not reach the surplus.
    p = Picture{w, h, n, std::vector<std::uint8_t>(total)};
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = &stored[static_cast<std::size_t>(fromTop ? y : h - 1 - y) * w * n];
        std::uint8_t* to = &p.pixels[static_cast<std::size_t>(y) * w * n];
        for (std::int32_t x = 0; x < w; ++x, row += n, to += n) {
            to[0] = row[2];
            to[1] = row[1];
            to[2] = row[0];
            if (n == 4) to[3] = row[3];
        }
    }
    return true;
}

bool Decode(const std::vector<std::uint8_t>& b, Picture& p, std::string& why) {
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return DecodeBmp(b, p, why);
    if (b.size() >= 2 && b[0] == 'P' && b[1] == '6') return DecodePpm(b, p, why);
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return DecodeJpeg(b, p, why);
    // Two bytes are enough to choose the reader; DecodePng compares the whole signature itself.
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P') return DecodePng(b, p, why);
    return DecodeTga(b, p, why); // no signature: tried last
}

// Starts behind the 8-byte signature and hops by each chunk's length plus 12. With fewer than 20
// bytes there is no room for a chunk and the list is empty. CRCs are not looked at.
std::vector<std::string> PngChunkTypes(const std::vector<std::uint8_t>& b) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= b.size(); at += 12 + Get32Be(&b[at]))
        types.emplace_back(b.begin() + at + 4, b.begin() + at + 8);
    return types;
}

} // namespace oracle
