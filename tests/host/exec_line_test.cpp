// The exec: line driven directly: a child on a pseudo-terminal, started by
// DTR, hung up by its drop, held back rather than losing its output.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/lines/fd_io.h"
#include "pc/line.h"
#include "tests/support/file_helpers.h"
#include "tests/support/line_pump.h"

using pc::LineSignals;

namespace {

TEST(ExecLine, StartsWhenDtrRisesAndPassesBytesUnchanged) {
    auto line = Make("exec:printf hello; exec cat");
    Send(*line, "lost");  // nobody listens before DTR
    EXPECT_EQ(line->Signals(), LineSignals{});
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "hello"));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(line->Signals(), kLive);
    // Raw: no echo, no signals, no flow control, no line editing or
    // newline translation, all eight bits.
    const std::string bytes("\x03\x04\x11\x13\x1a\x7f\x08\r\n\xff\x80 end", 15);
    got.clear();
    Send(*line, bytes);
    ASSERT_TRUE(ReceiveUntil(*line, got, " end"));
    EXPECT_EQ(got, bytes);
}

TEST(ExecLine, DtrDropHangsUpAndDtrRiseStartsAnew) {
    const TempDir dir(TempDir::kStayOutside);
    const std::string pidFile = dir.path + "/pid", hupFile = dir.path + "/hup";
    auto line = Make("exec:echo $$ > " + pidFile + "; trap 'echo hup >> " + hupFile +
                     "; exit 0' HUP; printf ready; while :; do sleep 0.05; done");
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
    const pid_t first = std::stoi(ReadFile(pidFile));

    line->SetControlLines(false, true);
    EXPECT_EQ(line->Signals(), LineSignals{});
    EXPECT_TRUE(Pump(*line, [&] { return ReadFile(hupFile).find("hup") != std::string::npos; }));
    // Reaped, not left as a zombie.
    EXPECT_TRUE(Pump(*line, [&] { return ::kill(first, 0) < 0 && errno == ESRCH; }));

    got.clear();
    line->SetControlLines(true, true);
    ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
    EXPECT_EQ(line->Signals(), kLive);
    EXPECT_NE(std::stoi(ReadFile(pidFile)), first);
}

// The host leads a session of its own, on its own terminal: the hang-up of
// the user's terminal, sent to our session, is not its.
TEST(ExecLine, TheHostLeadsASessionOfItsOwn) {
    if (::access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc";
    auto line = Make("exec:printf '%s %s.' $$ $(cut -d' ' -f6 /proc/$$/stat); exec cat");
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "."));
    long pid = 0, sid = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "%ld %ld.", &pid, &sid), 2) << got;
    EXPECT_EQ(sid, pid);
    EXPECT_NE(sid, long(::getsid(0)));
}

TEST(ExecLine, CarrierDropsWhenTheProgramEndsAndOnlyANewDtrRiseRestartsIt) {
    auto line = Make("exec:printf bye");
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(Pump(*line, [&] {
        got += Take(*line);
        return got == "bye" && !line->Signals().dcd;
    })) << got;
    EXPECT_EQ(line->Signals(), LineSignals{});
    // DTR still up: the line stays dead.
    Pump(*line, [] { return false; }, 100);
    EXPECT_EQ(Take(*line), "");
    line->SetControlLines(false, true);
    line->SetControlLines(true, true);
    got.clear();
    EXPECT_TRUE(ReceiveUntil(*line, got, "bye"));
}

TEST(ExecLine, HoldsAFastProgramBackRatherThanLosingItsOutput) {
    auto line = Make("exec:yes 0123456789 | head -c 300000; printf END");
    line->SetControlLines(true, true);
    // Nobody takes the data: the back end fills up and stops reading.
    ASSERT_TRUE(Pump(*line, [&] { return line->WatchFd() < 0; }));
    EXPECT_TRUE(line->Signals().dcd);  // held back, not ended
    size_t total = 0;
    std::string tail;
    ASSERT_TRUE(Pump(
        *line,
        [&] {
            std::string s = Take(*line);
            total += s.size();
            tail = (tail + s).substr((tail + s).size() > 16 ? (tail + s).size() - 16 : 0);
            return tail.ends_with("END") && !line->Signals().dcd;
        },
        20000));
    EXPECT_EQ(total, 300003u);
}

// Whether the line reads a line's worth ahead (paced) or whole blocks
// (unpaced), every byte comes through once and in order, and the program's
// driver stopping its output holds back what it has not yet written.
TEST(ExecLine, CarriesEveryByteInOrderReadAheadALineOrABlock) {
    const TempDir dir(TempDir::kStayOutside);
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);  // every byte, no period
    WriteFile(dir.path + "/bytes", bytes);
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        auto line = Make("exec:stty ixon -ixany; printf ready; head -c 1 >/dev/null; cat " + dir.path + "/bytes; printf END");
        line->SetPaced(paced);
        line->SetControlLines(true, true);
        std::string got;
        ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
        got.erase(0, got.find("ready") + 5);
        // Stopped before it starts, it writes nothing until let go.
        line->Transmit(0x13);  // XOFF
        line->Transmit('g');
        Pump(*line, [] { return false; }, 100);
        got += Take(*line);
        Pump(*line, [] { return false; }, 100);
        EXPECT_EQ(Take(*line), "") << "read while stopped";
        EXPECT_LT(got.size(), bytes.size()) << "nothing held back";
        line->Transmit(0x11);  // XON
        ASSERT_TRUE(ReceiveUntil(*line, got, "END", 15000)) << got.size() << " bytes";
        EXPECT_TRUE(got == bytes + "END") << "arrived, but not whole and in order: " << got.size() << " bytes";
    }
}

// A paste into a program that reads nothing for a while: its terminal's
// input queue fills and writes to it would block; what the terminal sent
// waits, and reaches the program whole and in order once it reads.
TEST(ExecLine, APasteWaitsForAProgramThatHasStoppedReading) {
    const TempDir dir(TempDir::kStayOutside);
    const std::string file = dir.path + "/pasted";
    auto line = Make("exec:printf ready; sleep 1; exec cat > " + file);
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
    std::string paste(100000, '\0');
    for (size_t i = 0; i < paste.size(); ++i) paste[i] = char(i * 7 + i / 256);  // every byte, no period
    Send(*line, paste);
    EXPECT_TRUE(line->Signals().dcd) << "a full terminal taken for a program that has gone";
    ASSERT_TRUE(Pump(*line, [&] { return ReadFile(file).size() >= paste.size(); }, 15000))
        << ReadFile(file).size() << " of " << paste.size() << " bytes arrived";
    EXPECT_TRUE(ReadFile(file) == paste) << "arrived, but not in order";
}

// A program whose terminal driver honours XON/XOFF: while it is stopped,
// what it has written already waits in the pseudo-terminal, as it would in a
// host's output queue, and the back end has no more than a FIFO's worth.
TEST(ExecLine, HoldsWhatTheProgramsDriverHasStopped) {
    auto line = Make("exec:stty ixon -ixany; head -c 100000 /dev/zero | tr '\\0' x; printf END");
    line->SetControlLines(true, true);
    uint8_t first;
    ASSERT_TRUE(Pump(*line, [&] { return line->Receive(first); }));  // stty has run
    std::string got(1, char(first));
    line->Transmit(0x13);  // XOFF
    Pump(*line, [] { return false; }, 100);
    const size_t before = got.size();
    got += Take(*line);
    EXPECT_LE(got.size() - before, 2 * host::lines::kInFlight) << "read ahead of the line";
    Pump(*line, [] { return false; }, 100);
    EXPECT_EQ(Take(*line), "") << "read while stopped";
    EXPECT_TRUE(line->Signals().dcd);
    line->Transmit(0x11);  // XON
    ASSERT_TRUE(ReceiveUntil(*line, got, "END"));
    EXPECT_EQ(got, std::string(100000, 'x') + "END");
}

}  // namespace
