// The one wait of the process. The machine never waits: when the program
// is idle or waits it hands control to the loop with the time it next needs
// attention, and on the real clock it gives the loop a turn now and then
// while the program runs. The loop then
//   - waits in one ppoll for the far sides' descriptors, the front end's
//     input (and its output while its terminal lags), every source (a control server, say) and the signals, until
//     the machine, the front end, a source or the next frame is due;
//   - has the machine serve the far sides, polls the front end (at least
//     every kFrontEndInterval) and serves the sources;
//   - paces the frames: a change is drawn at most once a frame interval
//     while the program runs (once a line batch while it takes in what an
//     interrupt brought), and within a frame interval of the program going
//     idle or starting a wait;
//   - tells the front end when the line of the program's port changes;
//   - takes the signals, all in one place: SIGTERM, SIGHUP, SIGINT and
//     SIGQUIT ask the machine to shut down in order (a Ctrl-C or a quit
//     key typed while a child program has the terminal is the child's; a
//     request waits until the child has ended; another one sent during the
//     shutdown takes the user as gone, so that no question of the
//     shutdown waits for a key), SIGWINCH, SIGTSTP and
//     SIGCONT reach the front end as notifications (HostSignal), and the
//     loop stops the process itself between Stopping and Continued.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/event_source.h"
#include "pc/machine.h"

namespace host {

using pc::Micros;

class EventLoop {
public:
    // frontEnd may be null (a test's loop that only waits for far sides).
    EventLoop(pc::Machine& machine, pc::FrontEnd* frontEnd);
    // Gives back the hooks and the signals it took.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The front end the loop polls and tells of signals and the line.
    void SetFrontEnd(pc::FrontEnd* frontEnd) { frontEnd_ = frontEnd; }
    // Becomes the machine's idle, wait and run hooks (the real clock).
    void Install();
    // Takes the signals above (once per process: one loop does).
    void TakeSignals();
    // Serves source beside the machine from now on (it outlives the loop
    // or is removed first).
    void AddSource(pc::EventSource* source);
    void RemoveSource(pc::EventSource* source);

    // One wait of at most limit (kNever: no limit but a second, as a
    // precaution) and the turn that follows it. True when a descriptor or
    // a signal ended the wait.
    bool Wait(Micros limit);

    // The frame interval; the front end's input is looked at this often
    // while nothing wakes the loop for it; the line's state this often.
    static constexpr Micros kDrawInterval = 16667;
    static constexpr Micros kFrontEndInterval = 10000;
    static constexpr Micros kLineStatusInterval = 100000;

private:
    // The program is idle, or waits, until due: draw what is due, wait.
    void Turn(Micros due);
    // A turn while the program runs; when the next is wanted.
    Micros RunTurn(Micros now);
    // Acts on the signals taken since the last look; true when there were.
    bool ActOnSignals();
    void PollFrontEnd(Micros now, bool inputWaiting);
    void ServeSources(bool readableAll);
    // When the next frame is to be drawn (kNever when nothing changed),
    // and the same while the program runs: work an interrupt brought is
    // drawn once it is taken in, when the machine idles or waits, unless
    // that takes longer than a batch.
    Micros FrameDue() const;
    Micros RunningFrameDue() const;
    void Draw(Micros now);
    void ReportLineStatus(Micros now);

    pc::Machine& machine_;
    pc::FrontEnd* frontEnd_;
    bool installed_ = false;
    bool signalsTaken_ = false;
    bool shutdownPending_ = false;
    bool shutdownAsked_ = false;  // of the machine, for a signal
    struct Source {
        pc::EventSource* source;
        std::size_t firstFd = 0, endFd = 0;  // its descriptors in the wait
        Micros dueAt = pc::kNever;
    };
    std::vector<Source> sources_;
    std::vector<pc::Machine::LineWatch> lines_;
    std::vector<pc::WatchedFd> fds_;
    Micros lastDraw_ = -1000000;
    Micros lastPoll_ = -1000000;
    Micros lastStatusCheck_ = -1000000;
    int reportedPort_ = 0;
    pc::LineStatus reportedStatus_;
};

// The BIOS timer count for this machine's local time of day.
uint32_t LocalTicksSinceMidnight();

}  // namespace host
