// Host functions: key programming, local echo, the saved cursor, the copy
// count and transparent print to a printer file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tools/printer.h"
#include "tests/support/program_fixture.h"

namespace {

// Sends the terminal host functions, ESC "F" and a letter, and checks what they leave in the
// program's variables, on the window, on the line to the host and in the printer file. This builds
// the three-byte sequence, and an operand or data is appended to it. Text sent after a function
// shows where its bytes ended, as the terminal must display that text and nothing before it.
// Tables of cases drive key programming, the copy count and transparent print. The printer tests
// make a PrinterFileFixture first and start the terminal with its configuration, so that the file
// can be read while the terminal still runs.
std::string HostFn(char c) { return {ESC, 'F', c}; }

struct ProgramCase {
    const char* name;
    // The bytes include the closing EOT, which the case must supply itself.
    std::string bytes;  // what follows ESC "F" "W"
    std::map<int, std::string> keys;  // the strings that are not empty
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. A failure then shows the name instead of raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class KeyProgramming : public ::testing::TestWithParam<ProgramCase> {};

// Keys missing from the case's map must read as empty, which catches both strings put on the wrong
// key and strings left from before.
TEST_P(KeyProgramming, FillsTheStringsInOrder) {
    const ProgramCase& c = GetParam();
    Terminal t;
    // Strings from an earlier programming are all emptied first.
    t.Send(HostFn('W') + std::string(19, '\x03') + "old\x04");
    // The first programming stepped 19 times from key 1 and left "old" on key 20. Except in
    // ShiftF10, which refills that key, it must be gone after this second one.
    t.Send(HostFn('W') + c.bytes);
    for (int k = 1; k <= KeyCount; ++k) {
        auto it = c.keys.find(k);
        EXPECT_EQ(t.Get([k] { return KeyStrings[k]; }), it == c.keys.end() ? "" : it->second) << k;
    }
    EXPECT_EQ(t.Get([] { return int(KeyLabelsShown); }), 1);
    // Nothing of it is shown on the window.
    EXPECT_EQ(t.tm.RowText(1), "");
    t.ExpectCursor(1, 1);
}

// ETX and ACK step to the next key and STX steps back, appending there: A, ETX, B, STX, C gives
// key 1 "AC" and key 2 "B". After 21 steps the position is 22, and STX brings it to 21, still past
// the last key, so neither letter is stored. Bit 7 is stripped before a byte is judged: C1h is
// "A", 83h is ETX and 84h is EOT. A string keeps its first 80 characters. Literals are split where
// a hex escape would otherwise swallow a following letter such as B.
INSTANTIATE_TEST_SUITE_P(
    HostFunction, KeyProgramming,
    ::testing::Values(ProgramCase{"EotAtOnce", "\x04", {}},
                      ProgramCase{"EtxStepsOn", "AB\x03\x03Z\x04", {{1, "AB"}, {3, "Z"}}},
                      ProgramCase{"StxOnKey1StaysOnKey1", "AB\x02Z\x04", {{1, "ABZ"}}},
                      ProgramCase{"StxAppendsToThePreviousKey", "A\x03" "B\x02" "C\x04", {{1, "AC"}, {2, "B"}}},
                      ProgramCase{"AckStepsOn", "A\x06" "B\x04", {{1, "A"}, {2, "B"}}},
                      ProgramCase{"HundredCharacters", std::string(100, 'q') + "\x04", {{1, std::string(80, 'q')}}},
                      ProgramCase{"BeyondKey20", std::string(21, '\x03') + "a\x02" "b\x04", {}},
                      ProgramCase{"ShiftF10", std::string(19, '\x03') + "z\x04", {{20, "z"}}},
                      ProgramCase{"SevenBitValues", "\xc1\x83" "B\x84", {{1, "A"}, {2, "B"}}},
                      ProgramCase{"ControlsAreKept", std::string("a\0\r\x1b", 4) + "\x04",
                                  {{1, std::string("a\0\r\x1b", 4)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that holds back the rest of what it sends until a given time, so
// that the terminal meets a pause in the middle of a sequence.
class PausingHost : public pc::ScriptedHost {
public:
    // Holds one later part; a second call before its release replaces it.
    void SendAt(pc::Micros when, std::string bytes) {
        when_ = when;
        later_ = std::move(bytes);
    }
    // Releases before reading, so a part that has just fallen due can be read in this same call.
    bool Receive(uint8_t& byte) override {
        Release();
        return pc::ScriptedHost::Receive(byte);
    }
    void Service() override {
        Release();
        pc::ScriptedHost::Service();
    }
    // Without the later part's time here, a machine that runs until idle would see nothing more to
    // come and could stop before the pause is over.
    pc::Micros NextDue() const override {
        pc::Micros due = pc::ScriptedHost::NextDue();
        // Once the first part is read, the rest is due at its time; Service
        // then releases it.
        if (!later_.empty() && Pending() == 0) due = std::min(due, when_);
        return due;
    }

private:
    // The later part goes out when its time has come and the first part is fully read, whichever
    // is last. Clearing it afterwards keeps it from being sent twice. The clock is tested because
    // there may be none yet.
    void Release() {
        if (!later_.empty() && clock_ && clock_->Now() >= when_ && Pending() == 0) {
            Send(later_);
            later_.clear();
        }
    }
    pc::Micros when_ = pc::kNever;
    std::string later_;
};

// The pause falls between two characters of key 1's string. The result "AB" shows that the
// programming neither ended nor started over.
TEST(HostFunction, ProgrammingWaitsThroughPauses) {
    pc::TestMachine tm;
    auto owned = std::make_unique<PausingHost>();
    PausingHost& host = *owned;
    tm.Wire(1, std::move(owned));
    tm.Start();
    const pc::Micros start = tm.Now();
    host.Send(HostFn('W') + "A");
    // Times are in microseconds, so this is seven seconds after the start. The "c" behind the EOT
    // is ordinary text and must reach the window.
    host.SendAt(start + 7000000, "B\x04" "c");
    tm.RunUntilIdle();
    std::string f1;
    tm.Call([&] { f1 = KeyStrings[1]; });
    EXPECT_EQ(f1, "AB");
    // Proves that the run really lasted through the pause.
    EXPECT_GE(tm.Now(), start + 7000000);
    EXPECT_EQ(tm.RowText(1), "c");
}

TEST(HostFunction, FunctionKeysSendTheirStringsWithoutEcho) {
    Terminal t;
    // Ten ETXs lead from key 1 to key 11, which is Shift-F1. Local echo is switched on first, as
    // otherwise the empty window at the end would prove nothing.
    t.Send(HostFn('E') + HostFn('W') + "hi\x03\x03\x03\x03\x03\x03\x03\x03\x03\x03" "sh\x04");
    t.tm.Key(pc::scan::kF1);
    EXPECT_EQ(t.host.TakeReceived(), "hi");
    t.tm.Key(pc::scan::kF1 + 4);  // F5 is empty
    EXPECT_EQ(t.host.TakeReceived(), "");
    t.tm.Key(pc::scan::kShiftF1);
    EXPECT_EQ(t.host.TakeReceived(), "sh");
    EXPECT_EQ(t.tm.RowText(1), "");
}

// Echo affects only the window: all four keys reach the host, but just "b" and "c", typed while it
// is on, are shown.
TEST(HostFunction, LocalEchoShowsTypedKeysOnce) {
    Terminal t;
    t.tm.Type("a");
    EXPECT_EQ(t.tm.RowText(1), "");
    t.Send(HostFn('E'));
    EXPECT_EQ(t.Get([] { return int(LocalEcho); }), 1);
    t.tm.Type("bc");
    EXPECT_EQ(t.tm.RowText(1), "bc");
    t.Send(HostFn('F'));
    EXPECT_EQ(t.Get([] { return int(LocalEcho); }), 0);
    t.tm.Type("d");
    EXPECT_EQ(t.tm.RowText(1), "bc");
    EXPECT_EQ(t.host.Received(), "abcd");
}

// Addressing saves the position the cursor leaves, not the one it goes to.
TEST(HostFunction, CursorBackToTheSavedPosition) {
    Terminal t;
    // Before any addressing the saved position lies outside the window.
    t.Send("abc" + HostFn('M'));
    // With no usable saved position the cursor stays behind "abc", and column 4, row 1 becomes the
    // saved position.
    t.ExpectCursor(4, 1);
    EXPECT_EQ(t.Get([] { return SavedCursor.column; }), 4);
    EXPECT_EQ(t.Get([] { return SavedCursor.row; }), 1);
    t.Send(At(10, 5) + "xy" + HostFn('M'));
    // At(10, 5) left column 4, row 1, so the cursor returns there and not to 10, 5; "xy" does not
    // alter what was saved.
    t.ExpectCursor(4, 1);
    t.Send(At(20, 9) + HostFn('M'));
    t.ExpectCursor(4, 1);
    // The row address saves the position too.
    t.Send(At(30, 6) + "\x0b" "A" + HostFn('M'));
    // The row address moved the cursor away from 30, 6, and so replaced the 4, 1 that At(30, 6)
    // had saved.
    t.ExpectCursor(30, 6);
}

struct CopiesCase {
    const char* name;
    std::string operand;
    int copies;
};

void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.name; }

class CopyCount : public ::testing::TestWithParam<CopiesCase> {};

// The count starts at 1, a value no case expects, so a function that did nothing would fail. C8h
// must give 200; with bit 7 masked off it would be 72. When no operand comes, the count becomes
// -1.
TEST_P(CopyCount, IsTheOperandUnmasked) {
    const CopiesCase& c = GetParam();
    Terminal t;
    EXPECT_EQ(t.Get([] { return int(PrintCopies); }), 1);
    t.Send(HostFn(';') + c.operand);
    EXPECT_EQ(t.Get([] { return int(PrintCopies); }), c.copies);
}

INSTANTIATE_TEST_SUITE_P(HostFunction, CopyCount,
                         ::testing::Values(CopiesCase{"Three", "\x03", 3}, CopiesCase{"Zero", std::string(1, '\0'), 0},
                                           CopiesCase{"Bit7", "\xc8", 200}, CopiesCase{"TimeOut", "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The unknown letter is consumed with its sequence, so "a" is shown. The second ESC "F" gets no
// letter, and the time that passes before "b" lets the terminal give it up; "b" is then text and
// not the function's letter.
TEST(HostFunction, UnknownAndMissingFunctionsDoNothing) {
    Terminal t;
    t.Send(HostFn('Q') + "a" + std::string{ESC, 'F'});
    t.tm.Advance(6000);
    t.Send("b");
    EXPECT_EQ(t.tm.RowText(1), "ab");
    EXPECT_EQ(t.Get([] { return int(LocalEcho) + int(PrinterOpen) + int(KeyLabelsShown); }), 0);
}

// A printer file in a directory of its own.
struct PrinterFileFixture {
    std::string Contents() const { return ReadFile(path); }
    // The terminal takes its printer from this variable, here a plain file.
    pc::MachineConfig Config() const {
        pc::MachineConfig config;
        config.env["BRANTEL_LPT1"] = path;
        return config;
    }
    const TempDir dir{TempDir::kStayOutside};
    // Must stay declared after the directory, since members are initialised in order and this one
    // uses its path.
    const std::string path = dir.path + "/printer.txt";
};

struct TransparentCase {
    const char* name;
    std::string data;     // what follows ESC "F" "C", its end included
    std::string printed;  // what reaches the printer file
};

void PrintTo(const TransparentCase& c, std::ostream* os) { *os << c.name; }

class TransparentPrint : public ::testing::TestWithParam<TransparentCase> {};

// The text on both sides of the data must join up as "abcd", which shows that the print took
// exactly its own bytes.
TEST_P(TransparentPrint, CopiesDataStraightToThePrinter) {
    const TransparentCase& c = GetParam();
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    t.Send("ab" + HostFn('C') + c.data + "cd");
    EXPECT_EQ(printer.Contents(), c.printed);
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(t.Get([] { return int(PrintCount); }), 0);
    // Nothing of it reaches the window or the store; the terminal goes on.
    EXPECT_EQ(t.tm.RowText(1), "abcd");
    // Bit 7 of a cell is not part of the character, so it is masked off. Had the data reached the
    // store, column 3 would hold its first byte.
    EXPECT_EQ(t.Get([] { return CellAt(3, 1) & 127; }), 'c');
}

// ESC changes what the next byte means. ETX and NUL after it are printed without the ESC, though a
// bare ETX ends the print and a bare NUL is dropped. A second ESC prints one, and another letter
// prints with its ESC. ESC "F" takes one more byte: "B" ends the print, and any other, like the
// "x" here, is dropped with the sequence. Lower case "fb" is therefore data. Bytes keep bit 7.
INSTANTIATE_TEST_SUITE_P(
    HostFunction, TransparentPrint,
    ::testing::Values(TransparentCase{"EndedByEtx", "hello\r\n\x03", "hello\r\n"},
                      TransparentCase{"EndedByEscFB", "hello\x1b" "FB", "hello"},
                      TransparentCase{"EscFOtherIsDropped", "a\x1b" "Fxb\x03", "ab"},
                      TransparentCase{"LowerCaseEndIsData", "a\x1b" "fb\x03", "a\x1b" "fb"},
                      TransparentCase{"EscEscPrintsOneEsc", "a\x1b\x1b" "b\x03", "a\x1b" "b"},
                      TransparentCase{"EscLetterPrintsBoth", "\x1bq\x03", "\x1bq"},
                      TransparentCase{"EscEtxIsData", "\x1b\x03" "z\x03", "\x03z"},
                      TransparentCase{"EscNulIsData", std::string("\x1b\0z\x03", 4), std::string("\0z", 2)},
                      TransparentCase{"NulIsDropped", std::string("a\0b\x03", 4), "ab"},
                      TransparentCase{"EightBits", "\xe1\xff\x8d\x03", "\xe1\xff\x8d"},
                      TransparentCase{"ControlsAreData", "\f\x1a\x0b" "A\x10\x25\x03", "\f\x1a\x0b" "A\x10\x25"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pause does not end the print: "b" still goes to the file, and the ETX closes it.
TEST(HostFunction, TransparentPrintEscapeWithoutFollowerPrintsTheEsc) {
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    t.Send(HostFn('C') + "a\x1b");
    t.tm.Advance(6000);
    t.Send("b\x03");
    EXPECT_EQ(printer.Contents(), "a\x1b" "b");
}

TEST(HostFunction, TransparentPrintWritesPrintCopies) {
    // Running digits make the order visible: copies must follow one another whole, not character
    // by character.
    const std::string hundred = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += char('0' + i % 10);
        return s;
    }();
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    // The first 03h is the operand, three copies, and not an ETX; the last one ends the data.
    t.Send(HostFn(';') + "\x03" + HostFn('C') + hundred + "\x03");
    EXPECT_EQ(printer.Contents(), hundred + hundred + hundred);
    // The count stays for the next print; a count of 0 writes nothing.
    t.Send(HostFn('C') + "x\x03");
    EXPECT_EQ(printer.Contents(), hundred + hundred + hundred + "xxx");
    // The zero is built by length because a NUL inside a literal would end the string. The data is
    // still consumed and the printer closed.
    t.Send(HostFn(';') + std::string(1, '\0') + HostFn('C') + hundred + "\x03");
    EXPECT_EQ(printer.Contents(), hundred + hundred + hundred + "xxx");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
}

// No ETX is sent, so Alt alone must end the print. What was already received still reaches the
// file, and later bytes are window text again.
TEST(HostFunction, HoldingAltEndsATransparentPrint) {
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    t.Send(HostFn('C') + "ab");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    t.tm.Hold(pc::shift::kAlt);
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(printer.Contents(), "ab");
    t.tm.Hold(0);
    t.Send("cd");
    EXPECT_EQ(t.tm.RowText(1), "cd");
}

// "on " goes to both window and printer, "raw" to the printer alone. The ETX also ends the earlier
// printing, so "off" is only shown.
TEST(HostFunction, TransparentPrintClosesAPrinterThatWasOpen) {
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    t.Send(HostFn('A') + "on " + HostFn('C') + "raw\x03" + "off");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(printer.Contents(), "on raw");
    EXPECT_EQ(t.tm.RowText(1), "on off");
}

// The data must be read up to its end even when the printer cannot be opened, or "lost" would
// appear on the window before "ok".
TEST(HostFunction, TransparentPrintWithoutAPrinterDropsTheData) {
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = "/nonexistent-brantel-dir/printer.txt";
    Terminal t(config);
    t.Send(HostFn('C') + "lost\x1b" "FBok");
    EXPECT_EQ(t.tm.RowText(1), "ok");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
}

// Closing writes out what is waiting, and opening again adds to the file, so "yes" follows "kept"
// while the discarded "never" is absent.
TEST(HostFunction, PrinterOnOffAndDiscard) {
    PrinterFileFixture printer;
    Terminal t(printer.Config());
    t.Send(HostFn('A'));
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    t.Send("kept\r\n" + HostFn('B'));
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(printer.Contents(), "kept\r\n");
    // ESC "F" ":" throws away what is waiting; the printer stays open.
    t.Send(HostFn('A') + "never" + HostFn(':'));
    EXPECT_EQ(t.Get([] { return int(PrintCount); }), 0);
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    t.Send("yes" + HostFn('B'));
    EXPECT_EQ(printer.Contents(), "kept\r\nyes");
}

}  // namespace
