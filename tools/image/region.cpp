/*
 * Turns a region given as text into a rectangle, fits it to a picture, and copies that rectangle's
 * rows out into a smaller picture and back. The steps depend on their order: ParseRegion bounds
 * the numbers, ClipRegion relies on those bounds for its sums, and CropImage and PasteImage copy
 * without checks of their own, so they need ClipRegion's result for that same picture. Pixels are
 * taken as tightly packed rows with interleaved channels.
 */
#include "region.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zqhost {

bool ParseRegion(const std::string& text, Region& region, std::string& error) {
    std::int64_t values[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        // Digits with an optional minus, nothing else: strtoll alone would take spaces and a plus.
        if (!(*p == '-' || (*p >= '0' && *p <= '9'))) break;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);
        // A lone minus converts nothing, so `end` stays at `p` and is refused here as well.
        if (end == p || errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            error = "--region " + text + ": numbers must fit 32 bits";
            return false;
        }
        values[i] = v;
        p = end;
        if (i < 3) {
            // A missing comma leaves for the shared format error below; text after the fourth
            // number, as in "1,2,3,4x", gets there when the loop runs out.
            if (*p != ',') break;
            ++p;
        } else if (*p == '\0') {
            if (values[2] < 1 || values[3] < 1) {
                error = "--region " + text + ": width and height must be at least 1";
                return false;
            }
            region = {values[0], values[1], values[2], values[3]};
            return true;
        }
    }
    error = "--region takes X,Y,W,H, e.g. 120,80,64,64 (got '" + text + "')";
    return false;
}

bool ClipRegion(const Region& region, std::int32_t width, std::int32_t height, Region& clipped) {
    // 64-bit sums of 32-bit values: no overflow.
    const std::int64_t left = std::max<std::int64_t>(region.x, 0);
    const std::int64_t top = std::max<std::int64_t>(region.y, 0);
    // Region -10,5,30,20 in a 100x50 picture gives left 0, right 20, top 5, bottom 25, so 20x20
    // remains.
    const std::int64_t right = std::min<std::int64_t>(region.x + region.width, width);
    const std::int64_t bottom = std::min<std::int64_t>(region.y + region.height, height);
    // A region that only touches an edge is empty too, and `clipped` is then left as it was.
    if (right <= left || bottom <= top) return false;
    clipped = {left, top, right - left, bottom - top};
    return true;
}

Image CropImage(const Image& image, const Region& clipped) {
    Image part;
    part.width = static_cast<std::int32_t>(clipped.width);
    part.height = static_cast<std::int32_t>(clipped.height);
    part.channels = image.channels;
    const std::size_t c = static_cast<std::size_t>(image.channels);
    const std::size_t rowBytes = static_cast<std::size_t>(clipped.width) * c;
    part.pixels.resize(rowBytes * static_cast<std::size_t>(clipped.height));
    // Source rows are a full picture width apart, while the part's rows follow each other
    // directly. With width 100, 3 channels and a corner at 10,2, the first row starts at byte (2 *
    // 100 + 10) * 3 = 630.
    for (std::int64_t y = 0; y < clipped.height; ++y)
        std::memcpy(part.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                    image.pixels.data() +
                        (static_cast<std::size_t>(clipped.y + y) * image.width + clipped.x) * c,
                    rowBytes);
    return part;
}

// `part` must have exactly the size of `clipped` and the channel count of `image`, because the row
// length and stride are computed from those two and not from `part`.
void PasteImage(Image& image, const Image& part, const Region& clipped) {
    const std::size_t c = static_cast<std::size_t>(image.channels);
    const std::size_t rowBytes = static_cast<std::size_t>(clipped.width) * c;
    for (std::int64_t y = 0; y < clipped.height; ++y)
        std::memcpy(image.pixels.data() +
                        (static_cast<std::size_t>(clipped.y + y) * image.width + clipped.x) * c,
                    part.pixels.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
}

} // namespace zqhost
