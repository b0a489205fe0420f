// Loads a filter plug-in as a host does: the DLL by path or name, its three exports by ordinal. The one
// loader for zqhost, the Windows tests and the benchmark.
#pragma once

#include <windows.h>

#include <string>

#include "host/exports.h"

namespace zqhost {

class FilterPlugin {
  public:
    FilterPlugin() = default;
    ~FilterPlugin();
    FilterPlugin(const FilterPlugin&) = delete;
    FilterPlugin& operator=(const FilterPlugin&) = delete;

    // False with `reason` in words ("not found", "not a 64-bit Windows DLL", "not a plug-in of this
    // interface ...") when the module cannot be loaded or lacks an export; the module stays unloaded then.
    bool Load(const std::wstring& path, std::string& reason);

    HMODULE module = nullptr;
    FilterGetTitleFn getTitle = nullptr;
    FilterProcFn proc = nullptr;
    FilterOptionFn option = nullptr;
};

} // namespace zqhost
