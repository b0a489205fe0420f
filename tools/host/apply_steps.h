// The Win32 step of `zqhost apply`: a DIB through the loaded plug-in, with a host window for its progress
// messages (the files around it are the pipeline's, in apply_files).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace zqhost {

// Runs the plug-in's filter over packed DIBs in place, the percentages of its progress messages going to
// `percent` through one message window for the whole run.
class FilterRunner {
  public:
    explicit FilterRunner(std::function<void(int)> percent);
    ~FilterRunner();
    FilterRunner(const FilterRunner&) = delete;
    FilterRunner& operator=(const FilterRunner&) = delete;

    // `directory` is the settings directory in the plug-in's form. The filter's result: 1 done, 0 refused;
    // -1 with `error` when the window for its messages could not be made.
    int Run(FilterPlugin& plugin, std::vector<std::uint8_t>& dib, const std::string& directory,
            std::string& error);

  private:
    std::function<void(int)> percent_; // before window_, which points to it
    HWND window_;
};

} // namespace zqhost
