/*
 * Turns a stored picture upright according to its orientation, numbered as in EXIF, and gives the
 * orientation that undoes another. The work is done backwards: each output pixel looks up its
 * source, so every one is filled exactly once.
 */
#include "orientation.h"

#include <cstring>

namespace zqhost {

int InverseOrientation(int orientation) {
    // Mirrors and the half turn undo themselves; the quarter turns undo each other.
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

Image Upright(const Image& stored, int orientation) {
    // 1 is upright already, and values outside 1 to 8 are treated like it.
    if (orientation < 2 || orientation > 8) return stored;
    // 5 to 8 exchange rows and columns: a 3x2 picture comes out as 2x3.
    const bool swap = orientation >= 5;
    const std::int64_t w = stored.width, h = stored.height;
    Image out;
    out.width = swap ? stored.height : stored.width;
    out.height = swap ? stored.width : stored.height;
    out.channels = stored.channels;
    const std::size_t c = static_cast<std::size_t>(stored.channels);
    out.pixels.resize(stored.pixels.size());
    // For each upright pixel (x, y), the stored pixel it shows.
    for (std::int64_t y = 0; y < out.height; ++y) {
        std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width * c;
        for (std::int64_t x = 0; x < out.width; ++x) {
            std::int64_t sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            // A clockwise quarter turn: for a stored 3x2 picture, upright (0, 0) shows stored (0,
            // 1), the bottom left pixel.
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            // The opposite turn: in the same picture, upright (0, 0) shows stored (2, 0), the top
            // right pixel.
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(row + static_cast<std::size_t>(x) * c,
                        stored.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * c, c);
        }
    }
    return out;
}

} // namespace zqhost
