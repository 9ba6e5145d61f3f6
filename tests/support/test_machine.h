// The test machine: the program on a virtual clock with a headless front
// end, a scripted host on a COM port, typed keys and held shift keys, and
// the video buffer, cursor, tones, standard output and exit code to read.
//
// The program runs on a thread of its own, but never beside the test: the
// two hand control to each other, so every run is repeatable. Each test
// runs in a process of its own (ctest runs every test case separately),
// because the program's state is module-level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/boot.h"
#include "host/event_loop.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

// A host on the far side of a line, driven by the test.
class ScriptedHost : public LineBackEnd {
public:
    // Bytes the host sends; they arrive paced at the line's speed.
    void Send(std::string_view bytes);
    // Everything the terminal has sent so far, and taking it.
    const std::string& Received() const { return received_; }
    std::string TakeReceived();
    // Modem-status inputs the host drives (a modem: carrier, DSR, CTS).
    void SetCarrier(bool on) {
        signals_.dcd = on;
        queued_ = true;
    }
    void SetSignals(LineSignals s) {
        signals_ = s;
        queued_ = true;
    }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    bool InBreak() const { return break_; }
    // Each break as (start, end) in machine time.
    const std::vector<std::pair<Micros, Micros>>& Breaks() const { return breaks_; }
    // Each character sent, with the time it left the UART.
    const std::vector<std::pair<Micros, uint8_t>>& Timeline() const { return timeline_; }
    const LineFormat& Format() const { return format_; }
    size_t Pending() const { return toSend_.size() - sendPos_; }
    // Called for every character the terminal sends.
    std::function<void(uint8_t)> onByte;

    void Transmit(uint8_t byte) override;
    bool Receive(uint8_t& byte) override;
    void SetControlLines(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    void SetFormat(const LineFormat& format) override { format_ = format; }
    LineSignals Signals() override { return signals_; }
    void Service() override { queued_ = false; }
    Micros NextDue() const override { return queued_ && clock_ ? clock_->Now() : kNever; }

private:
    std::string toSend_;
    bool queued_ = false;  // data sent since the UART last looked
    size_t sendPos_ = 0;
    std::string received_;
    std::vector<std::pair<Micros, uint8_t>> timeline_;
    LineSignals signals_{true, true, true, false};
    bool dtr_ = false, rts_ = false, break_ = false;
    std::vector<std::pair<Micros, Micros>> breaks_;
    LineFormat format_;
};

// The program a TestMachine runs, started with its arguments as the real
// boot starts it. Each test binary defines it (tests/support/test_program.cpp), so
// that the support library depends on nothing of the program.
extern const host::ProgramEntry kTestProgram;

class TestMachine {
public:
    explicit TestMachine(MachineConfig config = {});
    // The same on DOS services of the test's own (files in memory, say).
    TestMachine(MachineConfig config, std::unique_ptr<DosServices> dos);
    ~TestMachine();

    // Wires a scripted host on COMn (before Start); the default port.
    ScriptedHost& Host(int port = 1);
    void Wire(int port, std::unique_ptr<LineBackEnd> line);

    // Starts the program with these arguments and runs it until it is idle.
    void Start(std::vector<std::string> args = {}, host::ProgramEntry program = kTestProgram);
    // Runs any routine on the program's thread (for driver-level tests) and
    // runs until it returns or is idle.
    void StartRoutine(std::function<int()> routine);

    // Runs fn on the program's thread at its next idle point, as if between
    // two of its instructions, then runs until idle. For setting up and
    // inspecting state that belongs to the program.
    void Call(const std::function<void()>& fn);
    // What fn gives when run so: the program's state read in one call.
    template <typename F>
    auto Get(F fn) {
        decltype(fn()) value{};
        Call([&] { value = fn(); });
        return value;
    }

    // Runs until the program is idle with nothing due at all, or has waited
    // a minute of virtual time in its delays (a host that sends nothing
    // while the program waits for it).
    void RunUntilIdle();
    static constexpr unsigned kWaitBudgetMs = 60000;
    // Runs with the clock moving ms forward, then until idle at that time.
    void Advance(unsigned ms);
    // For real far sides (a child program, a socket): runs until pred holds
    // or realMs of real time have passed. Gives pred's last value.
    bool RunUntil(const std::function<bool()>& pred, unsigned realMs = 5000);

    // ---- the user ---------------------------------------------------------
    void Type(std::string_view text);     // plain characters, Enter as '\r'
    void Key(uint8_t scan);               // an extended key
    void AltKey(char letter);             // Alt and a letter, tapped
    void Hold(uint8_t shiftFlags);        // shift flags held from now on
    void PrintScreenKey();
    void CtrlBreak();

    // ---- what can be seen -------------------------------------------------
    std::string Row(int y) const;          // 80 characters of screen row y
    std::string RowText(int y) const;      // the same, trailing blanks trimmed
    uint8_t Attr(int x, int y) const;
    char Char(int x, int y) const;
    int CursorX() const;                   // screen coordinates
    int CursorY() const;
    int Rows() const;
    std::string Screen() const;            // all rows, trimmed, '\n' joined
    const std::vector<ToneRecord>& Tones() const;
    // The screens the front end was given to draw from now on, with the
    // time of each (the last kFramesKept of them).
    void RecordFrames() { recordFrames_ = true; }
    struct DrawnFrame {
        Micros at;
        std::string screen;  // every row trimmed, each ended by '\n'
    };
    const std::deque<DrawnFrame>& Frames() const { return frames_; }
    static constexpr std::size_t kFramesKept = 256;
    const std::string& Stdout() const { return stdout_; }
    bool Exited() const { return exited_; }
    int ExitCode() const { return exitCode_; }
    bool FrontEndActive() const { return activated_; }

    Machine& M() { return *machine_; }
    Micros Now() const { return machine_->Now(); }

private:
    struct Runner;
    friend struct Runner;
    void Resume(Micros horizon, bool stopWhenNothingDue);
    void Launch(std::function<int()> routine, bool idleAfterReturn);

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<host::EventLoop> realWaits_;
    std::unique_ptr<FrontEnd> frontEnd_;
    std::unique_ptr<Runner> runner_;
    std::map<int, ScriptedHost*> hosts_;
    std::string stdout_;
    std::deque<DrawnFrame> frames_;
    bool recordFrames_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
    bool activated_ = false;
};

}  // namespace pc
