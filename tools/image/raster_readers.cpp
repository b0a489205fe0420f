/*
 * Reads BMP, TGA and PNM files held in memory into 8-bit RGB or RGBA pictures with the top row
 * first. Each decoder parses its header, checks the declared size against the limits, makes sure
 * the file is long enough for the pixels it claims, and then allocates and fills the picture.
 * Run-length data cannot be measured in advance, so its length is tested again packet by packet.
 * Failures found by the decoders go through one helper that empties the picture and sets the
 * reason, so a half-filled picture does not escape.
 */
#include "raster_readers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zqhost {

namespace {

// Little-endian, as BMP and TGA store their numbers: the bytes 0x34 0x12 give 0x1234.
std::uint32_t U16(const std::uint8_t* p) {
    return p[0] | p[1] << 8;
}
std::uint32_t U32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Returns false so that a caller can empty the picture, set the reason and leave in one statement.
bool Fail(Image& image, std::string& reason, std::string why) {
    image = Image{};
    reason = std::move(why);
    return false;
}

// n × each, false when it overflows or exceeds `available`.
bool Fits(std::uint64_t n, std::uint64_t each, std::uint64_t available) {
    // Dividing instead of multiplying keeps huge declared sizes from wrapping. With 10 bytes
    // available and 3 each, n may be up to 3.
    return each == 0 || n <= available / each;
}

// round(v * 255 / max) for a field of `max` + 1 values.
std::uint8_t Scale(std::uint64_t v, std::uint64_t max) {
    // Adding `max` before dividing by twice `max` rounds to nearest: 16 of 31 gives (8160 + 31) /
    // 62 = 132. `max` must not be 0, and `v` must not exceed it.
    return static_cast<std::uint8_t>((2 * v * 255 + max) / (2 * max));
}

// Copies as many bytes as the picture has channels, so alpha is dropped for RGB. There is no
// bounds test here: callers pass coordinates inside the picture.
void Put(Image& image, std::int32_t x, std::int32_t y, const std::uint8_t rgba[4]) {
    std::uint8_t* out =
        image.pixels.data() +
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * image.channels;
    std::memcpy(out, rgba, static_cast<std::size_t>(image.channels));
}

// ---- BMP ----

// A bit-field mask of a 16- or 32-bit BMP: where the field sits and how many values it has.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0; // 0: no such field
};

// Splits a mask into shift and largest value: 0x03E0 gives shift 5 and max 31. A zero mask returns
// early, since the search for its lowest set bit would not end.
bool MakeField(std::uint32_t mask, Field& field) {
    field = Field{};
    field.mask = mask;
    if (mask == 0) return true;
    while (((mask >> field.shift) & 1) == 0)
        ++field.shift;
    const std::uint64_t bits = mask >> field.shift;
    // A solid run of ones has no bit in common with itself plus one: 31 & 32 is 0, while 5 & 6 is
    // 4 and is refused. The 64-bit type lets a full 32-bit mask pass without wrapping.
    if ((bits & (bits + 1)) != 0) return false; // not contiguous
    field.max = bits;
    return true;
}

std::uint8_t FieldValue(std::uint32_t pixel, const Field& field, std::uint8_t absent) {
    // A field that is not in the file yields the caller's default; this also keeps a max of 0 away
    // from the division in Scale.
    if (field.max == 0) return absent;
    return Scale((pixel & field.mask) >> field.shift, field.max);
}

// Run-length BMP (8 bits: RLE8, 4 bits: RLE4), bottom-up. Pixels the runs skip (a line ended early, a
// jump) keep palette entry 0, as Windows shows them; a stream that stops before its end mark is cut short.
bool DecodeBmpRuns(const std::uint8_t* in, const std::uint8_t* end, std::uint32_t bpp,
                   const std::uint8_t (*palette)[4], std::uint32_t paletteSize, Image& image,
                   std::string& reason) {
    const char* const pastPalette = "a damaged BMP file (a colour index past its palette)";
    if (paletteSize == 0) return Fail(image, reason, pastPalette);
    // Fills the picture with entry 0 before any run is read. The step of 3 relies on run-length
    // pictures being allocated as RGB, which holds because 4- and 8-bit files get no alpha field.
    for (std::size_t p = 0; p < image.pixels.size(); p += 3)
        std::memcpy(&image.pixels[p], palette[0], 3);
    std::int64_t x = 0, y = 0; // y counts rows from the bottom
    // Checks the index even for a pixel outside the picture, then drops that pixel but still moves
    // right. A run longer than its line is thus clipped and does not wrap onto the next.
    const auto put = [&](unsigned index) {
        if (index >= paletteSize) return false;
        if (x < image.width && y < image.height)
            Put(image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(image.height - 1 - y),
                palette[index]);
        ++x;
        return true;
    };
    while (y < image.height) {
        if (end - in < 2) return Fail(image, reason, TruncatedReason("BMP"));
        const unsigned count = in[0], value = in[1];
        in += 2;
        // In RLE4 the high half of the byte comes first: count 5 with value 0x3A gives the indexes
        // 3, 10, 3, 10, 3.
        if (count > 0) { // a run of one index (RLE8) or two alternating (RLE4)
            for (unsigned i = 0; i < count; ++i)
                if (!put(bpp == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15)))
                    return Fail(image, reason, pastPalette);
        } else if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // a jump right and up
            if (end - in < 2) return Fail(image, reason, TruncatedReason("BMP"));
            // The offsets add to the current position, and x is not reset. A jump may leave the
            // picture: put then ignores pixels to the right, and the loop ends once y reaches the
            // height.
            x += in[0];
            y += in[1];
            in += 2;
        } else { // `value` indexes as they are, padded to two bytes
            // `value` counts pixels, not bytes, and is at least 3 here. For RLE4 a value of 5
            // takes 3 bytes, padded to 4; the padding must be skipped too, or the next packet
            // would be read from the wrong place.
            const std::size_t bytes = bpp == 8 ? value : (value + 1) / 2;
            const std::size_t padded = (bytes + 1) / 2 * 2;
            if (static_cast<std::size_t>(end - in) < padded)
                return Fail(image, reason, TruncatedReason("BMP"));
            for (unsigned i = 0; i < value; ++i)
                if (!put(bpp == 8 ? in[i] : (i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 15)))
                    return Fail(image, reason, pastPalette);
            in += padded;
        }
    }
    return true; // every row reached: an end mark is not needed
}

} // namespace

// Accepts uncompressed, bit-field and run-length files. The order matters: masks follow the
// header, the palette follows the masks, and both must be located before the pixel offset can be
// judged.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason) {
    image = Image{};
    info = DecodeInfo{};
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return Fail(image, reason, "not a BMP file");
    // The file header takes 14 bytes, and the next 4 give the size of the header that follows, so
    // 18 are needed before either field is read.
    if (size < 18) return Fail(image, reason, TruncatedReason("BMP"));
    const std::uint32_t offset = U32(data + 10), headerSize = U32(data + 14);
    static const std::uint32_t kHeaders[] = {12, 40, 52, 56, 108, 124};
    if (std::find(std::begin(kHeaders), std::end(kHeaders), headerSize) == std::end(kHeaders))
        return Fail(image, reason,
                    "a BMP file with a header of " + std::to_string(headerSize) +
                        " bytes, of no known version");
    if (size < 14 + std::uint64_t{headerSize}) return Fail(image, reason, TruncatedReason("BMP"));
    const std::uint8_t* h = data + 14;
    const bool core = headerSize == 12;
    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, bpp = 0, compression = 0, colorsUsed = 0;
    // The 12-byte header has unsigned 16-bit dimensions at other offsets than the later ones, and
    // no compression or palette count, so those two stay 0.
    if (core) {
        width = U16(h + 4);
        height = U16(h + 6);
        planes = U16(h + 8);
        bpp = U16(h + 10);
    } else {
        // Read as signed, since a negative height marks rows stored from the top down. The 64-bit
        // variables let the most negative 32-bit height be negated without overflow.
        width = static_cast<std::int32_t>(U32(h + 4));
        height = static_cast<std::int32_t>(U32(h + 8));
        planes = U16(h + 12);
        bpp = U16(h + 14);
        compression = U32(h + 16);
        colorsUsed = U32(h + 32);
    }
    const bool topDown = height < 0;
    if (width < 0) return Fail(image, reason, "a damaged BMP file (a negative width)");
    if (topDown) height = -height;
    if (planes != 1) return Fail(image, reason, "a damaged BMP file (" + std::to_string(planes) + " planes)");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail(image, reason,
                    "a BMP file of " + std::to_string(bpp) + " bits per pixel, which is not read");
    const bool rle = (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4);
    // Run-length codes 1 and 2 belong to 8 and 4 bits per pixel respectively. Top-down files are
    // refused with them because DecodeBmpRuns counts its rows from the bottom.
    if ((compression == 1 || compression == 2) && (!rle || topDown))
        return Fail(image, reason,
                    "a damaged BMP file (run-length compression with " + std::to_string(bpp) +
                        " bits per pixel" + (topDown ? ", top-down" : "") + ")");
    const bool fields = compression == 3 || compression == 6;
    if (compression != 0 && !rle && !(fields && (bpp == 16 || bpp == 32)))
        return Fail(image, reason,
                    "a BMP file of compression " + std::to_string(compression) + ", which is not read");
    if (!CheckDeclaredSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "BMP",
                           limits, reason))
        return false;

    // Bit fields: in the header from version 52 on, else (version 40) in the 12 or 16 bytes after it.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // The position of the first byte after the header and any masks that follow it; a palette is
    // read from here.
    std::uint64_t afterHeader = 14 + std::uint64_t{headerSize};
    if (fields) {
        const int count = compression == 6 ? 4 : 3;
        const std::uint8_t* at = h + 40;
        if (headerSize == 40) {
            if (size < afterHeader + 4 * count) return Fail(image, reason, TruncatedReason("BMP"));
            at = data + afterHeader;
            afterHeader += 4 * count;
        }
        // Version 52 holds the colour masks only, 56 and later the alpha mask too.
        const int held = headerSize == 40 ? count : headerSize >= 56 ? 4 : 3;
        for (int i = 0; i < held; ++i)
            masks[i] = U32(at + 4 * i);
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    Field rgba[4];
    for (int i = 0; i < 4; ++i)
        if (!MakeField(masks[i], rgba[i]))
            return Fail(image, reason, "a damaged BMP file (a colour mask with gaps)");
    // Plain 32-bit files keep alpha in the fourth byte by custom; one whose alpha is all zero is opaque.
    const bool customAlpha = bpp == 32 && compression == 0;
    // The masks for plain 32-bit pixels leave alpha at zero, so its field is set here. A picture
    // whose fourth bytes are all zero is reduced to RGB after the pixel loop.
    if (customAlpha) MakeField(0xFF000000u, rgba[3]);

    std::uint8_t palette[256][4] = {};
    std::uint32_t paletteSize = 0;
    if (bpp <= 8) {
        const std::uint32_t most = 1u << bpp;
        // A count of 0 means a full palette, and one above the possible number of colours is cut
        // to it: at 4 bits per pixel both 0 and 20 give 16.
        paletteSize = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
        const std::uint32_t entry = core ? 3 : 4;
        // The first test keeps the subtraction in the second from wrapping. Entries are blue,
        // green, red, with a fourth byte except under the 12-byte header.
        if (size < afterHeader || !Fits(paletteSize, entry, size - afterHeader))
            return Fail(image, reason, TruncatedReason("BMP"));
        bool grey = true;
        for (std::uint32_t i = 0; i < paletteSize; ++i) {
            const std::uint8_t* e = data + afterHeader + i * entry;
            palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0], palette[i][3] = 255;
            grey = grey && e[0] == e[1] && e[1] == e[2];
        }
        info.grey = grey;
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) /
    // 32 * 4 gives 16 bytes for 15 of data.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
    if (offset < afterHeader || offset > size ||
        (!rle && !Fits(static_cast<std::uint64_t>(height), stride, size - offset)))
        return Fail(image, reason,
                    offset > size || offset >= afterHeader ? TruncatedReason("BMP")
                                                           : "a damaged BMP file (pixels inside its header)");
    const bool alpha = rgba[3].max != 0;
    if (!AllocatePicture(image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                         alpha ? 4 : 3, reason))
        return false;
    if (rle) return DecodeBmpRuns(data + offset, data + size, bpp, palette, paletteSize, image, reason);
    bool anyAlpha = false;
    for (std::int64_t row = 0; row < height; ++row) {
        const std::uint8_t* in = data + offset + row * stride;
        // Rows are stored bottom first unless the height was negative, so file row 0 usually lands
        // on the last row of the picture.
        const auto y = static_cast<std::int32_t>(topDown ? row : height - 1 - row);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t px[4] = {0, 0, 0, 255};
            if (bpp <= 8) {
                // Pixels under 8 bits are packed from the high end of the byte. At 4 bits, pixel 3
                // starts at bit 12: byte 1, shifted by 8 - 4 - 4 = 0, which is the low half.
                const unsigned bit = static_cast<unsigned>(x) * bpp;
                const unsigned index = (in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (index >= paletteSize)
                    return Fail(image, reason, "a damaged BMP file (a colour index past its palette)");
                std::memcpy(px, palette[index], 4);
            } else if (bpp == 24) {
                px[0] = in[x * 3 + 2], px[1] = in[x * 3 + 1], px[2] = in[x * 3];
            } else {
                const std::uint32_t v =
                    bpp == 16 ? U16(in + x * 2) : U32(in + static_cast<std::size_t>(x) * 4);
                // A missing alpha field reads as opaque and a missing colour field as 0.
                for (int c = 0; c < 4; ++c)
                    px[c] = FieldValue(v, rgba[c], c == 3 ? 255 : 0);
                anyAlpha = anyAlpha || px[3] != 0;
            }
            Put(image, x, y, px);
        }
    }
    if (customAlpha && !anyAlpha) { // the fourth byte was padding: opaque RGB
        const std::size_t count = image.pixels.size() / 4;
        // Packs four-byte pixels into three in place. Going forward is safe for unread pixels
        // because the target never lies ahead of the source, and memmove is needed because the two
        // can overlap: pixel 1 moves from bytes 4..6 to 3..5.
        for (std::size_t p = 0; p < count; ++p)
            std::memmove(&image.pixels[p * 3], &image.pixels[p * 4], 3);
        image.pixels.resize(count * 3);
        image.channels = 3;
    }
    return true;
}

// ---- TGA ----

namespace {

// `base` is the image type without its run-length bit. For type 1, `depth` is the size of an index
// and `mapBits` the size of a colour; for the others `depth` is the pixel itself and `mapBits` is
// ignored.
bool TgaDepthAllowed(int base, int depth, int mapBits) {
    if (base == 1)
        return (depth == 8 || depth == 16) &&
               (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32);
    if (base == 2) return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return base == 3 && (depth == 8 || depth == 16);
}

// One pixel of `bits` from `p` as RGBA; `alpha` says whether 16- and 32-bit values carry it.
void TgaColour(const std::uint8_t* p, int bits, bool greyData, bool alpha, std::uint8_t out[4]) {
    // Opaque unless one of the branches below finds alpha.
    out[3] = 255;
    if (greyData) {
        out[0] = out[1] = out[2] = p[0];
        if (bits == 16) out[3] = p[1];
    } else if (bits == 15 || bits == 16) {
        // Five bits per colour with red highest: 0x7C00 has red 31, which scales to 255, and the
        // others 0. The top bit is alpha, either fully on or fully off.
        const std::uint32_t v = U16(p);
        out[0] = Scale((v >> 10) & 31, 31), out[1] = Scale((v >> 5) & 31, 31), out[2] = Scale(v & 31, 31);
        if (alpha && bits == 16) out[3] = (v & 0x8000) ? 255 : 0;
    } else {
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
        if (bits == 32 && alpha) out[3] = p[3];
    }
}

} // namespace

// TGA has no signature at its start, so a file is recognised by header fields that agree with one
// another. DecodeTga relies on this test for its depth and colour map combinations.
bool LooksLikeTga(const std::uint8_t* data, std::size_t size) {
    if (size < 18) return false;
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3, and masking with 7 maps them onto
    // those.
    const int mapType = data[1], type = data[2], base = type & 7, depth = data[16];
    if (mapType > 1 || (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11))
        return false;
    if ((data[17] & 0xC0) != 0) return false;
    if (base == 1 && mapType != 1) return false;
    if (mapType == 0 && (U16(data + 5) != 0 || data[7] != 0)) return false;
    // Without a colour-mapped type the entry size plays no part, and 24 merely fills the argument.
    return TgaDepthAllowed(base, depth, base == 1 ? data[7] : 24);
}

bool DecodeTga(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason) {
    image = Image{};
    info = DecodeInfo{};
    if (size < 18) return Fail(image, reason, TruncatedReason("TGA"));
    if (!LooksLikeTga(data, size)) return Fail(image, reason, "not a TGA file (a header of no known kind)");
    const int idLength = data[0], mapType = data[1], type = data[2], base = type & 7, depth = data[16];
    const int descriptor = data[17], alphaBits = descriptor & 15;
    const bool rle = type >= 9, topOrigin = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    const std::uint32_t mapFirst = U16(data + 3), mapLength = U16(data + 5), mapBits = data[7];
    const std::uint32_t width = U16(data + 12), height = U16(data + 14);
    if (!CheckDeclaredSize(width, height, "TGA", limits, reason)) return false;
    // Entries of 15 bits take two bytes. A file with no identification text and 256 entries of 24
    // bits has its pixels at 18 + 768 = 786.
    const std::uint64_t mapBytes = mapType == 1 ? std::uint64_t{mapLength} * ((mapBits + 7) / 8) : 0;
    const std::uint64_t pixelsAt = 18 + std::uint64_t{static_cast<std::uint32_t>(idLength)} + mapBytes;
    if (pixelsAt > size) return Fail(image, reason, TruncatedReason("TGA"));
    const std::uint64_t bytesPerPixel = (depth + 7) / 8;
    const std::uint64_t count = std::uint64_t{width} * height, available = size - pixelsAt;
    // A run-length packet covers at most 128 pixels with a byte and one pixel value.
    const bool enough =
        rle ? Fits((count + 127) / 128, 1 + bytesPerPixel, available) : Fits(count, bytesPerPixel, available);
    // For 100 x 100 pixels at 24 bits, run-length data needs at least 79 packets of 4 bytes, so
    // 316 bytes. This is a lower bound, and the packet loop still checks what it reads.
    if (!enough) return Fail(image, reason, TruncatedReason("TGA"));

    const std::uint8_t* map = data + 18 + idLength;
    const bool mapped = base == 1, greyData = base == 3;
    const int colourBits = mapped ? static_cast<int>(mapBits) : depth;
    // In 16-bit grey the second byte is taken as alpha whatever the descriptor says. Colours of 16
    // or 32 bits carry alpha when the descriptor counts at least one alpha bit.
    const bool alpha = greyData ? depth == 16 : (colourBits == 32 || colourBits == 16) && alphaBits > 0;
    info.grey = greyData;
    if (!AllocatePicture(image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                         alpha ? 4 : 3, reason))
        return false;

    const std::uint8_t* in = data + pixelsAt;
    const std::uint8_t* const end = data + size;
    std::uint64_t filled = 0;
    // Sets the next `n` pixels in file order (clipped to the picture) from the file bytes at `value`, the
    // same value each time (`repeat`) or one after another.
    auto emit = [&](const std::uint8_t* value, std::uint64_t n, bool repeat) {
        // Stopping at `count` clips a last packet that runs past the picture. `filled` lives
        // outside the lambda, so the next packet goes on where this one ended.
        for (std::uint64_t i = 0; i < n && filled < count; ++i, ++filled) {
            const std::uint8_t* p = repeat ? value : value + i * bytesPerPixel;
            std::uint8_t px[4];
            if (mapped) {
                const std::uint32_t index = depth == 8 ? p[0] : U16(p);
                // The first test keeps the unsigned subtraction from wrapping. The second keeps
                // the lookup inside the colour map, which is known to lie within the file.
                if (index < mapFirst || index - mapFirst >= mapLength) return false;
                TgaColour(map + (index - mapFirst) * ((mapBits + 7) / 8), colourBits, false, alpha, px);
            } else {
                TgaColour(p, depth, greyData, alpha, px);
            }
            // Packets may cross line ends, so the position comes from the running count. With
            // width 4 and height 3, pixel 5 is row 1, column 1.
            const auto row = static_cast<std::int32_t>(filled / width),
                       column = static_cast<std::int32_t>(filled % width);
            Put(image, rightToLeft ? static_cast<std::int32_t>(width) - 1 - column : column,
                topOrigin ? row : static_cast<std::int32_t>(height) - 1 - row, px);
        }
        return true;
    };
    const char* const badIndex = "a damaged TGA file (a colour index outside its colour map)";
    if (!rle) {
        if (!emit(in, count, false)) return Fail(image, reason, badIndex);
        return true;
    }
    while (filled < count) {
        if (in >= end) return Fail(image, reason, TruncatedReason("TGA"));
        const std::uint8_t packet = *in++;
        // The low seven bits hold the count less one, and the high bit marks a run. 0x83 is one
        // value shown four times, 0x03 is four values in a row.
        const std::uint64_t n = (packet & 0x7F) + 1u;
        const std::uint64_t bytes = (packet & 0x80) ? bytesPerPixel : n * bytesPerPixel;
        if (static_cast<std::uint64_t>(end - in) < bytes) return Fail(image, reason, TruncatedReason("TGA"));
        if (!emit(in, n, (packet & 0x80) != 0)) return Fail(image, reason, badIndex);
        in += bytes;
    }
    return true;
}

// ---- PNM ----

namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Header tokens: whitespace and comments ('#' to the end of the line) between them.
struct PnmCursor {
    const std::uint8_t* at;
    const std::uint8_t* end;

    // A comment is skipped up to its line end, which the next round takes as whitespace, so
    // several comments in a row are passed over.
    void SkipSpace(bool comments) {
        while (at < end) {
            if (IsSpace(*at)) {
                ++at;
            } else if (comments && *at == '#') {
                while (at < end && *at != '\n' && *at != '\r')
                    ++at;
            } else {
                break;
            }
        }
    }
    // A decimal number; 0 when there is none, -1 past 2^40 (no PNM field is near that).
    std::int64_t Number(bool comments) {
        // Callers refuse a missing maxval through the 0 and an oversized number through the -1.
        // Once -1 is set, the remaining digits are still consumed, so the cursor ends after the
        // whole number.
        SkipSpace(comments);
        if (at >= end || *at < '0' || *at > '9') return 0;
        std::int64_t v = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            if (v > (std::int64_t{1} << 40)) v = -1;
            if (v >= 0) v = v * 10 + (*at - '0');
            ++at;
        }
        return v;
    }
};

} // namespace

bool DecodePnm(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason) {
    image = Image{};
    info = DecodeInfo{};
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        return Fail(image, reason, "not a PNM file");
    // Kinds 1 to 3 are bitmap, grey and colour written as text, and 4 to 6 are the same in binary.
    const int kind = data[1] - '0';
    const bool plain = kind <= 3, bits = kind == 1 || kind == 4;
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    const char* const name = channels == 3 ? "PPM" : bits ? "PBM" : "PGM";
    PnmCursor cursor{data + 2, data + size};
    // As netpbm reads it, the width may follow the magic number without a space ("P571 11").
    const std::int64_t width = cursor.Number(true), height = cursor.Number(true);
    // Bitmaps have no maxval in the header, so reading one would consume their first samples.
    const std::int64_t maxval = bits ? 1 : cursor.Number(true);
    // Must come before the whitespace test below, which reads the byte at the cursor.
    if (cursor.at >= cursor.end) return Fail(image, reason, TruncatedReason(name));
    if (width < 0 || height < 0)
        return Fail(image, reason,
                    std::string("a ") + name + " file declaring a size past what any picture has");
    if (!IsSpace(*cursor.at))
        return Fail(image, reason, std::string("a damaged ") + name + " file (its header)");
    if (maxval < 1 || maxval > 65535)
        return Fail(image, reason,
                    std::string("a ") + name + " file with maxval " + std::to_string(maxval) +
                        " (1 to 65535 are allowed)");
    if (!CheckDeclaredSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), name,
                           limits, reason))
        return false;
    ++cursor.at; // the one whitespace byte before binary samples
    const std::uint64_t samples =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * channels;
    const auto available = static_cast<std::uint64_t>(cursor.end - cursor.at);
    const int sampleBytes = maxval < 256 ? 1 : 2;
    // Tests the smallest size the samples can take before memory is allocated. Text samples need a
    // digit each and a separator between them, so three need 5 bytes: (5 + 1) / 2 = 3. Longer
    // numbers are caught while reading.
    bool enough;
    if (kind == 4)
        enough =
            Fits(static_cast<std::uint64_t>(height), (static_cast<std::uint64_t>(width) + 7) / 8, available);
    else if (kind == 1)
        enough = samples <= available + 1; // "0" or "1", packed or apart
    else if (plain)
        enough = samples <= (available + 1) / 2; // a digit each, a separator between
    else
        enough = Fits(samples, static_cast<std::uint64_t>(sampleBytes), available);
    if (!enough) return Fail(image, reason, TruncatedReason(name));
    info.grey = channels == 1;
    if (!AllocatePicture(image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 3,
                         reason))
        return false;

    const std::string aboveMax =
        std::string("a damaged ") + name + " file (a sample above its maxval " + std::to_string(maxval) + ")";
    const std::uint64_t max = static_cast<std::uint64_t>(maxval);
    std::uint8_t* out = image.pixels.data();
    // `i` counts samples, not pixels. A grey sample is written to all three channels of its pixel;
    // a colour sample goes to its own byte.
    auto store = [&](std::uint64_t i, std::uint8_t v) {
        if (channels == 3)
            out[i] = v;
        else
            out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = v;
    };
    if (kind == 4) {
        // Each binary row starts on a new byte: 10 pixels take 2 bytes, and pixel 9 is in byte 1,
        // shifted right by 6.
        const std::uint64_t stride = (static_cast<std::uint64_t>(width) + 7) / 8;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const std::uint8_t bit = (cursor.at[y * stride + x / 8] >> (7 - x % 8)) & 1;
                store(static_cast<std::uint64_t>(y * width + x), bit ? 0 : 255); // 1 is black
            }
        return true;
    }
    if (!plain) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            const std::uint8_t* p = cursor.at + i * sampleBytes;
            // Two-byte samples have the high byte first, unlike in BMP and TGA, so U16 does not
            // fit here.
            const std::uint64_t v = sampleBytes == 1 ? p[0] : std::uint64_t{p[0]} << 8 | p[1];
            if (v > max) return Fail(image, reason, aboveMax);
            // At maxval 255 the value is used as it is. At 1023, a sample of 512 becomes 128.
            store(i, max == 255 ? static_cast<std::uint8_t>(v) : Scale(v, max));
        }
        return true;
    }
    --cursor.at; // plain samples: the byte after the header may start the first one
    for (std::uint64_t i = 0; i < samples; ++i) {
        cursor.SkipSpace(true);
        if (cursor.at >= cursor.end) return Fail(image, reason, TruncatedReason(name));
        std::uint64_t v = 0;
        if (kind == 1) {
            // Takes one character per sample, so "0110" is four pixels even without spaces. Number
            // would read it as a single value.
            if (*cursor.at != '0' && *cursor.at != '1')
                return Fail(image, reason,
                            std::string("a damaged ") + name + " file (a sample that is not 0 or 1)");
            v = *cursor.at++ - '0';
            store(i, v ? 0 : 255);
            continue;
        }
        if (*cursor.at < '0' || *cursor.at > '9')
            return Fail(image, reason,
                        std::string("a damaged ") + name + " file (a sample that is not a number)");
        const std::int64_t n = cursor.Number(false);
        // A negative result means the number was too long to hold. The test before the cast keeps
        // it from turning into a huge unsigned value.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return Fail(image, reason, aboveMax);
        v = static_cast<std::uint64_t>(n);
        store(i, Scale(v, max));
    }
    return true;
}

} // namespace zqhost
