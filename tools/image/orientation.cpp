#include "orientation.h"

#include <cstring>

namespace zqhost {

int InverseOrientation(int orientation) {
    // Mirrors and the half turn undo themselves; the quarter turns undo each other.
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

Image Upright(const Image& stored, int orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    const bool swap = orientation >= 5;
    const std::int64_t w = stored.width, h = stored.height;
    Image out;
    out.width = swap ? stored.height : stored.width;
    out.height = swap ? stored.width : stored.height;
    out.channels = stored.channels;
    const std::size_t c = static_cast<std::size_t>(stored.channels);
    out.pixels.resize(stored.pixels.size());
    // For each upright pixel (x, y), the stored pixel it shows: sx = x0 + xx * x + xy * y, sy = y0 + yx * x +
    // yy * y, with x0 = w - 1 where x is mirrored (and y0 = h - 1 where y is).
    struct Map {
        int xx, xy, yx, yy;
        bool mirrorX, mirrorY;
    };
    static const Map kMaps[9] = {{},
                                 {1, 0, 0, 1, false, false},
                                 {-1, 0, 0, 1, true, false},
                                 {-1, 0, 0, -1, true, true},
                                 {1, 0, 0, -1, false, true},
                                 {0, 1, 1, 0, false, false},
                                 {0, 1, -1, 0, false, true},
                                 {0, -1, -1, 0, true, true},
                                 {0, -1, 1, 0, true, false}};
    const Map& m = kMaps[orientation];
    const std::int64_t x0 = m.mirrorX ? w - 1 : 0, y0 = m.mirrorY ? h - 1 : 0;
    const std::int64_t step = (m.xx + m.yx * w) * static_cast<std::int64_t>(c); // per upright pixel
    for (std::int64_t y = 0; y < out.height; ++y) {
        std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width * c;
        std::int64_t from = ((y0 + m.yy * y) * w + x0 + m.xy * y) * static_cast<std::int64_t>(c);
        for (std::int64_t x = 0; x < out.width; ++x, from += step)
            std::memcpy(row + static_cast<std::size_t>(x) * c, stored.pixels.data() + from, c);
    }
    return out;
}

} // namespace zqhost
