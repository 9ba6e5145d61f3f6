// Keys from a browser: each press and release by its DOM code and key
// becomes the PC's key, the shift flags of the held keys and the locks,
// Print Screen and Ctrl-Break, as the window gives them.
#include "frontend/web/web_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/bios_keys.h"

namespace {

struct Recorder : pc::KeyboardInput {
    std::vector<pc::KeyCode> keys;
    std::vector<uint8_t> flags;
    int printScreens = 0, breaks = 0;
    void KeyStroke(pc::KeyCode key) override { keys.push_back(key); }
    void SetShiftFlags(uint8_t f) override { flags.push_back(f); }
    void PrintScreenKey() override { ++printScreens; }
    void CtrlBreakKey() override { ++breaks; }
};

// A press: the modifiers held around it (DOM codes, or CODE/KEY when the
// key is not the code's own name), then the key.
struct KeyCase {
    const char* what;
    std::vector<const char*> held;
    const char* code;
    const char* key;
    bool num;
    int ch, scan;  // -1: no key stroke at all
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class BrowserKey : public testing::TestWithParam<KeyCase> {};

TEST_P(BrowserKey, GivesThePcKey) {
    const KeyCase& c = GetParam();
    Recorder r;
    frontend::web::WebKeys keys;
    for (const std::string h : c.held) {
        const size_t slash = h.find('/');
        keys.Down(h.substr(0, slash), slash == std::string::npos ? h : h.substr(slash + 1), {false, c.num}, false, r);
    }
    keys.Down(c.code, c.key, {false, c.num}, false, r);
    if (c.ch < 0) {
        EXPECT_TRUE(r.keys.empty());
        return;
    }
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(int(r.keys[0].ch), c.ch);
    EXPECT_EQ(int(r.keys[0].scan), c.scan);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserKey,
    testing::Values(KeyCase{"a letter as typed", {}, "KeyA", "a", false, 'a', 0x1E},
                    KeyCase{"a shifted letter", {"ShiftLeft"}, "KeyA", "A", false, 'A', 0x1E},
                    KeyCase{"the layout's character", {}, "KeyZ", "y", false, 'y', 0x15},
                    KeyCase{"Enter", {}, "Enter", "Enter", false, 0x0D, 0x1C},
                    KeyCase{"the keypad's Enter", {}, "NumpadEnter", "Enter", false, 0x0D, 0x1C},
                    KeyCase{"F1", {}, "F1", "F1", false, 0, 0x3B},
                    KeyCase{"Shift-F1", {"ShiftRight"}, "F1", "F1", false, 0, 0x54},
                    KeyCase{"Alt-X by its place", {"AltLeft"}, "KeyX", "x", false, 0, 0x2D},
                    KeyCase{"Alt-X on another layout", {"AltLeft"}, "KeyX", "\xc2\xbb", false, 0, 0x2D},
                    KeyCase{"Ctrl-C", {"ControlLeft"}, "KeyC", "c", false, 0x03, 0x2E},
                    KeyCase{"a keypad digit with Num Lock", {}, "Numpad7", "7", true, '7', 0x47},
                    KeyCase{"the keypad's Home without it", {}, "Numpad7", "Home", false, 0, 0x47},
                    KeyCase{"an accented character", {}, "Quote", "\xc3\xa9", false, 0x82, 0},
                    KeyCase{"AltGr types its character", {"AltRight/AltGraph"}, "KeyQ", "@", false, '@', 0x03},
                    KeyCase{"a dead key gives nothing", {}, "BracketLeft", "Dead", false, -1, 0},
                    KeyCase{"a lone Alt gives no key", {}, "AltLeft", "Alt", false, -1, 0}));

TEST(BrowserKeys, HeldModifiersAreTheShiftFlags) {
    Recorder r;
    frontend::web::WebKeys keys;
    keys.Down("AltLeft", "Alt", {}, false, r);
    ASSERT_FALSE(r.flags.empty());
    EXPECT_EQ(r.flags.back(), pc::shift::kAlt);
    keys.Down("ShiftLeft", "Shift", {}, false, r);
    EXPECT_EQ(r.flags.back(), pc::shift::kAlt | pc::shift::kLeftShift);
    keys.Up("AltLeft", r);
    EXPECT_EQ(r.flags.back(), pc::shift::kLeftShift);
    // The focus lost or the keyboard given away: nothing is held.
    keys.ReleaseAll(r);
    EXPECT_EQ(r.flags.back(), 0);
    // The locks come with each key.
    keys.Down("KeyA", "A", {true, true}, false, r);
    EXPECT_EQ(r.flags.back(), pc::shift::kCapsLock | pc::shift::kNumLock);
}

TEST(BrowserKeys, PrintScreenAndCtrlPauseAreTheirKeys) {
    Recorder r;
    frontend::web::WebKeys keys;
    keys.Down("PrintScreen", "PrintScreen", {}, false, r);
    keys.Down("Pause", "Pause", {}, false, r);  // without Ctrl: nothing
    keys.Down("ControlLeft", "Control", {}, false, r);
    keys.Down("Pause", "Cancel", {}, false, r);
    keys.Down("Pause", "Cancel", {}, true, r);  // its repeat: no second break
    EXPECT_EQ(r.printScreens, 1);
    EXPECT_EQ(r.breaks, 1);
    EXPECT_TRUE(r.keys.empty());
}

// Alt held with keypad digits types the character of that code (the last
// three digits count, as a number below 256) when Alt is let go, with or
// without Num Lock; the focus lost on the way types nothing.
TEST(BrowserKeys, AltWithKeypadDigitsTypesThatCode) {
    struct Case {
        const char* what;
        std::vector<const char*> digits;
        bool num, blur;
        int ch;  // -1: no key stroke
    };
    const Case cases[] = {
        {"65 is A", {"Numpad6", "Numpad5"}, true, false, 'A'},
        {"without Num Lock too", {"Numpad6", "Numpad5"}, false, false, 'A'},
        {"a box-drawing character", {"Numpad2", "Numpad0", "Numpad1"}, true, false, 0xC9},
        {"past 255 it wraps", {"Numpad2", "Numpad6", "Numpad0"}, true, false, 4},
        {"Alt alone types nothing", {}, true, false, -1},
        {"the focus lost types nothing", {"Numpad6", "Numpad5"}, true, true, -1},
    };
    for (const Case& c : cases) {
        Recorder r;
        frontend::web::WebKeys keys;
        keys.Down("AltLeft", "Alt", {false, c.num}, false, r);
        for (const char* d : c.digits) {
            keys.Down(d, "", {false, c.num}, false, r);
            keys.Up(d, r);
        }
        EXPECT_TRUE(r.keys.empty()) << c.what << ": nothing before Alt is let go";
        if (c.blur) keys.ReleaseAll(r);
        keys.Up("AltLeft", r);
        if (c.ch < 0) {
            EXPECT_TRUE(r.keys.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(r.keys.size(), 1u) << c.what;
        EXPECT_EQ(int(r.keys[0].ch), c.ch) << c.what;
        EXPECT_EQ(int(r.keys[0].scan), 0) << c.what;
        EXPECT_EQ(r.flags.back() & pc::shift::kAlt, 0) << c.what << ": Alt is let go before the character";
    }
}

TEST(BrowserKeys, InsertTogglesOnceAPress) {
    Recorder r;
    frontend::web::WebKeys keys;
    keys.Down("Insert", "Insert", {}, false, r);
    EXPECT_EQ(keys.Flags() & pc::shift::kInsert, pc::shift::kInsert);
    keys.Down("Insert", "Insert", {}, true, r);
    EXPECT_EQ(keys.Flags() & pc::shift::kInsert, pc::shift::kInsert);
    EXPECT_EQ(r.keys.size(), 1u);
}

}  // namespace
