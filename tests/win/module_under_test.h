// Loads a filter module the way a host does: LoadLibrary by name, exports by ordinal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <cstring>

#include "host/exports.h"
#include "plugin_loader.h"

namespace zqtest {

// Loaded with the hosts' own loader; members stay null when the module does not load.
struct FilterModule {
    HMODULE module = nullptr;
    FilterGetTitleFn getTitle = nullptr;
    FilterProcFn proc = nullptr;
    FilterOptionFn option = nullptr;
    std::string loadError; // the loader's reason, when it failed

    explicit FilterModule(const char* name) {
        if (!plugin_.Load(std::wstring(name, name + std::strlen(name)), loadError)) return;
        module = plugin_.module;
        getTitle = plugin_.getTitle;
        proc = plugin_.proc;
        option = plugin_.option;
    }
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

  private:
    zqhost::FilterPlugin plugin_;
};

// The module every test uses, loaded once per process: ZQ_MOS.dll, or the test build of it that the
// environment variable ZQ_TEST_MODULE names (one that stops at a narrower instruction set).
FilterModule& Mosaic();
std::string ModuleUnderTestName();

// The directory of the test executable, where the build puts the module and zqhost; ends in a backslash.
std::string BinDirectory();

// A fresh empty directory under the temporary folder, with its trailing separator; removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; } // ends in a backslash
    std::string File(const char* name) const { return path_ + name; }

  private:
    std::string path_;
};

// A directory string of exactly `length` bytes under `base`, ending in a separator (components of at most
// 60 bytes); its directories are created when `create`.
std::string DirectoryOfLength(const TempDir& base, std::size_t length, bool create);

std::vector<unsigned char> ReadFileBytes(const std::string& path, bool* exists = nullptr);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);

} // namespace zqtest
