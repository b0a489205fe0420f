// A run in which every case passed but some skipped themselves ends with status 77, which the ctest entries
// take as "skipped": a skipped case then shows in ctest's summary (and keeps make dist from recording the
// build as tested) instead of passing in silence. A failure keeps its own status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Counted when the run ends; read at exit, after gtest's own objects may be gone.
int skipped = 0;
bool passed = false;

class SkipCounter : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        skipped = run.skipped_test_count();
        passed = run.Passed();
    }
};

void EndWithSkipStatus() {
    if (!passed || skipped == 0) return;
    std::printf("%d test(s) skipped: exit status 77\n", skipped);
    std::fflush(nullptr);
    std::_Exit(77);
}

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipCounter);
    return std::atexit(EndWithSkipStatus) == 0;
}();

} // namespace
