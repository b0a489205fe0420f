// The Win32 step of `zqhost apply`: a DIB through the loaded plug-in, with a host window for its progress
// messages (the files around it are the pipeline's, in apply_files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "guarded_memory.h"
#include "plugin_loader.h"

namespace zqhost {

// Whether a loaded module is a filter of this interface, as far as can be seen without filtering:
// exports 1..3 are code of the module itself, and its title export, called behind the crash guard, writes a
// title of at most 255 bytes and its two flags. False with `error` saying why not. `title` (ANSI), `first`
// and `second` get what it wrote. Also makes the module's calls that would end the process into faults of the
// call.
bool CheckFilter(FilterPlugin& plugin, std::string& title, std::int32_t& first, std::int32_t& second,
                 std::string& error);

// Runs the plug-in's filter over packed DIBs in place, the percentages of its progress messages going to
// `percent` through one message window for the whole run.
class FilterRunner {
  public:
    explicit FilterRunner(std::function<void(int)> percent);
    ~FilterRunner();
    FilterRunner(const FilterRunner&) = delete;
    FilterRunner& operator=(const FilterRunner&) = delete;

    // `dib` must be a whole block of GuardedMemory() (as ToDib makes it); it is filtered where it is.
    // `directory` is the settings directory in the plug-in's form. The filter's result: 1 done, 0 refused;
    // -1 with `error` when it crashed, returned something else, the DIB is not in guarded memory, or the
    // window for its messages could not be made. Unless 1, what the plug-in left in `dib` is no result: the
    // caller drops it. After a crash the plug-in is not called again: every later Run fails.
    int Run(FilterPlugin& plugin, PackedBytes& dib, const std::string& directory, std::string& error);

  private:
    std::function<void(int)> percent_; // before window_, which points to it
    HWND window_;
    std::string crashed_; // why the plug-in may not be called again
};

} // namespace zqhost
