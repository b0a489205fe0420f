// The module as a host sees it: its export table, its imports, and the environment the harness provides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "module_under_test.h"

namespace {

// Takes its argument by value, so the caller's string is left alone. The lambda takes unsigned
// char because toupper is undefined for negative values other than EOF.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// An HMODULE is the address where the image is mapped, so the DOS header sits at offset 0 and
// e_lfanew leads from there to the NT headers. The module must be loaded and non-null.
const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Ordinal -> name, read from the loaded image's export directory.
std::map<DWORD, std::string> Exports(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& dir =
        NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::map<DWORD, std::string> result;
    if (dir.Size == 0) return result;
    const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // These directory fields are offsets from the image base, so adding base is enough for a
    // mapped image; a raw file on disk would need section translation.
    const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exp->AddressOfFunctions);
    for (DWORD i = 0; i < exp->NumberOfFunctions; ++i) {
        // Record each used slot with an empty name first, so an export that has only an ordinal
        // still shows up. A zero entry is a gap in the ordinal range.
        if (functions[i] != 0) result[exp->Base + i] = "";
    }
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
        // The name ordinal table holds indexes into functions, not final ordinals: with Base 1,
        // index 2 becomes ordinal 3. This overwrites the blank from the first pass.
        result[exp->Base + ordinals[i]] = reinterpret_cast<const char*>(base + names[i]);
    }
    return result;
}

std::set<std::string> ImportedModules(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& dir =
        NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> result;
    if (dir.Size == 0) return result;
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        // Upper-casing makes the comparison independent of how the linker spelled the DLL name.
        result.insert(Upper(reinterpret_cast<const char*>(base + d->Name)));
    }
    return result;
}

TEST(ModuleContract, LoadsByNameAndResolvesOrdinalsOneToThree) {
    zqtest::FilterModule& m = zqtest::Mosaic();
    ASSERT_NE(m.module, nullptr) << "LoadLibrary(ZQ_MOS.dll) failed: " << GetLastError();
    EXPECT_NE(m.getTitle, nullptr);
    EXPECT_NE(m.proc, nullptr);
    EXPECT_NE(m.option, nullptr);
    // The ordinals and the names lead to the same functions.
    EXPECT_EQ(reinterpret_cast<void*>(m.getTitle),
              reinterpret_cast<void*>(GetProcAddress(m.module, "FilterGetTitle")));
    EXPECT_EQ(reinterpret_cast<void*>(m.proc),
              reinterpret_cast<void*>(GetProcAddress(m.module, "FilterProc")));
    EXPECT_EQ(reinterpret_cast<void*>(m.option),
              reinterpret_cast<void*>(GetProcAddress(m.module, "FilterOption")));
    // The ordinal travels in the pointer's low word; 4 is the first one past the expected range.
    EXPECT_EQ(GetProcAddress(m.module, MAKEINTRESOURCEA(4)), nullptr);
}

TEST(ModuleContract, ExportsExactlyTheThreeFunctions) {
    const std::map<DWORD, std::string> expected = {
        {1, "FilterGetTitle"}, {2, "FilterProc"}, {3, "FilterOption"}};
    // Whole-map equality also catches extras: a nameless fourth export would appear as {4, ""}.
    EXPECT_EQ(Exports(zqtest::Mosaic().module), expected);
}

TEST(ModuleContract, ImportsOnlyKernelUserAndCrt) {
    const std::set<std::string> expected = {"KERNEL32.DLL", "USER32.DLL", "MSVCRT.DLL"};
    EXPECT_EQ(ImportedModules(zqtest::Mosaic().module), expected);
}

TEST(ModuleContract, IsX64) {
    EXPECT_EQ(NtHeaders(zqtest::Mosaic().module)->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
}

// The harness promises the Japanese ANSI code page and a display to later tests.
TEST(Harness, AnsiCodePageIs932) {
    EXPECT_EQ(GetACP(), 932u);
}

TEST(Harness, DisplayCanShowAWindow) {
    // STATIC is a predefined system class, so no window class has to be registered.
    const HWND w = CreateWindowExA(0, "STATIC", "probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr) << "no display: CreateWindowEx failed with " << GetLastError();
    // EXPECT lets the test run on after a failure, so DestroyWindow is still reached.
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    DestroyWindow(w);
}

} // namespace
