// Running zqhost as a user does, and the files around it: shared by the CLI test files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "image_io.h"
#include "module_under_test.h"
#include "oracle_image.h"
#include "text.h"

namespace zqtest {

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
    DWORD pid = 0;
};

// A command-line argument in quotes; backslashes before the closing quote are doubled so they stay
// themselves.
std::string Quote(const std::string& arg);

// UTF-8 and UTF-16 as zqhost converts them.
inline std::wstring Wide(const std::string& utf8) {
    return zqhost::Widen(utf8);
}
inline std::string Utf8(const std::wstring& wide) {
    return zqhost::Narrow(wide);
}

struct RunOptions {
    DWORD creationFlags = 0;
    std::vector<std::wstring> dropEnvironment; // variables the child does not get
};

// Runs zqhost with `args` (UTF-8, through the wide command line); `whileRunning` gets the process id as soon
// as it has started.
Outcome Zqhost(const std::string& args, const std::function<void(DWORD)>& whileRunning = nullptr,
               const RunOptions& run = {});

// A user's Ctrl-C to the console of process `pid` (started with a console of its own), from a helper process;
// false when it could not be delivered (e.g. the process had ended). The helper is started again when Wine
// fails to start it, and ended (a failure) when it does not end within 30 s.
bool SendCtrlC(DWORD pid);

// The tests' own encoding of a picture for a file name's extension (png, bmp, ppm, tga, jpg); empty for
// another extension.
std::vector<std::uint8_t> EncodeFor(const std::string& name, const oracle::Picture& p);
// Bytes into a file by its UTF-8 name (test names are in any script).
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A file as the tests' own readers see it; fails the test when it is missing or cannot be read.
oracle::Picture ReadPicture(const std::string& path);

zqhost::Image RandomImage(std::int32_t w, std::int32_t h, int channels, std::uint32_t seed);
void Save(const std::string& path, const zqhost::Image& image);
zqhost::Image Load(const std::string& path);

// The colour planes of an image, model-ready (3 bytes a pixel, top row first).
std::vector<std::uint8_t> Colours(const zqhost::Image& image);

// A moment to compare file creation times with: now, less a second (file times may be kept more coarsely
// than the clock).
FILETIME Now();
// The private settings folders of process `pid` in the temporary directory made since `since` (process ids
// come again: an earlier process's folder, left by a kill, is no result of this run); by default all of them.
std::vector<std::string> PrivateFolders(DWORD pid, const FILETIME& since = FILETIME{});

// Files in a directory other than those named.
std::vector<std::string> OtherFiles(const TempDir& dir, std::initializer_list<std::string> known);

} // namespace zqtest
