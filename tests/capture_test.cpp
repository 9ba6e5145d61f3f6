// The capture file and OpenOutputFile: byte-exact capture, the question for
// an existing file, failed opens and writes, and the one-second close.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// The status line's text, which starts in column 2.
std::string StatusText(const pc::TestMachine& tm) {
    std::string s = tm.RowText(25);
    return s.empty() ? s : s.substr(1);
}

// A scripted host that also watches the status line: while armed it looks
// every millisecond and notes each new text with the time it appeared.
class WatchingHost : public pc::ScriptedHost {
public:
    explicit WatchingHost(const pc::TestMachine& tm) : tm_(tm) {}
    void Watch(unsigned ms) {
        next_ = clock_->Now();
        until_ = next_ + pc::Micros(ms) * 1000;
    }
    pc::Micros NextDue() const override {
        return std::min(ScriptedHost::NextDue(), next_ < until_ ? next_ : pc::kNever);
    }
    void Service() override {
        ScriptedHost::Service();
        const pc::Micros now = clock_->Now();
        if (now < next_ || now >= until_) return;
        next_ = now + 1000;
        std::string text = StatusText(tm_);
        if (log.empty() || log.back().second != text) log.emplace_back(now, text);
    }
    // How long text was on view, in ms; -1 when it was never seen.
    long Shown(const std::string& text) const {
        for (size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i].second == text) return long((log[i + 1].first - log[i].first) / 1000);
        return -1;
    }
    bool Seen(const std::string& text) const {
        for (const auto& entry : log)
            if (entry.second == text) return true;
        return false;
    }
    std::vector<std::pair<pc::Micros, std::string>> log;

private:
    const pc::TestMachine& tm_;
    pc::Micros next_ = 0, until_ = 0;
};

// BRANTEL with its defaults against a scripted host, in a directory of its own.
struct Terminal {
    Terminal() {
        auto watching = std::make_unique<WatchingHost>(tm);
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
    int Tones(int ms) const {
        int n = 0;
        for (const auto& t : tm.Tones()) n += t.hz == 50 && t.end - t.start == pc::Micros(ms) * 1000;
        return n;
    }
    // A key pressed with the status line watched for ms milliseconds.
    void PressWatched(uint8_t scan, unsigned ms) {
        tm.M().KeyStroke({0, scan});
        host->Watch(ms);
        tm.RunUntilIdle();
    }
    std::string Status() const { return StatusText(tm); }
    TempDir dir;
    pc::TestMachine tm;
    WatchingHost* host = nullptr;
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
    // The local echo lies between the two pieces from the host because it passed through the
    // receive ring in its turn. The escape sequences are in the file as raw bytes, although the
    // terminal also acts on them.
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
    // The message stands for the whole one-second pause; the upper bound leaves 2 ms of slack.
    EXPECT_GE(t.host->Shown("Closing capture file..."), 1000);
    EXPECT_LE(t.host->Shown("Closing capture file..."), 1002);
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
        // Every round starts from the same contents, since the round before may have appended to
        // the file or replaced it.
        WriteFile("log.txt", "old;");
        t.tm.AltKey('c');
        t.tm.Type("log.txt\r");
        EXPECT_EQ(t.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..") << c.answer;
        // Other keys, an extended one among them, only ask again.
        t.tm.Type("x");
        // An extended key arrives as a zero and then its scan code, here 79, the same number as
        // 'O'. Taking that second byte for an answer would overlay the file.
        t.tm.Key(pc::scan::kEnd);  // its scan code is the letter O
        t.tm.Type("\r");
        // One question for the name and one more after each of the three wrong keys, so the total
        // is 4 after the first case and 24 after the sixth.
        questions += 4;
        EXPECT_EQ(t.Tones(500), questions) << c.answer;
        t.tm.Type(std::string(1, c.answer));
        EXPECT_EQ(t.CaptureOn(), c.on) << c.answer;
        t.Send("new");
        // After a quit no capture is open, and Alt-C would ask for a new file name instead of
        // closing one.
        if (c.on) t.tm.AltKey('c');
        EXPECT_EQ(ReadFile("log.txt"), c.file) << c.answer;
    }
    // The questions sound the 500 ms tone; the 1000 ms tone belongs to failures, and none happened
    // here.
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
        // The order matters: chown and the change of group need the superuser's rights, which the
        // change of user gives up. Real, effective and saved IDs all change, so the process cannot
        // go back and whatever runs later in it runs as this user too.
        ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
    }
    const struct {
        // A read-only file and a directory both exist, so the question comes first and the open
        // fails after the answer. A path through a missing directory does not exist, so it fails
        // right after Enter.
        std::string name;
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
        // The key that leads to the open, the answer or the Enter, is held back until the watch is
        // running.
        t.host->Watch(2000);
        t.tm.Type(c.asked ? "a" : "\r");
        EXPECT_EQ(t.Tones(1000), ++failures) << c.name;
        EXPECT_EQ(t.CaptureOn(), 0) << c.name;
        EXPECT_GE(t.host->Shown("Can't write to file " + c.name + "..."), 1000) << c.name;
    }
    EXPECT_EQ(ReadFile("ro.txt"), "keep");
}

TEST(Capture, AFailedWriteClosesTheCapture) {
    Terminal t;
    t.tm.AltKey('c');
    // This device opens normally but refuses every write for lack of space, so the failure comes
    // from the write and not from the open.
    t.tm.Type("/dev/full\r");
    t.tm.Type("o");  // /dev/full exists
    ASSERT_EQ(t.CaptureOn(), 1);
    t.host->Watch(5000);
    t.Send("x");
    EXPECT_EQ(t.CaptureOn(), 0);
    EXPECT_GE(t.host->Shown("Can't write to capture file..."), 1000);
    EXPECT_GE(t.host->Shown("Closing capture file..."), 1000);
    EXPECT_EQ(t.tm.Char(1, 1), 'x');  // the character is still shown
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
    // The clock counts microseconds, so this is the same one-second pause as in a close by Alt-C.
    EXPECT_GE(t.tm.Now() - before, 1000 * 1000);
    EXPECT_EQ(ReadFile("end.txt"), "kept");
}

}  // namespace
