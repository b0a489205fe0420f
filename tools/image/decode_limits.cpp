/*
 * Guards the step from a file's declared size to memory for its pixels, and words the refusals.
 * CheckDeclaredSize works on 64-bit sides so that oversized headers can be judged before they are
 * narrowed; AllocatePicture then takes int32 sides and turns a failed allocation into a reason.
 * IsNeutral looks at finished pixels, whatever the file claimed to hold.
 */
#include "decode_limits.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace zqhost {

namespace {

// With a limit of 200000000, a picture of 200000001 pixels reads as 201 megapixels against 200.
std::string Megapixels(std::uint64_t pixels) {
    // Rounded up, so that a picture just over the limit never reads as within it.
    return std::to_string((pixels + 999999) / 1000000) + " megapixels";
}

} // namespace

bool CheckDeclaredSize(std::uint64_t width, std::uint64_t height, const char* format,
                       const DecodeLimits& limits, std::string& reason) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) {
        reason = std::string("a ") + format + " file declaring a " + size + " picture: no pixels";
        return false;
    }
    // Has to come before the multiplication below, which relies on both sides being within int32.
    if (width > INT32_MAX || height > INT32_MAX) {
        reason = std::string("a ") + format + " file declaring a " + size +
                 " picture, wider or taller than " + std::to_string(INT32_MAX) + " pixels";
        return false;
    }
    const std::uint64_t pixels = width * height; // both below 2^31: no overflow
    if (pixels > limits.maxPixels) {
        // In megapixels when the limit is given in them (the default), else in pixels, both alike.
        const bool mega = limits.maxPixels % 1000000 == 0;
        const auto amount = [mega](std::uint64_t n) {
            return mega ? Megapixels(n) : std::to_string(n) + " pixels";
        };
        reason = std::string("a ") + size + " " + format + " (" + amount(pixels) +
                 "), more than --max-pixels allows (" + amount(limits.maxPixels) + ")";
        return false;
    }
    return true;
}

std::string TruncatedReason(const char* format) {
    return std::string("a truncated ") + format + " file (it ends early)";
}

// The sides and channel count are set only once the pixels exist, so a failure leaves an empty
// image rather than one whose sides promise missing bytes.
bool AllocatePicture(Image& image, std::int32_t width, std::int32_t height, int channels,
                     std::string& reason) {
    image = Image{};
    try {
        // Widened before multiplying: 26000 x 26000 x 4 is 2704000000, more than an int32 holds.
        image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                static_cast<std::size_t>(channels),
                            0);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory for an image of this size";
        return false;
    } catch (const std::length_error&) {
        reason = "not enough memory for an image of this size";
        return false;
    }
    image.width = width;
    image.height = height;
    image.channels = channels;
    return true;
}

// Needs 3 or 4 channels, as the first three bytes at each step are compared; alpha is ignored. A
// picture without pixels counts as neutral.
bool IsNeutral(const Image& image) {
    const std::size_t step = static_cast<std::size_t>(image.channels);
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += step)
        if (image.pixels[i] != image.pixels[i + 1] || image.pixels[i] != image.pixels[i + 2]) return false;
    return true;
}

} // namespace zqhost
