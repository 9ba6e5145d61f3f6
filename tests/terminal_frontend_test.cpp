// The terminal front end's parts that need no terminal: the key decoder and
// router (bytes in, BIOS keys and shift flags out), code page 437, the
// colour mapping and the painter's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/terminal_frontend.h"
#include "frontend/terminal_keys.h"
#include "frontend/screen_painter.h"

namespace pc {
namespace {

// ---- keys --------------------------------------------------------------------------

// What the PC keyboard was told, one line per event.
struct RecordingSink : KeyboardInput {
    // Key, flag, print screen and break events share one list, so comparing the whole list checks
    // their order as well as their values. A typed a with scan code 0x1E is logged as "key 97,30".
    std::vector<std::string> log;
    void KeyStroke(KeyCode k) override { log.push_back("key " + std::to_string(k.ch) + "," + std::to_string(k.scan)); }
    void SetShiftFlags(uint8_t f) override { log.push_back("shift " + std::to_string(f)); }
    void PrintScreenKey() override { log.push_back("prtsc"); }
    void CtrlBreakKey() override { log.push_back("break"); }
};

// Must spell an event exactly as RecordingSink::KeyStroke does, since tests compare the strings. S
// does the same for SetShiftFlags, with the flags in decimal.
std::string K(int ch, int scan) { return "key " + std::to_string(ch) + "," + std::to_string(scan); }
std::string S(int flags) { return "shift " + std::to_string(flags); }

// A terminal session: bytes arrive at given times and go through the
// decoder and router as the front end's poll passes them.
struct Keys {
    // The decoder and the router keep their state between calls of At: unfinished bytes in one,
    // held modifiers in the other. Each scenario therefore starts with a new Keys.
    TermInputDecoder decoder;
    KeyRouter router;
    RecordingSink sink;
    std::vector<TermInput> others;  // replies and focus reports

    // The time is the test's own number, so no test sleeps. Bytes are fed before Expire runs for
    // the same moment, so input arriving now can complete a sequence before its wait is judged.
    // Calling it without bytes just moves time on.
    void At(int64_t ms, std::string_view bytes = {}) {
        std::vector<TermInput> in;
        if (!bytes.empty()) decoder.Feed(bytes, ms, in);
        decoder.Expire(ms, in);
        for (const TermInput& i : in) {
            // Inputs that are not keys are kept for the test but still go to the router, because
            // losing the focus has to release held modifiers.
            if (i.kind != TermInput::Key) others.push_back(i);
            router.Handle(i, ms, sink);
        }
        // Runs after the new inputs are handled. It is what ends the short Alt hold of an
        // Esc-prefixed key once its time is up.
        router.Expire(ms, sink);
    }
};

// Everything happens at time 0, so whatever depends on a later moment is absent from the result: a
// lone Esc still waiting, or the release of Alt after its pulse. Tests of those use Keys directly.
std::vector<std::string> Decode(std::string_view bytes) {
    Keys k;
    k.At(0, bytes);
    return k.sink.log;
}

TEST(TerminalKeys, LegacyKeysGiveTheirBiosCodes) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because Ctrl-@ is a single NUL byte, which a C string
        // would take as its end.
        std::string bytes;
        // ch is 0 for keys known by their scan code alone, such as F1. scan is 0 for characters
        // that come from no key position, such as e acute, code 130.
        int ch, scan;
    };
    // In the CSI forms the modifier parameter is 1 plus a bit sum: 2 is Shift, 3 Alt, 5 Ctrl. The
    // function key codes run in tens: F1 is 59, and 84 with Shift, 94 with Ctrl, 104 with Alt. F5
    // is thus 59 + 4 = 63, and Ctrl-F5 94 + 4 = 98.
    const Case cases[] = {
        {"letter", "a", 'a', 0x1E},
        {"capital", "A", 'A', 0x1E},
        {"digit", "7", '7', 0x08},
        {"Enter", "\r", 13, 0x1C},
        {"Backspace as DEL", "\x7f", 8, 0x0E},
        {"Backspace as BS", "\b", 8, 0x0E},
        {"Tab", "\t", 9, 0x0F},
        {"Ctrl-C", "\x03", 3, 0x2E},
        {"Ctrl-S", "\x13", 19, 0x1F},
        {"Ctrl-@", std::string(1, '\0'), 0, 0x03},
        {"Shift-Tab", "\x1b[Z", 0, 0x0F},
        {"F1 SS3", "\x1bOP", 0, 59},
        {"F1 VT220", "\x1b[11~", 0, 59},
        {"F1 linux", "\x1b[[A", 0, 59},
        {"F5", "\x1b[15~", 0, 63},
        {"F10", "\x1b[21~", 0, 68},
        {"Shift-F1", "\x1b[1;2P", 0, 84},
        {"Shift-F10", "\x1b[21;2~", 0, 93},
        {"rxvt Shift-F3", "\x1b[25~", 0, 86},
        {"Ctrl-F5", "\x1b[15;5~", 0, 98},
        {"Alt-F1", "\x1b[1;3P", 0, 104},
        {"Alt-F10", "\x1b[21;3~", 0, 113},
        {"Home", "\x1b[H", 0, 71},
        {"Home VT220", "\x1b[1~", 0, 71},
        {"End", "\x1b[4~", 0, 79},
        {"End SS3", "\x1bOF", 0, 79},
        {"PgUp", "\x1b[5~", 0, 73},
        {"PgDn", "\x1b[6~", 0, 81},
        {"Ins", "\x1b[2~", 0, 82},
        {"Del", "\x1b[3~", 0, 83},
        {"Up", "\x1b[A", 0, 72},
        {"Up application mode", "\x1bOA", 0, 72},
        {"Down", "\x1b[B", 0, 80},
        {"Right", "\x1b[C", 0, 77},
        {"Left", "\x1b[D", 0, 75},
        {"Ctrl-Left", "\x1b[1;5D", 0, 115},
        {"Ctrl-Right", "\x1b[1;5C", 0, 116},
        {"Ctrl-End", "\x1b[1;5F", 0, 117},
        {"Ctrl-PgDn", "\x1b[6;5~", 0, 118},
        {"Ctrl-Home", "\x1b[1;5H", 0, 119},
        {"Ctrl-PgUp", "\x1b[5;5~", 0, 132},
        {"rxvt Ctrl-PgUp", "\x1b[5^", 0, 132},
        {"rxvt Ctrl-Left", "\x1bOd", 0, 115},
        {"keypad Enter", "\x1bOM", 13, 0x1C},
        {"UTF-8 e acute", "\xc3\xa9", 130, 0},
        {"UTF-8 shade", "\xe2\x96\x91", 176, 0},
        {"xterm modifyOtherKeys Ctrl-A", "\x1b[27;5;97~", 1, 0x1E},
    };
    // The expected list holds exactly one event, so a modifier carried inside a legacy sequence
    // must shape the key's code without logging a change of shift flags.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), std::vector<std::string>{K(c.ch, c.scan)}) << c.name;
}

TEST(TerminalKeys, WhatThePcKeyboardCannotTypeIsDropped) {
    EXPECT_TRUE(Decode("\xe2\x82\xac").empty());   // the euro sign is not in code page 437
    EXPECT_TRUE(Decode("\x1b[57376u").empty());    // F13
    EXPECT_TRUE(Decode("\x1b[?62;22c").empty());   // a terminal's reply is no key
    EXPECT_TRUE(Decode("\xff").empty());           // not UTF-8
    // Two sequences in one read are told apart by their final bytes and give F1 and then Down.
    EXPECT_EQ(Decode("\x1bOP\x1b[B"), (std::vector<std::string>{K(0, 59), K(0, 80)}));
}

TEST(TerminalKeys, EscPrefixIsAltAndHoldsAltAroundTheKey) {
    struct Case {
        std::string bytes;
        int scan;
    };
    // Some literals are written in two pieces because a \x escape takes in every hex digit that
    // follows: "\x1bd" would be one character. The x in "\x1bx" is no hex digit, so that one can
    // stay whole.
    const Case cases[] = {
        {"\x1bx", 45},       {"\x1bX", 45},      {"\x1b" "d", 32}, {"\x1b" "1", 120},
        {"\x1b" "0", 129},   {"\x1b\x1b[A", 152}, {"\x1b\x1bOP", 104},
    };
    for (const Case& c : cases) {
        Keys k;
        k.At(0, c.bytes);
        // At time 0 the log has the Alt flag and the key but no release yet. A program that polls
        // the flags after reading the key can still see Alt down.
        EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(shift::kAlt), K(0, c.scan)})) << c.bytes;
        // Tests both sides of the limit: one millisecond early adds nothing, and at exactly
        // kAltPulseMs the router clears the flags.
        k.At(KeyRouter::kAltPulseMs - 1);
        EXPECT_EQ(k.sink.log.size(), 2u);
        k.At(KeyRouter::kAltPulseMs);
        EXPECT_EQ(k.sink.log.back(), S(0));
    }
}

TEST(TerminalKeys, LoneEscWaitsForWhatFollows) {
    Keys k;
    k.At(0, "\x1b");
    k.At(TermInputDecoder::kEscapeWaitMs - 1);
    EXPECT_TRUE(k.sink.log.empty());
    // The Esc came at time 0, so the deadline is the wait itself. Once the Esc is settled, the
    // deadline becomes -1, meaning nothing is waiting.
    EXPECT_EQ(k.decoder.Deadline(), TermInputDecoder::kEscapeWaitMs);
    k.At(TermInputDecoder::kEscapeWaitMs);
    EXPECT_EQ(k.sink.log, std::vector<std::string>{K(27, 0x01)});
    EXPECT_EQ(k.decoder.Deadline(), -1);

    // A key in time makes it Alt with that key.
    Keys quick;
    quick.At(0, "\x1b");
    // The 20 ms has to lie within kEscapeWaitMs for this to be the in-time case.
    quick.At(20, "c");
    EXPECT_EQ(quick.sink.log, (std::vector<std::string>{S(shift::kAlt), K(0, 46)}));
}

TEST(TerminalKeys, UnfinishedSequencesAreSettledByTime) {
    // ESC [ and ESC O alone are Alt-[ and Alt-O (Alt-O is a command).
    for (auto [bytes, scan] : {std::pair{"\x1b[", 0x1A}, std::pair{"\x1bO", 24}}) {
        Keys k;
        k.At(0, bytes);
        EXPECT_TRUE(k.sink.log.empty());
        k.At(TermInputDecoder::kEscapeWaitMs);
        EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(shift::kAlt), K(0, scan)})) << bytes;
    }
    // A sequence split between two reads is one key.
    Keys split;
    // The two reads join to ESC [ 15 ~, which is F5. Reporting anything after the first read would
    // turn one key into several.
    split.At(0, "\x1b[1");
    split.At(5, "5~");
    EXPECT_EQ(split.sink.log, std::vector<std::string>{K(0, 63)});
    // A sequence broken off is dropped without a trace, and later keys work.
    Keys broken;
    broken.At(0, "\x1b[1;5");
    // Past ESC [ the longer kSequenceWaitMs applies, so the bytes are still pending here. This
    // relies on kSequenceWaitMs being more than kEscapeWaitMs + 1.
    broken.At(TermInputDecoder::kEscapeWaitMs + 1);
    EXPECT_TRUE(broken.decoder.Pending());
    broken.At(TermInputDecoder::kSequenceWaitMs);
    EXPECT_FALSE(broken.decoder.Pending());
    broken.At(TermInputDecoder::kSequenceWaitMs + 1, "z");
    EXPECT_EQ(broken.sink.log, std::vector<std::string>{K('z', 0x2C)});
}

TEST(TerminalKeys, F12HoldsAltUntilTheNextKey) {
    const std::string f12 = "\x1b[24~";
    Keys k;
    k.At(0, f12);
    EXPECT_TRUE(k.router.MenuHeld());
    // Five seconds pass without a release: unlike the pulse after an Esc prefix, this hold ends by
    // a key and not by time. The x comes out as Alt-X, and then the flags are cleared.
    k.At(5000, "x");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(shift::kAlt), K(0, 45), S(0)}));
    EXPECT_FALSE(k.router.MenuHeld());

    Keys again;
    again.At(0, f12);
    again.At(10, f12);
    EXPECT_EQ(again.sink.log, (std::vector<std::string>{S(shift::kAlt), S(0)}));

    Keys fkey;
    fkey.At(0, f12);
    // The held Alt changes the key's code too: F1 becomes 104, the code of Alt-F1, and not 59.
    fkey.At(10, "\x1bOP");
    EXPECT_EQ(fkey.sink.log, (std::vector<std::string>{S(shift::kAlt), K(0, 104), S(0)}));

    Keys esc;
    esc.At(0, f12);
    esc.At(10, "\x1b");
    // The Esc is known to stand alone after its wait has run out, so Alt is released then. The Esc
    // itself is used up and gives no key.
    esc.At(10 + TermInputDecoder::kEscapeWaitMs);
    EXPECT_EQ(esc.sink.log, (std::vector<std::string>{S(shift::kAlt), S(0)}));
}

TEST(TerminalKeys, F11IsPrintScreenAndItsShiftedFormsCtrlBreak) {
    EXPECT_EQ(Decode("\x1b[23~"), std::vector<std::string>{"prtsc"});
    EXPECT_EQ(Decode("\x1b[23;2~"), std::vector<std::string>{"break"});
    EXPECT_EQ(Decode("\x1b[23;5~"), std::vector<std::string>{"break"});
    // Where the terminal reports them, the keys themselves.
    EXPECT_EQ(Decode("\x1b[57361u"), std::vector<std::string>{"prtsc"});
    // This key gives a break when Ctrl is held and nothing without it, as the next line checks.
    EXPECT_EQ(Decode("\x1b[57362;5u"), std::vector<std::string>{"break"});
    EXPECT_TRUE(Decode("\x1b[57362u").empty());
}

TEST(TerminalKeys, KittyReportsGiveKeysOnPressAndRepeatOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        // Empty where the report must cause nothing, as for releases.
        std::vector<std::string> log;
    };
    // The fields are key code with an optional shifted code, then modifiers with an optional event
    // type, then text. Event 2 is a repeat and 3 a release. Modifiers are 1 plus a bit sum, lock
    // keys included: 129 is 1 + 128 for Num Lock, so the keypad 7 case logs flag 0x20 before the
    // key, and 65 is 1 + 64 for Caps Lock, flag 0x40.
    const Case cases[] = {
        {"letter", "\x1b[97u", {K('a', 0x1E)}},
        {"shifted with text", "\x1b[97;2;65u", {K('A', 0x1E)}},
        {"shifted digit", "\x1b[49:33;2;33u", {K('!', 0x02)}},
        {"shifted key without text", "\x1b[49:33;2u", {K('!', 0x02)}},
        {"text only", "\x1b[0;;233u", {K(130, 0)}},
        {"Ctrl-C", "\x1b[99;5u", {K(3, 0x2E)}},
        {"Enter", "\x1b[13u", {K(13, 0x1C)}},
        {"Esc at once", "\x1b[27u", {K(27, 0x01)}},
        {"F1 press", "\x1b[P", {K(0, 59)}},
        {"Shift-F2", "\x1b[1;2Q", {K(0, 85)}},
        {"F5 repeat", "\x1b[15;1:2~", {K(0, 63)}},
        {"F5 release", "\x1b[15;1:3~", {}},
        {"letter release", "\x1b[97;1:3u", {}},
        {"keypad 7", "\x1b[57406;129;55u", {S(0x20), K('7', 0x08)}},
        {"keypad Home", "\x1b[57423u", {K(0, 71)}},
        {"Caps Lock on a letter", "\x1b[97;65u", {S(0x40), K('A', 0x1E)}},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.log) << c.name;
}

TEST(TerminalKeys, KittyModifierKeysSetTheShiftFlagsWhileHeld) {
    struct Case {
        const char* name;
        std::string press, key, release;
        std::vector<std::string> log;
    };
    // Either Alt key sets flag 8, while left and right Shift have bits of their own, 2 and 1. In
    // the Super case 9 is 1 + 8, a modifier without a PC flag, so the log stays empty.
    const Case cases[] = {
        {"left Alt with x", "\x1b[57443;3u", "\x1b[120;3u", "\x1b[57443;1:3u", {S(8), K(0, 45), S(0)}},
        {"right Alt", "\x1b[57449;3u", "", "\x1b[57449;1:3u", {S(8), S(0)}},
        {"left Shift", "\x1b[57441;2u", "\x1b[97;2;65u", "\x1b[57441;1:3u", {S(2), K('A', 0x1E), S(0)}},
        {"right Shift", "\x1b[57447;2u", "", "\x1b[57447;1:3u", {S(1), S(0)}},
        {"Ctrl", "\x1b[57442;5u", "\x1b[1;5D", "\x1b[57442;1:3u", {S(4), K(0, 115), S(0)}},
        {"Super is no PC key", "\x1b[57444;9u", "", "\x1b[57444;1:3u", {}},
    };
    for (const Case& c : cases) {
        Keys k;
        k.At(0, c.press);
        // Cuts off the final u and adds the repeat event, so ESC [ 57443;3 u becomes ESC [
        // 57443;3:2 u. The flags are already set, so the repeat must log nothing.
        k.At(10, c.press.substr(0, c.press.size() - 1) + ":2u");  // the held key's auto-repeat
        // May be empty, and then this just moves the time on.
        k.At(20, c.key);
        k.At(30, c.release);
        EXPECT_EQ(k.sink.log, c.log) << c.name;
    }
}

TEST(TerminalKeys, KittyMendsMissedReleasesAndFocusLoss) {
    // A report without Alt while Alt is thought held: it was released.
    Keys k;
    k.At(0, "\x1b[57443;3u");
    // The modifiers of every report are compared with what is thought held. The flags must be
    // cleared before the key is passed on, or the a would arrive while Alt still looks down.
    k.At(10, "\x1b[97u");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(8), S(0), K('a', 0x1E)}));
    // Leaving the window forgets what is held.
    Keys focus;
    focus.At(0, "\x1b[57443;3u");
    focus.At(10, "\x1b[O");
    EXPECT_EQ(focus.sink.log, (std::vector<std::string>{S(8), S(0)}));
    // A count of one also shows that the modifier's own report is of kind Key and does not land
    // among the others.
    ASSERT_EQ(focus.others.size(), 1u);
    EXPECT_EQ(focus.others[0].kind, TermInput::FocusOut);
}

TEST(TerminalKeys, ProtocolRepliesAreReported) {
    Keys k;
    // Three replies in one read, each ended by its final byte. In the mode report the mode number
    // goes to value and its state to setting. None of them may reach the keyboard.
    k.At(0, "\x1b[?1u\x1b[?1036;2$y\x1b[?62;22c");
    ASSERT_EQ(k.others.size(), 3u);
    EXPECT_EQ(k.others[0].kind, TermInput::KittyFlags);
    EXPECT_EQ(k.others[0].value, 1);
    EXPECT_EQ(k.others[1].kind, TermInput::ModeReport);
    EXPECT_EQ(k.others[1].value, 1036);
    EXPECT_EQ(k.others[1].setting, 2);
    EXPECT_EQ(k.others[2].kind, TermInput::DeviceAttributes);
    EXPECT_TRUE(k.sink.log.empty());
}

TEST(TerminalKeys, TerminfoSequencesComeFirst) {
    Keys k;
    k.decoder.AddSequence("\x1b[G", TermKey::Begin);       // unknown to the built-in rules
    k.decoder.AddSequence("\x1b[[11", TermKey::F11);        // longer than a built-in rule
    k.At(0, "\x1b[G");
    k.At(1, "\x1b[[11");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{K(0, 76), "prtsc"}));
}

// ---- the view of a terminal smaller than the screen -----------------------------------------

struct ViewCase {
    const char* name;
    int columns, rows;     // the terminal
    int screenRows;        // the PC's
    int cursorX, cursorY;  // the PC's cursor
    int left;              // the first screen column shown, 1-based
    int top;               // the first screen row shown (above the status line)
    // The view's own coordinates, from 1, not the screen's.
    int viewX, viewY;      // where the cursor is in the view; 0: hidden
};

// What a small terminal shows depends on the screen and the cursor only:
// the status line on the last row, the first rows and columns unless the
// cursor is beyond them, then the rows and columns ending with the cursor's.
TEST(TerminalView, DependsOnlyOnTheScreenAndTheCursor) {
    // At column 70 with 60 columns the view starts at 70 - 60 + 1 = 11, and the cursor stands in
    // its last column. One line is kept for the status line: with 20 rows and the cursor on row
    // 24, 19 rows remain and the first is 24 - 19 + 1 = 6. A cursor on the status line itself
    // leaves the top at 1.
    const ViewCase cases[] = {
        {"24 rows, cursor at the top", 80, 24, 25, 1, 1, 1, 1, 1, 1},
        {"24 rows, cursor on row 23", 80, 24, 25, 7, 23, 1, 1, 7, 23},
        {"24 rows, cursor on row 24", 80, 24, 25, 7, 24, 1, 2, 7, 23},
        {"24 rows, cursor on the status line", 80, 24, 25, 30, 25, 1, 1, 30, 24},
        {"60x20, cursor left of column 60", 60, 20, 25, 60, 3, 1, 1, 60, 3},
        {"60x20, cursor at column 70", 60, 20, 25, 70, 3, 11, 1, 60, 3},
        {"60x20, cursor at the bottom right", 60, 20, 25, 80, 24, 21, 6, 60, 19},
        {"50 rows in 25", 80, 25, 50, 1, 40, 1, 17, 1, 24},
        {"one row: the status line alone", 80, 1, 25, 1, 10, 1, 1, 0, 0},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoBuffer screen;
        screen.Reset(c.screenRows, 0);
        // Every cell gets its row as the character and its column as the attribute, so no two
        // cells are alike and a view shifted by one cell cannot pass.
        for (int y = 1; y <= c.screenRows; ++y)
            for (int x = 1; x <= VideoBuffer::kColumns; ++x) screen.At(x, y) = {uint8_t(y), uint8_t(x)};
        screen.cursorX = c.cursorX, screen.cursorY = c.cursorY;
        VideoBuffer view;
        ASSERT_TRUE(ComposeView(screen, c.columns, c.rows, view));
        ASSERT_EQ(view.Rows(), c.rows);
        for (int line = 1; line <= c.rows; ++line) {
            const int y = line == c.rows ? c.screenRows : c.top + line - 1;
            EXPECT_EQ(view.At(1, line), screen.At(c.left, y)) << "line " << line;
            EXPECT_EQ(view.At(c.columns, line), screen.At(c.left + c.columns - 1, y)) << "line " << line;
        }
        if (c.viewX == 0) {
            EXPECT_FALSE(view.cursorVisible);
        } else {
            EXPECT_TRUE(view.cursorVisible);
            EXPECT_EQ(view.cursorX, c.viewX);
            EXPECT_EQ(view.cursorY, c.viewY);
        }
    }
    // A terminal of the screen's size or larger shows the screen itself.
    VideoBuffer screen, view;
    screen.Reset(25, 7);
    // False means that no cut-down view is needed and the screen can be shown as it is.
    EXPECT_FALSE(ComposeView(screen, 80, 25, view));
    EXPECT_FALSE(ComposeView(screen, 132, 43, view));
}

// The notice says which size the window has, which the screen needs and
// what to do, and fits in the terminal's width.
TEST(TerminalView, NoticeSaysWhatIsMissingWithinTheWidth) {
    for (int width : {80, 60, 40, 20}) {
        SCOPED_TRACE(width);
        const std::string n = SizeNotice(width, 20, 25, width);
        EXPECT_LE(int(n.size()), width);
        // The wording is checked at 80 and 60 columns. At 40 and 20 the notice may be shortened
        // and just has to fit.
        if (width >= 45) {
            EXPECT_NE(n.find(std::to_string(width) + "x20"), std::string::npos) << n;
            EXPECT_NE(n.find("80x25"), std::string::npos) << n;
            EXPECT_NE(n.find("enlarge"), std::string::npos) << n;
        }
    }
}

// ---- code page 437 ----------------------------------------------------------------

std::string Utf8Of(uint8_t code) {
    std::string s;
    AppendUtf8(s, Cp437ToUnicode(code));
    return s;
}

TEST(TerminalCp437, GlyphsAreDrawnAsUtf8) {
    // Code 0 is drawn as a space and the low codes as their symbols. Sent as raw bytes they would
    // act as control characters on the terminal.
    const std::map<int, std::string> samples = {
        {0x00, " "},           {0x01, "\u263A"}, {0x0F, "\u263C"}, {0x1B, "\u2190"}, {'A', "A"},
        {0x7F, "\u2302"},      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"},
        {0xC9, "\u2554"},      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xF9, "\u2219"},
        {0xFB, "\u221A"},      {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (auto [code, utf8] : samples) EXPECT_EQ(Utf8Of(uint8_t(code)), utf8) << code;
}

TEST(TerminalCp437, TypedCharactersMapBackToTheCodePage) {
    // The round trip works if these 128 codes map to 128 different characters. If two shared one,
    // the way back could match just one of them.
    for (int code = 128; code < 256; ++code)
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(code))), code) << code;
    EXPECT_EQ(UnicodeToCp437(U'a'), 'a');
    EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
}

// ---- colours -------------------------------------------------------------------------

TEST(TerminalColours, PcColoursInThe256Palette) {
    // Colours 16 to 231 are a cube, 16 + 36r + 6g + b with levels 0 to 5. Brown, 170,85,0, is
    // nearest to levels 3, 1, 0, which is 16 + 108 + 6 = 130. The two greys fall on the grey ramp
    // instead: 248 has the value 168, closer to 170 than the cube's 175.
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Nearest256(PcColour(i)), expected[i]) << i;
}

TEST(TerminalColours, PcColoursInSixteenAnsiColours) {
    // Blue is ANSI blue (4), brown ANSI yellow (3), bright the bright ones.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The PC has blue in bit 0 and red in bit 2, ANSI the other way round, so these two bits swap
    // while green and brightness stay. Light blue 9, binary 1001, becomes 12, binary 1100.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(PcToAnsi16(i), expected[i]) << i;
}

TEST(TerminalColours, AttributesAsSgr) {
    struct Case {
        uint8_t attr;
        bool mono;
        ColourDepth depth;
        const char* sgr;
    };
    // Attribute 0x1E is foreground 14 on background 1: ANSI 11 and 4, so 93 and 44. With eight
    // colours there is no 93, and bold with 33 stands in. The top bit is blink, not a bright
    // background. Every sequence begins with 0, so nothing carries over from the previous one. In
    // monochrome the colour depth makes no difference.
    const Case cases[] = {
        {0x1E, false, ColourDepth::Ansi16, "\x1b[0;93;44m"},
        {0x06, false, ColourDepth::Ansi16, "\x1b[0;33;40m"},
        {0x87, false, ColourDepth::Ansi16, "\x1b[0;37;40;5m"},
        {0x70, false, ColourDepth::Ansi16, "\x1b[0;30;47m"},
        {0x1E, false, ColourDepth::Ansi8, "\x1b[0;1;33;44m"},
        {0x1F, false, ColourDepth::TrueColour, "\x1b[0;38;2;255;255;255;48;2;0;0;170m"},
        {0x06, false, ColourDepth::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x4E, false, ColourDepth::Palette256, "\x1b[0;38;5;227;48;5;124m"},
        {0x70, false, ColourDepth::None, "\x1b[0;7m"},
        {0x0F, false, ColourDepth::None, "\x1b[0;1m"},
        {0x07, true, ColourDepth::TrueColour, "\x1b[0m"},
        {0x0F, true, ColourDepth::TrueColour, "\x1b[0;1m"},
        {0x01, true, ColourDepth::TrueColour, "\x1b[0;4m"},
        {0x09, true, ColourDepth::TrueColour, "\x1b[0;4;1m"},
        {0x70, true, ColourDepth::TrueColour, "\x1b[0;7m"},
        {0x87, true, ColourDepth::TrueColour, "\x1b[0;5m"},
        {0x00, true, ColourDepth::TrueColour, "\x1b[0m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttributeSgr(c.attr, c.mono, c.depth), c.sgr) << int(c.attr) << " depth " << int(c.depth);
}

TEST(TerminalColours, DepthFromEnvironmentAndTerminfo) {
    EXPECT_EQ(ChooseColourDepth("truecolor", false, 8), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth("24bit", false, 256), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth(nullptr, true, 256), ColourDepth::TrueColour);
    // A text other than the two known names is ignored and the colour count decides. A count of 0
    // means no colour, but -1 falls back to sixteen colours.
    EXPECT_EQ(ChooseColourDepth("yes", false, 256), ColourDepth::Palette256);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 16), ColourDepth::Ansi16);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 8), ColourDepth::Ansi8);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 0), ColourDepth::None);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, -1), ColourDepth::Ansi16);
}

// ---- the painter -----------------------------------------------------------------------

// Enough of a terminal to replay the painter's output: cursor addressing,
// cursor forward, clear, cursor on and off, SGR (remembered per cell) and
// UTF-8 text, with no wrap at the right margin.
struct TerminalModel {
    int cols, rows;
    std::vector<std::string> glyph;
    // Runs parallel to glyph, both indexed y * cols + x from 0. It starts empty, so a cell that
    // was not painted cannot match the sequence ExpectShows wants, even if it should hold a space.
    std::vector<std::string> sgr;
    int x = 0, y = 0;
    bool cursorOn = true;
    // Keeping the last sequence whole is enough because each one AttributeSgr gives starts with a
    // reset. Sequences that add to each other would need merging.
    std::string currentSgr;

    TerminalModel(int c, int r) : cols(c), rows(r), glyph(size_t(c * r), " "), sgr(size_t(c * r)) {}
    std::string& At(int cx, int cy) { return glyph[size_t(cy * cols + cx)]; }

    void Play(const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            if (s[i] == '\x1b') {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[') << "only CSI sequences are expected";
                // Skips the parameters up to the final byte, 0x40 to 0x7E. For ESC [ 12;40 H, Csi
                // gets "12;40", the H, and the whole sequence.
                size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
                ASSERT_LT(j, s.size());
                Csi(s.substr(i + 2, j - i - 2), s[j], s.substr(i, j - i + 1));
                i = j + 1;
                continue;
            }
            // The first byte gives the length of a UTF-8 character: 0xE2, which begins the shade
            // characters, lies below 0xF0 and means three bytes. The whole character fills one
            // cell.
            size_t n = (uint8_t(s[i]) < 0x80) ? 1 : (uint8_t(s[i]) < 0xE0) ? 2 : (uint8_t(s[i]) < 0xF0) ? 3 : 4;
            ASSERT_GE(uint8_t(s[i]), 0x20) << "no control characters";
            if (x < cols && y < rows) {
                At(x, y) = s.substr(i, n);
                sgr[size_t(y * cols + x)] = currentSgr;
            }
            // After the last column the cursor stays there, so the next character would overwrite
            // that cell. The painter has to address the next line explicitly.
            if (x < cols - 1) ++x;
            i += n;
        }
    }

    void Csi(const std::string& p, char f, const std::string& whole) {
        if (f == 'H') {
            // Positions count from 1 in the sequence and from 0 here. Without parameters the
            // cursor goes to the top-left corner.
            int r = 1, c = 1;
            if (!p.empty()) sscanf(p.c_str(), "%d;%d", &r, &c);
            y = r - 1, x = c - 1;
        } else if (f == 'C') {
            x = std::min(cols - 1, x + (p.empty() ? 1 : std::stoi(p)));
        } else if (f == 'J') {
            // Clears the characters but leaves the cursor and the stored attributes alone,
            // whatever the parameter.
            std::fill(glyph.begin(), glyph.end(), " ");
        } else if (f == 'm') {
            currentSgr = whole;
        } else if (p == "?25" && (f == 'h' || f == 'l')) {
            cursorOn = f == 'h';
        } else {
            // Fails the test but lets the replay go on, so a sequence new to the painter has to be
            // added to this model.
            ADD_FAILURE() << "unexpected sequence " << p << f;
        }
    }
};

std::string Glyph(uint8_t ch) {
    std::string s;
    AppendUtf8(s, Cp437ToUnicode(ch));
    return s;
}

// Buffer cells count from 1 and terminal cells from 0, hence the - 1. It compares just the area
// both have, and the cursor's place just while the cursor is shown. The asserts stop at the first
// wrong cell instead of reporting up to 2000.
void ExpectShows(TerminalModel& t, const VideoBuffer& v, ColourDepth depth) {
    for (int y = 1; y <= std::min(t.rows, v.Rows()); ++y)
        for (int x = 1; x <= std::min(t.cols, 80); ++x) {
            ASSERT_EQ(t.At(x - 1, y - 1), Glyph(v.At(x, y).ch)) << x << "," << y;
            ASSERT_EQ(t.sgr[size_t((y - 1) * t.cols + x - 1)], AttributeSgr(v.At(x, y).attr, v.mono, depth))
                << x << "," << y;
        }
    EXPECT_EQ(t.cursorOn, v.cursorVisible);
    if (v.cursorVisible) {
        EXPECT_EQ(t.x, v.cursorX - 1);
        EXPECT_EQ(t.y, v.cursorY - 1);
    }
}

// The text is in code page 437, one byte per cell, not UTF-8. It does not wrap, so the caller must
// keep x plus the length within the row.
void Put(VideoBuffer& v, int x, int y, std::string_view text, uint8_t attr) {
    for (char c : text) v.At(x++, y) = {uint8_t(c), attr};
}

TEST(TerminalPainter, TheTerminalFollowsTheVideoBuffer) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    ScreenPainter p(ColourDepth::Ansi16);
    p.Resize(80, 25);
    TerminalModel t(80, 25);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    ExpectShows(t, v, ColourDepth::Ansi16);

    // A form, box drawing, the status line, the last column, a moved and
    // a hidden cursor: after each frame the terminal shows the buffer.
    const std::vector<std::function<void()>> steps = {
        [&] { Put(v, 1, 1, "Customer:", 0x0B), Put(v, 11, 1, "     ", 0x20), v.cursorX = 11; },
        [&] { Put(v, 1, 3, "\xc9\xcd\xcd\xbb", 0x1E), Put(v, 77, 3, "edge", 0x4F); },
        [&] { Put(v, 2, 25, "Capture  Dial", 0x70), v.cursorY = 25, v.cursorX = 80; },
        [&] { v.cursorVisible = false, Put(v, 1, 1, "X", 0x87); },
        [&] { v.cursorVisible = true, v.cursorX = 5, v.cursorY = 12; },
        [&] { v.Reset(25, 0x17); },
    };
    // The steps build on each other, and one terminal replays just the new output of each frame. A
    // change the painter leaves out therefore stays visible as a wrong cell.
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        out.clear();
        p.Render(v, out);
        t.Play(out);
        SCOPED_TRACE(i);
        ExpectShows(t, v, ColourDepth::Ansi16);
    }
    // Nothing changed: nothing written.
    out.clear();
    p.Render(v, out);
    // Not even a cursor sequence may be sent when neither cells nor cursor changed.
    EXPECT_EQ(out, "");
}

TEST(TerminalPainter, OneCellChangeCostsAFewBytes) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    ScreenPainter p(ColourDepth::TrueColour);
    p.Resize(80, 25);
    std::string out;
    p.Render(v, out);
    // 25 rows of 80 cells are 2000 characters of at least one byte each, before any positioning or
    // colour.
    EXPECT_GT(out.size(), 2000u);  // the first frame paints every cell

    v.At(40, 12).ch = 'A';
    v.cursorX = 41, v.cursorY = 12;  // as after writing it
    out.clear();
    p.Render(v, out);
    // Addressing row 12, column 40 takes 8 bytes and the letter one. The terminal's cursor then
    // already stands at column 41, where the buffer wants it.
    EXPECT_LE(out.size(), 24u) << out;
    EXPECT_NE(out.find("\x1b[12;40H"), std::string::npos);
    EXPECT_NE(out.find('A'), std::string::npos);

    // A new attribute costs its SGR once.
    v.At(10, 5) = {'B', 0x1F};
    out.clear();
    p.Render(v, out);
    // The sequence for 0x1F is 34 bytes long, so the limit is 66 and sending it twice, 68 bytes,
    // cannot pass. The 32 are for the letter and for moving there and back.
    EXPECT_LE(out.size(), 32u + AttributeSgr(0x1F, false, ColourDepth::TrueColour).size()) << out;
}

TEST(TerminalPainter, SmallTerminalKeepsTheCursorAndTheStatusLineInView) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    // Row 1 is filled with A and row 25 with Y, so a character tells which PC row a line shows.
    // Row 20 is then overwritten with digits that tell the column, modulo 10.
    for (int y = 1; y <= 25; ++y) Put(v, 1, y, std::string(80, char('A' + (y - 1) % 26)), 0x07);
    for (int x = 1; x <= 80; ++x) v.At(x, 20).ch = uint8_t('0' + x % 10);
    v.cursorX = 60, v.cursorY = 20;
    ScreenPainter p(ColourDepth::Ansi16);
    p.Resize(40, 12);
    TerminalModel t(40, 12);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    // The cursor's cell is on the terminal, under the terminal's cursor.
    EXPECT_EQ(t.At(t.x, t.y), "0");
    // The zero in the cell also fits columns 50 or 70, so the offset is checked too: offset plus
    // the terminal's column plus 1 must be 60, for example 20 + 39 + 1.
    EXPECT_EQ(p.OffsetX() + t.x + 1, 60);
    EXPECT_EQ(p.OffsetY() + t.y + 1, 20);
    // The last line shows the PC's last row.
    EXPECT_EQ(t.At(0, 11), "Y");
    EXPECT_EQ(t.At(0, 9), std::string(1, char('A' + (p.OffsetY() + 9) % 26)));

    // The status line's cursor (a prompt) is shown on the last line.
    v.cursorX = 30, v.cursorY = 25;
    out.clear();
    p.Render(v, out);
    t.Play(out);
    // OffsetY is left out here because the last line shows row 25 whatever the offset of the rows
    // above.
    EXPECT_EQ(t.y, 11);
    EXPECT_EQ(p.OffsetX() + t.x + 1, 30);

    // A larger terminal shows it all again, from the top-left corner.
    p.Resize(100, 30);
    // A blank model stands for the resized terminal, so this passes only if Resize makes the next
    // Render paint everything again instead of sending changes.
    TerminalModel big(100, 30);
    out.clear();
    p.Render(v, out);
    big.Play(out);
    ExpectShows(big, v, ColourDepth::Ansi16);
}

TEST(TerminalPainter, MonochromeBlankCellsShowNothing) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    v.mono = true;
    // The sequence for attribute 0 in monochrome is a plain reset, which would show the text. The
    // painter therefore has to write spaces in place of the characters, while 0x01 on the next row
    // stays readable and underlined.
    Put(v, 1, 1, "secret", 0x00);
    Put(v, 1, 2, "under", 0x01);
    ScreenPainter p(ColourDepth::TrueColour);
    p.Resize(80, 25);
    TerminalModel t(80, 25);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    EXPECT_EQ(t.At(0, 0), " ");
    EXPECT_EQ(t.At(0, 1), "u");
    // Index 80 is the first cell of the second line, 1 * 80 + 0.
    EXPECT_EQ(t.sgr[80], "\x1b[0;4m");
}

}  // namespace
}  // namespace pc
