// zqhost's image <-> DIB conversion: the packed bottom-up 24-bit DIB a plug-in filters, and back.
#pragma once

#include <cstdint>
#include "guarded_memory.h"
#include "image_io.h"

namespace zqhost {

// A packed bottom-up 24-bit DIB (header and rows) of the image's colours, in a block of its own from `dib`'s
// memory resource, exactly its size (so that in GuardedMemory() it ends at the guard page).
void ToDib(const Image& image, PackedBytes& dib);

// Takes the colours back from the DIB into `image`; alpha stays as it was.
void FromDib(const PackedBytes& dib, Image& image);

} // namespace zqhost
