// The capture file and OpenOutputFile: byte-exact capture, the question for
// an existing file, failed opens and writes, and the one-second close.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "main/mainloop.h"
#include "platform/keyboard.h"
#include "platform/test_machine.h"
#include "tools/capture.h"

namespace {

constexpr char ESC = 27;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/brantel-capture-XXXXXX";
        path = mkdtemp(name);
        std::filesystem::current_path(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// BRANTEL with its defaults against a scripted host, in a directory of its own.
struct Terminal {
    Terminal() : host(tm.Host(1)) { tm.Start(); }
    void Send(std::string_view bytes) {
        host.Send(bytes);
        tm.RunUntilIdle();
    }
    int CaptureOn() {
        int on = 0;
        tm.Call([&] { on = CaptureOpen; });
        return on;
    }
    int Tones(int ms) const {
        int n = 0;
        for (const auto& t : tm.Tones()) n += t.hz == 50 && t.end - t.start == pc::Micros(ms) * 1000;
        return n;
    }
    // Alt-C with the key pressed and the clock stopped right after it.
    void PressAltC() {
        tm.M().KeyStroke({0, pc::key::kAltC});
        tm.Advance(0);
    }
    std::string Status() const { return tm.RowText(25); }
    TempDir dir;
    pc::TestMachine tm;
    pc::ScriptedHost& host;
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
    t.PressAltC();
    EXPECT_EQ(t.Status(), "Closing capture file...");
    t.tm.Advance(999);
    EXPECT_EQ(t.Status(), "Closing capture file...");
    EXPECT_EQ(t.CaptureOn(), 1);
    t.tm.Advance(2);
    EXPECT_EQ(t.CaptureOn(), 0);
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
        WriteFile("log.txt", "old;");
        t.tm.AltKey('c');
        t.tm.Type("log.txt\r");
        EXPECT_EQ(t.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..") << c.answer;
        // Other keys, an extended one among them, only ask again.
        t.tm.Type("x");
        t.tm.Key(pc::key::kEnd);  // its scan code is the letter O
        t.tm.Type("\r");
        questions += 4;
        EXPECT_EQ(t.Tones(500), questions) << c.answer;
        t.tm.Type(std::string(1, c.answer));
        EXPECT_EQ(t.CaptureOn(), c.on) << c.answer;
        t.Send("new");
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
        chmod(".", 0777);
        ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
    }
    const struct {
        std::string name;
        bool asked;
    } cases[] = {{"ro.txt", true}, {"sub", true}, {"no-such-dir/cap.txt", false}};
    int failures = 0;
    for (const auto& c : cases) {
        t.tm.AltKey('c');
        t.tm.Type(c.name + "\r");
        if (c.asked) {
            EXPECT_EQ(t.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..") << c.name;
            t.tm.M().KeyStroke({'a', 0x1E});
        }
        t.tm.Advance(0);
        EXPECT_EQ(t.Status(), "Can't write to file " + c.name + "...") << c.name;
        t.tm.RunUntilIdle();
        EXPECT_EQ(t.Tones(1000), ++failures) << c.name;
        EXPECT_EQ(t.CaptureOn(), 0) << c.name;
    }
    EXPECT_EQ(ReadFile("ro.txt"), "keep");
}

TEST(Capture, AFailedWriteClosesTheCapture) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("/dev/full\r");
    t.tm.Type("o");  // /dev/full exists
    ASSERT_EQ(t.CaptureOn(), 1);
    t.host.Send("x");
    t.tm.Advance(5);
    EXPECT_EQ(t.Status(), "Can't write to capture file...");
    t.tm.Advance(1000);
    EXPECT_EQ(t.Status(), "Closing capture file...");
    t.tm.RunUntilIdle();
    EXPECT_EQ(t.CaptureOn(), 0);
    EXPECT_EQ(t.tm.Char(1, 1), 'x');  // the character is still shown
    EXPECT_EQ(t.Tones(1000), 1);
}

TEST(Capture, ShutdownClosesTheCaptureFile) {
    Terminal t;
    t.tm.AltKey('c');
    t.tm.Type("end.txt\r");
    t.Send("kept");
    t.tm.M().KeyStroke({0, pc::key::kAltX});
    t.tm.Advance(500);
    EXPECT_EQ(t.Status(), "Closing capture file...");
    EXPECT_FALSE(t.tm.Exited());
    t.tm.RunUntilIdle();
    EXPECT_TRUE(t.tm.Exited());
    EXPECT_EQ(ReadFile("end.txt"), "kept");
}

}  // namespace
