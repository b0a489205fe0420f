// `zqhost apply`: the options checked and turned into a job, the plug-in's filter and the files wired to the
// photo pipeline (apply_files), the lines and the progress line a user sees.
#pragma once

#include <string>
#include <vector>

#include "plugin_loader.h"

namespace zqhost {

struct ApplyOptions {
    std::vector<std::string> files; // IN OUT, or the INs of --out-dir
    std::string settings, block, outDir, format, jobs, pngLevel, jpegQuality;
    std::string filesFrom; // a list of more INs, one a line ("-": standard input)
    std::vector<std::string> regions;
    bool quiet = false, times = false;
};

// Runs apply with the loaded plug-in; the exit status (0 done, 1 only refusals, 2 usage or file error).
int ApplyCommand(const ApplyOptions& options, FilterPlugin& plugin);

} // namespace zqhost
