// skip_status.cpp seen from outside: this test program run again on probe cases, its exit status checked.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The probes act only inside the run below: disabled, so no ctest entry runs them (nor lists them as cases).
bool Probing() {
    return GetEnvironmentVariableW(L"ZQ_SKIP_PROBE", nullptr, 0) > 0;
}

TEST(DISABLED_SkipProbe, Passes) {}
TEST(DISABLED_SkipProbe, Skips) {
    if (Probing()) GTEST_SKIP() << "probe";
}
TEST(DISABLED_SkipProbe, Fails) {
    if (Probing()) ADD_FAILURE() << "probe";
}

DWORD RunSelf(const std::wstring& filter) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + filter;
    SetEnvironmentVariableW(L"ZQ_SKIP_PROBE", L"1");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"ZQ_SKIP_PROBE", nullptr);
    if (!started) return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD status = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return status;
}

TEST(Harness, ASkippedCaseEndsAnOtherwisePassingRunWithStatus77) {
    struct Case {
        const wchar_t* filter;
        DWORD status;
    };
    for (const Case& c : {Case{L"DISABLED_SkipProbe.Passes", 0}, Case{L"DISABLED_SkipProbe.Skips", 77},
                          Case{L"DISABLED_SkipProbe.Passes:DISABLED_SkipProbe.Skips", 77},
                          Case{L"DISABLED_SkipProbe.Fails", 1},
                          Case{L"DISABLED_SkipProbe.Skips:DISABLED_SkipProbe.Fails", 1}})
        EXPECT_EQ(RunSelf(c.filter), c.status) << std::string(c.filter, c.filter + wcslen(c.filter));
}

} // namespace
