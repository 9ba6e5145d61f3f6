// The capture file and OpenOutputFile: byte-exact capture, the question for
// an existing file, failed opens and writes, and the one-second close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/mainloop.h"
#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "tools/capture.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

// BRANTEL with its defaults against a scripted host, in a directory of its own.
struct Terminal {
    // The host is built with a reference to the machine and then handed over to it, so only a raw
    // pointer is kept for the tests. It is wired before Start, so the program finds it from the
    // beginning.
    Terminal() {
        auto watching = std::make_unique<StatusWatchingHost>(tm);
        host = watching.get();
        tm.Wire(1, std::move(watching));
        tm.Start();
    }
    void Send(std::string_view bytes) {
        host->Send(bytes);
        tm.RunUntilIdle();
    }
    int CaptureOn() {
        int on = 0;
        tm.Call([&] { on = CaptureOpen; });
        return on;
    }
    // The count runs from the start of the machine and is not reset by asking, so tests that look
    // several times compare with a running total.
    int Tones(int ms) const { return ErrorTones(tm, ms); }
    // A key pressed with the status line watched for ms milliseconds.
    void PressWatched(uint8_t scan, unsigned ms) {
        // The key is only queued here; the watch starts before the machine runs on, so it covers
        // everything the key brings about.
        tm.M().KeyStroke({0, scan});
        host->Watch(ms);
        tm.RunUntilIdle();
    }
    std::string Status() const { return StatusText(tm); }
    // Declared before the machine, so the directory exists before the program starts and outlives
    // it.
    TempDir dir;
    pc::TestMachine tm;
    StatusWatchingHost* host = nullptr;
};

TEST(Capture, RecordsEveryFetchedByteUnchanged) {
    Terminal t;
    t.tm.AltKey('c');
    EXPECT_EQ(t.Status(), "Capture file name ...");
    t.tm.Type("cap.bin\r");
    ASSERT_EQ(t.CaptureOn(), 1);
    // An escape sequence with its operands, control characters, 8-bit bytes,
    // and then the host switches local echo on.
    const std::string fromHost = std::string("ab") + ESC + "=%(xy\r\n\x07\xE1\xFF\x80" + ESC + "FE";
    t.Send(fromHost);
    // The host never sent this character, yet it belongs in the file: capture takes what passes
    // through the receive ring, local echo included.
    t.tm.Type("q");  // echoed locally through the receive ring
    t.Send("!");
    t.tm.AltKey('c');
    EXPECT_EQ(t.CaptureOn(), 0);
    EXPECT_EQ(ReadFile("cap.bin"), fromHost + "q!");
    t.Send("after");
    EXPECT_EQ(ReadFile("cap.bin"), fromHost + "q!");
}

TEST(Capture, ClosingTakesOneSecond) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("empty.txt\r");
    ASSERT_EQ(t.CaptureOn(), 1);
    t.PressWatched(pc::scan::kAltC, 3000);
    EXPECT_EQ(t.CaptureOn(), 0);
    // The lower bound is the promised second; the upper one leaves 2 ms for the sampling of the
    // status line.
    EXPECT_GE(t.host->Shown("Closing capture file..."), 1000);
    EXPECT_LE(t.host->Shown("Closing capture file..."), 1002);
    // Opening creates the file, even if no byte ever comes.
    EXPECT_TRUE(std::filesystem::exists("empty.txt"));
    EXPECT_EQ(t.Tones(1000), 0);
}

TEST(Capture, ExistingFileAsksAppendOverlayOrQuit) {
    Terminal t;
    const struct {
        char answer;
        std::string file;
        int on;
    } cases[] = {
        {'a', "old;new", 1},
        {'A', "old;new", 1},
        {'o', "new", 1},
        {'O', "new", 1},
        {'q', "old;", 0},
        {'Q', "old;", 0},
    };
    int questions = 0;
    for (const auto& c : cases) {
        // Written afresh each round, because the answers before may have appended to it or
        // replaced it.
        WriteFile("log.txt", "old;");
        t.tm.AltKey('c');
        t.tm.Type("log.txt\r");
        EXPECT_EQ(t.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..") << c.answer;
        // Other keys, an extended one among them, only ask again.
        t.tm.Type("x");
        t.tm.Key(pc::scan::kEnd);  // its scan code is the letter O
        t.tm.Type("\r");
        // The question sounds once when first asked and once more for each of the three wrong
        // keys, so the total is 4 after the first case and 24 after the sixth.
        questions += 4;
        EXPECT_EQ(t.Tones(500), questions) << c.answer;
        t.tm.Type(std::string(1, c.answer));
        EXPECT_EQ(t.CaptureOn(), c.on) << c.answer;
        t.Send("new");
        // After a quit capture is already off, and Alt-C would ask for a new name instead of
        // closing.
        if (c.on) t.tm.AltKey('c');
        EXPECT_EQ(ReadFile("log.txt"), c.file) << c.answer;
    }
    EXPECT_EQ(t.Tones(1000), 0);
}

TEST(Capture, EmptyNameLeavesCaptureOff) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("\r");
    EXPECT_EQ(t.CaptureOn(), 0);
    EXPECT_TRUE(t.tm.Tones().empty());
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(Capture, NamesThatCannotBeWrittenAreReported) {
    Terminal t;
    std::filesystem::create_directory("sub");
    WriteFile("ro.txt", "keep");
    chmod("ro.txt", 0444);
    if (geteuid() == 0) {
        // The superuser writes read-only files: carry on as nobody.
        for (const char* name : {".", "sub", "ro.txt"}) ASSERT_EQ(chown(name, 65534, 65534), 0);
        // The group goes first: once the user ID is given up, the process may no longer change its
        // group. Real, effective and saved IDs all change, so this holds for the rest of the
        // process.
        ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
    }
    const struct {
        std::string name;
        // Names that exist bring the question first, and the open fails only after the answer. The
        // missing directory has nothing to ask about and fails at Enter.
        bool asked;
    } cases[] = {{"ro.txt", true}, {"sub", true}, {"no-such-dir/cap.txt", false}};
    int failures = 0;
    for (const auto& c : cases) {
        t.tm.AltKey('c');
        t.tm.Type(c.name);
        if (c.asked) {
            t.tm.Type("\r");
            EXPECT_EQ(t.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..") << c.name;
        }
        // Started just before the key that makes the open fail, so the message is timed from its
        // first appearance.
        t.host->Watch(2000);
        t.tm.Type(c.asked ? "a" : "\r");
        EXPECT_EQ(t.Tones(1000), ++failures) << c.name;
        EXPECT_EQ(t.CaptureOn(), 0) << c.name;
        EXPECT_GE(t.host->Shown("Can't write to file " + c.name + "..."), 1000) << c.name;
    }
    EXPECT_EQ(ReadFile("ro.txt"), "keep");
}

// On Linux /dev/full can be opened, but each write to it fails for lack of space, so the error
// comes after capture is on.
TEST(Capture, AFailedWriteClosesTheCapture) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("/dev/full\r");
    t.tm.Type("o");  // /dev/full exists
    ASSERT_EQ(t.CaptureOn(), 1);
    // Long enough for two messages of a second each, the write error and the closing.
    t.host->Watch(5000);
    t.Send("x");
    EXPECT_EQ(t.CaptureOn(), 0);
    EXPECT_GE(t.host->Shown("Can't write to capture file..."), 1000);
    EXPECT_GE(t.host->Shown("Closing capture file..."), 1000);
    EXPECT_EQ(t.tm.Char(1, 1), 'x');  // the character is still shown
    // Only the failed write sounds the error tone; the close that follows it adds none.
    EXPECT_EQ(t.Tones(1000), 1);
}

TEST(Capture, ShutdownClosesTheCaptureFile) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("end.txt\r");
    t.Send("kept");
    const pc::Micros before = t.tm.Now();
    t.PressWatched(pc::scan::kAltX, 3000);
    EXPECT_TRUE(t.tm.Exited());
    EXPECT_TRUE(t.host->Seen("Closing capture file..."));
    // Micros against 1000 x 1000: leaving the program takes the same one-second close as Alt-C.
    EXPECT_GE(t.tm.Now() - before, 1000 * 1000);
    EXPECT_EQ(ReadFile("end.txt"), "kept");
}

}  // namespace
