// Reading typed numbers and stepping them with the arrows, as the dialog does.
#include <gtest/gtest.h>

#include "settings/number_text.h"

namespace {

TEST(ScanDecimal, BehavesLikePercentDOnThePrefixButSaturates) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    const Case cases[] = {
        {"12", true, 12},
        {"  12x", true, 12},
        {"\t-7", true, -7},
        {"+5", true, 5},
        {"007", true, 7},
        {"0", true, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"- 5", false, 0},
        {"x12", false, 0},
        {"2147483647", true, INT32_MAX},
        {"2147483648", true, INT32_MAX},
        {"99999999999", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"-99999999999", true, INT32_MIN},
        {"123456789012345678901234567890", true, INT32_MAX},
    };
    for (const Case& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(zq::ScanDecimal(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
    std::int32_t untouched = 55;
    EXPECT_FALSE(zq::ScanDecimal(nullptr, &untouched));
    EXPECT_EQ(untouched, 55);
}

TEST(DialogNumbers, TypedAndSteppedTable) {
    enum Action { Typed, Up, Down, OtherCode };
    struct Case {
        const char* text;
        Action action;
        std::int32_t current;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"150", Typed, 8, 100},
        {"0", Typed, 8, 1},
        {"-5", Typed, 8, 1},
        {"", Typed, 8, 1},
        {"7", Up, 7, 8},
        {"100", Up, 100, 100},
        {"1", Down, 1, 1},
        {"500", Up, 8, 100},
        {"500", Down, 8, 100},
        {" 12x", Typed, 8, 12},
        {"abc", Typed, 37, 37},
        {"99999999999", Typed, 8, 100},
        {"-99999999999", Typed, 8, 1},
        {"abc", Up, 37, 38},
        {"", Down, 20, 19},
        {"42", OtherCode, 8, 42},
        {"0", Up, 8, 1},
        {"2147483647", Up, 8, 100},
        {"-2147483648", Down, 8, 1},
    };
    for (const Case& c : cases) {
        std::int32_t got = 0;
        switch (c.action) {
        case Typed:
            got = zq::TypedSetting(c.text, c.current);
            break;
        case Up:
            got = zq::SteppedSetting(c.text, c.current, zq::kArrowUp);
            break;
        case Down:
            got = zq::SteppedSetting(c.text, c.current, zq::kArrowDown);
            break;
        case OtherCode:
            got = zq::SteppedSetting(c.text, c.current, 5 /* SB_THUMBTRACK */);
            break;
        }
        EXPECT_EQ(got, c.expected) << '"' << c.text << "\" action " << c.action << " from " << c.current;
    }
}

} // namespace
