// The host's event loop on a machine on the real clock: signals end its wait
// and reach the machine or the front end, a source's readable descriptor is
// served, and frames are paced while the program runs and drawn when it
// goes idle.
#include "host/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include "host/dos_posix.h"
#include "pc/uart8250.h"
#include "tests/support/test_machine.h"

namespace {

using host::EventLoop;
using pc::Micros;

struct RecordingFrontEnd final : pc::FrontEnd {
    int draws = 0, polls = 0;
    std::vector<pc::HostSignal> signals;
    void Draw(const pc::VideoBuffer&) override { ++draws; }
    void Poll(pc::FrontEndInput&, bool) override { ++polls; }
    void Signalled(pc::HostSignal s) override { signals.push_back(s); }
    void WriteStdout(std::string_view) override {}
};

bool g_shutDown = false;

struct RealMachine {
    RealMachine() : machine(Config(), std::make_unique<host::PosixDos>(std::map<std::string, std::string>{})) {
        g_shutDown = false;
        machine.SetShutdownHandler([] { g_shutDown = true; });
        machine.SetFrontEnd(&frontEnd);
        loop.SetFrontEnd(&frontEnd);
        loop.Install();
    }
    static pc::MachineConfig Config() {
        pc::MachineConfig config;
        config.virtualClock = false;
        config.receive.kind = pc::ReceivePacing::Batched;
        return config;
    }
    // The program changes the screen.
    void Change() {
        machine.DisplayChanged();
        machine.GetConsole().Video().dirty = true;
    }
    Micros Now() {
        machine.SampleClock();
        return machine.Now();
    }
    RecordingFrontEnd frontEnd;
    pc::Machine machine;
    EventLoop loop{machine, nullptr};
};

// A signal that comes while the loop is not waiting is not lost: it ends
// the next wait at once. A request to end reaches the machine, which shuts
// down at its next check point; the others reach the front end.
TEST(EventLoop, ASignalEndsTheWaitAndReachesTheMachineOrTheFrontEnd) {
    struct Case {
        int signal;
        bool shutsDown;
        std::vector<pc::HostSignal> told;
    };
    const Case cases[] = {
        {SIGTERM, true, {}},
        {SIGHUP, true, {}},
        {SIGINT, true, {}},  // sent by a process, not typed
        {SIGQUIT, true, {}},
        {SIGWINCH, false, {pc::HostSignal::Resized}},
        {SIGCONT, false, {pc::HostSignal::Continued}},
    };
    for (const Case& c : cases) {
        RealMachine m;
        m.loop.TakeSignals();
        raise(c.signal);
        EXPECT_TRUE(m.loop.Wait(pc::kNever)) << "signal " << c.signal << " ended the wait";
        pc::Machine::CheckPoint();
        EXPECT_EQ(g_shutDown, c.shutsDown) << "signal " << c.signal;
        EXPECT_EQ(m.frontEnd.signals, c.told) << "signal " << c.signal;
    }
    // The loop gave the signals back: the default action of SIGWINCH is to
    // ignore it.
    raise(SIGWINCH);
}

// A second request to end while the shutdown goes on takes the user as
// gone: a question the shutdown asks (the printer's retry) waits for no
// key. The first leaves the keyboard to the user, who may still answer.
TEST(EventLoop, ASecondRequestToEndDuringTheShutdownTakesTheUserAsGone) {
    for (int first : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(first);
        RealMachine m;
        m.loop.TakeSignals();
        raise(first);
        m.loop.Wait(pc::kNever);
        pc::Machine::CheckPoint();
        ASSERT_TRUE(g_shutDown);
        EXPECT_FALSE(m.machine.GetKeyboard().Disconnected()) << "after the first";
        raise(SIGTERM);
        EXPECT_TRUE(m.loop.Wait(pc::kNever));
        EXPECT_TRUE(m.machine.GetKeyboard().Disconnected()) << "after the second";
    }
}

// While a child program has the user's terminal, a request to end waits:
// the program shuts down in order once the child has ended.
TEST(EventLoop, ARequestToEndWaitsWhileAChildProgramHasTheTerminal) {
    RealMachine m;
    m.loop.TakeSignals();
    m.machine.Dos().handOver();
    raise(SIGTERM);
    EXPECT_TRUE(m.loop.Wait(pc::kNever));
    pc::Machine::CheckPoint();
    EXPECT_FALSE(g_shutDown) << "not while the child runs";
    m.machine.Dos().takeBack();
    m.loop.Wait(0);
    pc::Machine::CheckPoint();
    EXPECT_TRUE(g_shutDown) << "once the terminal is back";
}

struct PipeSource final : pc::EventSource {
    PipeSource() { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeSource() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void Watch(std::vector<pc::WatchedFd>& out) const override { out.push_back({fds[0]}); }
    Micros NextTurnIn() const override { return turnIn; }
    void Serve(pc::FrontEndInput&, bool readable) override {
        served.push_back(readable);
        char byte;
        if (readable) {
            EXPECT_EQ(::read(fds[0], &byte, 1), 1);
        }
    }
    int fds[2] = {-1, -1};
    Micros turnIn = pc::kNever;
    std::vector<bool> served;
};

// A source is served when its descriptor is readable, and when the time it
// asked for has come with nothing to read.
TEST(EventLoop, ASourceIsServedWhenReadableAndWhenItsTurnIsDue) {
    RealMachine m;
    PipeSource source;
    m.loop.AddSource(&source);
    ASSERT_EQ(::write(source.fds[1], "x", 1), 1);
    EXPECT_TRUE(m.loop.Wait(pc::kNever)) << "the readable descriptor ended the wait";
    EXPECT_EQ(source.served, std::vector<bool>{true});

    source.turnIn = 0;
    EXPECT_FALSE(m.loop.Wait(pc::kNever)) << "nothing to read";
    EXPECT_EQ(source.served, (std::vector<bool>{true, false}));

    m.loop.RemoveSource(&source);
    source.turnIn = pc::kNever;
    ASSERT_EQ(::write(source.fds[1], "y", 1), 1);
    m.loop.Wait(0);
    EXPECT_EQ(source.served.size(), 2u) << "a removed source is not served";
}

// While the line flows a short delay of the program passes on the machine's
// clock, which then stands until the real time catches up: a source's turn
// asked for on that clock comes when the wait it set has ended, not waits
// later (each of which would end at once, unserved).
TEST(EventLoop, ASourcesTurnComesWhileTheMachinesClockRunsAhead) {
    RealMachine m;
    auto line = std::make_unique<pc::ScriptedHost>();
    pc::ScriptedHost& host = *line;
    m.machine.WirePort(1, std::move(line));
    const uint16_t base = 0x3F8;
    m.machine.Out(base + pc::uart::kLcr, pc::uart::kLcrDlab);
    m.machine.Out(base + pc::uart::kRbrThr, 2);  // 57600 bps
    m.machine.Out(base + pc::uart::kIer, 0);
    m.machine.Out(base + pc::uart::kLcr, 0x03);
    m.machine.Out(base + pc::uart::kMcr, pc::uart::kMcrDtr | pc::uart::kMcrOut2);
    host.Send(std::string(4000, 'x'));
    while (!(m.machine.In(base + pc::uart::kLsr) & pc::uart::kLsrDataReady)) m.machine.SampleClock();
    (void)m.machine.In(base + pc::uart::kRbrThr);
    m.machine.Delay(20);
    ASSERT_GT(m.machine.Lead(), 2000) << "the delay passed on the machine's clock";

    PipeSource source;
    source.turnIn = 1000;
    m.loop.AddSource(&source);
    m.loop.Wait(pc::kNever);
    EXPECT_EQ(source.served, std::vector<bool>{false}) << "served after one wait";
    m.loop.RemoveSource(&source);
}

// While the program runs a change is drawn at most once a frame interval,
// the front end is looked at once a poll interval, and the loop asks for
// its next turn by the next of them. A change is drawn when the program goes
// idle, once a frame interval has passed since the last one.
TEST(EventLoop, FramesArePacedWhileTheProgramRunsAndDrawnWhenItGoesIdle) {
    RealMachine m;
    const Micros t = m.Now();
    m.Change();
    EXPECT_LE(m.machine.runHook(t), t + EventLoop::kFrontEndInterval);
    EXPECT_EQ(m.frontEnd.draws, 1) << "the first change is drawn at once";
    EXPECT_EQ(m.frontEnd.polls, 1);

    m.Change();
    const Micros next = m.machine.runHook(t + 1000);
    EXPECT_EQ(m.frontEnd.draws, 1) << "not again within the frame interval";
    EXPECT_EQ(m.frontEnd.polls, 1) << "nor the front end within its interval";
    EXPECT_LE(next, t + EventLoop::kDrawInterval);
    m.machine.runHook(t + EventLoop::kFrontEndInterval);
    EXPECT_EQ(m.frontEnd.polls, 2);
    m.machine.runHook(t + EventLoop::kDrawInterval);
    EXPECT_EQ(m.frontEnd.draws, 2) << "drawn once the interval has passed";

    m.Change();
    while (m.Now() < t + 2 * EventLoop::kDrawInterval) {
    }
    m.machine.idleHook(m.Now());
    EXPECT_EQ(m.frontEnd.draws, 3) << "drawn as the program goes idle";
    m.machine.idleHook(m.Now());
    EXPECT_EQ(m.frontEnd.draws, 3) << "nothing changed";
}

}  // namespace
