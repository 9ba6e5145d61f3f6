// The demo host against the program: after every key the order form must
// stand where the form says, label for label and field for field, with the
// host's current field under the terminal's cursor. The host runs for real
// on an exec: line; the program runs on the test machine, and once in tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_form.h"
#include "host/lines/line_factory.h"
#include "pc/bios_keys.h"
#include "screen/store.h"
#include "tests/support/file_helpers.h"
#include "tests/support/forwarding_line.h"
#include "tests/support/test_machine.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace demo;

// What the host should have on the screen.
struct Form {
    std::string message = kWelcome;
    bool help = false;
    int field = 0;
    std::vector<std::string> values = std::vector<std::string>(kFieldCount);
    int pos = -1;  // the cursor's place in the field; -1: behind the value

    Form& At(int f, int p = -1) {
        field = f;
        pos = p;
        return *this;
    }
    int CursorCol() const {
        const Field& fd = kFields[field];
        int p = pos >= 0 ? pos : std::min(int(values[size_t(field)].size()), fd.width - 1);
        return fd.col + p;
    }
};

void Put(std::string& row, int col, const std::string& text) { row.replace(size_t(col - 1), text.size(), text); }

// Rows 1 to 24 as the form says they look, and which cells are protected
// ('P') or not ('.').
void Expected(const Form& form, std::vector<std::string>& text, std::vector<std::string>& protect) {
    text.assign(24, std::string(80, ' '));
    protect.assign(24, std::string(80, 'P'));
    protect[23] = std::string(80, '.');  // the bottom row is never painted
    for (const Text& t : kTexts) Put(text[size_t(t.row - 1)], t.col, t.text);
    Put(text[kRuleRow - 1], 3, std::string(76, '='));
    Put(text[kDividerRow - 1], 3, std::string(76, '-'));
    for (int f = 0; f < kFieldCount; ++f) {
        const Field& fd = kFields[f];
        Put(text[size_t(fd.row - 1)], fd.labelCol, fd.label);
        Put(text[size_t(fd.row - 1)], fd.col, form.values[size_t(f)]);
        Put(protect[size_t(fd.row - 1)], fd.col, std::string(size_t(fd.width), '.'));
    }
    Put(text[kMessageRow - 1], kTextCol, form.message);
    for (int i = 0; i < kHelpRows; ++i) {
        const char* line = form.help ? kHelp[i] : i == kHelpRows - 1 ? kKeySummary : "";
        Put(text[size_t(kHelpRow + i - 1)], kTextCol, line);
    }
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A screen to check: its rows, which cells are protected (empty when it
// cannot be seen), and the cursor.
struct View {
    std::function<std::string(int)> row;
    std::function<std::string(int)> protect;
    std::function<std::pair<int, int>()> cursor;
};

// Every place where the screen is not as the form says; empty when it is.
std::string Faults(const View& view, const Form& form) {
    std::vector<std::string> text, protect;
    Expected(form, text, protect);
    std::string faults;
    for (int r = 1; r <= 24; ++r) {
        const std::string want = Trimmed(text[size_t(r - 1)]), got = Trimmed(view.row(r));
        if (got != want) faults += "row " + std::to_string(r) + "\n  want |" + want + "|\n  got  |" + got + "|\n";
        if (!view.protect) continue;
        const std::string p = view.protect(r);
        if (p != protect[size_t(r - 1)])
            faults += "row " + std::to_string(r) + " protected\n  want |" + protect[size_t(r - 1)] + "|\n  got  |" + p + "|\n";
    }
    const auto [x, y] = view.cursor();
    const int wantX = form.CursorCol(), wantY = kFields[form.field].row;
    if (x != wantX || y != wantY)
        faults += "cursor at " + std::to_string(x) + "," + std::to_string(y) + ", the host's field " +
                  kFields[form.field].label + " at " + std::to_string(wantX) + "," + std::to_string(wantY) + "\n";
    return faults;
}

// ---- on the test machine -------------------------------------------------------------------

// The host's line, handing on an escape sequence only once it has come
// whole. The program waits for the rest of a sequence by the virtual clock,
// on which its 5 seconds pass at once, while the host is a real process
// that may write a sequence in two pieces.
class WholeSequences : public pc::ForwardingLine {
public:
    using ForwardingLine::ForwardingLine;
    bool Receive(uint8_t& byte) override {
        for (uint8_t b; Inner().Receive(b);) held_ += char(b);
        if (ready_ == 0) ready_ = Complete();
        if (ready_ == 0 && !held_.empty()) {
            // A sequence that stays broken is handed on as it is, in the end.
            const auto now = std::chrono::steady_clock::now();
            if (!waiting_) waiting_ = true, since_ = now;
            if (now - since_ < std::chrono::seconds(1)) return false;
            ready_ = held_.size();
        }
        if (ready_ == 0) return false;
        waiting_ = false;
        byte = uint8_t(held_[0]);
        held_.erase(0, 1);
        --ready_;
        return true;
    }

private:
    // How much of what is held ends before a sequence still incomplete.
    size_t Complete() const {
        size_t i = 0;
        while (i < held_.size()) {
            size_t length = 1;
            if (held_[i] == '\x1b') {
                if (i + 1 >= held_.size()) break;
                const char c = held_[i + 1];
                length = c == '=' || c == 'e' ? 4 : c == 'F' ? 3 : 2;
                if (c == 'F' && i + 2 < held_.size() && held_[i + 2] == ';') length = 4;
            }
            if (i + length > held_.size()) break;
            i += length;
        }
        return i;
    }
    std::string held_;
    size_t ready_ = 0;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point since_;
};

// BRANTEL at 57600 bps with the demo host on COM1 and LPT1 wired to a file.
struct Demo {
    TempDir dir{TempDir::kStayOutside};
    pc::TestMachine tm{Config(dir)};

    static pc::MachineConfig Config(const TempDir& dir) {
        pc::MachineConfig config;
        config.env["BRANTEL_LPT1"] = dir.path + "/lpt1.txt";
        return config;
    }
    Demo() {
        std::string reason;
        auto line = host::lines::MakeLineBackEnd(std::string("exec:") + BRANTEL_DEMO_HOST, reason);
        EXPECT_NE(line, nullptr) << reason;
        tm.Wire(1, std::make_unique<WholeSequences>(std::move(line)));
        tm.Start({"1", "57600"});
    }
    View Screen() {
        return {[this](int r) { return tm.Row(r); },
                [this](int r) {
                    std::string p;
                    tm.Call([&] {
                        for (int c = 1; c <= 80; ++c) p += IsProtected(CellAt(c, r)) ? 'P' : '.';
                    });
                    return p;
                },
                [this] { return std::pair{tm.CursorX(), tm.CursorY()}; }};
    }
    // Waits until the screen is as the form says, lets the host finish
    // whatever it still sends, and gives what is wrong then.
    std::string Check(const Form& form) {
        tm.RunUntil([&] { return Faults(Screen(), form).empty(); }, 10000);
        tm.RunUntil([] { return false; }, 300);
        return Faults(Screen(), form);
    }
    bool Shows(const std::string& text) { return tm.Screen().find(text) != std::string::npos; }
};

// Keys the user presses, and what they change on the form.
struct Step {
    const char* what;
    std::function<void()> keys;
    std::function<void(Form&)> change;
};

// Presses each step's keys and checks the screen against the form then.
template <size_t N>
void Walk(const Step (&steps)[N], Form& form, const std::function<std::string(const Form&)>& check) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        step.change(form);
        ASSERT_EQ(check(form), "");
    }
}

constexpr uint8_t F(int n) { return uint8_t(pc::scan::kF1 + n - 1); }
constexpr uint8_t ShiftF(int n) { return uint8_t(pc::scan::kShiftF1 + n - 1); }

// The function keys, one after another with the form part filled in: help
// shown and taken away again, field to field, the receipt, the tone, the
// stock list and back, the form cleared; each leaves the form in place.
TEST(DemoHost, EveryFunctionKeyLeavesTheFormWhereItSays) {
    Demo d;
    Form form;
    ASSERT_EQ(d.Check(form), "");

    const Step steps[] = {
        {"typing, then F2", [&] { d.tm.Type("4711"), d.tm.Key(F(2)); },
         [](Form& f) { f.values[0] = "4711", f.At(1); }},
        {"typing", [&] { d.tm.Type("Smith"); }, [](Form& f) { f.values[1] = "Smith"; }},
        {"F1 shows the help", [&] { d.tm.Key(F(1)); }, [](Form& f) { f.help = true; }},
        {"F1 again takes it away", [&] { d.tm.Key(F(1)); }, [](Form& f) { f.help = false; }},
        {"F1 a third time", [&] { d.tm.Key(F(1)); }, [](Form& f) { f.help = true; }},
        {"F2 with the help shown", [&] { d.tm.Key(F(2)); }, [](Form& f) { f.At(2); }},
        {"Shift-F2", [&] { d.tm.Key(ShiftF(2)); }, [](Form& f) { f.At(1); }},
        {"Shift-F2 from the first field", [&] { d.tm.Key(ShiftF(2)), d.tm.Key(ShiftF(2)); },
         [](Form& f) { f.At(kFieldCount - 1); }},
        {"F2 from the last field", [&] { d.tm.Key(F(2)); }, [](Form& f) { f.At(0); }},
        {"F4", [&] { d.tm.Key(F(4)); }, [](Form& f) { f.message = kReceiptSent; }},
        {"F5", [&] { d.tm.Key(F(5)); }, [](Form& f) { f.message = kBeep; }},
        {"F3, then a key", [&] {
             d.tm.Key(F(3));
             ASSERT_TRUE(d.tm.RunUntil([&] { return d.Shows("-- 240 stock lines."); }, 20000)) << d.tm.Screen();
             d.tm.Type("x");
         },
         [](Form& f) { f.message = kWelcome, f.help = false; }},
        {"Shift-F1", [&] { d.tm.Key(ShiftF(1)); },
         [](Form& f) { f.values.assign(size_t(kFieldCount), ""), f.At(0); }},
    };
    ASSERT_NO_FATAL_FAILURE(Walk(steps, form, [&](const Form& f) { return d.Check(f); }));

    const std::string receipt = ReadFile(d.dir.path + "/lpt1.txt");
    EXPECT_NE(receipt.find("BRANTEL DEMO STORES - ORDER RECEIPT\r\n"), std::string::npos) << receipt;
    EXPECT_NE(receipt.find("Customer no.   4711\r\nName           Smith\r\n"), std::string::npos) << receipt;
    EXPECT_EQ(std::count_if(d.tm.Tones().begin(), d.tm.Tones().end(), [](const auto& t) { return t.hz == 220; }), 1);

    d.tm.Key(F(10));
    ASSERT_TRUE(d.tm.RunUntil([&] { return d.Shows("Goodbye."); })) << d.tm.Screen();
    EXPECT_EQ(d.tm.RowText(1), "Goodbye. Thank you for using BRANTEL DEMO STORES.");
}

// Typing with the terminal's local echo: the host follows the cursor
// through full fields, Enter, Tab, the arrows and Backspace, and paints
// again what the echo spoilt (a label's letter, the cleared screen).
TEST(DemoHost, TypingKeepsTheHostInStepWithTheCursor) {
    Demo d;
    Form form;
    ASSERT_EQ(d.Check(form), "");
    const Step steps[] = {
        {"a full field sends CR", [&] { d.tm.Type("123456"); },
         [](Form& f) { f.values[0] = "123456", f.At(1); }},
        {"Enter", [&] { d.tm.Type("Smith\r"); }, [](Form& f) { f.values[1] = "Smith", f.At(2); }},
        {"Tab", [&] { d.tm.Type("Dock 4\t"); }, [](Form& f) { f.values[2] = "Dock 4", f.At(3); }},
        {"Down", [&] { d.tm.Key(pc::scan::kDown); }, [](Form& f) { f.At(4); }},
        {"Up, twice", [&] { d.tm.Key(pc::scan::kUp), d.tm.Key(pc::scan::kUp); }, [](Form& f) { f.At(2); }},
        {"Backspace in a field", [&] { d.tm.Type("\b\b"); }, [](Form& f) { f.values[2] = "Dock", f.At(2); }},
        {"Up to a field with a value", [&] { d.tm.Key(pc::scan::kUp); }, [](Form& f) { f.At(1); }},
        {"Backspace past the field's start", [&] { d.tm.Type("\b\b\b\b\b\b\b\b"); },
         [](Form& f) { f.values[1] = "", f.At(1); }},
        {"Up to a full field", [&] { d.tm.Key(pc::scan::kUp); }, [](Form& f) { f.At(0); }},
        {"typing there overwrites its last cell", [&] { d.tm.Type("7"); },
         [](Form& f) { f.values[0] = "123457", f.At(1); }},
        {"Ctrl-L clears the screen: painted again", [&] { d.tm.Type("\x0c"); }, [](Form&) {}},
        {"Ctrl-J moves the cursor down: put back", [&] { d.tm.Type("\n"); }, [](Form&) {}},
    };
    ASSERT_NO_FATAL_FAILURE(Walk(steps, form, [&](const Form& f) { return d.Check(f); }));
}

// ---- in a real terminal -------------------------------------------------------------------------

// The real program in tmux with the demo host, as scripts/demo starts it:
// the help shown and taken away, the receipt printed to a file, the tone;
// after each the form is in place on the terminal's screen.
TEST(DemoHost, FunctionKeysInARealTerminal) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir{TempDir::kStayOutside};
    const std::string run = "cd " + TmuxSession::Quote(dir.path) +
                            " && unset COLORTERM BRANTEL_DISPLAY && export BRANTEL_LPT1=lpt1.txt BRANTEL_COM1=" +
                            TmuxSession::Quote(std::string("exec:") + BRANTEL_DEMO_HOST) + " && exec " +
                            TmuxSession::Quote(BRANTEL_BINARY) + " 1 57600";
    TmuxSession t("demo-host", run);
    View view{[&](int r) { return t.Row(r); }, nullptr, [&] {
                  int x = -1, y = -1;
                  sscanf(t.Pane("#{cursor_x},#{cursor_y}").c_str(), "%d,%d", &x, &y);
                  return std::pair{x + 1, y + 1};
              }};
    auto check = [&](const Form& form) {
        TmuxSession::Until([&] { return Faults(view, form).empty(); }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Faults(view, form);
    };
    Form form;
    ASSERT_EQ(check(form), "") << t.Capture();
    const Step steps[] = {
        {"typing", [&] { t.Literal("42"); }, [](Form& f) { f.values[0] = "42"; }},
        {"F1 shows the help", [&] { t.Keys("F1"); }, [](Form& f) { f.help = true; }},
        {"F1 again takes it away", [&] { t.Keys("F1"); }, [](Form& f) { f.help = false; }},
        {"F4", [&] { t.Keys("F4"); }, [](Form& f) { f.message = kReceiptSent; }},
        {"F5", [&] { t.Keys("F5"); }, [](Form& f) { f.message = kBeep; }},
    };
    ASSERT_NO_FATAL_FAILURE(Walk(steps, form, check)) << t.Capture();
    EXPECT_NE(ReadFile(dir.path + "/lpt1.txt").find("Customer no.   42\r\n"), std::string::npos);
    EXPECT_EQ(t.Row(25).find("Can't"), std::string::npos) << t.Row(25);
}

}  // namespace
