// zqhost's image <-> DIB conversion: the packed bottom-up 24-bit DIB a plug-in filters, and back.
#pragma once

#include <cstdint>
#include <vector>

#include "image_io.h"

namespace zqhost {

// A packed bottom-up 24-bit DIB (header and rows) of the image's colours.
void ToDib(const Image& image, std::vector<std::uint8_t>& dib);

// Takes the colours back from the DIB into `image`; alpha stays as it was.
void FromDib(const std::vector<std::uint8_t>& dib, Image& image);

} // namespace zqhost
