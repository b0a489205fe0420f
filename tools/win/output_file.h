// Writing zqhost's OUT so that it is either the whole new image or what it was before.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqhost {

// Writes what `produce` makes (the encoded file, or false with the reason in words) under a temporary name in
// the folder of OUT's target, and renames it over the target; the temporary file exists from before
// `produce` runs, so that an interrupt while encoding is an interrupt while writing. OUT
// that is a symbolic link stays one (the result replaces what it points to); an existing OUT's attributes
// and access rights pass to the new file. An interrupt before the rename removes the temporary file. Safe
// from several threads at once for different OUTs. False with `error` naming OUT and the reason in words.
using FileBytes = std::function<bool(std::vector<std::uint8_t>& bytes, std::string& reason)>;
bool WriteFileAtomically(const std::string& out, const FileBytes& produce, std::string& error);

} // namespace zqhost
