// The one translation unit with Debian's header-only stb image decoder and encoder, the encoder's deflate
// done by zlib (faster and smaller than stb's own).
#include <cstdlib>

#include <zlib.h>

#include "image_codec_internal.h"

namespace zqhost {
namespace detail {
thread_local int pngLevel = 6;
} // namespace detail
} // namespace zqhost

namespace {
// stb's deflate hook: a zlib stream in memory from malloc, which stb frees. The level is the calling thread's
// (stb would pass a process-wide one).
unsigned char* ZlibCompress(unsigned char* data, int size, int* outSize, int /*stbLevel*/) {
    z_stream stream{};
    if (deflateInit2(&stream, zqhost::detail::pngLevel, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    const uLong bound = deflateBound(&stream, static_cast<uLong>(size));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    if (out == nullptr) {
        deflateEnd(&stream);
        return nullptr;
    }
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END || written > 0x7FFFFFFFu) {
        std::free(out);
        return nullptr;
    }
    *outSize = static_cast<int>(written);
    return out;
}
} // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_PSD
#define STBI_NO_GIF
#define STBI_NO_HDR
#define STBI_NO_PIC
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS ZlibCompress
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {
// Paeth on every row: about as small as stb's per-row guess and five times cheaper. Set before main, never
// written again, so the encoder threads only read it.
[[maybe_unused]] const bool kPaethForced = (stbi_write_force_png_filter = 4, true);
} // namespace
