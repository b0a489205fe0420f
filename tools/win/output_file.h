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
//
// The temporary file is created new under a short name of its own (another one when the name is taken), so
// that nothing planted under it is followed and it fits beside any OUT whose name is legal; it is flushed to
// the disk before the rename. Refused: a name Windows reserves or cannot hold, an OUT that is a folder, a
// pipe or a device, and under Wine on Linux an OUT whose exact name does not exist while a name differing
// only in case does (Wine would replace that one). With `inFolderOnly` (an --out-dir), an OUT that is a
// symbolic link to a file outside its folder is refused too. `renamed` runs right after the rename, before an
// interrupt can act: what it records is seen by the interrupt's notice whenever OUT is in place.
using FileBytes = std::function<bool(std::vector<std::uint8_t>& bytes, std::string& reason)>;
bool WriteFileAtomically(const std::string& out, const FileBytes& produce, std::string& error,
                         bool inFolderOnly = false, const std::function<void()>& renamed = nullptr);

} // namespace zqhost
