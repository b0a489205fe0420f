// When two names are one file to zqhost: Windows' case rules for every letter, not only ASCII, and one rule
// for "an input replaced by its own result" and "two inputs written to one output".
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "output_names.h"
#include "text.h"

namespace {

TEST(HostToolPathKey, NamesThatDifferOnlyInCaseAreOneFileInAnyScript) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"o\\A.PNG", "o/a.png", true},
        {"o\\\xC3\x89t\xC3\xA9.png", "o\\\xC3\xA9T\xC3\x89.png", true}, // Été, éTÉ
        {"o\\\xCE\xA9.png", "o\\\xCF\x89.png", true},                   // Ω, ω
        {"o\\\xD0\x94.png", "o\\\xD0\xB4.png", true},                   // Д, д
        {"o\\e.png", "o\\\xC3\xA9.png", false},                         // e, é
        {"o\\a.png", "o\\b.png", false},
        {"x.png", ".\\sub\\..\\x.png", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zqhost::PathKey(c.a) == zqhost::PathKey(c.b), c.same) << c.a << " / " << c.b;

    char cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    EXPECT_EQ(zqhost::PathKey("x.png"), zqhost::PathKey(std::string(cwd) + "\\X.png"));
}

TEST(HostToolPathKey, InputsWhoseOutputsDifferOnlyInAccentedCaseAreCaught) {
    // a/É.png and b/é.png both go to out\É.png and out\é.png: one file, so the second would replace the
    // first.
    const std::vector<std::string> inputs = {"a\\\xC3\x89.png", "c\\x.png", "b/\xC3\xA9.png"};
    std::vector<std::string> outputs;
    for (const std::string& in : inputs) {
        std::string out, error;
        ASSERT_TRUE(zqhost::OutputPathFor(in, "out", zqhost::Format::Unknown, out, error)) << error;
        outputs.push_back(out);
    }
    EXPECT_EQ(zqhost::FindSameOutput(outputs, zqhost::PathKey), std::make_pair(0, 2));
    EXPECT_EQ(zqhost::FindSameOutput({outputs[0], outputs[1]}, zqhost::PathKey), std::make_pair(-1, -1));
}

} // namespace
