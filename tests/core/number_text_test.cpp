#include <gtest/gtest.h>

#include "core/number_text.h"

using namespace tankgate;

TEST(NumberText, ShortestTextThatReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12.0, "12.0"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1.5e-07, "1.5e-07"},
        {-162.5, "-162.5"},
        {52.3, "52.3"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {2.5e20, "2.5e+20"},
        {1e100, "1e+100"},
        {static_cast<double>(1.6f), "1.600000023841858"},
        {121.4737, "121.4737"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
        EXPECT_EQ(std::strtod(numberText(c.value).c_str(), nullptr), c.value) << c.text;
    }
}

TEST(NumberText, RoundsOnTheExactBinaryValueTiesToEven) {
    const struct {
        double value;
        int places;
        double expected;
    } cases[] = {
        {0.25, 1, 0.2},                          // exact tie: to even
        {0.35, 1, 0.3},                          // 0.35 is 0.34999... in binary
        {-0.25, 1, -0.2},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {2.675, 2, 2.67},                        // 2.67499999...
        {static_cast<double>(1.6f), 6, 1.6},     // single precision 1.6 to 6 places
        {static_cast<double>(0.1f), 6, 0.1},
        {1.23456, 3, 1.235},
        {1234.5, 0, 1234.0},
        {1235.5, 0, 1236.0},
        {52.3, 1, 52.3},
        {1.234, 2, 1.23},
        {-1.625, 2, -1.62},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundTo(c.value, c.places), c.expected) << c.value << " to " << c.places;
    }
    EXPECT_EQ(numberText(roundTo(static_cast<double>(1.6f), 6)), "1.6");
}

TEST(NumberText, StrictNumberReaders) {
    EXPECT_EQ(parseInt(" 42 "), 42);
    EXPECT_EQ(parseInt("-7"), -7);
    EXPECT_FALSE(parseInt("4.2"));
    EXPECT_FALSE(parseInt("12abc"));
    EXPECT_FALSE(parseInt(""));
    EXPECT_EQ(parseDouble("0.25"), 0.25);
    EXPECT_EQ(parseDouble("-40"), -40.0);
    EXPECT_FALSE(parseDouble("1.2.3"));
    EXPECT_FALSE(parseDouble("abc"));
}
