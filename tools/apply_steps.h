// The steps of `zqhost apply` for one file: read IN, filter its DIB, write OUT atomically. Each is callable
// on its own, so that a run over many files can reuse one loaded plug-in.
#pragma once

#include <string>

#include "image_io.h"
#include "plugin_loader.h"
#include "progress.h"

namespace zqhost {

// Reads IN (UTF-8) with the progress line saying so.
bool ReadInput(const std::string& in, Image& image, ProgressDisplay& progress, std::string& error);

// Runs the plug-in's filter over the image's DIB and takes the colours back; `directory` is the settings
// directory in the plug-in's form. The filter's result: 1 done, 0 refused (the image is then unchanged).
int FilterImage(FilterPlugin& plugin, Image& image, const std::string& directory, ProgressDisplay& progress,
                std::string& error);

// Writes OUT (UTF-8) under a temporary name and renames it, with the progress line saying so.
bool WriteOutput(const std::string& out, Format format, const Image& image, ProgressDisplay& progress,
                 std::string& error);

} // namespace zqhost
