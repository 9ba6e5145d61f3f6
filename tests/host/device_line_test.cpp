// A serial device driven directly: the slave side of an openpty pair, its
// bytes both ways, the line settings programmed on it, the device kept
// ours alone while a line has it, and a device that goes away and comes
// back.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lines/device_lock.h"
#include "host/lines/line_factory.h"
#include "pc/line.h"
#include "pc/uart8250.h"
#include "pc/uart_registers.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/line_pump.h"
#include "tests/support/socket_helpers.h"

using pc::LineSignals;

namespace {

struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    PtyPair() {
        char name[256];
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // Not held open by a BRANTEL a test starts: closing the master is then a hang-up.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios tio;
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ~PtyPair() {
        ::close(master);
        ::close(slave);
    }
};

TEST(DeviceLine, CarriesBytesBothWaysAndCountsAPtyAsALiveLine) {
    PtyPair pty;
    auto line = Make(pty.path);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->WatchFd() >= 0, true);
    EXPECT_EQ(line->Signals(), kLive);  // no modem lines on a pty
    line->SetControlLines(true, true);  // accepted, no effect on a pty
    line->SetBreak(true);
    line->SetBreak(false);

    const std::string down("login:\r\n\x03\x11\xff", 11), up("user\r\x7f\x13\x80", 8);
    WriteFd(pty.master, down);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, down));
    EXPECT_EQ(got, down);
    Send(*line, up);
    EXPECT_EQ(ReadFd(pty.master, up.size()), up);
}

TEST(DeviceLine, ProgramsSpeedAndStopBitsOnTheDevice) {
    // A pty keeps its own 8 bits without parity, so those are not seen here.
    PtyPair pty;
    auto line = Make(pty.path);
    ASSERT_NE(line, nullptr);
    struct Case {
        pc::LineFormat format;
        speed_t speed;
        bool twoStop;
    } cases[] = {
        {{9600, 8, 'N', 1}, B9600, false},
        {{2400, 7, 'E', 1}, B2400, false},
        {{300, 8, 'O', 2}, B300, true},
        {{110, 5, 'N', 2}, B110, true},      // 115200 / 1047
        {{23040, 6, 'N', 1}, B19200, false},  // divisor 5: the nearest speed
        {{57600, 8, 'N', 1}, B57600, false},
        {{115200, 8, 'N', 1}, B115200, false},
    };
    for (const Case& c : cases) {
        line->SetFormat(c.format);
        termios tio;
        ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
        SCOPED_TRACE(c.format.bitsPerSecond);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);  // still raw
    }
}

// ---- ours alone ------------------------------------------------------------------------

// The UUCP lock file a line on path makes in this machine's lock directory;
// "" when no lock directory may be written here.
std::string SystemLockFile(const std::string& path) {
    for (const std::string& dir : host::lines::UucpLockDirs())
        if (::access(dir.c_str(), W_OK) == 0) return dir + "/LCK.." + path.substr(path.rfind('/') + 1);
    return "";
}

std::string TenDigits(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(pid));
    return text;
}

#ifdef TIOCGEXCL
bool Exclusive(int fd) {
    int on = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &on), 0);
    return on != 0;
}
#endif

// A second open of the same device through the factory is refused, naming
// us as the holder; the first keeps every byte, even those that were
// waiting when the second tried. Closing the line gives the device back.
TEST(DeviceLine, IsOursAloneUntilItCloses) {
    PtyPair pty;
    const std::string lockFile = SystemLockFile(pty.path);
    auto first = Make(pty.path);
    ASSERT_NE(first, nullptr);
    if (!lockFile.empty()) {
        EXPECT_EQ(ReadFile(lockFile), TenDigits(::getpid()));
    }
#ifdef TIOCGEXCL
    EXPECT_TRUE(Exclusive(pty.slave));
#endif
    const std::string waiting = "WAITING WHILE THE SECOND TRIES\r\n";
    WriteFd(pty.master, waiting);
    std::string reason;
    EXPECT_EQ(host::lines::MakeLineBackEnd(pty.path, reason), nullptr);
    EXPECT_NE(reason.find("in use by process " + std::to_string(::getpid()) + " (brantel_tests)"), std::string::npos)
        << reason;
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*first, got, waiting));
    EXPECT_EQ(got, waiting);

    first.reset();
    if (!lockFile.empty()) {
        EXPECT_FALSE(std::filesystem::exists(lockFile));
    }
#ifdef TIOCGEXCL
    EXPECT_FALSE(Exclusive(pty.slave));
#endif
    auto again = Make(pty.path);
    ASSERT_NE(again, nullptr);
    const std::string after = "AND AFTER\r\n";
    WriteFd(pty.master, after);
    got.clear();
    ASSERT_TRUE(ReceiveUntil(*again, got, after));
    EXPECT_EQ(got, after);
}

// A process of its own: one still running (comm "sleep"), or one that has
// ended and been reaped, whose pid names nobody.
pid_t Process(bool running) {
    int started[2];  // ends at the exec, when the process has its name
    EXPECT_EQ(::pipe2(started, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (running) ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(0);
    }
    ::close(started[1]);
    char c;
    while (::read(started[0], &c, 1) > 0) {
    }
    ::close(started[0]);
    if (!running) ::waitpid(pid, nullptr, 0);
    return pid;
}

// The lock files of programs that know no other lock: one whose process is
// alive refuses the device and is left alone; a stale one (its process
// gone, or no pid in it) is taken over; ours goes when the lock does.
TEST(DeviceLine, HonoursTheLockFilesOfOtherPrograms) {
    struct Case {
        const char* name;
        bool holderRunning;
        enum { Ascii, Binary, Garbage, None } format;
        bool refused;
    } cases[] = {
        {"a running holder", true, Case::Ascii, true},
        {"a running holder, binary pid", true, Case::Binary, true},
        {"a holder that has ended", false, Case::Ascii, false},
        {"no pid in it", false, Case::Garbage, false},
        {"no lock file", false, Case::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        TempDir locks(TempDir::kStayOutside);
        const std::string file = locks.path + "/LCK.." + pty.path.substr(pty.path.rfind('/') + 1);
        const pid_t other = Process(c.holderRunning);
        std::string content;
        switch (c.format) {
            case Case::Ascii: content = TenDigits(other); break;
            case Case::Binary: content.assign(reinterpret_cast<const char*>(&other), sizeof other); break;
            case Case::Garbage: content = "\n"; break;
            case Case::None: break;
        }
        if (c.format != Case::None) WriteFile(file, content);

        std::string reason;
        EXPECT_EQ(host::lines::LockFileRefusal(pty.path, {locks.path}).empty(), !c.refused);
        int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        auto lock = host::lines::DeviceLock::Take(fd, pty.path, {locks.path}, reason);
        EXPECT_EQ(lock == nullptr, c.refused);
        if (c.refused) {
            EXPECT_EQ(reason, "the device is in use by process " + std::to_string(other) + " (sleep)");
            EXPECT_EQ(ReadFile(file), content);
        } else {
            EXPECT_EQ(ReadFile(file), TenDigits(::getpid()));
            lock.reset();
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        ::close(fd);
        if (c.holderRunning) {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
        }
    }
}

// A binary pid whose low byte is an ASCII digit is read as the int it is,
// not as that digit: "1\b\0\0" is process 2097, not init, and a lock of a
// 2097 that has ended is taken over.
TEST(DeviceLine, ABinaryPidThatStartsWithADigitIsNoAsciiPid) {
    pid_t gone = 0;
    for (pid_t p = 0x0831; p < 0x7fff31 && !gone; p += 0x100)
        if (::kill(p, 0) != 0 && errno == ESRCH) gone = p;
    ASSERT_NE(gone, 0);
    PtyPair pty;
    TempDir locks(TempDir::kStayOutside);
    const std::string file = locks.path + "/LCK.." + pty.path.substr(pty.path.rfind('/') + 1);
    WriteFile(file, std::string(reinterpret_cast<const char*>(&gone), sizeof gone));
    EXPECT_EQ(host::lines::LockFileRefusal(pty.path, {locks.path}), "");
}

// As a user meets it: a second BRANTEL on the device the first has is
// refused at start, exit code 1, naming the first; the first shows every
// byte sent meanwhile, and gives the device back when a signal ends it.
TEST(DeviceLine, ASecondBrantelIsRefusedWhileTheFirstKeepsEveryByte) {
    PtyPair pty;
    const std::string lockFile = SystemLockFile(pty.path);
    TempDir firstDir(TempDir::kStayOutside), secondDir(TempDir::kStayOutside);
    HeadlessBrantel first(firstDir.path, {{"BRANTEL_COM1", pty.path}}, {"1", "9600"});
    ASSERT_TRUE(first.Ready()) << first.Output();
    ControlClient client(first.SocketPath());
    ASSERT_TRUE(client.Connected());
    // Started: the program has opened its port (a byte that comes sooner
    // may be dropped with the UART's reset).
    ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "terminal emulator"}})["timedOut"].get<bool>());

    WriteFd(pty.master, "SENT WHILE THE SECOND ");
    HeadlessBrantel second(secondDir.path, {{"BRANTEL_COM1", pty.path}}, {"1", "9600"});
    ASSERT_TRUE(second.Exited());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.Output().find("brantel: BRANTEL_COM1=" + pty.path + ": the device is in use by process " +
                                   std::to_string(first.Pid()) + " (brantel)"),
              std::string::npos)
        << second.Output();
    WriteFd(pty.master, "STARTED");
    nlohmann::json r = client.Ask({{"request", "wait"}, {"text", "SENT WHILE THE SECOND STARTED"}, {"timeout", 5000}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r.dump();

    if (!lockFile.empty()) {
        EXPECT_EQ(ReadFile(lockFile), TenDigits(first.Pid()));
    }
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.Exited());
    EXPECT_EQ(first.status, 0);
    if (!lockFile.empty()) {
        EXPECT_FALSE(std::filesystem::exists(lockFile));
    }
    auto line = Make(pty.path);
    EXPECT_NE(line, nullptr);
}

// ---- a device that goes away and comes back -------------------------------------------------

// A USB serial adapter as udev shows it: a link in a folder of its own
// (/dev/serial/by-id) to a device, here a pty pair. Pulling it out closes
// the far side (the line gets a hang-up) and takes the link away; plugging
// it in makes a new device behind a new link at the same path.
struct UsbLikeDevice {
    TempDir dir{TempDir::kStayOutside};
    std::string folder = dir.path + "/by-id";
    // Unique: the lock file is named after it.
    std::string path = folder + "/usb-" + dir.path.substr(dir.path.rfind('-') + 1);
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();

    UsbLikeDevice() {
        std::filesystem::create_directory(folder);
        std::filesystem::create_symlink(pty->path, path);
    }
    enum class Back { RenamedOver, MadeInPlace, InAFolderMadeAgain };
    void Pull(Back how) {
        pty.reset();
        std::filesystem::remove(path);
        if (how == Back::InAFolderMadeAgain) std::filesystem::remove(folder);
    }
    void PlugIn(Back how) {
        pty = std::make_unique<PtyPair>();
        switch (how) {
            case Back::RenamedOver:
                std::filesystem::create_symlink(pty->path, folder + "/.new");
                std::filesystem::rename(folder + "/.new", path);
                break;
            case Back::InAFolderMadeAgain: std::filesystem::create_directory(folder); [[fallthrough]];
            case Back::MadeInPlace: std::filesystem::create_symlink(pty->path, path); break;
        }
    }
};

// The UART over the line: the modem status the program reads, then its
// delta bits taken.
uint8_t ModemStatus(pc::Uart8250& uart) {
    uart.Service();
    return uart.Read(pc::uart::kMsr);
}

// The device goes while the line is up: the UART sees CTS, DSR and carrier
// drop, the status waits for the path, and what is sent meanwhile is
// counted as lost. However the device comes back, it is opened with the
// speed, format and modem lines last set, the lines come up, the loss is
// told, and bytes pass both ways again.
TEST(DeviceLine, ComesBackAtItsPathWithTheSettingsItLastHad) {
    using Back = UsbLikeDevice::Back;
    using namespace pc::uart;
    constexpr uint8_t kUp = kMsrCts | kMsrDsr | kMsrDcd, kDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
    struct Case {
        const char* name;
        Back how;
    } cases[] = {
        {"a link renamed over the path", Back::RenamedOver},
        {"a link made at the path", Back::MadeInPlace},
        {"in a folder that went with it", Back::InAFolderMadeAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbLikeDevice device;
        pc::RealClock clock;
        auto made = Make(device.path);
        ASSERT_NE(made, nullptr);
        made->AttachClock(&clock);
        pc::Uart8250 uart(clock, std::move(made));
        pc::LineBackEnd& line = uart.Line();
        EXPECT_EQ(ModemStatus(uart) & ~kDeltas, kUp);
        line.SetFormat({2400, 7, 'E', 2});
        line.SetControlLines(true, false);
        WriteFd(device.pty->master, "BEFORE");
        std::string got;
        ASSERT_TRUE(ReceiveUntil(line, got, "BEFORE"));
        EXPECT_EQ(line.Status(), pc::LineStatus{});

        device.Pull(c.how);
        ASSERT_TRUE(Pump(line, [&] { return line.Status().failure; }));
        EXPECT_EQ(line.Status().text, "waiting for " + device.path);
        EXPECT_EQ(line.Signals(), LineSignals{});
        EXPECT_EQ(ModemStatus(uart), kDeltas);
        Send(line, "LOST");
        EXPECT_EQ(line.NextDue() - clock.Now() <= 1'000'000, true) << "looked for again within a second";

        device.PlugIn(c.how);
        ASSERT_TRUE(Pump(line, [&] { return !line.Status().failure; })) << line.Status().text;
        EXPECT_EQ(line.Status().text, "connected again; lost 4 characters sent meanwhile");
        EXPECT_EQ(ModemStatus(uart), kUp | kDeltas);
        EXPECT_EQ(line.Signals(), kLive);
        termios tio;
        ASSERT_EQ(::tcgetattr(device.pty->slave, &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), B2400);
        EXPECT_EQ(::cfgetispeed(&tio), B2400);
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
#ifdef TIOCGEXCL
        EXPECT_TRUE(Exclusive(device.pty->slave));  // ours alone again
#endif
        const std::string down("AFTER\r\n\xff\x00", 9), up("BACK\x13\x11", 6);
        WriteFd(device.pty->master, down);
        got.clear();
        ASSERT_TRUE(ReceiveUntil(line, got, down));
        EXPECT_EQ(got, down);
        Send(line, up);
        EXPECT_EQ(ReadFd(device.pty->master, up.size()), up);
    }
}

// Another program that takes the device while it is away keeps it: the
// line says who has it and waits on, and opens it once it is given up.
TEST(DeviceLine, WaitsOutAProgramThatTookTheDeviceWhileItWasAway) {
    UsbLikeDevice device;
    auto line = Make(device.path);
    ASSERT_NE(line, nullptr);
    device.Pull(UsbLikeDevice::Back::MadeInPlace);
    ASSERT_TRUE(Pump(*line, [&] { return line->Status().failure; }));
    device.PlugIn(UsbLikeDevice::Back::MadeInPlace);
    std::string reason;
    auto other = host::lines::MakeLineBackEnd(device.path, reason);
    ASSERT_NE(other, nullptr) << reason;
    const std::string taken = "waiting for " + device.path + " (the device is in use by process " +
                              std::to_string(::getpid()) + " (brantel_tests))";
    ASSERT_TRUE(Pump(*line, [&] { return line->Status().text == taken; })) << line->Status().text;
    other.reset();
    ASSERT_TRUE(Pump(*line, [&] { return !line->Status().failure; })) << line->Status().text;
    EXPECT_EQ(line->Status().text, "connected again");
}

// As a user meets it, on a running BRANTEL: the adapter pulled out and
// plugged in again. The screen stays and goes on; a subscriber hears the
// carrier drop and the line wait for the device, then both come back; the
// new device has the program's speed; bytes pass both ways.
TEST(DeviceLine, BrantelGoesOnWhileTheDeviceIsAwayAndUsesItWhenItIsBack) {
    UsbLikeDevice device;
    TempDir dir(TempDir::kStayOutside);
    const std::string journal = dir.path + "/journal";
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", device.path}, {"BRANTEL_JOURNAL", journal}}, {"1", "19200"});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient client(b.SocketPath()), events(b.SocketPath());
    ASSERT_TRUE(client.Connected());
    ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "terminal emulator"}})["timedOut"].get<bool>());
    ASSERT_TRUE(events.Ask({{"request", "subscribe"}, {"events", {"carrier", "line"}}}).value("ok", false));
    WriteFd(device.pty->master, "BEFORE IT WENT");
    ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "BEFORE IT WENT"}})["timedOut"].get<bool>());
    // Until the carrier event says up is up, or down is down, and the line's text is said.
    auto hear = [&](bool up, const std::string& text, const std::string& state) {
        bool carrier = false, line = false;
        while (!(carrier && line)) {
            nlohmann::json e = events.Reply();
            if (!e.is_object()) return ::testing::AssertionFailure() << "heard no more; carrier " << carrier;
            if (e["event"] == "carrier" && e["up"] == up) carrier = true;
            if (e["event"] == "line" && e["text"] == text) {
                if (e["state"] != state) return ::testing::AssertionFailure() << e.dump();
                line = true;
            }
        }
        return ::testing::AssertionSuccess();
    };
    auto carrierShown = [&] { return client.Ask({{"request", "screen"}})["screen"]["lines"][0]["carrier"]; };

    device.Pull(UsbLikeDevice::Back::RenamedOver);
    ASSERT_TRUE(hear(false, "waiting for " + device.path, "waiting"));
    EXPECT_EQ(carrierShown(), false);
    client.Ask({{"request", "type"}, {"text", "LOST"}});
    // Sent by the program (the journal has them) before the device comes.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadFile(journal).find("send 4c 4f 53 54") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ReadFile(journal).find("send 4c 4f 53 54"), std::string::npos) << ReadFile(journal);

    device.PlugIn(UsbLikeDevice::Back::RenamedOver);
    ASSERT_TRUE(hear(true, "connected again; lost 4 characters sent meanwhile", "connected"));
    EXPECT_EQ(carrierShown(), true);
    termios tio;
    ASSERT_EQ(::tcgetattr(device.pty->slave, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    WriteFd(device.pty->master, " AND CAME BACK");
    nlohmann::json r = client.Ask({{"request", "wait"}, {"text", "BEFORE IT WENT AND CAME BACK"}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r.dump();
    client.Ask({{"request", "type"}, {"text", "HELLO"}});
    EXPECT_EQ(ReadFd(device.pty->master, 5), "HELLO");
}

}  // namespace
