// Tests that run once per instruction set: the set in the test name, skipped (and said so) where this
// processor lacks it, never quietly run with another.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "mosaic/mosaic_kernel.h"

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
    }
    zq::Isa isa() const { return GetParam(); }
    const char* name() const { return zq::IsaName(GetParam()); }
};

inline std::string IsaTestName(const ::testing::TestParamInfo<zq::Isa>& info) {
    return zq::IsaName(info.param);
}

} // namespace zqtest

// Instantiates the TEST_P cases of `suite` for every instruction set.
#define ZQ_INSTANTIATE_PER_ISA(suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(Isa, suite, ::testing::Values(zq::Isa::Scalar, zq::Isa::Sse2, zq::Isa::Avx2),   \
                             zqtest::IsaTestName)
