// The Win32 step of `zqhost apply`: a DIB through the loaded plug-in, with a host window for its progress
// messages (the files around it are the pipeline's, in apply_files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "progress.h"

namespace zqhost {

// Runs the plug-in's filter over a packed DIB in place, its progress messages going to `progress`;
// `directory` is the settings directory in the plug-in's form. The filter's result: 1 done, 0 refused;
// -1 with `error` when the window for its messages cannot be made.
int FilterDib(FilterPlugin& plugin, std::vector<std::uint8_t>& dib, const std::string& directory,
              ProgressDisplay& progress, std::string& error);

} // namespace zqhost
