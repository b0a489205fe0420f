// `zqhost apply`: the options checked and turned into a job, the plug-in's filter and the files wired to the
// photo pipeline (apply_files), the lines and the progress line a user sees.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "plugin_loader.h"

namespace zqhost {

// Runs apply with the loaded plug-in; the exit status (0 done, 1 only refusals, 2 usage or file error).
int ApplyCommand(const ApplyOptions& options, FilterPlugin& plugin);

} // namespace zqhost
