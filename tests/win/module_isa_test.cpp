// Which instruction set the module under test runs (see ZQ_TEST_MODULE in module_under_test.h): a test build
// that stops at a narrower set says so through an extra export, and must run exactly that set; the shipped
// module has no such export and runs the best set this processor has.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "module_under_test.h"
#include "mosaic/mosaic_kernel.h"

namespace {

std::string Environment(const char* name) {
    char value[64];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

TEST(ModuleIsa, TheModuleRunsTheInstructionSetItWasBuiltFor) {
    zqtest::FilterModule& m = zqtest::Mosaic();
    ASSERT_NE(m.proc, nullptr) << zqtest::ModuleUnderTestName() << ": " << m.loadError;
    using IsaInUseFn = const char*(WINAPI*)();
    // Through void*: FARPROC does not convert to other function types without a warning.
    const auto isaInUse =
        reinterpret_cast<IsaInUseFn>(reinterpret_cast<void*>(GetProcAddress(m.module, "KernelIsaInUse")));
    const std::string wanted = Environment("ZQ_TEST_MODULE_ISA");
    if (wanted.empty()) {
        EXPECT_EQ(zqtest::ModuleUnderTestName(), "ZQ_MOS.dll");
        EXPECT_EQ(isaInUse, nullptr) << "the shipped module has no test export";
        std::printf("[ module   ] %s: the best instruction set of this processor, %s\n",
                    zqtest::ModuleUnderTestName().c_str(), zq::IsaName(zq::UsableIsa(zq::kBestIsa)));
        return;
    }
    ASSERT_NE(isaInUse, nullptr) << zqtest::ModuleUnderTestName() << " is no test build with a ceiling";
    // A run that computes blocks, so that the set is the one FilterProc handed to the kernel.
    zqtest::GuardedDib dib(40, 12);
    dib.Randomise(3);
    const std::vector<std::uint8_t> want = zqtest::ModelMosaic(dib.Pixels(), 40, 12, 8, 8);
    zqtest::HostWindow host;
    ASSERT_EQ(m.proc(host.hwnd(), dib.header(), nullptr, nullptr), 1);
    EXPECT_EQ(dib.Pixels(), want);
    // Every x86-64 processor has the sets below the best one, the only ones these builds stop at.
    EXPECT_EQ(std::string(isaInUse()), wanted);
    std::printf("[ module   ] %s: FilterProc ran its %s loops\n", zqtest::ModuleUnderTestName().c_str(),
                isaInUse());
}

} // namespace
