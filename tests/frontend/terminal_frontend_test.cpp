// The terminal front end's parts that need no terminal: the key decoder and
// router (bytes in, BIOS keys and shift flags out).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/terminal/terminal_frontend.h"
#include "frontend/bios_key_map.h"
#include "frontend/terminal/input_decoder.h"
#include "frontend/terminal/key_router.h"

namespace frontend {
namespace {

// ---- keys --------------------------------------------------------------------------

// What the PC keyboard was told, one line per event.
struct RecordingSink : pc::KeyboardInput {
    std::vector<std::string> log;
    void KeyStroke(pc::KeyCode k) override {
        log.push_back("key " + std::to_string(k.ch) + "," + std::to_string(k.scan));
    }
    void SetShiftFlags(uint8_t f) override { log.push_back("shift " + std::to_string(f)); }
    void PrintScreenKey() override { log.push_back("prtsc"); }
    void CtrlBreakKey() override { log.push_back("break"); }
};

// Builds the same text that RecordingSink logs, so an expected log compares as plain strings. A
// change to the format in one place must be made in the other. Keys without a character have ch 0
// and are told apart by the scan code, so F1 is "key 0,59".
std::string K(int ch, int scan) { return "key " + std::to_string(ch) + "," + std::to_string(scan); }
std::string S(int flags) { return "shift " + std::to_string(flags); }

// A terminal session: bytes arrive at given times and go through the
// decoder and router as the front end's poll passes them.
struct Keys {
    // Decoder and router both keep state between calls of At: bytes still waiting, modifiers
    // thought held. A scenario that must start clean therefore needs a Keys of its own.
    TermInputDecoder decoder;
    KeyRouter router;
    RecordingSink sink;
    std::vector<TermInput> others;  // replies and focus reports

    // Moves the session to time ms; without bytes just time passes. The decoder expires before the
    // routing loop, so a key settled by time is routed in the same step. The router expires last,
    // after the keys of this moment have been handled.
    void At(int64_t ms, std::string_view bytes = {}) {
        std::vector<TermInput> in;
        if (!bytes.empty()) decoder.Feed(bytes, ms, in);
        decoder.Expire(ms, in);
        for (const TermInput& i : in) {
            // Replies and focus reports are noted here and still go to the router, which has to
            // see a focus loss to release the modifiers it holds.
            if (i.kind != TermInput::Key) others.push_back(i);
            router.Handle(i, ms, sink);
        }
        router.Expire(ms, sink);
    }
};

// Everything arrives at time 0 and the clock never advances, so input that waits for a timeout is
// missing from the result, and so is an Alt release that comes after a delay.
std::vector<std::string> Decode(std::string_view bytes) {
    Keys k;
    k.At(0, bytes);
    return k.sink.log;
}

TEST(TerminalKeys, LegacyKeysGiveTheirBiosCodes) {
    struct Case {
        const char* name;
        std::string bytes;
        int ch, scan;
    };
    // Function keys count up from a base for each modifier: F1 is 59, Shift-F1 84, Alt-F1 104. So
    // rxvt's Shift-F3 is 84 + 2 = 86 and Alt-F10 is 104 + 9 = 113. Ctrl-@ is built with a length,
    // because a plain literal would end at its NUL and give an empty string.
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
    // The log must hold exactly one entry, so a modifier carried inside a legacy sequence picks
    // the scan code without any shift event, even for Alt-F1.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), std::vector<std::string>{K(c.ch, c.scan)}) << c.name;
}

TEST(TerminalKeys, WhatThePcKeyboardCannotTypeIsDropped) {
    EXPECT_TRUE(Decode("\xe2\x82\xac").empty());   // the euro sign is not in code page 437
    EXPECT_TRUE(Decode("\x1b[57376u").empty());    // F13
    EXPECT_TRUE(Decode("\x1b[?62;22c").empty());   // a terminal's reply is no key
    EXPECT_TRUE(Decode("\xff").empty());           // not UTF-8
    EXPECT_EQ(Decode("\x1bOP\x1b[B"), (std::vector<std::string>{K(0, 59), K(0, 80)}));
    // Numbers of any length are taken whole and give no key; what follows
    // is typed.
    for (const char* bytes : {"\x1bO1234567890P", "\x1bO99999999999999999999A", "\x1b[99999999999999999999~",
                              "\x1b[1;2147483648P", "\x1b[2;99999999999999999999~", "\x1b[97;4294967297u"}) {
        // The numbers straddle integer limits: 2147483648 is one more than a signed 32-bit int
        // holds, and 4294967297 would wrap to 1 in 32 bits, which means no modifier, and so type
        // an "a". The message skips the ESC to keep the output printable.
        EXPECT_EQ(Decode(std::string(bytes) + "z"), std::vector<std::string>{K('z', 0x2C)}) << bytes + 1;
    }
}

TEST(TerminalKeys, EscPrefixIsAltAndHoldsAltAroundTheKey) {
    struct Case {
        std::string bytes;
        int scan;
    };
    // Some literals are split after \x1b because a hex escape takes in all hex digits that follow,
    // and d, 1 and 0 are such digits. In the last two cases the prefix stands before a whole
    // sequence, so F1 becomes Alt-F1, 104 instead of 59.
    const Case cases[] = {
        {"\x1bx", 45},       {"\x1bX", 45},      {"\x1b" "d", 32}, {"\x1b" "1", 120},
        {"\x1b" "0", 129},   {"\x1b\x1b[A", 152}, {"\x1b\x1bOP", 104},
    };
    for (const Case& c : cases) {
        Keys k;
        k.At(0, c.bytes);
        EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), K(0, c.scan)})) << c.bytes;
        // The release is due at exactly kAltPulseMs: one millisecond earlier the log still has its
        // two entries, and at the limit the flags return to 0.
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
    // Deadline is a point in time, not a remaining wait; it equals the constant here because the
    // ESC came at 0. Once nothing is waiting it is -1.
    EXPECT_EQ(k.decoder.Deadline(), TermInputDecoder::kEscapeWaitMs);
    k.At(TermInputDecoder::kEscapeWaitMs);
    EXPECT_EQ(k.sink.log, std::vector<std::string>{K(27, 0x01)});
    EXPECT_EQ(k.decoder.Deadline(), -1);

    // A key in time makes it Alt with that key.
    Keys quick;
    // The ESC is used up as the prefix: no key 27 appears in the log. This relies on 20 ms being
    // shorter than kEscapeWaitMs.
    quick.At(0, "\x1b");
    quick.At(20, "c");
    EXPECT_EQ(quick.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), K(0, 46)}));
}

TEST(TerminalKeys, UnfinishedSequencesAreSettledByTime) {
    // ESC [ and ESC O alone are Alt-[ and Alt-O (Alt-O is a command).
    for (auto [bytes, scan] : {std::pair{"\x1b[", 0x1A}, std::pair{"\x1bO", 24}}) {
        Keys k;
        k.At(0, bytes);
        EXPECT_TRUE(k.sink.log.empty());
        // The timeout yields the Alt key at this moment, and the Alt pulse starts now too, which
        // is why the log has no release yet.
        k.At(TermInputDecoder::kEscapeWaitMs);
        EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), K(0, scan)})) << bytes;
    }
    // A sequence split between two reads is one key.
    Keys split;
    // The split falls inside the number, so the decoder has to keep the digit 1 and join it with
    // the 5 to get 15, which is F5.
    split.At(0, "\x1b[1");
    split.At(5, "5~");
    EXPECT_EQ(split.sink.log, std::vector<std::string>{K(0, 63)});
    // A sequence broken off is dropped without a trace, and later keys work.
    Keys broken;
    broken.At(0, "\x1b[1;5");
    // Once parameters have come, the longer kSequenceWaitMs applies, so the decoder is still
    // pending after the time that settles a lone ESC.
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
    // Five seconds later Alt is still held, and x arrives as Alt-X. The release follows the key in
    // the same step, without the pulse that an ESC prefix gets.
    k.At(5000, "x");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), K(0, 45), S(0)}));
    EXPECT_FALSE(k.router.MenuHeld());

    Keys again;
    // A second F12 lets Alt go with no key in between.
    again.At(0, f12);
    again.At(10, f12);
    EXPECT_EQ(again.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), S(0)}));

    Keys fkey;
    fkey.At(0, f12);
    fkey.At(10, "\x1bOP");
    EXPECT_EQ(fkey.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), K(0, 104), S(0)}));

    Keys esc;
    esc.At(0, f12);
    // ESC also cancels the held Alt, but only after its own wait has shown that no sequence
    // follows. It is swallowed: no key 27 is logged.
    esc.At(10, "\x1b");
    esc.At(10 + TermInputDecoder::kEscapeWaitMs);
    EXPECT_EQ(esc.sink.log, (std::vector<std::string>{S(pc::shift::kAlt), S(0)}));
}

TEST(TerminalKeys, F11IsPrintScreenAndItsShiftedFormsCtrlBreak) {
    // The modifier parameter is 1 plus a bit mask, with Shift 1 and Ctrl 4, so 2 is Shift and 5 is
    // Ctrl.
    EXPECT_EQ(Decode("\x1b[23~"), std::vector<std::string>{"prtsc"});
    EXPECT_EQ(Decode("\x1b[23;2~"), std::vector<std::string>{"break"});
    EXPECT_EQ(Decode("\x1b[23;5~"), std::vector<std::string>{"break"});
    // Where the terminal reports them, the keys themselves.
    EXPECT_EQ(Decode("\x1b[57361u"), std::vector<std::string>{"prtsc"});
    EXPECT_EQ(Decode("\x1b[57362;5u"), std::vector<std::string>{"break"});
    // The same key without Ctrl gives nothing, unlike the line before.
    EXPECT_TRUE(Decode("\x1b[57362u").empty());
}

TEST(TerminalKeys, KittyReportsGiveKeysOnPressAndRepeatOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> log;
    };
    // After the colon in the modifier field comes the event: 2 is a repeat, which types again, and
    // 3 a release, which types nothing. Lock states are in the mask as well: 129 is 1 + 128 for
    // Num Lock, logged as flag 0x20, and 65 is 1 + 64 for Caps Lock, logged as 0x40. They are
    // logged before the key they come with.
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
    // Left and right Shift both report modifier 2, so the flags 2 and 1 can come only from the
    // key's own number. A case with an empty key checks press and release alone.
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
        // Swaps the final u for ":2u", turning "57443;3u" into "57443;3:2u". The expected logs
        // hold a single press, so the repeat must not set the flags again.
        k.At(10, c.press.substr(0, c.press.size() - 1) + ":2u");  // the held key's auto-repeat
        k.At(20, c.key);
        k.At(30, c.release);
        EXPECT_EQ(k.sink.log, c.log) << c.name;
    }
}

TEST(TerminalKeys, KittyMendsMissedReleasesAndFocusLoss) {
    // A report without Alt while Alt is thought held: it was released.
    Keys k;
    k.At(0, "\x1b[57443;3u");
    // With no modifier field the report says that nothing is held. The flags must be cleared
    // before the key is handled, or it would be taken for Alt-A.
    k.At(10, "\x1b[97u");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{S(8), S(0), K('a', 0x1E)}));
    // Leaving the window forgets what is held.
    Keys focus;
    focus.At(0, "\x1b[57443;3u");
    focus.At(10, "\x1b[O");
    EXPECT_EQ(focus.sink.log, (std::vector<std::string>{S(8), S(0)}));
    // One entry shows that the Alt press itself came as a Key input and that the focus report is
    // the sole other one.
    ASSERT_EQ(focus.others.size(), 1u);
    EXPECT_EQ(focus.others[0].kind, TermInput::FocusOut);
}

TEST(TerminalKeys, ProtocolRepliesAreReported) {
    Keys k;
    // Four replies in one read must be separated by their final bytes. The "?" marks the first as
    // a reply, although it ends in u as key reports do.
    k.At(0, "\x1b[?1u\x1b[?1036;2$y\x1b[?62;22c\x1b[>84;0;0c");
    ASSERT_EQ(k.others.size(), 4u);
    EXPECT_EQ(k.others[0].kind, TermInput::KittyFlags);
    EXPECT_EQ(k.others[0].value, 1);
    EXPECT_EQ(k.others[1].kind, TermInput::ModeReport);
    EXPECT_EQ(k.others[1].value, 1036);
    EXPECT_EQ(k.others[1].setting, 2);
    EXPECT_EQ(k.others[2].kind, TermInput::DeviceAttributes);
    EXPECT_EQ(k.others[3].kind, TermInput::SecondaryAttributes);
    EXPECT_EQ(k.others[3].value, 84);
    EXPECT_TRUE(k.sink.log.empty());
}

TEST(TerminalKeys, TerminfoSequencesComeFirst) {
    Keys k;
    // Sequences are added before any bytes are fed. The built-in form is ESC [ [ and one
    // character, as in F1 on the linux console; if it won, the second 1 would be left over and
    // typed. The log with exactly two entries rules that out.
    k.decoder.AddSequence("\x1b[G", TermKey::Begin);       // unknown to the built-in rules
    k.decoder.AddSequence("\x1b[[11", TermKey::F11);        // longer than a built-in rule
    k.At(0, "\x1b[G");
    k.At(1, "\x1b[[11");
    EXPECT_EQ(k.sink.log, (std::vector<std::string>{K(0, 76), "prtsc"}));
}

}  // namespace
}  // namespace frontend
