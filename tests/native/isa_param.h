// Tests that run once per instruction set: the set in the test name, skipped (and said so) where this
// processor lacks it, never quietly run with another. Each case must run the kernel, and only with its own
// set: the kernel reports the set whose loops ran, and the fixture checks that at the end of the case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "mosaic/mosaic_kernel.h"
#include "test_image.h"

namespace zq {
inline void PrintTo(Isa isa, std::ostream* out) {
    *out << IsaName(isa);
}
} // namespace zq

namespace zqtest {

class PerIsa : public ::testing::TestWithParam<zq::Isa> {
  protected:
    void SetUp() override {
        if (!zq::CpuHasIsa(GetParam())) GTEST_SKIP() << "this processor has no " << zq::IsaName(GetParam());
        KernelRuns() = {};
    }
    void TearDown() override {
        if (IsSkipped()) return;
        const KernelRunTally& runs = KernelRuns();
        EXPECT_GT(runs.with[static_cast<int>(GetParam())], 0) << "the kernel never ran with " << name();
        for (zq::Isa other : zq::kAllIsas) {
            if (other == GetParam()) continue;
            EXPECT_EQ(runs.with[static_cast<int>(other)], 0)
                << "a " << name() << " case ran the kernel with " << zq::IsaName(other);
        }
    }
    zq::Isa isa() const { return GetParam(); }
    const char* name() const { return zq::IsaName(GetParam()); }
};

inline std::string IsaTestName(const ::testing::TestParamInfo<zq::Isa>& info) {
    return zq::IsaName(info.param);
}

} // namespace zqtest

// Instantiates the TEST_P cases of `suite` for every instruction set of the table.
#define ZQ_INSTANTIATE_PER_ISA(suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(Isa, suite, ::testing::ValuesIn(zq::kAllIsas), zqtest::IsaTestName)
