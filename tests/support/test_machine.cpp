/*
 * Runs a program on a thread of its own under a virtual clock, while the test plays its user and
 * the far end of its line. Launch starts the thread; after that Resume sets how far time may go
 * and passes the turn over. The machine's idle and wait hooks run on the program's side: they move
 * the clock on, run queued calls, or hand the turn back when the limit is reached. Input methods
 * change the machine while the program is parked, then let it run until idle, so the screen
 * readers see a settled buffer.
 */
#include "tests/support/test_machine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "host/dos_posix.h"
#include "host/event_loop.h"


namespace pc {

// ---- the scripted host ------------------------------------------------------------

void ScriptedHost::Send(std::string_view bytes) {
    toSend_.append(bytes);
    // Makes NextDue report the present moment until Service clears it, so an idle program is due
    // at once instead of sleeping past the new bytes.
    queued_ = true;
}

std::string ScriptedHost::TakeReceived() {
    std::string r;
    r.swap(received_);
    return r;
}

void ScriptedHost::Transmit(uint8_t byte) {
    received_ += char(byte);
    timeline_.emplace_back(clock_ ? clock_->Now() : 0, byte);
    // Called after the byte is recorded, so a callback finds it in Received() and may answer with
    // Send.
    if (onByte) onByte(byte);
}

bool ScriptedHost::Receive(uint8_t& byte) {
    if (sendPos_ >= toSend_.size()) return false;
    byte = uint8_t(toSend_[sendPos_++]);
    // Once drained, the buffer starts afresh. With "AB" queued, the second call takes 'B', empties
    // the string and resets the index; a third returns false and leaves byte alone.
    if (sendPos_ == toSend_.size()) {
        toSend_.clear();
        sendPos_ = 0;
    }
    return true;
}

void ScriptedHost::SetControlLines(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

void ScriptedHost::SetBreak(bool on) {
    Micros now = clock_ ? clock_->Now() : 0;
    // An open break has kNever as its end until it is switched off. On at 1000 and off at 251000
    // gives (1000, 251000); repeating either state adds and changes nothing.
    if (on && !break_) breaks_.emplace_back(now, kNever);
    if (!on && break_ && !breaks_.empty()) breaks_.back().second = now;
    break_ = on;
}

// ---- the headless front end ------------------------------------------------------------

namespace {

class HeadlessFrontEnd final : public FrontEnd {
public:
    HeadlessFrontEnd(std::string& out, bool& activated, std::function<void(const VideoBuffer&)> drawn)
        : out_(out), activated_(activated), drawn_(std::move(drawn)) {}
    void Activate() override { activated_ = true; }
    void Draw(const VideoBuffer& video) override { drawn_(video); }
    // Supplies no input: keys reach the machine through KeyStroke and its companions.
    void Poll(FrontEndInput&, bool) override {}
    void WriteStdout(std::string_view text) override { out_.append(text); }

private:
    std::string& out_;
    bool& activated_;
    std::function<void(const VideoBuffer&)> drawn_;
};

// Unwinds the program's thread when the test is over.
struct StopProgram {};

}  // namespace

// The program's thread and the hand-over between it and the test.
struct TestMachine::Runner {
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    // Says whose turn it is; guarded by mu. The waits test it as a predicate, so a spurious or
    // early wake-up cannot let both sides run.
    bool programTurn = false;
    bool finished = false;
    bool stop = false;
    bool started = false;
    Micros horizon = kNever;    // idle: time may move on to here
    Micros waitLimit = kNever;  // delays: time may move on to here
    // Queued by Call, emptied by the idle hook. This queue and the two limits need no lock of
    // their own: the test touches them while the program is parked, and the hand-over through mu
    // makes the writes visible.
    std::deque<std::function<void()>> calls;

    // Program side: give the turn to the test and wait for it back.
    void YieldToTest() {
        std::unique_lock<std::mutex> lock(mu);
        programTurn = false;
        cv.notify_all();
        cv.wait(lock, [this] { return programTurn; });
        // The destructor also wakes the program this way; the exception then unwinds its stack,
        // running destructors, up to the catch in Launch.
        if (stop) throw StopProgram{};
    }
    // Test side: give the turn to the program and wait until it is back.
    void RunProgram() {
        std::unique_lock<std::mutex> lock(mu);
        if (finished) return;
        programTurn = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !programTurn || finished; });
    }
};

TestMachine::TestMachine(MachineConfig config)
    : TestMachine(config, std::make_unique<host::PosixDos>(config.env)) {}

TestMachine::TestMachine(MachineConfig config, std::unique_ptr<DosServices> dos)
    : runner_(std::make_unique<Runner>()) {
    static bool used = false;
    if (used) {
        fprintf(stderr,
                "A test process runs one program: run the tests through ctest, which runs each test "
                "case in a process of its own.\n");
        abort();
    }
    // Never cleared, so a second machine aborts even after the first has been destroyed.
    used = true;
    // The hooks below move time through Virtual(), so this overrides whatever the caller's config
    // says.
    config.virtualClock = true;
    machine_ = std::make_unique<Machine>(config, std::move(dos));
    // Only for waiting on real far sides (RunUntil): the test is the
    // machine's hooks.
    realWaits_ = std::make_unique<host::EventLoop>(*machine_, nullptr);
    frontEnd_ = std::make_unique<HeadlessFrontEnd>(stdout_, activated_, [this](const VideoBuffer& video) {
        if (!recordFrames_) return;
        std::string screen;
        for (int y = 1; y <= video.Rows(); ++y) screen += video.RowText(y) + "\n";
        frames_.push_back({machine_->Now(), std::move(screen)});
        // The 257th frame pushes out the oldest, leaving kFramesKept.
        if (frames_.size() > kFramesKept) frames_.pop_front();
    });
    machine_->SetFrontEnd(frontEnd_.get());
    // On the virtual clock time costs nothing: the screen is drawn as the
    // program goes idle or starts a wait.
    machine_->idleHook = [this](Micros due) {
        Runner& r = *runner_;
        // Code that goes idle again while unwinding must throw again: the destructor gives the
        // turn just once, so parking here would leave its join waiting forever.
        if (r.stop) throw StopProgram{};
        machine_->Present();
        if (!r.calls.empty()) {
            while (!r.calls.empty()) {
                auto fn = std::move(r.calls.front());
                // Taken off the queue before it runs, so a call that itself goes idle does not
                // start itself again.
                r.calls.pop_front();
                fn();
            }
            machine_->NoteActivity();
            // Returns without yielding, so the program gets a pass to act on what the calls
            // changed before the turn goes back.
            return;
        }
        VirtualClock* clock = machine_->Virtual();
        Micros now = clock->Now();
        if (due != kNever && due <= r.horizon) {
            // A due time already past must not turn the clock back: due 900 at time 1000 stays at
            // 1000. When the horizon is kNever, any finite due time passes the test above.
            clock->AdvanceTo(std::max(due, now));
            return;
        }
        if (r.horizon != kNever && now < r.horizon) {
            // The next event lies beyond the horizon, so time stops exactly there. The next idle
            // check finds now equal to the horizon and yields.
            clock->AdvanceTo(r.horizon);
            return;
        }
        r.YieldToTest();
    };
    machine_->waitHook = [this](Micros until) {
        Runner& r = *runner_;
        if (r.stop) throw StopProgram{};
        machine_->Present();
        VirtualClock* clock = machine_->Virtual();
        // Same scheme as the idle hook, but measured against waitLimit, which is finite even in
        // RunUntilIdle unless time runs out of range.
        if (until <= r.waitLimit) {
            clock->AdvanceTo(std::max(until, clock->Now()));
            return;
        }
        if (clock->Now() < r.waitLimit) {
            clock->AdvanceTo(r.waitLimit);
            return;
        }
        r.YieldToTest();
    };
}

TestMachine::~TestMachine() {
    Runner& r = *runner_;
    if (r.thread.joinable()) {
        {
            std::unique_lock<std::mutex> lock(r.mu);
            r.stop = true;
            r.programTurn = true;
            r.cv.notify_all();
        }
        // The thread uses this object's members, so it must end before they are destroyed. If the
        // program has already finished, join just collects it.
        r.thread.join();
    }
}

ScriptedHost& TestMachine::Host(int port) {
    auto it = hosts_.find(port);
    if (it != hosts_.end()) return *it->second;
    auto host = std::make_unique<ScriptedHost>();
    ScriptedHost* raw = host.get();
    machine_->WirePort(port, std::move(host));
    // The machine owns the host; this map keeps a plain pointer so that asking for the port again
    // returns the same one.
    hosts_[port] = raw;
    return *raw;
}

void TestMachine::Wire(int port, std::unique_ptr<LineBackEnd> line) {
    // Forgets the scripted host being replaced, so a later Host(port) wires a new one rather than
    // returning the old pointer.
    hosts_.erase(port);
    machine_->WirePort(port, std::move(line));
}

void TestMachine::Start(std::vector<std::string> args, host::ProgramEntry program) {
    // COM1 gets a scripted host by default, but not if the test has already called Host for
    // another port or wired COM1 itself.
    if (hosts_.empty() && !machine_->PortUart(1)) Host(1);
    Launch([args, program]() {
        std::vector<std::string> argv{"BRANTEL"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Pointers are taken after argv is complete, since growing it could move the strings.
        // Start({"2"}) passes a count of 2 and "BRANTEL", "2", null.
        std::vector<char*> ptrs;
        for (auto& a : argv) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        return program(int(argv.size()), ptrs.data());
    }, false);
}

void TestMachine::StartRoutine(std::function<int()> routine) { Launch(std::move(routine), true); }

void TestMachine::Launch(std::function<int()> routine, bool idleAfterReturn) {
    Runner& r = *runner_;
    if (r.started) {
        fprintf(stderr, "TestMachine: the program has already been started\n");
        abort();
    }
    r.started = true;
    r.thread = std::thread([this, idleAfterReturn, routine = std::move(routine)] {
        Runner& rr = *runner_;
        {
            std::unique_lock<std::mutex> lock(rr.mu);
            // Nothing of the routine runs until the first Resume gives the turn.
            rr.cv.wait(lock, [&] { return rr.programTurn; });
        }
        int code = 0;
        bool halted = false;
        try {
            code = routine();
            // A routine that returns leaves the machine idling, so that
            // interrupts are still delivered while the test goes on.
            if (idleAfterReturn) {
                // Left by exception alone, so a StartRoutine routine that merely returns never
                // sets exited_, and its return value is dropped.
                for (;;) machine_->IdleCheck();
            }
            halted = true;
        } catch (const ProgramHalt& h) {
            code = h.code;
            halted = true;
        } catch (const StopProgram&) {
        }
        std::unique_lock<std::mutex> lock(rr.mu);
        if (halted) {
            exited_ = true;
            exitCode_ = code;
        }
        // Set under the lock together with the exit fields, so the test, woken in RunProgram, sees
        // them complete. Later calls to RunProgram return at once.
        rr.finished = true;
        rr.programTurn = false;
        rr.cv.notify_all();
    });
    RunUntilIdle();
}

void TestMachine::Resume(Micros horizon, bool) {
    runner_->horizon = horizon;
    // Without a horizon, delays get kWaitBudgetMs from now: 60000 ms is 60,000,000 microseconds.
    // With one, idling and delays share the same limit.
    runner_->waitLimit = horizon != kNever ? horizon : machine_->Now() + Micros(kWaitBudgetMs) * 1000;
    runner_->RunProgram();
}

void TestMachine::Call(const std::function<void()>& fn) {
    if (runner_->finished || !runner_->started) {
        // With no live program to reach an idle point, fn runs directly on the test's thread.
        fn();
        return;
    }
    runner_->calls.push_back(fn);
    RunUntilIdle();
}

void TestMachine::RunUntilIdle() { Resume(kNever, true); }

void TestMachine::Advance(unsigned ms) { Resume(machine_->Now() + Micros(ms) * 1000, false); }

bool TestMachine::RunUntil(const std::function<bool()>& pred, unsigned realMs) {
    // Measured in real time, because the virtual clock does not wait for a child process or
    // socket. Each pass runs the program first, so pred is tested at least once even with realMs
    // at 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        RunUntilIdle();
        if (pred()) return true;
        if (runner_->finished || std::chrono::steady_clock::now() >= deadline) return pred();
        realWaits_->Wait(20000);
    }
}

// ---- the user -------------------------------------------------------------------------------

void TestMachine::Type(std::string_view text) {
    for (char c : text) {
        uint8_t ch = uint8_t(c);
        uint8_t sc = 0;
        // Enter, Esc and Backspace carry their keyboard scan codes; other characters go with scan
        // code 0.
        if (ch == 13) sc = 0x1C;
        if (ch == 27) sc = 0x01;
        if (ch == 8) sc = 0x0E;
        machine_->KeyStroke({ch, sc});
        // Lets the program deal with this key before the next is struck.
        RunUntilIdle();
    }
}

void TestMachine::Key(uint8_t scan) {
    // Character 0 marks an extended key, told apart by its scan code alone.
    machine_->KeyStroke({0, scan});
    RunUntilIdle();
}

void TestMachine::AltKey(char letter) {
    uint8_t flags = machine_->GetKeyboard().shiftFlags;
    // Alt is added to whatever is already held, and the program sees it go down before the letter
    // arrives. Restoring flags afterwards leaves a held Shift held.
    Hold(uint8_t(flags | shift::kAlt));
    machine_->KeyStroke({0, AltLetterScan(letter)});
    RunUntilIdle();
    Hold(flags);
}

void TestMachine::Hold(uint8_t shiftFlags) {
    machine_->SetShiftFlags(shiftFlags);
    RunUntilIdle();
}

void TestMachine::PrintScreenKey() {
    machine_->PrintScreenKey();
    RunUntilIdle();
}

void TestMachine::CtrlBreak() {
    machine_->CtrlBreakKey();
    RunUntilIdle();
}

// ---- what can be seen -------------------------------------------------------------------------

std::string TestMachine::Row(int y) const {
    const VideoBuffer& v = machine_->GetConsole().Video();
    std::string s;
    // Rows count from 1; one outside the screen gives an empty string, while a blank row gives
    // kColumns characters.
    if (y < 1 || y > v.Rows()) return s;
    for (int x = 1; x <= VideoBuffer::kColumns; ++x) s += char(v.At(x, y).ch);
    return s;
}

std::string TestMachine::RowText(int y) const { return machine_->GetConsole().Video().RowText(y); }

uint8_t TestMachine::Attr(int x, int y) const { return machine_->GetConsole().Video().At(x, y).attr; }
char TestMachine::Char(int x, int y) const { return char(machine_->GetConsole().Video().At(x, y).ch); }
int TestMachine::CursorX() const { return machine_->GetConsole().Video().cursorX; }
int TestMachine::CursorY() const { return machine_->GetConsole().Video().cursorY; }
int TestMachine::Rows() const { return machine_->GetConsole().Video().Rows(); }

std::string TestMachine::Screen() const {
    std::string s;
    for (int y = 1; y <= Rows(); ++y) {
        s += RowText(y);
        // Newlines go between rows and not after the last, so 25 rows hold 24 of them, unlike the
        // recorded frames.
        if (y < Rows()) s += '\n';
    }
    return s;
}

const std::vector<ToneRecord>& TestMachine::Tones() const { return machine_->Tones(); }

}  // namespace pc
