// Loads a filter module the way a host does: LoadLibrary by name, exports by ordinal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/exports.h"

namespace zqtest {

struct FilterModule {
    HMODULE module = nullptr;
    FilterGetTitleFn getTitle = nullptr;
    FilterProcFn proc = nullptr;
    FilterOptionFn option = nullptr;

    explicit FilterModule(const char* name) {
        module = LoadLibraryA(name);
        if (module == nullptr) return;
        getTitle = reinterpret_cast<FilterGetTitleFn>(Export(1));
        proc = reinterpret_cast<FilterProcFn>(Export(2));
        option = reinterpret_cast<FilterOptionFn>(Export(3));
    }
    // Through void*: FARPROC does not convert to other function types without a warning.
    void* Export(WORD ordinal) const {
        return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    }
    ~FilterModule() {
        if (module != nullptr) FreeLibrary(module);
    }
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
};

// The module every test uses, loaded once per process.
FilterModule& Mosaic();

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
