#include "app/utils/core/loose.h"

#include <gtest/gtest.h>

#include <limits>

namespace utils {
namespace {

TEST(LooseReading, Int64) {
    struct Case {
        const char* json;
        int64_t want;
    };
    for (const Case& c : {Case{"12.9", 12}, Case{"-12.9", -12}, Case{"42", 42}, Case{R"("42abc")", 42},
                          Case{R"("  -7 apples")", -7}, Case{R"("+5")", 5}, Case{R"("abc")", 0},
                          Case{R"("")", 0}, Case{"true", 0}, Case{"null", 0}, Case{"[1]", 0},
                          Case{R"({"a":1})", 0}, Case{"1e300", std::numeric_limits<int64_t>::max()},
                          Case{"-1e300", std::numeric_limits<int64_t>::min()},
                          Case{"18446744073709551615", std::numeric_limits<int64_t>::max()},
                          Case{R"("99999999999999999999")", std::numeric_limits<int64_t>::max()}}) {
        EXPECT_EQ(toInt64(json::parse(c.json)), c.want) << c.json;
    }
}

TEST(LooseReading, Bool) {
    struct Case {
        const char* json;
        bool want;
    };
    for (const Case& c :
         {Case{"true", true}, Case{"false", false}, Case{"1", true}, Case{"0", false}, Case{"0.5", true},
          Case{R"("TRUE")", true}, Case{R"("1")", true}, Case{R"("yes")", false}, Case{R"("0")", false},
          Case{R"(" true")", false}, Case{"null", false}, Case{"{}", false}}) {
        EXPECT_EQ(toBool(json::parse(c.json)), c.want) << c.json;
    }
}

TEST(LooseReading, TextFormatsNumbersAsShortestWithExponentRule) {
    struct Case {
        const char* json;
        const char* want;
    };
    for (const Case& c :
         {Case{"12", "12"}, Case{"12.5", "12.5"}, Case{"1234567", "1.234567e+06"}, Case{"1000000", "1e+06"},
          Case{"123456", "123456"}, Case{"1.5e+06", "1.5e+06"}, Case{"0.0001", "0.0001"},
          Case{"0.000001", "1e-06"}, Case{"-0.00001", "-1e-05"}, Case{"1e21", "1e+21"}, Case{"0.1", "0.1"},
          Case{R"("text")", "text"}, Case{"null", ""}, Case{"true", "true"}, Case{"false", "false"},
          Case{"12345678901234567890", "1.2345678901234567e+19"}}) {
        EXPECT_EQ(looseText(json::parse(c.json)), c.want) << c.json;
    }
    EXPECT_EQ(looseText(nullptr), "");
}

}  // namespace
}  // namespace utils
