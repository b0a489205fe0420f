// What the stb-backed rows share: stb's decoder over bytes in memory, with the share read so far reported.
#include <algorithm>
#include <cstring>
#include <new>

#include <stb_image.h>

#include "codecs.h"

namespace zqhost {
namespace formats {

namespace {

// stb reads the bytes through these, so that the share decoded so far can be shown.
struct MemoryReader {
    // `data` is borrowed and must outlive the decode. `at` stays within 0..`size`; the callbacks
    // rely on that for their subtraction and pointer arithmetic.
    const std::uint8_t* data;
    std::size_t size, at = 0;
    // No real percentage is -1, so the first read is reported even at 0.
    int lastPercent = -1;
    const std::function<void(int)>* progress;
};
// Hands over what is left when stb asks for more: with 10 bytes remaining and `n` 128 it copies 10
// and returns 10. The percentage divides by `size`, so the input must not be empty; `DecodeImage`
// turns empty input away.
int MemoryRead(void* user, char* out, int n) {
    auto* r = static_cast<MemoryReader*>(user);
    const std::size_t got = std::min(static_cast<std::size_t>(n), r->size - r->at);
    std::memcpy(out, r->data + r->at, got);
    r->at += got;
    const int percent = static_cast<int>(r->at * 100 / r->size);
    if (percent != r->lastPercent) (*r->progress)(r->lastPercent = percent);
    return static_cast<int>(got);
}
void MemorySkip(void* user, int n) {
    auto* r = static_cast<MemoryReader*>(user);
    // stb skips backwards too (n < 0); stay within the bytes either way.
    const std::int64_t to = static_cast<std::int64_t>(r->at) + n;
    // From 10, a skip of -4 leads to 6 and one of -20 to 0; a skip past the end stops at `size`,
    // where `MemoryEof` answers true.
    r->at = to < 0 ? 0 : std::min(static_cast<std::size_t>(to), r->size);
}
int MemoryEof(void* user) {
    auto* r = static_cast<MemoryReader*>(user);
    return r->at >= r->size;
}

} // namespace

DecodeStatus DecodeWithStb(const std::uint8_t* data, std::size_t size, const DecodeContext& context,
                           Image& image, std::string& detail) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    // Pointer and function are both tested: `DecodeImage` passes a pointer even when the function
    // is empty, and calling an empty `std::function` throws.
    if (context.progress != nullptr && *context.progress) {
        MemoryReader reader{data, size, 0, -1, context.progress};
        const stbi_io_callbacks callbacks = {MemoryRead, MemorySkip, MemoryEof};
        pixels = stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 0);
    } else {
        // The cast needs `size` to be at most INT_MAX, the cap `DecodeImage` applies before any
        // decoder runs.
        pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 0);
    }
    if (pixels == nullptr) {
        detail = stbi_failure_reason() != nullptr ? stbi_failure_reason() : "";
        return detail == "outofmem" ? DecodeStatus::OutOfMemory : DecodeStatus::Failed;
    }
    const bool alpha = channels == 2 || channels == 4;
    image.width = w;
    image.height = h;
    // stb was asked for the file's own channel count (the final 0): 1 is grey, 2 grey with alpha,
    // 3 RGB, 4 RGBA. `Image` holds only 3 or 4, so 1 widens to 3 and 2 to 4.
    image.channels = alpha ? 4 : 3;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    try {
        image.pixels.resize(count * image.channels);
    } catch (const std::bad_alloc&) {
        // The buffer belongs to stb's allocator, so this early exit must free it too.
        stbi_image_free(pixels);
        return DecodeStatus::OutOfMemory;
    }
    if (channels == image.channels) {
        std::memcpy(image.pixels.data(), pixels, image.pixels.size()); // RGB or RGBA already
    } else {
        for (std::size_t i = 0; i < count; ++i) { // grey, with or without alpha
            const stbi_uc* in = pixels + i * channels;
            std::uint8_t* out = image.pixels.data() + i * image.channels;
            out[0] = out[1] = out[2] = in[0];
            if (alpha) out[3] = in[1];
        }
    }
    stbi_image_free(pixels);
    return DecodeStatus::Decoded;
}

void AppendTo(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> WithoutAlpha(const Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * image.channels], 3);
    return rgb;
}

} // namespace formats
} // namespace zqhost
