// Writing zqhost's OUT so that it is either the whole new image or what it was before.
#pragma once

#include <string>

#include "image_io.h"

namespace zqhost {

// Writes `image` under a temporary name in the folder of OUT's target and renames it over the target. OUT
// that is a symbolic link stays one (the result replaces what it points to); an existing OUT's attributes
// and access rights pass to the new file. An interrupt before the rename removes the temporary file.
// False with `error` naming OUT and the reason in words.
bool WriteImageAtomically(const std::string& out, Format format, const Image& image, std::string& error);

} // namespace zqhost
