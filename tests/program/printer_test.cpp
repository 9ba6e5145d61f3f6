// The printer spool: buffering and flushing, the retry question, print
// screen and form feed, and the choice of printer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "main/startup.h"
#include "tests/support/test_machine.h"
#include "screen/status.h"
#include "screen/store.h"
#include "tools/printer.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

// The tools on a window set up as start-up leaves it, with PrinterFile bound
// to PrinterName; no main loop runs, so a message stays on the status line.
struct Spool {
    explicit Spool(bool wirePrinter = true) : tm(Config(dir, wirePrinter)) {
        tm.StartRoutine([] {
            pc::TextMode(pc::LastMode());
            ScreenRows = pc::ScreenHeight() - 1;
            MarkAllLinesUnused();
            ClearScreen();
            pc::Assign(PrinterFile, PrinterName);
            return 0;
        });
    }
    static pc::MachineConfig Config(const TempDir& dir, bool wirePrinter) {
        pc::MachineConfig config;
        if (wirePrinter) config.env["BRANTEL_LPT1"] = dir.path + "/lpt1.txt";
        return config;
    }
    template <typename F>
    auto Get(F f) {
        return tm.Get(f);
    }
    std::string Status() const { return StatusText(tm); }
    std::string Printed() const { return ReadFile(dir.path + "/lpt1.txt"); }
    int Tones(int ms) const { return ErrorTones(tm, ms); }
    TempDir dir;
    pc::TestMachine tm;
};

void Print(const std::string& text) {
    for (char c : text) PrintChar(int16_t(uint8_t(c)));
}

TEST(PrinterSpool, OnlyAnOpenPrinterTakesCharacters) {
    Spool s;
    s.tm.Call([] { Print("lost"); });
    EXPECT_EQ(s.Get([] { return int(PrintCount); }), 0);
    s.tm.Call([] {
        PrinterOn();
        PrintChar(-1);      // no character
        PrintChar(0x141);   // the low 8 bits: 'A'
        Print("bc");
    });
    EXPECT_EQ(s.Get([] { return int(PrintCount); }), 3);
    EXPECT_EQ(s.Get([] { return int(PrintBuffer[1]); }), 'A');
    EXPECT_EQ(s.Printed(), "");  // nothing reaches the file before a flush
    s.tm.Call([] { PrinterOff(); });
    EXPECT_EQ(s.Printed(), "Abc");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 0);
}

TEST(PrinterSpool, TheLastBufferPositionFlushesOneCopy) {
    Spool s;
    std::string text;
    for (int i = 0; i < PrintBufferSize; ++i) text += char('a' + i % 26);
    s.tm.Call([&] {
        PrinterOn();
        Print(text.substr(0, PrintBufferSize - 1));
    });
    EXPECT_EQ(s.Get([] { return int(PrintCount); }), PrintBufferSize - 1);
    EXPECT_EQ(s.Printed(), "");
    s.tm.Call([&] { Print(text.substr(PrintBufferSize - 1)); });
    EXPECT_EQ(s.Get([] { return int(PrintCount); }), 0);
    EXPECT_EQ(s.Printed(), text);
    EXPECT_EQ(s.Status(), "Writing to the printer...");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
    // Further characters start a new buffer, not a second copy.
    s.tm.Call([] {
        Print("xy");
        FlushPrintBuffer(3);
    });
    EXPECT_EQ(s.Printed(), text + "xyxyxy");
}

TEST(PrinterSpool, FlushWritesTheBufferCopiesTimes) {
    Spool s;
    s.tm.Call([] { PrinterOn(); });
    s.tm.Call([] { FlushPrintBuffer(1); });  // an empty buffer shows nothing
    EXPECT_EQ(s.Status(), "");
    const struct {
        int copies;
        std::string written;
    } cases[] = {{0, ""}, {-3, ""}, {1, "abc"}, {3, "abcabcabc"}};
    std::string expected;
    for (const auto& c : cases) {
        s.tm.Call([] { ShowMessage("", 0); });
        s.tm.Call([&] {
            Print("abc");
            FlushPrintBuffer(int16_t(c.copies));
        });
        expected += c.written;
        EXPECT_EQ(s.Printed(), expected) << c.copies;
        EXPECT_EQ(s.Status(), "Writing to the printer...") << c.copies;
        EXPECT_EQ(s.Get([] { return int(PrintCount); }), 0) << c.copies;
    }
}

TEST(PrinterSpool, RetryAnsweredNoClosesThePrinterOnce) {
    Spool s(false);  // LPT1 not wired: it opens, but no write goes through
    s.tm.Call([] {
        PrinterOn();
        Print("page");
    });
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
    s.tm.Call([] { PrinterOff(); });
    EXPECT_EQ(s.Status(), "Can't write to the printer, Retry (Y/N) ?");
    EXPECT_EQ(s.Tones(1000), 1);
    s.tm.Type("y");
    EXPECT_EQ(s.Status(), "Can't write to the printer, Retry (Y/N) ?");
    EXPECT_EQ(s.Tones(1000), 2);
    s.tm.Type("N");
    // The file was closed once, by the flush: no second close, no error.
    EXPECT_EQ(s.Status(), "Can't write to the printer, Retry (Y/N) ?");
    EXPECT_EQ(s.Tones(1000), 2);
    EXPECT_EQ(s.Get([] { return PrinterOpen * 10000 + PrintCount; }), 0);
    EXPECT_EQ(s.Get([] { return int(ShownShiftState); }), 255);
}

TEST(PrinterSpool, RetryRepeatsOnlyTheFailedCharacter) {
    Spool s;
    s.tm.Call([] {
        PrinterOn();
        Print("0123456789");
    });
    // The printer file may grow to four bytes only: the fifth write fails.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    s.tm.Call([] { PrinterOff(); });
    EXPECT_EQ(s.Status(), "Can't write to the printer, Retry (Y/N) ?");
    EXPECT_EQ(s.Printed(), "0123");
    s.tm.Type("x");  // any key but N retries: still full
    EXPECT_EQ(s.Tones(1000), 2);
    setrlimit(RLIMIT_FSIZE, &saved);  // the printer is back on line
    s.tm.Type("Y");
    EXPECT_EQ(s.Printed(), "0123456789");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(s.Tones(1000), 2);
}

// A screen to print: protected text, inner and trailing spaces, a full row.
void PaintRows() {
    const std::string row1 = "Name:";
    for (size_t i = 0; i < row1.size(); ++i) CellAt(int(i) + 1, 1) = uint8_t(row1[i] | 0x80);
    CellAt(7, 1) = 'J';
    CellAt(3, 2) = 'x';
    CellAt(9, 2) = 'y';
    for (int c = 1; c <= 80; ++c) CellAt(c, 24) = uint8_t('0' + c % 10);
}

TEST(PrinterSpool, PrintScreenPrintsTheRowsInUseTrimmed) {
    Spool s;
    // A freshly cleared window: one empty line per row; the printer was off
    // and is off again.
    s.tm.Call([] { PrintScreen(); });
    EXPECT_EQ(s.Printed(), Repeat("\r\n", 24));
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 0);

    std::string full;
    for (int c = 1; c <= 80; ++c) full += char('0' + c % 10);
    const std::string page = "Name: J\r\n  x     y\r\n" + Repeat("\r\n", 21) + full + "\r\n";
    s.tm.Call([] {
        PaintRows();
        PrinterOn();
        PrintScreen();
    });
    EXPECT_EQ(s.Printed(), Repeat("\r\n", 24) + page);
    EXPECT_EQ(s.Get([] { return int(PrinterOpen) * 10000 + PrintCount; }), 10000);  // on, flushed

    // Half the window on lines never used: those rows print nothing.
    s.tm.Call([] {
        RingTop = uint16_t(RingTop - 12);
        PrintScreen();
        PrintFormFeed();
        RingTop = uint16_t(RingTop + 12);
    });
    EXPECT_EQ(s.Printed(), Repeat("\r\n", 24) + page + "Name: J\r\n  x     y\r\n" + Repeat("\r\n", 10) + "\f");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
}

TEST(PrinterSpool, OneShotPrintOnAPrinterThatCannotOpenShowsOneMessage) {
    Spool s;
    s.tm.Call([] {
        pc::Assign(PrinterFile, "no-such-dir/lpt.txt");
        PrintScreen();
    });
    EXPECT_EQ(s.Status(), "Can't access printer...");
    EXPECT_EQ(s.Tones(1000), 1);
    s.tm.Call([] { PrintFormFeed(); });
    EXPECT_EQ(s.Tones(1000), 2);
    EXPECT_EQ(s.Get([] { return int(PrinterOpen) * 10000 + PrintCount; }), 0);
}

TEST(PrinterSpool, SetPrinterWithAnEmptyAnswerGoesBackToPrinterName) {
    Spool s;
    s.tm.Call([] {
        PrinterOn();
        Print("old ");
        SetPrinter();
    });
    EXPECT_EQ(s.Status(), "Set printer to [LPT1] ...");
    EXPECT_EQ(s.Printed(), "old ");  // flushed to the old printer first
    s.tm.Type("chosen.txt\r");
    EXPECT_EQ(s.Get([] { return PrinterFile.name; }), "chosen.txt");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
    s.tm.Call([] {
        Print("new");
        SetPrinter();
    });
    // The brackets always hold PrinterName, never the name chosen last.
    EXPECT_EQ(s.Status(), "Set printer to [LPT1] ...");
    EXPECT_EQ(ReadFile("chosen.txt"), "new");
    s.tm.Type("\r");
    EXPECT_EQ(s.Get([] { return PrinterFile.name; }), "LPT1");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
    s.tm.Call([] {
        Print("back");
        PrinterOff();
        SetPrinter();  // while off: stays off
    });
    EXPECT_EQ(s.Printed(), "old back");
    s.tm.Type("\r");
    EXPECT_EQ(s.Get([] { return PrinterFile.name; }), "LPT1");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 0);
}

TEST(PrinterSpool, SetPrinterOverlayWhileOffEmptiesAndClosesTheFile) {
    Spool s;
    WriteFile("old.txt", "previous contents");
    s.tm.Call([] { SetPrinter(); });
    s.tm.Type("old.txt\r");
    EXPECT_EQ(s.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..");
    EXPECT_EQ(s.Tones(500), 1);
    s.tm.Type("o");
    EXPECT_EQ(ReadFile("old.txt"), "");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(s.Get([] { return PrinterFile.name; }), "old.txt");
    // The next PrinterOn adds to the file that is there now.
    s.tm.Call([] {
        PrinterOn();
        Print("one");
        PrinterOff();
        PrinterOn();
        Print("two");
        PrinterOff();
    });
    EXPECT_EQ(ReadFile("old.txt"), "onetwo");
}

TEST(PrinterSpool, SetPrinterToANameThatCannotOpenKeepsTheStateOnPrinterName) {
    Spool s;
    s.tm.Call([] {
        PrinterOn();
        SetPrinter();
    });
    s.tm.Type("no-such-dir/p.txt\r");
    EXPECT_EQ(s.Status(), "Can't write to file no-such-dir/p.txt...");
    EXPECT_EQ(s.Get([] { return PrinterFile.name; }), "LPT1");
    EXPECT_EQ(s.Get([] { return int(PrinterOpen); }), 1);
}

}  // namespace
