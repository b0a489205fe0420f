// Where `apply IN... --out-dir DIR` writes each input: its name kept, the extension kept unless --format.
// Portable.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "image_io.h"

namespace zqhost {

// The file name of a path (after its last /, \ or the colon of a drive, as in C:pic.png).
std::string BaseName(const std::string& path);

// Why Windows cannot hold a file named `name` (a device name such as CON or aux.jpg, a character such as : or
// ?, a trailing dot or space), in words; empty when it can.
std::string WindowsNameProblem(const std::string& name);

// DIR's path for `input`: with `format` other than Unknown the extension becomes that format's. False with
// `error` when the name then names no format; `written` (optional) gets the format it names. DIR and the
// name are joined with the separator DIR is written with, else `separator`.
bool OutputPathFor(const std::string& input, const std::string& outDir, Format format, std::string& output,
                   std::string& error, Format* written = nullptr, char separator = '\\');

// The first pair of outputs that name the same file, or {-1, -1}: two inputs must not overwrite each
// other's result. Two paths are one file when `key` gives both the same (zqhost passes PathKey, the same
// test it makes between an input and its output, so that case is folded by Windows' rules in both).
std::pair<int, int> FindSameOutput(const std::vector<std::string>& outputs,
                                   const std::function<std::wstring(const std::string&)>& key);

} // namespace zqhost

namespace zqhost {

// A whole decimal number in lo..hi for options such as -j and --png-level: digits only, no sign or spaces.
bool ParseNumberOption(const std::string& text, int lo, int hi, int& value);

} // namespace zqhost
