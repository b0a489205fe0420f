#include "plugin_loader.h"

#include "paths.h"
#include "text.h"

namespace zqhost {

namespace {
// Through void*: FARPROC does not convert to other function types without a warning.
void* Export(HMODULE module, WORD ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

// A drive's colon too: "C:FILTER.dll" is a path, not a name for the search order.
bool HasSeparator(const std::wstring& path) {
    return HasPathSeparator(path) || path.find(L':') != std::wstring::npos;
}
// Whether a bare name is found in the DLL search order, as a file only: then what is missing is not it.
bool Findable(const std::wstring& name) {
    const HMODULE data = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data != nullptr) FreeLibrary(data);
    return data != nullptr;
}
} // namespace

FilterPlugin::~FilterPlugin() {
    if (module != nullptr) FreeLibrary(module);
}

bool FilterPlugin::Load(const std::wstring& path, std::string& reason) {
    // A path is checked first, so that its own absence is not taken for a missing dependency; a bare name
    // goes through the DLL search order.
    if (HasSeparator(path)) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            reason = DescribeError(GetLastError());
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            reason = "is a directory";
            return false;
        }
    }
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module = LoadLibraryW(path.c_str());
    const DWORD error = GetLastError();
    SetErrorMode(oldMode);
    if (module == nullptr) {
        if (error == ERROR_MOD_NOT_FOUND && (HasSeparator(path) || Findable(path)))
            reason = "a DLL it depends on is missing";
        else if (error == ERROR_BAD_EXE_FORMAT)
            reason = "not a 64-bit Windows DLL";
        else
            reason = DescribeError(error);
        return false;
    }
    getTitle = reinterpret_cast<FilterGetTitleFn>(Export(module, 1));
    proc = reinterpret_cast<FilterProcFn>(Export(module, 2));
    option = reinterpret_cast<FilterOptionFn>(Export(module, 3));
    if (getTitle == nullptr || proc == nullptr || option == nullptr) {
        reason = "not a plug-in of this interface (it lacks exports 1, 2 and 3)";
        FreeLibrary(module);
        module = nullptr;
        getTitle = nullptr;
        proc = nullptr;
        option = nullptr;
        return false;
    }
    return true;
}

} // namespace zqhost
