// A serial device driven directly: the slave side of an openpty pair, its
// bytes both ways and the line settings programmed on it.
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "pc/line.h"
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

}  // namespace
