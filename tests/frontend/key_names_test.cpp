// Key names as programs give them (the control socket's "key" request):
// every name and spelling the table lists, the modifiers in any order and
// case, single characters, and the names that are refused.
#include "frontend/key_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace {

// Checks two lookups: one turns a key name into a single pc::KeyCode, the other turns a text into
// a vector of them. NameCase rows carry the expected character and scan code into the
// parameterized test, while the table walk takes its input from kKeyNames itself, so entries added
// there are tried without a new row here.
struct NameCase {
    const char* name;
    bool known;
    uint8_t ch, scan;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class KeyByName : public testing::TestWithParam<NameCase> {};

TEST_P(KeyByName, GivesThePcKey) {
    // No row expects EEh in either field, so a lookup that reports success without filling the key
    // fails below.
    pc::KeyCode key{0xEE, 0xEE};
    ASSERT_EQ(frontend::KeyForName(GetParam().name, key), GetParam().known);
    // For a refused name the row's zeros are only fillers, and what the key holds then is not
    // checked.
    if (!GetParam().known) return;
    EXPECT_EQ(int(key.ch), int(GetParam().ch));
    EXPECT_EQ(int(key.scan), int(GetParam().scan));
}

// Keys without a character have ch 0 and are told apart by scan alone, as F12 with 86h; "a" and
// "A" share scan 1Eh and differ only in ch.
INSTANTIATE_TEST_SUITE_P(Names, KeyByName,
                         testing::Values(NameCase{"Enter", true, 0x0D, 0x1C}, NameCase{"return", true, 0x0D, 0x1C},
                                         NameCase{"Esc", true, 0x1B, 0x01}, NameCase{"ESCAPE", true, 0x1B, 0x01},
                                         NameCase{"Space", true, 0x20, 0x39}, NameCase{"Tab", true, 0x09, 0x0F},
                                         NameCase{"Shift-F1", true, 0, 0x54}, NameCase{"Ctrl-F10", true, 0, 0x67},
                                         NameCase{"Alt-F9", true, 0, 0x70}, NameCase{"F12", true, 0, 0x86},
                                         NameCase{"PageDown", true, 0, 0x51}, NameCase{"ctrl-home", true, 0, 0x77},
                                         NameCase{"Alt-X", true, 0, 0x2D}, NameCase{"alt-x", true, 0, 0x2D},
                                         NameCase{"Ctrl-C", true, 0x03, 0x2E}, NameCase{"Alt-Ctrl-Del", true, 0, 0xA3},
                                         NameCase{"a", true, 'a', 0x1E}, NameCase{"A", true, 'A', 0x1E},
                                         NameCase{"Alt-7", true, 0, 0x7E}, NameCase{"F13", false, 0, 0},
                                         NameCase{"Shift-", false, 0, 0}, NameCase{"Hyper-A", false, 0, 0},
                                         NameCase{"", false, 0, 0}));

// Every name brantel-ctl's help lists, and each other spelling, is taken.
TEST(KeyNames, EveryListedNameAndSpellingIsTaken) {
    for (const frontend::KeyName& k : frontend::kKeyNames) {
        for (std::string_view spelling : {k.name, k.alias}) {
            // An empty spelling names no key and is refused, as the "" row above expects.
            if (spelling.empty()) continue;
            pc::KeyCode key{};
            EXPECT_TRUE(frontend::KeyForName(spelling, key)) << spelling;
            // One modifier at a time, and only acceptance is checked, not the resulting code.
            for (const frontend::KeyModifierName& m : frontend::kKeyModifierNames)
                EXPECT_TRUE(frontend::KeyForName(std::string(m.prefix) + std::string(spelling), key))
                    << m.prefix << spelling;
        }
    }
}

TEST(KeyNames, TextIsTypedOrRefusedWhole) {
    std::vector<pc::KeyCode> keys;
    ASSERT_TRUE(frontend::KeysForText("Hi\r", keys));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(int(keys[0].ch), 'H');
    // The carriage return becomes Enter, with the same scan code as in the rows above.
    EXPECT_EQ(int(keys[2].scan), 0x1C);
    EXPECT_FALSE(frontend::KeysForText("a\xe2\x82\xac", keys));  // the euro sign has no key
    // Still the three keys of "Hi\r": the "a" before the refused character was not added, and the
    // earlier keys were not cleared.
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
