// The parts of a picture to filter (--region X,Y,W,H): parsing, clipping, and taking them out and back.
// Portable.
#pragma once

#include <cstdint>
#include <string>

#include "image_io.h"

namespace zqhost {

// A rectangle in pixels from the picture's top-left corner.
struct Region {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// "X,Y,W,H": four decimal integers; X and Y may be negative (the region is clipped), W and H must be at
// least 1. False with `error` otherwise.
bool ParseRegion(const std::string& text, Region& region, std::string& error);

// The part of `region` inside a width x height picture. False when nothing of it is inside.
bool ClipRegion(const Region& region, std::int32_t width, std::int32_t height, Region& clipped);

// The pixels of a clipped region as a picture of its own, and back into the picture at the same place.
Image CropImage(const Image& image, const Region& clipped);
void PasteImage(Image& image, const Image& part, const Region& clipped);

} // namespace zqhost
