// DOS services: disk files, devices, printers, the attribute query, the
// environment and running a child program. Each test works in a fresh
// temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/dos_posix.h"
#include "pc/cp437.h"
#include "pc/pc.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

namespace pc {
namespace {

using host::PosixDos;

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

#ifdef __linux__
bool SetImmutable(const fs::path& p, bool on) {
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}
#endif

class DosTest : public ::testing::Test {
protected:
    void TearDown() override {
#ifdef __linux__
        if (!readOnly.empty()) SetImmutable(readOnly, false);
#endif
    }

    // A file that we cannot write: its mode says so, and where we are the
    // superuser it is also made immutable. False when that is not possible.
    bool MakeReadOnlyFile(const fs::path& p) {
        WriteFile(p, "keep");
        chmod(p.c_str(), 0444);
        if (access(p.c_str(), W_OK) != 0) return true;
#ifdef __linux__
        if (SetImmutable(p, true)) {
            readOnly = p;
            return access(p.c_str(), W_OK) != 0;
        }
#endif
        return false;
    }

    // Opens, writes each text and closes; gives the results.
    struct Run {
        int open, write, close;
    };
    Run OpenWriteClose(DosServices& dos, std::string_view name, bool append, std::string_view text) {
        int handle = -1;
        Run r{dos.Open(name, append, handle), -1, -1};
        if (r.open != 0) return r;
        r.write = dos.Write(handle, text);
        r.close = dos.Close(handle);
        return r;
    }

    TempDir dir;  // entered
    fs::path readOnly;
};

TEST(DosDeviceNames, Table) {
    struct Case {
        const char* name;
        const char* device;
    } cases[] = {
        {"NUL", "NUL"},   {"nul:", "NUL"},  {"PRN", "LPT1"},  {"prn:", "LPT1"}, {"LPT1", "LPT1"},
        {"lpt2", "LPT2"}, {"Lpt3:", "LPT3"}, {"AUX", "COM1"}, {"aux:", "COM1"}, {"COM1", "COM1"},
        {"com4:", "COM4"}, {"LPT4", ""},     {"COM5", ""},    {"LPT0", ""},     {"CON", ""},
        {"LPT", ""},      {"NUL::", ""},    {"LPT1.TXT", ""}, {"A:LPT1", ""},  {"", ""},
        {"capture.log", ""}, {"/dev/null", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(DosDeviceName(k.name), k.device) << k.name;
}

TEST_F(DosTest, AppendKeepsAndRewriteEmpties) {
    PosixDos dos({});
    // A name is relative to the working directory; append creates a missing file.
    EXPECT_EQ(OpenWriteClose(dos, "cap.log", true, "abc").close, 0);
    EXPECT_EQ(ReadFile(dir / "cap.log"), "abc");
    auto r = OpenWriteClose(dos, "cap.log", true, "def\r\n");
    EXPECT_EQ(r.write, 0);
    EXPECT_EQ(ReadFile(dir / "cap.log"), "abcdef\r\n");
    EXPECT_EQ(OpenWriteClose(dos, (dir / "cap.log").string(), false, "x").close, 0);
    EXPECT_EQ(ReadFile(dir / "cap.log"), "x");
    EXPECT_EQ(OpenWriteClose(dos, "new.txt", false, "").close, 0);
    EXPECT_TRUE(fs::exists(dir / "new.txt"));
    // The name is used as given: nothing is expanded.
    EXPECT_EQ(OpenWriteClose(dos, "$HOME*", false, "y").close, 0);
    EXPECT_EQ(ReadFile(dir / "$HOME*"), "y");
}

TEST_F(DosTest, EveryWriteReachesTheFileAtOnce) {
    PosixDos dos({});
    int h = -1;
    ASSERT_EQ(dos.Open("img.txt", false, h), 0);
    EXPECT_EQ(dos.Write(h, "line 1\r\n"), 0);
    EXPECT_EQ(ReadFile(dir / "img.txt"), "line 1\r\n");
    EXPECT_EQ(dos.Close(h), 0);
    EXPECT_EQ(dos.Write(h, "late"), kDosInvalidHandle);
    EXPECT_EQ(dos.Close(h), kDosInvalidHandle);
}

TEST_F(DosTest, OpenErrors) {
    PosixDos dos({});
    fs::create_directory(dir / "sub");
    struct Case {
        std::string name;
        int error;
    } cases[] = {
        {"nodir/file.txt", kDosPathNotFound},
        {(dir / "missing" / "x").string(), kDosPathNotFound},
        {"sub", kDosAccessDenied},
        {".", kDosAccessDenied},
    };
    for (const Case& k : cases) {
        for (bool append : {false, true}) {
            int h = -1;
            EXPECT_EQ(dos.Open(k.name, append, h), k.error) << k.name << " append " << append;
        }
    }
}

TEST_F(DosTest, ReadOnlyFileIsDeniedAndReported) {
    if (!MakeReadOnlyFile(dir / "ro.txt")) GTEST_SKIP() << "cannot make a file we cannot write";
    PosixDos dos({});
    for (bool append : {false, true}) {
        int h = -1;
        EXPECT_EQ(dos.Open("ro.txt", append, h), kDosAccessDenied);
    }
    EXPECT_EQ(ReadFile(dir / "ro.txt"), "keep");
    uint16_t attr = 0xFFFF;
    EXPECT_TRUE(dos.GetFAttr("ro.txt", attr));
    EXPECT_EQ(attr, 0x01);
}

TEST_F(DosTest, FullDiskFailsTheWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    PosixDos dos({});
    auto r = OpenWriteClose(dos, "/dev/full", false, "data");
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.write, kDosDiskFull);
}

TEST_F(DosTest, GetFAttr) {
    PosixDos dos({});
    WriteFile(dir / "f.txt", "x");
    fs::create_directory(dir / "d");
    struct Case {
        std::string name;
        bool exists;
        uint16_t attr;
    } cases[] = {
        {"f.txt", true, 0x20}, {(dir / "f.txt").string(), true, 0x20}, {"d", true, 0x10},
        {"none.txt", false, 0}, {"d/none", false, 0}, {"", false, 0},
        {"LPT1", true, 0},     {"prn:", true, 0},    {"COM3", true, 0}, {"nul", true, 0},
    };
    for (const Case& k : cases) {
        uint16_t attr = 0xFFFF;
        EXPECT_EQ(dos.GetFAttr(k.name, attr), k.exists) << k.name;
        if (k.exists) {
            EXPECT_EQ(attr, k.attr) << k.name;
        }
    }
}

// The PC's names are code page 437; this machine's file system holds them
// as UTF-8: a file made, found and named to a command by its PC name is the
// one the user sees under the UTF-8 name.
TEST_F(DosTest, CodePageNamesAreUtf8OnDisk) {
    PosixDos dos({});
    struct Case {
        std::string pc;      // as typed on the PC
        std::string onDisk;  // as this machine holds it
    } cases[] = {
        {"caf\x82.txt", "caf\u00e9.txt"},
        {"\x8e\x99\x9a \xe1", "\u00c4\u00d6\u00dc \u00df"},
        {"\xc9\xcd\xbb.log", "\u2554\u2550\u2557.log"},
        {"plain.txt", "plain.txt"},
    };
    for (const Case& k : cases) {
        uint16_t attr = 0;
        EXPECT_FALSE(dos.GetFAttr(k.pc, attr)) << k.onDisk;
        EXPECT_EQ(OpenWriteClose(dos, k.pc, false, "made").close, 0) << k.onDisk;
        EXPECT_EQ(ReadFile(dir / k.onDisk), "made") << k.onDisk;
        EXPECT_TRUE(dos.GetFAttr(k.pc, attr)) << k.onDisk;
        EXPECT_EQ(OpenWriteClose(dos, k.pc, true, "+").close, 0) << k.onDisk;
        EXPECT_EQ(ReadFile(dir / k.onDisk), "made+") << k.onDisk;
        EXPECT_EQ(dos.Exec("/bin/sh", "/c cat '" + k.pc + "' > copy.out"), 0);
        EXPECT_EQ(ReadFile(dir / "copy.out"), "made+") << k.onDisk;
    }
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"caf\u00e9.txt", "\u00c4\u00d6\u00dc \u00df",
                                            "\u2554\u2550\u2557.log", "plain.txt", "copy.out"}));
}

// The command line arrives as UTF-8 and the PC takes it in its code page;
// what the code page lacks, and bytes that are no UTF-8, become '?'.
TEST(CodePage, Utf8AndBack) {
    EXPECT_EQ(Utf8ToCp437("caf\u00e9 \u2554\u2550 \u00df"), "caf\x82 \xc9\xcd \xe1");
    EXPECT_EQ(Cp437ToUtf8("caf\x82 \xc9\xcd \xe1"), "caf\u00e9 \u2554\u2550 \u00df");
    EXPECT_EQ(Utf8ToCp437("\u20ac1 \xff \xc3 x\xe2\x94"), "?1 ? ? x?");
    EXPECT_EQ(Cp437ToUtf8("\t\x01"), "\t\x01");  // control codes stay control codes
    for (int code = 32; code < 256; ++code) {
        if (code == 127) continue;  // its glyph is no character a user types
        const std::string pc(1, char(code));
        EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(pc)), pc) << code;
    }
}

TEST_F(DosTest, NulAcceptsAndDiscards) {
    PosixDos dos({});
    for (const char* name : {"NUL", "nul:"}) {
        auto r = OpenWriteClose(dos, name, false, "anything");
        EXPECT_EQ(r.open, 0);
        EXPECT_EQ(r.write, 0);
        EXPECT_EQ(r.close, 0);
    }
    EXPECT_FALSE(fs::exists(dir / "NUL"));
    EXPECT_FALSE(fs::exists(dir / "nul"));
}

TEST_F(DosTest, UnwiredPrinterOpensButWritesFail) {
    PosixDos dos(Env{{"BRANTEL_LPT1", "|cat"}});
    for (const char* name : {"LPT2", "lpt3:"}) {
        for (bool append : {false, true}) {
            auto r = OpenWriteClose(dos, name, append, "page");
            EXPECT_EQ(r.open, 0) << name;
            EXPECT_EQ(r.write, kDosWriteFault) << name;
            EXPECT_EQ(r.close, 0) << name;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "LPT2"));
}

TEST_F(DosTest, PrinterWiredToAFile) {
    PosixDos dos(Env{{"BRANTEL_LPT2", (dir / "printer.out").string()}});
    EXPECT_EQ(OpenWriteClose(dos, "LPT2", true, "one\r\n").close, 0);
    EXPECT_EQ(OpenWriteClose(dos, "lpt2:", true, "two\r\n").close, 0);
    EXPECT_EQ(ReadFile(dir / "printer.out"), "one\r\ntwo\r\n");
    EXPECT_EQ(OpenWriteClose(dos, "LPT2", false, "three\r\n").close, 0);
    EXPECT_EQ(ReadFile(dir / "printer.out"), "three\r\n");

    PosixDos bad(Env{{"BRANTEL_LPT1", (dir / "nodir" / "p").string()}});
    int h = -1;
    EXPECT_EQ(bad.Open("PRN", true, h), kDosPathNotFound);
}

TEST_F(DosTest, PrinterPipeRunsTheCommandForEachOpen) {
    PosixDos dos(Env{{"BRANTEL_LPT1", "|cat >> spool.txt; echo run >> runs.txt"}});
    std::string page = "Invoice 17\r\n\f";
    auto r = OpenWriteClose(dos, "PRN", false, page);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.write, 0);
    EXPECT_EQ(r.close, 0);  // the close waits for the command
    EXPECT_EQ(ReadFile(dir / "spool.txt"), page);
    r = OpenWriteClose(dos, "lpt1", true, "second");
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(ReadFile(dir / "spool.txt"), page + "second");
    EXPECT_EQ(ReadFile(dir / "runs.txt"), "run\nrun\n");
}

TEST_F(DosTest, PrinterCommandThatEndsAtOnceFailsWritesAndClose) {
    // The command reads nothing: a write larger than the pipe holds either
    // blocks until it has ended or finds it gone, and fails without SIGPIPE.
    std::string big(1 << 20, 'x');
    struct Case {
        const char* command;
        int close;
    } cases[] = {{"|exit 3", kDosWriteFault}, {"|true", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        PosixDos dos(Env{{"BRANTEL_LPT1", k.command}});
        int h = -1;
        ASSERT_EQ(dos.Open("PRN", false, h), 0);
        EXPECT_EQ(dos.Write(h, big), kDosWriteFault);
        EXPECT_EQ(dos.Write(h, "more"), kDosWriteFault);
        EXPECT_EQ(dos.Close(h), k.close);
    }
    // Nothing pending that could still end the process.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(DosTest, PrinterCommandFailingGivesAFailedClose) {
    PosixDos dos(Env{{"BRANTEL_LPT3", "|cat > /dev/null; exit 1"}, {"BRANTEL_LPT2", "|no-such-command-x"}});
    for (const char* name : {"LPT3", "LPT2"}) {
        int h = -1;
        ASSERT_EQ(dos.Open(name, false, h), 0) << name;
        dos.Write(h, "x");
        EXPECT_EQ(dos.Close(h), kDosWriteFault) << name;
    }
}

// A printer command's failed run is told with its reason: the last line it
// wrote on its standard error, else how it ended, else what became of the
// writes. A run that did not fail is not told, whatever the command said.
TEST_F(DosTest, APrinterCommandThatFailsSaysWhy) {
    const std::string kText = "page one\r\n", big(1 << 20, 'x');
    struct Case {
        const char* command;
        const std::string& printed;
        const char* why;  // "" for none
    } cases[] = {
        {"|lp", kText, "not found"},  // the shell's message
        {"|echo first >&2; echo 'lp: no such queue' >&2; exit 1", kText, "lp: no such queue"},
        {"|exit 3", kText, "the command ended with exit status 3"},
        {"|kill -KILL $$", kText, "the command was ended by signal Killed"},
        {"|exec 0<&-; sleep 0.3", big, "the command stopped reading what was printed"},
        {"|echo 'queued as 7' >&2; cat > /dev/null", kText, ""},
    };
    // A PATH with no lp on it, for the commands' shell.
    const std::string path = std::getenv("PATH"), emptyPath = (dir / "bin").string();
    fs::create_directory(emptyPath);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        PosixDos dos(Env{{"BRANTEL_LPT2", k.command}});
        setenv("PATH", k.command == std::string("|lp") ? emptyPath.c_str() : path.c_str(), 1);
        for (int run = 0; run < 2; ++run) OpenWriteClose(dos, "LPT2", false, k.printed);
        const std::vector<std::string> troubles = dos.PrinterTroubles();
        if (!*k.why) {
            EXPECT_TRUE(troubles.empty()) << troubles.front();
            continue;
        }
        ASSERT_EQ(troubles.size(), 1u) << "each told once";
        const std::string prefix = std::string("BRANTEL_LPT2=") + k.command + ": ";
        EXPECT_EQ(troubles[0].substr(0, prefix.size()), prefix);
        EXPECT_NE(troubles[0].find(k.why, prefix.size()), std::string::npos) << troubles[0];
        EXPECT_EQ(troubles[0].find("first", prefix.size()), std::string::npos) << troubles[0];
    }
    setenv("PATH", path.c_str(), 1);
}

// As the user meets it: BRANTEL_LPT1='|lp' on a machine with no lp. The
// printer's trial at start fails; once BRANTEL has ended, the last thing on
// its standard error says why.
TEST(PrinterCommand, ThatCannotRunIsToldWhyAfterLeaving) {
    const TempDir dir(TempDir::kStayOutside);
    fs::create_directory(dir / "bin");
    HeadlessBrantel brantel(dir.path, {{"BRANTEL_COM1", "loopback"}, {"BRANTEL_LPT1", "|lp"}, {"PATH", (dir / "bin").string()}},
                            {"1"});
    ASSERT_TRUE(brantel.Ready()) << brantel.Output();
    ControlClient client(brantel.SocketPath());
    ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "terminal emulator"}})["timedOut"].get<bool>());
    EXPECT_EQ(brantel.Output(), "") << "nothing told while the screen is the PC's";
    client.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(brantel.Exited());
    EXPECT_EQ(brantel.status, 0);
    std::string out = brantel.Output();
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    out.pop_back();
    const std::string last = out.substr(out.rfind('\n') + 1);
    const std::string prefix = "brantel: BRANTEL_LPT1=|lp: ";
    EXPECT_EQ(last.substr(0, prefix.size()), prefix) << out;
    EXPECT_NE(last.find("lp: "), std::string::npos) << out;
    EXPECT_NE(last.find("not found"), std::string::npos) << out;
}

// A terminal that closes hangs up BRANTEL's process group. The printer
// command is not in it: it lives on to take what the shutdown flushes to it.
TEST(PrinterCommand, OutlivesTheTerminalsHangUpAndTakesEveryByte) {
    const TempDir dir(TempDir::kStayOutside);
    // The host switches the printer on and sends less than the print buffer
    // holds, so that all of it is still to be flushed when the hang-up comes.
    const std::string host =
        "printf '\\033FA'; n=0; while [ $n -lt 50 ]; do n=$((n+1)); "
        "printf 'receipt line %02d: forty-odd characters of text\\r\\n' $n; done; printf END; exec sleep 60";
    HeadlessBrantel brantel(dir.path, {{"BRANTEL_COM1", "exec:" + host},
                                       {"BRANTEL_LPT1", "|cat >> printed.txt"},
                                       {"BRANTEL_PACE", "free"}});
    ASSERT_TRUE(brantel.Ready()) << brantel.Output();
    ControlClient client(brantel.SocketPath());
    ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "END"}})["timedOut"].get<bool>());
    brantel.SignalGroup(SIGHUP);
    // A printer command that died with us leaves the shutdown asking whether
    // to retry the printer, with nobody to answer.
    EXPECT_TRUE(brantel.Exited(5000)) << brantel.Output();
    std::string want;
    for (int n = 1; n <= 50; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "receipt line %02d: forty-odd characters of text\r\n", n);
        want += text;
    }
    want += "END";
    const std::string printed = ReadFile(dir / "printed.txt");
    EXPECT_EQ(printed.size(), want.size()) << brantel.Output();
    EXPECT_TRUE(printed == want) << printed;
}

// Printers that do not take what is printed: the open, each write and the
// end of the print run come back (failed or done), never blocking for good.
// The alarm turns a printer that does block into a failed test.
TEST_F(DosTest, APrinterNobodyTakesFromNeverBlocks) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    const std::string big(1 << 20, 'x');
    alarm(60);
    {
        // A FIFO with no reader: the open fails.
        PosixDos dos(Env{{"BRANTEL_LPT1", (dir / "fifo").string()}});
        int h = -1;
        EXPECT_NE(dos.Open("PRN", false, h), 0);
    }
    {
        // Its reader stops reading: a write it cannot take fails.
        const int reader = open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        PosixDos dos(Env{{"BRANTEL_LPT1", (dir / "fifo").string()}});
        int h = -1;
        ASSERT_EQ(dos.Open("PRN", false, h), 0);
        EXPECT_EQ(dos.Write(h, "page one\r\n"), 0);
        EXPECT_EQ(dos.Write(h, big), kDosWriteFault);
        EXPECT_EQ(dos.Close(h), 0);
        close(reader);
    }
    // Printer commands that never end: one that reads nothing fails the
    // write; the print run of either is done without waiting for its end.
    struct Case {
        const char* command;
        int write;
        const char* spooled;
    } cases[] = {
        {"|echo $$ > pid.txt; exec sleep 60", kDosWriteFault, nullptr},
        {"|echo $$ > pid.txt; cat > spool.txt; exec sleep 60", 0, "page"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        PosixDos dos(Env{{"BRANTEL_LPT1", k.command}});
        int h = -1;
        ASSERT_EQ(dos.Open("PRN", false, h), 0);
        EXPECT_EQ(dos.Write(h, k.spooled ? std::string(k.spooled) : big), k.write);
        EXPECT_EQ(dos.Close(h), 0);
        const pid_t pid = atoi(ReadFile(dir / "pid.txt").c_str());
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), 0) << "the command was ended";
        kill(pid, SIGKILL);
        if (k.spooled) {
            EXPECT_EQ(ReadFile(dir / "spool.txt"), k.spooled);
        }
        fs::remove(dir / "pid.txt");
    }
    alarm(0);
}

TEST_F(DosTest, ComDevicesWriteThroughTheHook) {
    PosixDos dos({});
    EXPECT_EQ(OpenWriteClose(dos, "COM2", false, "x").write, kDosWriteFault);  // no route
    std::string sent;
    int lastPort = 0;
    dos.writeComDevice = [&](int port, uint8_t b) {
        lastPort = port;
        if (port == 3) return false;
        sent += char(b);
        return true;
    };
    auto r = OpenWriteClose(dos, "com2:", true, "AT\r");
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.write, 0);
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(sent, "AT\r");
    EXPECT_EQ(lastPort, 2);
    EXPECT_EQ(OpenWriteClose(dos, "AUX", false, "z").write, 0);
    EXPECT_EQ(lastPort, 1);
    EXPECT_EQ(OpenWriteClose(dos, "COM3", false, "z").write, kDosWriteFault);
}

TEST(DosEnvironment, ComspecAndOtherNames) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* comspec;
    } cases[] = {
        {{{"COMSPEC", "/usr/bin/dash"}, {"SHELL", "/bin/bash"}}, "/usr/bin/dash"},
        {{{"SHELL", "/bin/bash"}}, "/bin/bash"},
        {{{"COMSPEC", ""}, {"SHELL", "/bin/zsh"}}, "/bin/zsh"},
        {{}, "/bin/sh"},
    };
    for (const Case& k : cases) EXPECT_EQ(PosixDos(k.env).GetEnv("COMSPEC"), k.comspec);
    PosixDos dos(Env{{"PATH", "/bin"}, {"TERM", "xterm"}});
    EXPECT_EQ(dos.GetEnv("TERM"), "xterm");
    EXPECT_EQ(dos.GetEnv("NOSUCH"), "");
}

// A script that records its arguments: the number, then each in brackets.
fs::path ArgsScript(const fs::path& dir) {
    fs::path p = dir / "args.sh";
    WriteFile(p, "#!/bin/sh\n{ printf '%s' \"$#\"; for a; do printf '[%s]' \"$a\"; done; } > \"" +
                (dir / "args.out").string() + "\"\n");
    chmod(p.c_str(), 0755);
    return p;
}

TEST_F(DosTest, ExecPassesTheTail) {
    fs::path script = ArgsScript(dir.path);
    struct Case {
        const char* tail;
        const char* args;
    } cases[] = {
        {"", "0"},
        {"/c dir", "2[-c][dir]"},
        {"/C echo a b", "2[-c][echo a b]"},
        {"   /c  ls -l", "2[-c][ls -l]"},
        {"/c ", "2[-c][]"},
        {"/cdir", "2[-c][dir]"},
        {"-x foo", "2[-c][-x foo]"},
    };
    for (const Case& k : cases) {
        PosixDos dos({});
        std::string calls;
        dos.handOver = [&] { calls += "hand;"; };
        dos.takeBack = [&] { calls += "back;"; };
        fs::remove(dir / "args.out");
        EXPECT_EQ(dos.Exec(script.string(), k.tail), 0) << k.tail;
        EXPECT_EQ(ReadFile(dir / "args.out"), k.args) << "tail '" << k.tail << "'";
        EXPECT_EQ(calls, "hand;back;");
    }
}

TEST_F(DosTest, ExecRunsAShellCommandAndIgnoresItsExitStatus) {
    PosixDos dos({});
    EXPECT_EQ(dos.Exec(dos.GetEnv("COMSPEC"), "/c echo done > out.txt; exit 7"), 0);
    EXPECT_EQ(ReadFile(dir / "out.txt"), "done\n");
    EXPECT_EQ(dos.Exec("/bin/sh", "/c kill -KILL $$"), 0);
}

TEST_F(DosTest, ExecOfAProgramThatCannotStartGivesTwo) {
    WriteFile(dir / "plain.txt", "not a program");
    for (std::string path : {(dir / "nosuch").string(), std::string("no-such-program-x"),
                             (dir / "plain.txt").string(), dir.path, std::string()}) {
        PosixDos dos({});
        int handOvers = 0, takeBacks = 0;
        dos.handOver = [&] { ++handOvers; };
        dos.takeBack = [&] { ++takeBacks; };
        EXPECT_EQ(dos.Exec(path, "/c true"), kDosFileNotFound) << path;
        EXPECT_EQ(handOvers, takeBacks) << path;
    }
}

int g_interrupts = 0;
void CountInterrupt(int) { ++g_interrupts; }

// Which interrupts are the child's is the front end's handler to decide (a
// typed one is, a sent one is not): Exec leaves the handler in place.
TEST_F(DosTest, ExecLeavesInterruptToOurHandlerWhileTheChildRuns) {
    struct sigaction sa {}, before {}, after {}, oldInt {};
    sa.sa_handler = CountInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGINT, nullptr, &before);
    PosixDos dos({});
    EXPECT_EQ(dos.Exec("/bin/sh", "/c kill -INT $PPID; echo ok > o"), 0);
    EXPECT_EQ(ReadFile(dir / "o"), "ok\n");
    EXPECT_EQ(g_interrupts, 1);
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigaction(SIGINT, &oldInt, nullptr);
}

#ifdef __linux__
// What each open descriptor of this process refers to.
std::set<std::string> OpenFiles() {
    std::set<std::string> targets;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path t = fs::read_symlink(e.path(), ec);
        if (!ec) targets.insert(t.string());
    }
    return targets;
}

TEST_F(DosTest, ExecChildGetsDefaultSignalsAndNoneOfOurFiles) {
    PosixDos dos(Env{{"BRANTEL_LPT1", "|cat > /dev/null"}});
    std::set<std::string> before = OpenFiles();
    int h = -1;
    ASSERT_EQ(dos.Open("PRN", false, h), 0);
    int disk = -1;
    ASSERT_EQ(dos.Open("cap.log", true, disk), 0);
    std::set<std::string> ours;
    for (const std::string& t : OpenFiles())
        if (!before.count(t)) ours.insert(t);
    ASSERT_FALSE(ours.empty());
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
    EXPECT_EQ(dos.Exec("/bin/sh",
                       "/c grep -E '^Sig(Ign|Blk)' /proc/self/status > sig.txt;"
                       " ls -l /proc/self/fd/ > fds.txt"),
              0);
    // SIGINT, SIGQUIT and SIGPIPE are at their defaults and unblocked in the child.
    std::istringstream sig(ReadFile(dir / "sig.txt"));
    int lines = 0;
    for (std::string line; std::getline(sig, line); ++lines) {
        unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        for (int s : {SIGINT, SIGQUIT, SIGPIPE}) EXPECT_FALSE(mask & (1ull << (s - 1))) << line;
    }
    EXPECT_EQ(lines, 2);
    std::string fds = ReadFile(dir / "fds.txt");
    for (const std::string& t : ours) EXPECT_EQ(fds.find(t), std::string::npos) << t << " in\n" << fds;
    EXPECT_EQ(dos.Close(h), 0);
    EXPECT_EQ(dos.Close(disk), 0);
}
#endif

TEST_F(DosTest, ExecServesTheMachineWhileWaiting) {
    PosixDos dos({});
    int calls = 0;
    // The child waits for a sign that only the waiting loop gives.
    dos.whileWaiting = [&] {
        if (++calls == 3) WriteFile(dir / "go", "");
    };
    EXPECT_EQ(dos.Exec("/bin/sh", "/c while [ ! -e go ]; do sleep 0.01; done"), 0);
    EXPECT_GE(calls, 3);
}

}  // namespace
}  // namespace pc
