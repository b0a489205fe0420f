// The Win32 step of `zqhost apply`: a DIB through the loaded plug-in, with a host window for its progress
// messages (the files around it are the pipeline's, in apply_files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "progress.h"

namespace zqhost {

// Runs the plug-in's filter over packed DIBs in place, its progress messages going to `progress` through one
// message window for the whole run.
class FilterRunner {
  public:
    explicit FilterRunner(ProgressDisplay& progress);
    ~FilterRunner();
    FilterRunner(const FilterRunner&) = delete;
    FilterRunner& operator=(const FilterRunner&) = delete;

    // `directory` is the settings directory in the plug-in's form. The filter's result: 1 done, 0 refused;
    // -1 with `error` when the window for its messages could not be made.
    int Run(FilterPlugin& plugin, std::vector<std::uint8_t>& dib, const std::string& directory, std::string& error);

  private:
    HWND window_;
};

} // namespace zqhost
