// The window's picture and keys without a display: console fonts read and
// mapped through code page 437, the text mode drawn into pixels as each
// adapter shows it, and SDL's key events turned into the PC keyboard's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "frontend/pc_palette.h"
#include "pc/cp437.h"
#include "frontend/window/console_font.h"
#include "frontend/window/speaker.h"
#include "frontend/window/text_image.h"
#include "frontend/window/window_frontend.h"
#include "frontend/window/window_keys.h"
#include "tests/support/file_helpers.h"

namespace {

using namespace pc;
using namespace frontend;
using namespace frontend::window;

// ---- fonts -------------------------------------------------------------------------

// A PSF 2 font of 8x4 glyphs: glyph g has every row g + 1; its table maps
// the characters given for each glyph.
std::string Psf2(const std::vector<std::vector<std::string>>& table) {
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    };
    std::string d = "\x72\xb5\x4a\x86";
    for (uint32_t v : {0u, 32u, 1u, uint32_t(table.size()), 4u, 4u, 8u}) le32(d, v);
    for (size_t g = 0; g < table.size(); ++g) d += std::string(4, char(g + 1));
    for (const auto& chars : table) {
        for (const std::string& c : chars) d += c;
        d += '\xff';
    }
    return d;
}

void WriteGzip(const std::string& path, const std::string& data) {
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, data.data(), unsigned(data.size()));
    gzclose(f);
}

TEST(WindowFont, ReadsPsfTablesAndMapsCodePage437) {
    TempDir dir;
    // Glyph 0: 'A'; 1: light shade (CP437 B0h) and, after a sequence
    // marker, a combination that must not count; 2: the replacement glyph;
    // 3: the right-pointing triangle of another size.
    WriteGzip("f.psf.gz", Psf2({{"A"}, {"\xe2\x96\x91", "\xfe" "B"}, {"\xef\xbf\xbd"}, {"\xe2\x96\xb6"}}));
    PsfFont font;
    std::string why;
    ASSERT_TRUE(LoadPsf("f.psf.gz", font, why)) << why;
    EXPECT_EQ(font.height, 4);
    ASSERT_EQ(font.glyphs.size(), 4u);
    EXPECT_EQ(font.unicode.count(U'B'), 0u);
    const CharacterSet set = CharacterSetFrom(font, "f");
    auto rowsOf = [](int g) { return std::vector<uint8_t>(4, uint8_t(g + 1)); };
    EXPECT_EQ(set.glyph['A'], rowsOf(0));
    EXPECT_EQ(set.glyph[0xB0], rowsOf(1));
    EXPECT_EQ(set.glyph[0x10], rowsOf(3));  // a triangle of another size
    EXPECT_EQ(set.glyph['Z'], rowsOf(2));   // what the font lacks: its replacement
    EXPECT_EQ(set.glyph[0], std::vector<uint8_t>(4, 0));  // code 0 is blank

    WriteFile("plain.psf", "not a font at all");
    EXPECT_FALSE(LoadPsf("plain.psf", font, why));
    EXPECT_NE(why.find("plain.psf"), std::string::npos);
    EXPECT_FALSE(LoadPsf("missing.psf", font, why));

    PcFonts fonts;
    EXPECT_FALSE(FindPcFonts({dir.path}, fonts, why));
    EXPECT_NE(why.find("console-setup-linux"), std::string::npos) << why;
}

TEST(WindowFont, FindsTheConsoleFontsOfEachHeight) {
    PcFonts fonts;
    std::string why;
    if (!FindPcFonts(ConsoleFontDirs(), fonts, why)) GTEST_SKIP() << why;
    EXPECT_EQ(fonts.vga16.height, 16);
    EXPECT_EQ(fonts.ega14.height, 14);
    EXPECT_EQ(fonts.cga8.height, 8);
    // The 16-line font has every character of the code page: each code's
    // glyph is the one its Unicode character names in the file.
    PsfFont file;
    ASSERT_TRUE(LoadPsf(fonts.vga16.source, file, why)) << why;
    for (int code = 1; code < 256; ++code) {
        auto it = file.unicode.find(Cp437ToUnicode(uint8_t(code)));
        ASSERT_NE(it, file.unicode.end()) << code;
        EXPECT_EQ(fonts.vga16.glyph[size_t(code)], file.glyphs[size_t(it->second)]) << code;
    }
    // Box drawing and the full block are there in every height.
    for (const CharacterSet* set : {&fonts.vga16, &fonts.ega14, &fonts.cga8}) {
        EXPECT_EQ(set->glyph[0xDB], std::vector<uint8_t>(size_t(set->height), 0xFF)) << set->source;
        EXPECT_NE(set->glyph[0xC4], std::vector<uint8_t>(size_t(set->height), 0)) << set->source;
    }
}

// ---- the picture -------------------------------------------------------------------------

// Fonts whose glyphs are known: the 16-line 'A' has its left dot in every
// row, the line-drawing C4h and C5h their right dot, everything else blank.
PcFonts TestFonts() {
    PcFonts f;
    for (CharacterSet* set : {&f.vga16, &f.ega14, &f.cga8}) {
        set->height = set == &f.vga16 ? 16 : set == &f.ega14 ? 14 : 8;
        for (auto& g : set->glyph) g.assign(size_t(set->height), 0);
        set->glyph['A'].assign(size_t(set->height), 0x80);
        set->glyph['B'].assign(size_t(set->height), 0x01);
        set->glyph[0xC4].assign(size_t(set->height), 0x01);
        set->glyph[0xDB].assign(size_t(set->height), 0xFF);
    }
    return f;
}

struct GeometryCase {
    DisplayAdapter adapter;
    int rows, width, height, hz;
};

TEST(WindowPicture, EachAdapterHasItsCellsAndRate) {
    const PcFonts fonts = TestFonts();
    const GeometryCase cases[] = {
        {DisplayAdapter::Vga, 25, 720, 400, 70}, {DisplayAdapter::Vga, 50, 640, 400, 70},
        {DisplayAdapter::Ega, 25, 640, 350, 60}, {DisplayAdapter::Ega, 43, 640, 344, 60},
        {DisplayAdapter::Mono, 25, 720, 350, 50},
    };
    for (const GeometryCase& c : cases) {
        TextGeometry g = GeometryFor(c.adapter, c.rows, fonts);
        EXPECT_EQ(g.Width(), c.width) << c.rows;
        EXPECT_EQ(g.Height(), c.height) << c.rows;
        EXPECT_EQ(g.refreshHz, c.hz);
        EXPECT_EQ(g.font->height, g.cellHeight);
    }
}

struct Picture {
    VideoBuffer video;
    TextGeometry g;
    std::vector<uint32_t> px;
    PcFonts fonts = TestFonts();
    explicit Picture(DisplayAdapter adapter = DisplayAdapter::Vga, int rows = 25) {
        video.Reset(rows, 0x07);
        video.mono = adapter == DisplayAdapter::Mono;
        video.cursorVisible = false;
        g = GeometryFor(adapter, rows, fonts);
    }
    void Draw(BlinkPhase phase = {}, Highlight h = {}) { RenderText(video, g, phase, h, px); }
    // The pixel at dot (dx, dy) of cell (x, y), 1-based cells.
    uint32_t At(int x, int y, int dx, int dy) const {
        return px[size_t((y - 1) * g.cellHeight + dy) * size_t(g.Width()) + size_t((x - 1) * g.cellWidth + dx)] &
               0xFFFFFF;
    }
};

TEST(WindowPicture, ColoursAndTheNinthDot) {
    Picture p;
    p.video.At(1, 1) = {'A', 0x1E};   // yellow on blue
    p.video.At(2, 1) = {0xC4, 0x06};  // brown line drawing on black
    p.video.At(3, 1) = {'B', 0x4F};   // white on red
    p.video.At(80, 25) = {0xDB, 0x70};
    p.Draw();
    EXPECT_EQ(p.At(1, 1, 0, 0), 0xFFFF55u);
    EXPECT_EQ(p.At(1, 1, 1, 15), 0x0000AAu);
    EXPECT_EQ(p.At(1, 1, 8, 3), 0x0000AAu);  // blank ninth dot
    EXPECT_EQ(p.At(2, 1, 7, 0), 0xAA5500u);  // the PC's brown
    EXPECT_EQ(p.At(2, 1, 8, 0), 0xAA5500u);  // repeats the eighth for C0h..DFh
    EXPECT_EQ(p.At(3, 1, 7, 0), 0xFFFFFFu);
    EXPECT_EQ(p.At(3, 1, 8, 0), 0xAA0000u);  // not for a letter
    EXPECT_EQ(p.At(80, 25, 8, 15), 0x000000u);  // a full block leaves its ninth dot dark
    for (int i = 0; i < 16; ++i) {
        Rgb c = PcColour(i);
        EXPECT_EQ(LookOf('A', uint8_t(i), false, true).fg, uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) << i;
    }

    Picture fifty(DisplayAdapter::Vga, 50);
    fifty.video.At(80, 50) = {0xC4, 0x02};
    fifty.Draw();
    EXPECT_EQ(fifty.px.size(), 640u * 400u);
    EXPECT_EQ(fifty.At(80, 50, 7, 7), 0x00AA00u);
}

TEST(WindowPicture, BlinkAndTheCursorAtTheAdaptersRates) {
    Picture p;
    p.video.At(1, 1) = {'A', 0x8E};  // blinking yellow on black
    p.video.cursorVisible = true;
    p.video.cursorX = 5, p.video.cursorY = 2;
    p.video.At(5, 2) = {' ', 0x1C};
    p.Draw({true, true});
    EXPECT_EQ(p.At(1, 1, 0, 0), 0xFFFF55u);
    EXPECT_EQ(p.At(5, 2, 3, 13), 0xFF5555u);  // the underline cursor in the cell's colour
    EXPECT_EQ(p.At(5, 2, 3, 14), 0xFF5555u);
    EXPECT_EQ(p.At(5, 2, 3, 12), 0x0000AAu);
    EXPECT_EQ(p.At(5, 2, 3, 15), 0x0000AAu);
    p.Draw({false, false});
    EXPECT_EQ(p.At(1, 1, 0, 0), 0x000000u);
    EXPECT_EQ(p.At(5, 2, 3, 13), 0x0000AAu);

    // 70 frames a second: the cursor changes every 8, blinking text every 16.
    EXPECT_EQ(BlinkAt(0, 70), (BlinkPhase{true, true}));
    EXPECT_EQ(BlinkAt(114, 70), (BlinkPhase{true, true}));
    EXPECT_EQ(BlinkAt(115, 70), (BlinkPhase{false, true}));
    EXPECT_EQ(BlinkAt(229, 70), (BlinkPhase{true, false}));
    EXPECT_EQ(BlinkAt(458, 70), (BlinkPhase{true, true}));
    EXPECT_EQ(MsToNextBlink(0, 70), 115);
    EXPECT_EQ(MsToNextBlink(115, 70), 114);
}

TEST(WindowPicture, TheMonoAdapterShowsItsAttributes) {
    Picture p(DisplayAdapter::Mono);
    p.video.At(1, 1) = {'A', 0x01};  // underlined
    p.video.At(2, 1) = {'A', 0x70};  // reverse
    p.video.At(3, 1) = {'A', 0x00};  // invisible
    p.video.At(4, 1) = {'A', 0x0F};  // bright
    p.video.At(5, 1) = {'A', 0x47};  // a colour background is black
    p.Draw();
    EXPECT_EQ(p.g.cellHeight, 14);
    EXPECT_EQ(p.At(1, 1, 4, 13), 0xAAAAAAu);
    EXPECT_EQ(p.At(1, 1, 4, 12), 0x000000u);
    EXPECT_EQ(p.At(2, 1, 0, 0), 0x000000u);
    EXPECT_EQ(p.At(2, 1, 4, 0), 0xAAAAAAu);
    EXPECT_EQ(p.At(3, 1, 0, 0), 0x000000u);
    EXPECT_EQ(p.At(4, 1, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(p.At(5, 1, 0, 0), 0xAAAAAAu);
    EXPECT_EQ(p.At(5, 1, 4, 0), 0x000000u);
}

TEST(WindowPicture, ASelectionSwapsTheColours) {
    Picture p;
    p.video.At(2, 1) = {'A', 0x1E};
    p.Draw({}, {1, 79});
    EXPECT_EQ(p.At(2, 1, 0, 0), 0x0000AAu);
    EXPECT_EQ(p.At(2, 1, 4, 0), 0xFFFF55u);
    EXPECT_EQ(p.At(1, 2, 0, 0), 0x000000u);  // cell 80, row 2: outside
}

// ---- the speaker -------------------------------------------------------------------------

TEST(WindowSpeaker, ASquareWaveAtTheToneAndSilenceWithout) {
    std::vector<int16_t> out(Speaker::kRate);
    double phase = 0;
    Speaker::Fill(out.data(), int(out.size()), 440, phase);
    int rises = 0;
    for (size_t i = 1; i < out.size(); ++i) rises += out[i - 1] < 0 && out[i] > 0;
    EXPECT_NEAR(rises, 440, 1);
    Speaker::Fill(out.data(), 100, 0, phase);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[99], 0);
}

// ---- keys --------------------------------------------------------------------------------

// What the window's keys did to the PC, as text: "k CH:SCAN", "f FLAGS",
// "prtsc", "break".
struct Recorder : FrontEndInput {
    std::vector<std::string> log;
    void KeyStroke(KeyCode key) override {
        char s[32];
        snprintf(s, sizeof s, "k %02X:%02X", key.ch, key.scan);
        log.push_back(s);
    }
    void SetShiftFlags(uint8_t flags) override {
        char s[16];
        snprintf(s, sizeof s, "f %02X", flags);
        log.push_back(s);
    }
    void PrintScreenKey() override { log.push_back("prtsc"); }
    void CtrlBreakKey() override { log.push_back("break"); }
    void RequestShutdown() override { log.push_back("quit"); }
    void InputGone() override { log.push_back("gone"); }
};

// One SDL event written briefly: "+x" key down, "*x" its repeat, "-x" key
// up (x an SDL scancode name, or "AltGr": the right Alt as the layout's
// Mode switch), "t:TEXT" text input.
SDL_Event Event(const std::string& what, bool numLock) {
    SDL_Event e{};
    if (what.rfind("t:", 0) == 0) {
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", what.c_str() + 2);
        return e;
    }
    const bool down = what[0] != '-';
    const std::string name = what.substr(1);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = what[0] == '*';
    e.key.keysym.scancode = SDL_GetScancodeFromName(name == "AltGr" ? "Right Alt" : name.c_str());
    // A character key's own symbol and the right Alt's; the others are
    // not looked at.
    e.key.keysym.sym = name.size() == 1 && isprint(name[0]) ? SDL_Keycode(tolower(name[0]))
                       : name == "AltGr"                    ? SDLK_MODE
                       : name == "Right Alt"                ? SDLK_RALT
                                                            : SDLK_UNKNOWN;
    e.key.keysym.mod = numLock ? KMOD_NUM : KMOD_NONE;
    return e;
}

struct KeyCase {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> log;
    bool numLock = false;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WindowKeysTest : public testing::TestWithParam<KeyCase> {};

TEST_P(WindowKeysTest, GivesWhatThePcKeyboardGives) {
    WindowKeys keys;
    Recorder r;
    for (const std::string& e : GetParam().events) keys.Handle(Event(e, GetParam().numLock), r);
    EXPECT_EQ(r.log, GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeysTest,
    testing::Values(
        KeyCase{"TextComesFromTextInput", {"+A", "t:a", "-A", "+Space", "t: "}, {"k 61:1E", "k 20:39"}},
        KeyCase{"HeldAltIsAShiftFlagAndTakesTheKey",
                {"+Left Alt", "+X", "t:x", "-X", "-Left Alt"},
                {"f 08", "k 00:2D", "f 00"}},
        KeyCase{"HeldShiftIsAShiftFlag",
                {"+Left Shift", "+F1", "-F1", "+Right Shift", "-Left Shift", "-Right Shift"},
                {"f 02", "k 00:54", "f 03", "f 01", "f 00"}},
        KeyCase{"CtrlWithALetter", {"+Left Ctrl", "+C", "-C", "-Left Ctrl"}, {"f 04", "k 03:2E", "f 00"}},
        KeyCase{"FunctionKeysWithEveryModifier",
                {"+F10", "+F11", "+Left Ctrl", "+F12", "-Left Ctrl", "+Left Alt", "+F5", "+F11", "-Left Alt"},
                {"k 00:44", "k 00:85", "f 04", "k 00:8A", "f 00", "f 08", "k 00:6C", "k 00:8B", "f 00"}},
        KeyCase{"PrintScreenAndCtrlPause",
                {"+PrintScreen", "-PrintScreen", "+Pause", "+Left Ctrl", "+Pause"},
                {"prtsc", "f 04", "break"}},
        KeyCase{"TheKeypadWithNumLock", {"+Keypad 7", "t:7", "+Keypad +", "t:+", "+Keypad Enter"},
                {"f 20", "k 37:47", "k 2B:4E", "k 0D:1C"}, true},
        KeyCase{"TheKeypadWithoutNumLockIsTheCursorKeys", {"+Keypad 8", "+Keypad 3"}, {"k 00:48", "k 00:51"}},
        KeyCase{"ShiftInvertsNumLock", {"+Left Shift", "+Keypad 4"}, {"f 22", "k 00:4B"}, true},
        KeyCase{"AltWithKeypadDigitsTypesThatCode",
                {"+Left Alt", "+Keypad 1", "+Keypad 3", "+Keypad 0", "-Left Alt"},
                {"f 08", "f 00", "k 82:00"}},
        KeyCase{"EnterBackspaceEscapeAndTab", {"+Return", "+Backspace", "+Escape", "+Tab"},
                {"k 0D:1C", "k 08:0E", "k 1B:01", "k 09:0F"}},
        KeyCase{"TheCursorAndEditingKeys",
                {"+Up", "+Down", "+Left", "+Right", "+Home", "+End", "+PageUp", "+PageDown", "+Delete"},
                {"k 00:48", "k 00:50", "k 00:4B", "k 00:4D", "k 00:47", "k 00:4F", "k 00:49", "k 00:51",
                 "k 00:53"}},
        KeyCase{"InsertToggles", {"+Insert", "-Insert", "+Insert"}, {"f 80", "k 00:52", "f 00", "k 00:52"}},
        // The PC's keyboard takes a held Insert once; its repeats are not keys.
        KeyCase{"AHeldInsertTogglesOnce", {"+Insert", "*Insert", "*Insert", "-Insert", "+Keypad 0", "*Keypad 0"},
                {"f 80", "k 00:52", "f 00", "k 00:52"}},
        // The right Alt of a layout with a third level types that level's
        // characters (AltGr+Q is @ on a German layout), whether SDL calls it
        // the right Alt or Mode; on a layout without one it is Alt.
        KeyCase{"AltGrTypesTheLayoutsCharacter",
                {"+Right Alt", "+Q", "t:@", "-Q", "+8", "t:[", "-8", "-Right Alt"},
                {"f 08", "k 40:03", "k 5B:1A", "f 00"}},
        KeyCase{"AltGrAsModeTypesTheLayoutsCharacter", {"+AltGr", "+Q", "t:@", "-Q", "-AltGr"}, {"k 40:03"}},
        KeyCase{"TheRightAltWithoutAThirdLevelIsAlt",
                {"+Right Alt", "+X", "t:x", "-X", "+Q", "-Q", "+Left Shift", "+Z", "t:Z", "-Right Alt"},
                {"f 08", "k 00:2D", "k 00:10", "f 0A", "k 00:2C", "f 02"}},
        KeyCase{"BothAltsHeldAndOneLetGo",
                {"+Left Alt", "+Right Alt", "-Right Alt", "+X", "t:x", "-Left Alt"},
                {"f 08", "k 00:2D", "f 00"}},
        // Ctrl with the keypad gives the Ctrl cursor keys with Num Lock too.
        KeyCase{"CtrlWithTheKeypadUnderNumLock",
                {"+Left Ctrl", "+Keypad 7", "t:7", "+Keypad 5", "t:5", "+Keypad 3", "t:3", "+Keypad 4", "-Left Ctrl"},
                {"f 24", "k 00:77", "k 00:8F", "k 00:76", "k 00:73", "f 20"}, true}));

TEST(WindowKeys, PastedTextIsTypedAndFocusLossLetsGo) {
    Recorder r;
    WindowKeys::Type("a\r\nb\n\xc3\xa9\t", r);
    EXPECT_EQ(r.log, (std::vector<std::string>{"k 61:1E", "k 0D:1C", "k 62:30", "k 0D:1C", "k 82:00", "k 09:0F"}));
    WindowKeys keys;
    Recorder held;
    keys.Handle(Event("+Left Alt", false), held);
    keys.FocusLost(held);
    EXPECT_EQ(held.log, (std::vector<std::string>{"f 08", "f 00"}));
}

TEST(WindowTitle, NamesThePortItsWiringAndTheLinesState) {
    EXPECT_EQ(WindowTitle(0, "", ""), "BRANTEL 3.9 - hold Alt for the menu, Alt-X leaves");
    EXPECT_EQ(WindowTitle(1, "", ""), "BRANTEL 3.9 COM1 - hold Alt for the menu, Alt-X leaves");
    EXPECT_EQ(WindowTitle(2, "tcp:host:23", "refused: Connection refused"),
              "BRANTEL 3.9 COM2 tcp:host:23: refused: Connection refused - hold Alt for the menu, Alt-X leaves");
    EXPECT_EQ(WindowTitle(1, "telnet:bbs", "connected", "2400 7E1 confirmed"),
              "BRANTEL 3.9 COM1 telnet:bbs 2400 7E1 confirmed: connected - hold Alt for the menu, Alt-X leaves");
    EXPECT_EQ(WindowTitle(1, "tcp:\xc2\x9d" "0;x", "\x9c"), "BRANTEL 3.9 COM1 tcp:?0;x: ? - hold Alt for the menu, Alt-X leaves");
}

}  // namespace
