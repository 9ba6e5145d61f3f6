// The system's counted string: 255 characters in place, cut like a Pascal
// string, and the decimal text of a number.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "main/counted_string.h"

namespace {

// Checks that a CountedString drops characters past its 255th, however they are added, that it
// joins, compares and cuts as text does, and that NumberString gives plain decimal text.
TEST(CountedString, KeepsAtMost255Characters) {
    CountedString s(std::string(300, 'x'));
    EXPECT_EQ(s.size(), 255u);
    s.clear();
    s = std::string(254, 'a');
    // With 254 characters held there is room for one more, so b is kept and c, d and the later e
    // are dropped.
    s += "bcd";
    s.push_back('e');
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s.back(), 'b');
    CountedString full(std::string(255, 'f'));
    EXPECT_EQ((full + "more").size(), 255u);
}

TEST(CountedString, JoinsComparesAndCutsLikeText) {
    CountedString name("LPT1");
    CountedString message = CountedString("Printer ") + name + " is not available...";
    EXPECT_EQ(message, "Printer LPT1 is not available...");
    EXPECT_EQ(std::string(message), "Printer LPT1 is not available...");
    EXPECT_EQ(name.substr(1, 2), "PT");
    EXPECT_EQ(name.substr(9), "") << "a start past the end gives an empty string";
    EXPECT_LT(CountedString("AB"), CountedString("AC"));
    EXPECT_NE(CountedString("AB"), "ABC");
}

TEST(CountedString, NumberString) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {696, "696"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    // INT32_MIN is in the list because its positive value does not fit in an int32_t.
    for (const Case& c : cases) EXPECT_EQ(NumberString(c.value), c.text) << c.value;
}

}  // namespace
