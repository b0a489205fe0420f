/*
 * Decodes PNG files to 8-bit RGB or RGBA and encodes such pictures back through libpng. Each
 * direction has an outer function that owns the libpng structures, vectors and error text, and an
 * inner one that holds the setjmp and makes the libpng calls. An error callback stores its message
 * in the shared state and jumps back into the inner function, which returns false; the outer one
 * then frees the structures and words the reason. Objects with destructors therefore belong in the
 * outer functions, not between setjmp and a libpng call.
 */
#include "png_codec.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>

namespace zqhost {

namespace {

// What the callbacks and the decode share across libpng's calls: nothing here has a destructor, so libpng's
// jump back (png_error) skips none.
struct ReadState {
    const std::uint8_t* data;
    std::size_t size, at;
    bool truncated;
    char message[200];
};

// libpng requires that an error handler does not return. The message is copied into the state
// first, cut to 199 characters, because the text passed in need not outlive the jump.
void OnError(png_structp png, png_const_charp message) {
    auto* s = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {} // ancillary damage: the metadata reader has its say

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap. The flag lets DecodePng report a
    // short file differently from a damaged one.
    if (n > s->size - s->at) {
        s->truncated = true;
        png_error(png, "the file ends early");
    }
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

// Chunks the pixels do not need: skipped unread (the metadata reader takes them from the file), which also
// keeps their inflation out of the decoder.
const png_byte kSkipped[] = "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
                            "sPLT\0sRGB\0tEXt\0tIME\0zTXt";

// What Read works on, passed as pointers to objects DecodePng owns. `refused` means that `reason`
// is already worded and must not be replaced by a libpng message.
struct Picture {
    Image* image;
    std::vector<std::uint8_t>* row;
    const DecodeLimits* limits;
    DecodeInfo* info;
    std::string* reason;
    const std::function<void(int)>* progress;
    bool refused;
};

bool Read(png_structp png, png_infop info, ReadState& s, Picture& p) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &s, ReadBytes);
    // Each name takes four letters and a NUL, so the 90 bytes divided by 5 give 18 chunks. tRNS is
    // not among them because the alpha below comes from it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof kSkipped / 5));
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF); // ours below, with --max-pixels in the message
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (!CheckDeclaredSize(width, height, "PNG", *p.limits, *p.reason)) {
        p.refused = true;
        return false;
    }
    // Deflate packs at most about 1032 bytes into one: a file smaller than its rows over that is cut short.
    const unsigned __int128 rowBytes =
        (static_cast<unsigned __int128>(width) * png_get_channels(png, info) * depth + 7) / 8;
    // The added 1 is the filter byte that precedes a row. For 1000 x 1000 RGB at 8 bits, rows take
    // 3001 * 1000 bytes, so a file under 2908 bytes is refused before the picture is allocated.
    // The 128-bit product cannot overflow.
    if (static_cast<unsigned __int128>(s.size) * 1032 < (rowBytes + 1) * height) {
        *p.reason = TruncatedReason("PNG");
        p.refused = true;
        return false;
    }
    // Taken from the type in the file, since the conversions below turn grey into RGB.
    p.info->grey = (type & PNG_COLOR_MASK_COLOR) == 0;
    // These requests bring every colour type to 8-bit RGB, or RGBA where there is alpha or a tRNS
    // chunk. They must precede png_read_update_info, after which the channel count and row size
    // describe the converted rows.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth < 8 && (type & PNG_COLOR_MASK_COLOR) == 0) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_scale_16(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != std::size_t{width} * channels)
        png_error(png, "an unexpected pixel layout");
    if (!AllocatePicture(*p.image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                         channels, *p.reason)) {
        p.refused = true;
        return false;
    }
    const std::size_t stride = std::size_t{width} * channels;
    int last = -1;
    // An interlaced file takes seven passes over the same rows, each filling in more pixels, so
    // the rows must keep their contents between passes.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, p.image->pixels.data() + y * stride, nullptr);
            if (p.progress != nullptr && *p.progress) {
                // Counts rows over all passes: in pass 3 of 7 with 100 rows, row 50 gives (300 +
                // 50) * 100 / 700 = 50. The callback runs when the whole number changes.
                const int percent =
                    static_cast<int>((std::uint64_t{static_cast<unsigned>(pass)} * height + y) * 100 /
                                     (std::uint64_t{static_cast<unsigned>(passes)} * height));
                if (percent != last) (*p.progress)(last = percent);
            }
        }
    png_read_end(png, nullptr); // the chunks after the pixels, to the end: a short file is refused here too
    return true;
}

} // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
               DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress) {
    image = Image{};
    info = DecodeInfo{};
    ReadState state{data, size, 0, false, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop pngInfo = png == nullptr ? nullptr : png_create_info_struct(png);
    if (pngInfo == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        reason = "not enough memory to decode the PNG";
        return false;
    }
    std::vector<std::uint8_t> row;
    Picture picture{&image, &row, &limits, &info, &reason, &progress, false};
    const bool ok = Read(png, pngInfo, state, picture);
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    if (ok) return true;
    // A failure may come after some rows were written, so the partial picture is dropped whatever
    // the cause.
    image = Image{};
    if (picture.refused) return false;
    if (state.truncated)
        reason = TruncatedReason("PNG");
    else if (std::strstr(state.message, "memory") != nullptr)
        reason = "not enough memory for an image of this size";
    else
        reason = std::string("a damaged or unsupported PNG file (") + state.message + ")";
    return false;
}

namespace {

struct WriteState {
    std::vector<std::uint8_t>* out;
    bool outOfMemory;
    char message[200];
};

void OnWriteError(png_structp png, png_const_charp message) {
    auto* s = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

void WriteBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
    try {
        // A C++ exception must not travel through libpng's C frames, so a failed allocation
        // becomes a flag and then a libpng error.
        s->out->insert(s->out->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        s->outOfMemory = true;
    }
    if (s->outOfMemory) png_error(png, "out of memory"); // outside the handler: it jumps
}

void Flush(png_structp) {}

// `row` is scratch space owned by the caller, where a jump out of libpng cannot skip its
// destructor. It is used for grey output; colour rows go to libpng straight from the picture.
bool Write(png_structp png, png_infop info, WriteState& s, const Image& image, int level, bool grey,
           std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &s, WriteBytes, Flush);
    const bool alpha = image.channels == 4;
    const int type = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                          : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    // Paeth alone: about as small as libpng's choice per row on photographs and mosaics, and cheaper.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_write_info(png, info);
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * stride;
        if (grey) {
            const std::size_t out = alpha ? 2 : 1;
            for (std::int32_t x = 0; x < image.width; ++x) {
                // The first channel stands for all three, which holds because EncodePng keeps
                // `grey` set for neutral pictures alone. RGBA 90, 90, 90, 128 becomes 90, 128.
                row[x * out] = in[x * channels];
                if (alpha) row[x * out + 1] = in[x * channels + 3];
            }
            png_write_row(png, row);
        } else {
            png_write_row(png, in);
        }
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool EncodePng(const Image& image, int level, bool grey, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    if (image.width <= 0 || image.height <= 0) {
        error = "no pixels to encode";
        return false;
    }
    grey = grey && IsNeutral(image);
    std::vector<std::uint8_t> row;
    // Two bytes per pixel are enough for grey with alpha, the larger of the two grey layouts.
    if (grey) row.resize(static_cast<std::size_t>(image.width) * 2);
    WriteState state{&out, false, {0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnWriteError, OnWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "not enough memory to encode the PNG";
        return false;
    }
    // The level is clamped to zlib's range: -1 becomes 0 and 12 becomes 9.
    const bool ok = Write(png, info, state, image, level < 0 ? 0 : level > 9 ? 9 : level, grey, row.data());
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        // Part of the file may already have been written to `out`; a failed encode leaves it
        // empty.
        out.clear();
        error = state.outOfMemory ? "not enough memory to encode the PNG"
                                  : std::string("the PNG encoder failed (") + state.message + ")";
        return false;
    }
    return true;
}

} // namespace zqhost
