// Start-up and the main loop: the command line and its usage text and exit
// codes, the colours, the printer tried once, the order of shutdown, the
// key table, and the keyboard requests that arrive while the loop is busy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/mainloop.h"
#include "main/startup.h"
#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/capture.h"
#include "tools/printer.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/usage_text.h"

namespace {

namespace scan = pc::scan;

// A scripted host that also notes what the status line shows at each of its
// next services, which happen at the program's check points.
class WatchingHost : public pc::ScriptedHost {
public:
    explicit WatchingHost(pc::TestMachine& tm) : tm_(tm) {}
    void Watch(int row) {
        row_ = row;
        budget_ = 20000;
    }
    // Watches only while the speaker sounds.
    void WatchTones(int row) {
        row_ = row;
        tones_ = true;
    }
    pc::Micros NextDue() const override {
        return Watching() && clock_ ? clock_->Now() : ScriptedHost::NextDue();
    }
    void Service() override {
        ScriptedHost::Service();
        if (!Watching()) return;
        if (budget_ > 0) --budget_;
        std::string s = tm_.RowText(row_);
        if (sights.empty() || sights.back() != s) sights.push_back(s);
    }
    bool Saw(const std::string& text) const {
        for (const std::string& s : sights)
            if (s == text) return true;
        return false;
    }
    std::vector<std::string> sights;

private:
    bool Watching() const {
        return budget_ > 0 || (tones_ && !tm_.Tones().empty() && tm_.Tones().back().end == pc::kNever);
    }
    pc::TestMachine& tm_;
    int row_ = 25;
    int budget_ = 0;
    bool tones_ = false;
};

// BRANTEL against a watching host on COM1, started with the given arguments.
struct Terminal {
    explicit Terminal(std::vector<std::string> args = {}, pc::MachineConfig config = {}) : tm(config) {
        auto watching = std::make_unique<WatchingHost>(tm);
        host = watching.get();
        tm.Wire(1, std::move(watching));
        tm.Start(std::move(args));
    }
    void Send(std::string_view bytes) {
        host->Send(bytes);
        for (int i = 0; i < 100; ++i) {
            tm.RunUntilIdle();
            int waiting = 0;
            tm.Call([&] { waiting = RxCount; });
            if (waiting == 0 && host->Pending() == 0) break;
        }
    }
    template <typename F>
    auto Get(F f) {
        return tm.Get(f);
    }
    bool VectorsAsFound() {
        pc::Machine& m = tm.M();
        return m.GetVector(pc::kVecPrintScreen) == m.InitialVector(pc::kVecPrintScreen) &&
               m.GetVector(pc::kVecCtrlBreak) == m.InitialVector(pc::kVecCtrlBreak) &&
               m.GetVector(0x0C) == m.InitialVector(0x0C);
    }
    pc::TestMachine tm;
    WatchingHost* host = nullptr;
};

// ---- the command line -----------------------------------------------------------

// Standard output as lines; each line must be ended by a line break.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(start, out.size()) << "text after the last line break";
    return lines;
}

class BadPort : public ::testing::TestWithParam<const char*> {};

TEST_P(BadPort, PrintsTheUsageTextAndChangesNothing) {
    pc::MachineConfig config;
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    Terminal t({GetParam(), "9600"}, config);
    ASSERT_TRUE(t.tm.Exited());
    EXPECT_EQ(t.tm.ExitCode(), 1);
    EXPECT_EQ(Lines(t.tm.Stdout()), UsageLines);
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.tm.Screen(), std::string(49, '\n'));
    EXPECT_FALSE(t.host->Dtr());
    EXPECT_TRUE(t.VectorsAsFound());
}

INSTANTIATE_TEST_SUITE_P(StartUp, BadPort,
                         ::testing::Values("0", "5", "x", "", "-1", "$", "2x", "$G", "2 ", "65541",
                                           "4294967298", "$100000002"));

struct PortCase {
    const char* name;
    const char* argument;
    int port = 2;  // the COM port it opens, at its base address and IRQ
    uint16_t base = 0x2F8;
    int irq = 3;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortArgument : public ::testing::TestWithParam<PortCase> {};

// Blanks, a sign, "$" and hex digits are read, and the value is cut to its
// low 16 bits before it is tested.
TEST_P(PortArgument, SelectsItsPort) {
    const PortCase& c = GetParam();
    pc::TestMachine tm;
    pc::ScriptedHost& host = tm.Host(c.port);
    tm.Start({c.argument});
    ASSERT_FALSE(tm.Exited());
    int port = 0;
    uint16_t base = 0, irq = 0;
    tm.Call([&] {
        port = CurrentPort;
        base = PortBase;
        irq = PortIrq;
    });
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(irq, c.irq);
    EXPECT_TRUE(host.Dtr());
    EXPECT_EQ(tm.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(StartUp, PortArgument,
                         ::testing::Values(PortCase{"Decimal", "2"}, PortCase{"Hex", "$2"},
                                           PortCase{"Blanks", "  2"}, PortCase{"Plus", "+2"},
                                           PortCase{"PlusHex", "+$02"}, PortCase{"CutTo16Bits", "65538"},
                                           PortCase{"NegativeCut", "-65534"}, PortCase{"HexCut", "$10002"},
                                           PortCase{"Com4", "4", 4, 0x2E8, 3}));

TEST(StartUp, APortWithoutAUartEndsWithItsNumberAndDiscardsTheKeys) {
    pc::MachineConfig config;
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    pc::TestMachine tm(config);
    tm.Host(1);
    tm.M().KeyStroke({'a', 0x1E});
    tm.M().KeyStroke({'b', 0x30});
    tm.Start({"3"});
    ASSERT_TRUE(tm.Exited());
    EXPECT_EQ(tm.ExitCode(), 1);
    EXPECT_EQ(tm.Stdout(), "Can't find port number 3.");
    EXPECT_FALSE(tm.M().GetKeyboard().HasKey());
    EXPECT_EQ(tm.Rows(), 50);  // the display was left as it was
    EXPECT_EQ(tm.M().GetVector(pc::kVecCtrlBreak), tm.M().InitialVector(pc::kVecCtrlBreak));
    EXPECT_EQ(tm.M().GetVector(pc::kVecPrintScreen), tm.M().InitialVector(pc::kVecPrintScreen));
}

TEST(StartUp, NoArgumentsGiveTheDefaults) {
    Terminal t;
    ASSERT_FALSE(t.tm.Exited());
    EXPECT_EQ(t.host->Format(), (pc::LineFormat{9600, 8, 'N', 1}));
    EXPECT_TRUE(t.host->Dtr());
    EXPECT_EQ(t.Get([] { return int(PortNumber); }), 1);
    EXPECT_EQ(t.Get([] { return PrinterName; }), "LPT1");
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 24);
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecPrintScreen), &PrintScreenHook);
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecCtrlBreak), &BreakHook);
    EXPECT_EQ(t.tm.RowText(25), " Brantel v3.9n - BT44 terminal emulator");
    EXPECT_EQ(t.tm.Attr(1, 25), 0x70);
}

TEST(StartUp, TheSpeedArgumentSetsTheLine) {
    Terminal t({"1", "$4B00"});
    EXPECT_EQ(t.host->Format(), (pc::LineFormat{19200, 8, 'N', 1}));
}

struct ColourCase {
    const char* name;
    std::vector<std::string> args;
    bool mono;
    int unprotected, background, protectedColour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, AreTheArgumentsCutToThreeBits) {
    const ColourCase& c = GetParam();
    pc::MachineConfig config;
    if (c.mono) {
        config.adapter = pc::DisplayAdapter::Mono;
        config.startMode = pc::kModeMono;
    }
    Terminal t(c.args, config);
    ASSERT_FALSE(t.tm.Exited());
    EXPECT_EQ(t.Get([] { return int(UnprotectedColour); }), c.unprotected);
    EXPECT_EQ(t.Get([] { return int(BackgroundColour); }), c.background);
    EXPECT_EQ(t.Get([] { return int(ProtectedColour); }), c.protectedColour);
    // The window is cleared in the bright protected colour on the background.
    EXPECT_EQ(t.tm.Attr(1, 1), c.background * 16 + 8 + c.protectedColour);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, Colours,
    ::testing::Values(ColourCase{"Defaults", {}, false, 2, 0, 3},
                      ColourCase{"Wrapped", {"1", "9600", "9", "-1", "12"}, false, 1, 7, 4},
                      ColourCase{"NotANumberIsBlack", {"1", "9600", "$E", "x", "5"}, false, 6, 0, 5},
                      ColourCase{"OnlyTheFirst", {"1", "9600", "4"}, false, 4, 0, 3},
                      ColourCase{"MonoDefaults", {}, true, 7, 0, 7},
                      ColourCase{"MonoIgnoresTheArguments", {"1", "9600", "6", "1", "2", "NUL"}, true, 7, 0, 7}));

TEST(StartUp, MonochromeStillTakesThePrinterName) {
    pc::MachineConfig config;
    config.adapter = pc::DisplayAdapter::Mono;
    config.startMode = pc::kModeMono;
    Terminal t({"1", "9600", "6", "1", "2", "NUL"}, config);
    EXPECT_EQ(t.Get([] { return PrinterName; }), "NUL");
    EXPECT_EQ(t.Get([] { return StartTextMode; }), pc::kModeMono);
}

TEST(StartUp, AMissingPrinterIsReportedAndItsNameCutTo40) {
    TempDir dir;
    const std::string name = "no-such-directory/" + std::string(30, 'p');  // 48 characters
    const std::string cut = name.substr(0, 40);
    pc::TestMachine tm;
    auto watching = std::make_unique<WatchingHost>(tm);
    WatchingHost* host = watching.get();
    tm.Wire(1, std::move(watching));
    host->WatchTones(25);
    tm.Start({"1", "9600", "2", "0", "3", name});
    std::string printerName;
    int open = -1;
    tm.Call([&] {
        printerName = PrinterName;
        open = PrinterOpen;
    });
    EXPECT_EQ(printerName, cut);
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(host->Saw(" Can't access printer..."));
    EXPECT_TRUE(host->Saw(" Printer " + cut + " is not available..."));
    // Two 50 Hz tones: 1000 ms for the failure, 2000 ms for the start-up note.
    const auto& tones = tm.Tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].hz, 50u);
    EXPECT_EQ(tones[0].end - tones[0].start, 1000000);
    EXPECT_EQ(tones[1].hz, 50u);
    EXPECT_EQ(tones[1].end - tones[1].start, 2000000);
}

TEST(StartUp, APrinterThatOpensIsClosedAgainAtOnce) {
    TempDir dir;
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = dir.path + "/printer.txt";
    Terminal t({}, config);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/printer.txt"));
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_TRUE(t.tm.Tones().empty());
}

// ---- shutdown ----------------------------------------------------------------------

TEST(Shutdown, RunsInOrderAndLeavesTheLineUp) {
    TempDir dir;
    pc::MachineConfig config;
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    config.env["BRANTEL_LPT1"] = dir.path + "/printer.txt";
    Terminal t({}, config);
    t.tm.AltKey('c');
    t.tm.Type("capture.txt\r");
    t.tm.AltKey('p');
    ASSERT_EQ(t.Get([] { return int(CaptureOpen) + int(PrinterOpen); }), 2);
    t.Send("printed");
    t.tm.AltKey('l');  // 25 rows now; the start-up mode has 50
    ASSERT_EQ(t.tm.Rows(), 25);

    // Alt-X, and a stop inside the pause after the capture file is closed.
    t.tm.M().SetShiftFlags(pc::shift::kAlt);
    t.tm.M().KeyStroke({0, scan::kAltX});
    t.tm.M().SetShiftFlags(0);
    t.tm.Advance(500);
    ASSERT_FALSE(t.tm.Exited());
    // The printer has been written out already; the vectors and the port are
    // still the program's.
    EXPECT_EQ(ReadFile(dir.path + "/printer.txt"), "printed");
    EXPECT_EQ(t.tm.RowText(25), " Closing capture file...");
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecPrintScreen), &PrintScreenHook);
    EXPECT_NE(t.tm.M().GetVector(0x0C), t.tm.M().InitialVector(0x0C));

    t.tm.RunUntilIdle();
    ASSERT_TRUE(t.tm.Exited());
    EXPECT_EQ(t.tm.ExitCode(), 0);
    EXPECT_EQ(ReadFile(dir.path + "/capture.txt"), "printed");
    EXPECT_TRUE(t.VectorsAsFound());
    EXPECT_TRUE(t.host->Dtr());  // the modem connection is not dropped
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.tm.Screen(), std::string(49, '\n'));
    EXPECT_EQ(t.tm.Attr(1, 1), 0x07);
}

// The Ctrl-Break vector goes back as it was found, even when that was null.
TEST(Shutdown, PutsBackANullCtrlBreakVector) {
    pc::TestMachine tm;
    tm.Host(1);
    tm.M().SetVector(pc::kVecCtrlBreak, nullptr);
    tm.Start();
    ASSERT_EQ(tm.M().GetVector(pc::kVecCtrlBreak), &BreakHook);
    tm.AltKey('x');
    ASSERT_TRUE(tm.Exited());
    EXPECT_EQ(tm.M().GetVector(pc::kVecCtrlBreak), nullptr);
}

TEST(Shutdown, AltXWhileCharactersArriveHandlesNoMoreOfThem) {
    Terminal t;
    // ESC "!" holds the loop while the characters behind it arrive.
    t.host->Send(std::string{ESC, '!'} + std::string(300, 'a'));
    t.tm.Advance(100);
    ASSERT_EQ(t.tm.Tones().back().end, pc::kNever);
    t.tm.M().SetShiftFlags(pc::shift::kAlt);
    t.tm.M().KeyStroke({0, scan::kAltX});
    t.host->Watch(25);
    t.tm.RunUntilIdle();
    ASSERT_TRUE(t.tm.Exited());
    EXPECT_EQ(t.tm.ExitCode(), 0);
    // The pass of Alt-X drew the menu for the Alt key, and took no character.
    EXPECT_TRUE(t.host->Saw(" Capture  Dial  dEbug  Feed  Hangup  Image  Lines  dOs  Print  Run  Setpr  eXit"));
    int handled = 0;
    t.tm.Call([&] {  // the program has ended: its store is read as it was left
        for (int row = 1; row <= 24; ++row)
            for (int c = 1; c <= 80; ++c) handled += (CellAt(c, row) & 127) == 'a';
    });
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(t.host->Dtr());
}

// ---- the main loop's keyboard ---------------------------------------------------------------

TEST(MainLoop, CtrlBreakSendsOneBreakHoweverOftenItIsPressedMeanwhile) {
    Terminal t;
    t.tm.M().CtrlBreakKey();
    t.tm.Advance(100);
    ASSERT_TRUE(t.host->InBreak());
    t.tm.M().CtrlBreakKey();
    t.tm.Advance(100);
    t.tm.M().CtrlBreakKey();
    t.tm.RunUntilIdle();
    ASSERT_EQ(t.host->Breaks().size(), 1u);
    EXPECT_EQ(t.host->Breaks()[0].second - t.host->Breaks()[0].first, 400000);
    // A press after the break has ended is a new break.
    t.tm.CtrlBreak();
    EXPECT_EQ(t.host->Breaks().size(), 2u);
}

TEST(MainLoop, TypedCharactersGoToTheHostAndAreEchoedOnlyWithLocalEcho) {
    Terminal t;
    t.tm.Type("ab");
    EXPECT_EQ(t.host->TakeReceived(), "ab");
    EXPECT_EQ(t.tm.RowText(1), "");
    t.Send(std::string{ESC, 'F', 'E'});
    t.tm.Type("cd");
    t.Send("");
    EXPECT_EQ(t.host->TakeReceived(), "cd");
    EXPECT_EQ(t.tm.RowText(1), "cd");
}

// What each extended key sends, for every scan code that is not a local
// command: F1..F10 and Shift-F1..Shift-F10 their programmed strings, the
// cursor keys their fixed codes, every other code nothing.
std::string ExpectedSend(int code) {
    if (code >= 59 && code <= 68) return code == 63 ? "" : "k" + std::to_string(code - 58);
    if (code >= 84 && code <= 93) return "k" + std::to_string(code - 73);
    switch (code) {
        case 72: return "\x18";
        case 75: return "\x14";
        case 77: return "\x16";
        case 80: return "\x12";
        case 82: return "\x10";
        case 83: return "\x0e";
        case 104: return "\x1b";
        case 105: return "\x1c";
        case 106: return "\x1e";
        case 107: return "\x1d";
        case 108: return std::string(1, '\0');
        case 109: return std::string(1, '\0');
        case 115: return "\x14";
        case 116: return "\x16";
        case 117: return "\x11";
        case 118: return "\x13";
        case 119: return "\x17";
        case 132: return "\x19";
        default: return "";
    }
}

bool IsLocalCommand(int code) {
    for (int c : {18, 19, 23, 24, 25, 31, 32, 33, 35, 38, 45, 46, 71, 73, 110, 112})
        if (c == code) return true;
    return false;
}

TEST(KeyTable, EachKeySendsItsCodeOrNothing) {
    Terminal t;
    // F5 (key 5) is left empty; every other key string is "k" and its number.
    std::string program{ESC, 'F', 'W'};
    for (int key = 1; key <= 20; ++key) program += (key == 5 ? "" : "k" + std::to_string(key)) + "\x03";
    t.Send(program + "\x04" + std::string{ESC, 'F', 'E'} + "text");
    const std::string screen = t.tm.Screen();
    for (int code = 0; code < 256; ++code) {
        if (IsLocalCommand(code)) continue;
        SCOPED_TRACE("scan code " + std::to_string(code));
        const pc::Micros start = t.tm.Now();
        t.tm.Key(uint8_t(code));
        t.Send("");
        EXPECT_EQ(t.host->TakeReceived(), ExpectedSend(code));
        // Neither echoed (LocalEcho is on) nor a typed character.
        EXPECT_EQ(t.tm.Screen(), screen);
        EXPECT_EQ(t.Get([] { return int(TypedKeyFlag); }), 0);
        EXPECT_FALSE(t.tm.Exited());
        // A function key is paced: 10 ms after each character and after the
        // string, also when the string is empty.
        if ((code >= 59 && code <= 68) || (code >= 84 && code <= 93)) {
            EXPECT_GE(t.tm.Now() - start, pc::Micros(10000 * (ExpectedSend(code).size() + 1)));
        }
    }
}

// The local commands: each key and what can be seen of its action.
struct CommandCase {
    const char* name;
    uint8_t scan;
    std::function<void(Terminal&)> check;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::function<void(Terminal&)> Prompts(const std::string& text) {
    return [text](Terminal& t) { EXPECT_EQ(t.tm.RowText(25), " " + text); };
}

// An interpreter that notes its arguments and ends at once.
std::string NotingShell(const TempDir& dir) {
    const std::string path = dir.path + "/shell.sh";
    std::ofstream(path) << "#!/bin/sh\necho \"[$*]\" >> " << dir.path << "/ran.txt\n";
    chmod(path.c_str(), 0755);
    return path;
}

class LocalCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LocalCommand, RunsFromItsKey) {
    TempDir dir;
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = dir.path + "/printer.txt";
    config.env["COMSPEC"] = NotingShell(dir);
    Terminal t({}, config);
    t.Send("page");
    t.tm.Key(GetParam().scan);
    t.Send("");
    GetParam().check(t);
}

INSTANTIATE_TEST_SUITE_P(
    KeyTable, LocalCommand,
    ::testing::Values(
        CommandCase{"AltE", scan::kAltE,
                    [](Terminal& t) {
                        EXPECT_EQ(t.Get([] { return int(TerminalView); }), 0);
                        EXPECT_EQ(t.tm.RowText(1), "");
                    }},
        CommandCase{"AltR", scan::kAltR,
                    [](Terminal& t) {
                        EXPECT_EQ(t.tm.RowText(25), " Command ...");
                        t.tm.Type("x y\r");
                        EXPECT_EQ(ReadFile("ran.txt"), "[-c x y]\n");
                    }},
        CommandCase{"AltI", scan::kAltI, Prompts("Image file name ...")},
        CommandCase{"AltO", scan::kAltO,
                    [](Terminal& t) {
                        EXPECT_EQ(ReadFile("ran.txt"), "[]\n");
                        EXPECT_EQ(t.tm.RowText(1), "page");
                    }},
        CommandCase{"AltP", scan::kAltP,
                    [](Terminal& t) {
                        EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
                        t.tm.Key(scan::kAltP);
                        EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
                    }},
        CommandCase{"AltS", scan::kAltS, Prompts("Set printer to [LPT1] ...")},
        CommandCase{"AltD", scan::kAltD, Prompts("Number to dial ...")},
        CommandCase{"AltF", scan::kAltF, [](Terminal&) { EXPECT_EQ(ReadFile("printer.txt"), "\f"); }},
        CommandCase{"AltH", scan::kAltH, [](Terminal& t) { EXPECT_EQ(t.host->Received(), "+++\rATH\r"); }},
        CommandCase{"AltL", scan::kAltL,
                    [](Terminal& t) {
                        EXPECT_EQ(t.tm.Rows(), 50);
                        EXPECT_EQ(t.Get([] { return ScreenRows; }), 49);
                    }},
        CommandCase{"AltX", scan::kAltX,
                    [](Terminal& t) {
                        EXPECT_TRUE(t.tm.Exited());
                        EXPECT_EQ(t.tm.ExitCode(), 0);
                    }},
        CommandCase{"AltC", scan::kAltC, Prompts("Capture file name ...")},
        CommandCase{"Home", scan::kHome,
                    [](Terminal& t) { EXPECT_EQ(t.tm.RowText(25).rfind(" 1 lines back", 0), 0u); }},
        CommandCase{"PgUp", scan::kPgUp,
                    [](Terminal& t) { EXPECT_EQ(t.tm.RowText(25).rfind(" 24 lines back", 0), 0u); }},
        CommandCase{"AltF7", 110, [](Terminal& t) { EXPECT_EQ(t.tm.RowText(25).rfind(" 24 lines back", 0), 0u); }},
        CommandCase{"AltF9", 112, [](Terminal& t) {
                        EXPECT_EQ(t.tm.RowText(1), "");
                        EXPECT_EQ(t.Get([] { return int(RingTop); }), 48);
                    }}));

class DebugViewKey : public ::testing::TestWithParam<uint8_t> {};

// Alt-I and the scroll-back keys do nothing while the debug view is on.
TEST_P(DebugViewKey, DoesNothing) {
    Terminal t;
    t.tm.Key(scan::kAltE);
    t.Send("raw");
    const std::string screen = t.tm.Screen();
    const int top = t.Get([] { return int(RingTop); });
    t.tm.Key(GetParam());
    t.Send("");
    EXPECT_EQ(t.tm.Screen(), screen);
    EXPECT_EQ(t.Get([] { return int(RingTop); }), top);
    t.tm.Type("k");  // nothing is waiting for a key: it goes to the host
    EXPECT_EQ(t.host->Received(), "k");
}

INSTANTIATE_TEST_SUITE_P(KeyTable, DebugViewKey, ::testing::Values(scan::kAltI, scan::kHome, scan::kPgUp, 110));

}  // namespace
