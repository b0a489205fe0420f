// Turning a stored picture upright by its EXIF orientation (1..8), as viewers and editors show it. Portable.
#pragma once

#include "image_io.h"

namespace zqhost {

// The picture as it is to be seen: stored rows and columns mirrored and turned as `orientation` says;
// width and height swap for 5..8. Orientations outside 1..8 count as 1.
Image Upright(const Image& stored, int orientation);

// The orientation that undoes `orientation`: Upright(Upright(i, o), InverseOrientation(o)) equals i.
int InverseOrientation(int orientation);

} // namespace zqhost
