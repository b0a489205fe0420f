/*
 * Supplies the tests with one shared module and with files and directories to work on. Mosaic()
 * fixes the choice of module on its first call, so the environment variable has to be set before
 * that. Directory strings end in a backslash, and names are appended to them directly.
 */
#include "module_under_test.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace zqtest {

std::string ModuleUnderTestName() {
    char name[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("ZQ_TEST_MODULE", name, sizeof name);
    // When the value does not fit, the call returns the size it needs, so the upper bound sends
    // that case to the default name along with an unset variable.
    return n > 0 && n < sizeof name ? std::string(name, n) : std::string("ZQ_MOS.dll");
}

FilterModule& Mosaic() {
    static FilterModule module(ModuleUnderTestName().c_str());
    return module;
}

std::string BinDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

namespace {
// `dir` needs its trailing backslash. Contents go first because RemoveDirectoryA takes only empty
// directories, and attributes are reset because DeleteFileA refuses read-only files.
void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    const HANDLE h = FindFirstFileA((dir + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            const std::string full = dir + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full + "\\");
            } else {
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(dir.c_str());
}
} // namespace

TempDir::TempDir() {
    static unsigned counter = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (;;) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%szqt%lu_%u\\", base, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryA(name, nullptr)) {
            path_ = name;
            return;
        }
    }
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::string DirectoryOfLength(const TempDir& base, std::size_t length, bool create) {
    std::string dir = base.path();
    while (dir.size() + 1 < length) {
        // With a 30-byte base and a length of 100 this adds 60 bytes and a separator (91), then 8
        // bytes (99); the final separator makes 100.
        dir += std::string(std::min<std::size_t>(length - dir.size() - 1, 60), 'd');
        if (dir.size() + 1 < length) {
            dir += "\\";
            if (create) CreateDirectoryA(dir.c_str(), nullptr);
        }
    }
    dir += "\\";
    if (create) CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // Taken before reading, so it tells whether the file opened; a missing file and an empty one
    // both give an empty vector.
    if (exists != nullptr) *exists = static_cast<bool>(in);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace zqtest
