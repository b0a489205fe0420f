// The settings directory zqhost passes to the plug-in: one the user names, the per-user default, or a
// private one holding only this run's block size.
#pragma once

#include <string>

#include "settings/settings_record.h"

namespace zqhost {

// The form the plug-in takes (ANSI code page, trailing separator, at most 245 bytes) of an existing
// directory `dir` (UTF-8). False with `error` when it is missing, not a directory or cannot be passed.
bool PluginDirectory(const std::string& dir, std::string& ansi, std::string& error);

// The folder of zqhost.exe, with its trailing separator (UTF-8).
std::string ModuleDirectory();

// %APPDATA%\ZQ_MOS\, created when missing (UTF-8); without APPDATA, ZQ_MOS\ beside zqhost.exe.
std::string DefaultSettingsDirectory();

std::string WithSeparator(std::string dir);

// A private folder in the temporary directory holding only a settings file; removed with the object and
// on an interrupt.
class RunSettingsFolder {
  public:
    RunSettingsFolder() = default;
    ~RunSettingsFolder();
    RunSettingsFolder(const RunSettingsFolder&) = delete;
    RunSettingsFolder& operator=(const RunSettingsFolder&) = delete;
    bool Create(zq::MosaicSettings settings, std::string& error);
    const std::string& path() const { return path_; } // UTF-8, with its separator

  private:
    std::wstring wide_;
    std::string path_;
    int leftover_ = 0;
};

// The block size saved in `dir` (UTF-8), or the default when there is no readable file.
zq::MosaicSettings ReadSavedBlock(const std::string& dir);

} // namespace zqhost
