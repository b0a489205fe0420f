// When two paths are one file: by what they reach, not by how they are spelled, so that a symbolic link, a
// bind mount, `..` or a different case cannot make zqhost replace a file the user did not name.
#pragma once

#include <string>

namespace zqhost {

// A key equal for two paths exactly when they reach one file or would create one: an existing file's
// identity (device + inode through its Unix name under Wine on Linux, where one drive holds many file
// systems; volume serial + file index elsewhere); for a name not there yet its folder's identity and the
// name in lower case by Windows' rules (the name the file would be created under); without a folder, the
// full path in lower case.
std::wstring FileKey(const std::string& path);

// Whether `path` itself (not its target) is a symbolic link or another reparse point.
bool IsSymbolicLink(const std::string& path);

} // namespace zqhost
