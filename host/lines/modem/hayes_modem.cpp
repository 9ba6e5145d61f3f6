// The built-in Hayes-compatible modem: AT commands with result codes in
// words or digits, S-registers, dialling a TCP host, data mode with the
// "+++" escape under guard time, DTR handling per &D; telnet on a call only
// when it is asked for or the far end opens with it.

#include "host/lines/modem/hayes_modem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/lines/fd_io.h"
#include "host/lines/tcp_dialer.h"
#include "host/lines/modem/dial_string.h"
#include "host/lines/modem/telnet_filter.h"

namespace host::modem {

namespace {

// The Hayes result codes with their numbers (ATV0).
enum class Result { Ok = 0, Connect = 1, NoCarrier = 3, Error = 4, Busy = 7, NoAnswer = 8 };

const char* Words(Result r) {
    switch (r) {
        case Result::Ok: return "OK";
        case Result::Connect: return "CONNECT";
        case Result::NoCarrier: return "NO CARRIER";
        case Result::Error: return "ERROR";
        case Result::Busy: return "BUSY";
        case Result::NoAnswer: return "NO ANSWER";
    }
    return "ERROR";
}

// S-registers used here.
constexpr int kSEscape = 2, kSCr = 3, kSLf = 4, kSBackspace = 5, kSWaitCarrier = 7, kSGuard = 12;
constexpr size_t kLineLimit = 255;  // command line characters kept
constexpr pc::Micros kSecond = 1'000'000;
constexpr pc::Micros kGuardUnit = 20'000;  // S12 counts fiftieths of a second

char Upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// The commands that take a number: the highest it may be and what it sets.
enum class Effect : uint8_t { None, Echo, Quiet, Verbose, HangUp, DtrMode, FactorySettings };
struct NumberCommand {
    char letter;
    int highest;
    Effect effect;  // None: accepted (the speaker, the result-code set ...), no effect
};
constexpr NumberCommand kCommands[] = {
    {'E', 1, Effect::Echo}, {'Q', 1, Effect::Quiet}, {'V', 1, Effect::Verbose}, {'H', 1, Effect::HangUp},
    {'L', 3, Effect::None}, {'M', 3, Effect::None}, {'X', 4, Effect::None},     {'B', 1, Effect::None},
};
// The ones after '&'.
constexpr NumberCommand kAmpersandCommands[] = {
    {'D', 3, Effect::DtrMode}, {'F', 0, Effect::FactorySettings}, {'C', 1, Effect::None},
    {'S', 1, Effect::None},    {'W', 1, Effect::None},            {'K', 6, Effect::None},
};

template <size_t N>
const NumberCommand* FindCommand(const NumberCommand (&table)[N], char letter) {
    for (const NumberCommand& command : table)
        if (command.letter == letter) return &command;
    return nullptr;
}

class HayesModem final : public pc::LineBackEnd {
public:
    HayesModem() {
        ResetSettings();
    }

    void Transmit(uint8_t byte) override;
    bool Receive(uint8_t& byte) override {
        if (toTerminal_.Empty() && mode_ == Mode::Online) ServiceCall();  // at the UART's pace
        return toTerminal_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override;
    // DSR and CTS always; carrier while a call is up, in data or command mode.
    pc::LineSignals Signals() override { return {true, true, CallUp(), false}; }
    pc::LineStatus Status() const override;
    int WatchFd() const override;
    void Service() override;
    pc::Micros NextDue() const override;

private:
    enum class Mode { Command, Dialing, Online, OnlineCommand };

    pc::Micros Now() const { return host::lines::NowOf(clock_); }
    pc::Micros GuardTime() const { return pc::Micros(s_[kSGuard]) * kGuardUnit; }
    bool CallUp() const { return mode_ == Mode::Online || mode_ == Mode::OnlineCommand; }

    void ResetSettings();
    void Report(Result r);
    void Info(const std::string& text);

    void CommandByte(uint8_t byte);
    void ExecuteLine(const std::string& text);
    std::optional<Result> RunCommands(const std::string& commands);
    void Apply(Effect effect, int value);
    std::optional<Result> Dial(const std::string& dial);
    void ServiceDial(pc::Micros now);
    void GoOnline();
    void EndCall();
    void LoseCarrier();

    void DataByte(uint8_t byte, pc::Micros now);
    void CheckEscape(pc::Micros now);
    void ServiceCall();
    void FlushToFar();

    // Settings (ATZ gives them back).
    bool echo_ = true, quiet_ = false, verbose_ = true;
    int dtrMode_ = 2;
    std::array<uint8_t, 256> s_{};

    Mode mode_ = Mode::Command;
    bool dtr_ = false;
    std::string line_, lastLine_;  // the command line being typed, and the last one run
    host::lines::TcpDialer dialer_;
    pc::Micros dialDeadline_ = pc::kNever;
    host::lines::ByteQueue toTerminal_, toFar_;
    host::lines::ByteQueue held_;  // from the far end while in command mode during a call
    // Retries (a connect in progress, data the socket would not take) are due
    // an interval after the last service.
    pc::Micros lastService_ = 0;

    // The escape: counted S2 characters, the time of the last one, and the
    // time of the last character of any kind in data mode.
    int escapeCount_ = 0;
    pc::Micros lastEscape_ = 0, lastData_ = 0;

    TelnetFilter telnet_;
    bool telnetAsked_ = false;  // the call was dialled as telnet:host
    std::string callee_;        // who was dialled last
    pc::LineStatus lastCall_;   // how the last call or dial ended
};

void HayesModem::ResetSettings() {
    echo_ = true;
    quiet_ = false;
    verbose_ = true;
    dtrMode_ = 2;
    s_.fill(0);
    s_[kSEscape] = '+';
    s_[kSCr] = '\r';
    s_[kSLf] = '\n';
    s_[kSBackspace] = '\b';
    s_[6] = 2;   // wait for dial tone
    s_[kSWaitCarrier] = 30;
    s_[8] = 2;   // comma pause
    s_[9] = 6;   // carrier detect response
    s_[10] = 14;  // carrier loss delay
    s_[11] = 95;  // tone spacing
    s_[kSGuard] = 50;
}

void HayesModem::Report(Result r) {
    if (quiet_) return;
    const char cr = char(s_[kSCr]), lf = char(s_[kSLf]);
    if (verbose_) {
        toTerminal_.Push(std::string{cr, lf} + Words(r) + std::string{cr, lf});
    } else {
        toTerminal_.Push(std::to_string(int(r)) + cr);
    }
}

void HayesModem::Info(const std::string& text) {
    const char cr = char(s_[kSCr]), lf = char(s_[kSLf]);
    if (verbose_) toTerminal_.Push(std::string{cr, lf});
    toTerminal_.Push(text + std::string{cr, lf});
}

// ---- command mode -------------------------------------------------------------------------------

void HayesModem::Transmit(uint8_t byte) {
    const pc::Micros now = Now();
    CheckEscape(now);
    switch (mode_) {
        case Mode::Dialing:
            // Any character abandons the call being placed.
            dialer_.Close();
            mode_ = Mode::Command;
            Report(Result::NoCarrier);
            return;
        case Mode::Online:
            DataByte(byte, now);
            return;
        case Mode::Command:
        case Mode::OnlineCommand:
            CommandByte(byte);
            return;
    }
}

void HayesModem::CommandByte(uint8_t byte) {
    const char c = char(byte & 0x7F);
    const bool erase = c == char(s_[kSBackspace]) || c == 0x7F;
    if (echo_) {
        if (!erase)
            toTerminal_.Push(byte);
        else if (!line_.empty())
            toTerminal_.Push(std::string{char(s_[kSBackspace]), ' ', char(s_[kSBackspace])});
    }
    if (c == char(s_[kSCr])) {
        std::string text;
        text.swap(line_);
        ExecuteLine(text);
    } else if (erase) {
        if (!line_.empty()) line_.pop_back();
    } else if (c == '/' && line_.size() == 1 && Upper(line_[0]) == 'A') {
        line_.clear();  // A/ runs the last line again, without a CR
        if (!lastLine_.empty()) ExecuteLine(lastLine_);
    } else if (uint8_t(c) >= 0x20 && line_.size() < kLineLimit) {
        line_ += c;
    }
}

void HayesModem::ExecuteLine(const std::string& text) {
    // What comes before the first "AT" is not a command, and a line without
    // one is ignored, as a modem does with the noise before a command.
    size_t at = std::string::npos;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (Upper(text[i]) == 'A' && Upper(text[i + 1]) == 'T') {
            at = i;
            break;
        }
    if (at == std::string::npos) return;
    lastLine_ = text.substr(at);
    if (auto result = RunCommands(text.substr(at + 2))) Report(*result);
}

// Runs the commands of one line; nothing when the result comes later (a dial)
// or has been given already.
std::optional<Result> HayesModem::RunCommands(const std::string& cmds) {
    size_t i = 0;
    // A decimal argument; false when there are no digits (the value is 0).
    auto number = [&](int& value) {
        value = 0;
        bool any = false;
        while (i < cmds.size() && std::isdigit(static_cast<unsigned char>(cmds[i]))) {
            if (value < 10000) value = value * 10 + (cmds[i] - '0');
            any = true;
            ++i;
        }
        return any;
    };
    while (i < cmds.size()) {
        const char c = Upper(cmds[i++]);
        int v = 0;
        const NumberCommand* command = FindCommand(kCommands, c);
        if (c == '&') {
            if (i >= cmds.size()) return Result::Error;
            command = FindCommand(kAmpersandCommands, Upper(cmds[i++]));
            if (!command) return Result::Error;
        }
        if (command) {
            number(v);
            if (v > command->highest) return Result::Error;
            Apply(command->effect, v);
            continue;
        }
        switch (c) {
            case ' ':
                break;
            case 'Z':
                // Hangs up and restores the settings; the rest of the line is not run.
                EndCall();
                ResetSettings();
                return Result::Ok;
            case 'O':
                number(v);
                if (!CallUp()) return Result::Error;
                GoOnline();
                return std::nullopt;
            case 'D':
                return Dial(cmds.substr(i));
            case 'S': {
                int reg;
                if (!number(reg) || reg > 255) return Result::Error;
                if (i < cmds.size() && cmds[i] == '=') {
                    ++i;
                    number(v);
                    if (v > 255) return Result::Error;
                    s_[size_t(reg)] = uint8_t(v);
                } else if (i < cmds.size() && cmds[i] == '?') {
                    ++i;
                    char text[4];
                    std::snprintf(text, sizeof text, "%03u", unsigned(s_[size_t(reg)]));
                    Info(text);
                } else {
                    return Result::Error;
                }
                break;
            }
            default:
                return Result::Error;
        }
    }
    return Result::Ok;
}

void HayesModem::Apply(Effect effect, int value) {
    switch (effect) {
        case Effect::None: break;
        case Effect::Echo: echo_ = value == 1; break;
        case Effect::Quiet: quiet_ = value == 1; break;
        case Effect::Verbose: verbose_ = value == 1; break;
        case Effect::HangUp:
            if (value == 0) {
                if (CallUp()) lastCall_ = {"hung up", false};
                EndCall();
            }
            break;
        case Effect::DtrMode: dtrMode_ = value; break;
        case Effect::FactorySettings: ResetSettings(); break;
    }
}

std::optional<Result> HayesModem::Dial(const std::string& dial) {
    std::string host, port;
    if (CallUp() || !ParseDialString(dial, host, port, telnetAsked_)) return Result::Error;
    mode_ = Mode::Dialing;
    callee_ = host + ":" + port;
    const pc::Micros wait = std::max<pc::Micros>(s_[kSWaitCarrier], 1) * kSecond;
    dialDeadline_ = Now() + wait;
    dialer_.Dial(host, port);
    ServiceDial(Now());
    return std::nullopt;
}

void HayesModem::ServiceDial(pc::Micros now) {
    dialer_.Service();
    switch (dialer_.GetState()) {
        case host::lines::TcpDialer::State::Connected:
            telnet_.Reset(telnetAsked_);
            toFar_.Clear();
            held_.Clear();
            mode_ = Mode::Online;
            escapeCount_ = 0;
            lastData_ = now;
            Report(Result::Connect);
            return;
        case host::lines::TcpDialer::State::Failed:
            mode_ = Mode::Command;
            lastCall_ = {callee_ + ": " + host::lines::DialFailureText(dialer_.GetFailure()), true};
            Report(dialer_.GetFailure() == host::lines::TcpDialer::Failure::Refused ? Result::Busy : Result::NoCarrier);
            dialer_.Close();
            return;
        default:
            if (now >= dialDeadline_) {
                dialer_.Close();
                mode_ = Mode::Command;
                lastCall_ = {callee_ + ": no answer", true};
                Report(Result::NoAnswer);
            }
            return;
    }
}

// ATO: back to data mode; what the far end sent meanwhile follows CONNECT.
void HayesModem::GoOnline() {
    mode_ = Mode::Online;
    escapeCount_ = 0;
    lastData_ = Now();
    Report(Result::Connect);
    toTerminal_.Push(held_.Front(), held_.Size());
    held_.Clear();
}

void HayesModem::EndCall() {
    dialer_.Close();
    toFar_.Clear();
    held_.Clear();
    escapeCount_ = 0;
    telnet_.Reset();
    mode_ = Mode::Command;
}

void HayesModem::LoseCarrier() {
    EndCall();
    lastCall_ = {"no carrier", true};
    Report(Result::NoCarrier);
}

pc::LineStatus HayesModem::Status() const {
    switch (mode_) {
        case Mode::Dialing: return {"dialling " + callee_, false};
        case Mode::Online:
        case Mode::OnlineCommand: return {"connected to " + callee_, false};
        default: return lastCall_.text.empty() ? pc::LineStatus{"modem ready", false} : lastCall_;
    }
}

void HayesModem::SetControlLines(bool dtr, bool rts) {
    (void)rts;
    const bool fell = dtr_ && !dtr;
    dtr_ = dtr;
    if (!fell) return;
    switch (dtrMode_) {
        case 0:
            return;  // DTR is ignored
        case 1:
            if (mode_ == Mode::Online) {  // to command mode, the call stays up
                escapeCount_ = 0;
                mode_ = Mode::OnlineCommand;
                line_.clear();
                Report(Result::Ok);
            }
            return;
        default:
            line_.clear();
            if (CallUp() || mode_ == Mode::Dialing) {
                LoseCarrier();
                lastCall_ = {"hung up", false};  // the terminal dropped DTR
            }
            if (dtrMode_ == 3) ResetSettings();
            return;
    }
}

// ---- data mode ----------------------------------------------------------------------------------

void HayesModem::DataByte(uint8_t byte, pc::Micros now) {
    const pc::Micros guard = GuardTime();
    const uint8_t escape = s_[kSEscape];
    if (escape <= 127 && byte == escape) {
        // S12 = 0 leaves timing out of it.
        if (escapeCount_ >= 1 && escapeCount_ <= 2 && (guard == 0 || now - lastEscape_ < guard))
            ++escapeCount_;  // the next of three, soon enough after the last
        else if (now - lastData_ >= guard)
            escapeCount_ = 1;  // the first, after a guard time of silence
        else
            escapeCount_ = 0;
        lastEscape_ = now;
    } else {
        escapeCount_ = 0;
    }
    lastData_ = now;
    // The escape characters go to the far end as well: until the guard time
    // after them has passed they are indistinguishable from data.
    std::string wire;
    telnet_.ToFar(byte, wire);
    toFar_.Push(wire);
    FlushToFar();
}

void HayesModem::CheckEscape(pc::Micros now) {
    if (mode_ != Mode::Online || escapeCount_ != 3 || now < lastEscape_ + GuardTime()) return;
    escapeCount_ = 0;
    mode_ = Mode::OnlineCommand;
    line_.clear();
    Report(Result::Ok);
}

void HayesModem::FlushToFar() {
    const int fd = dialer_.Socket();
    if (fd >= 0 && !host::lines::WritePending(fd, toFar_, true)) LoseCarrier();
}

void HayesModem::ServiceCall() {
    const int fd = dialer_.Socket();
    if (fd < 0) return;
    host::lines::ByteQueue& sink = mode_ == Mode::Online ? toTerminal_ : held_;
    if (!telnet_.Read(fd, sink, toFar_, host::lines::kInFlight)) {
        LoseCarrier();  // the far end hung up
        return;
    }
    FlushToFar();  // answers to negotiations among it
}

// ---- the machine's side ---------------------------------------------------------------------------

void HayesModem::Service() {
    const pc::Micros now = Now();
    lastService_ = now;
    if (mode_ == Mode::Dialing) ServiceDial(now);
    if (CallUp()) ServiceCall();
    CheckEscape(now);
}

int HayesModem::WatchFd() const {
    if (mode_ == Mode::Dialing) return dialer_.WatchFd();
    if (!CallUp()) return -1;
    const host::lines::ByteQueue& sink = mode_ == Mode::Online ? toTerminal_ : held_;
    // Not read while the far end does not take our answers.
    return sink.Size() < host::lines::kInFlight && toFar_.Size() < host::lines::kMaxUnsent ? dialer_.Socket() : -1;
}

pc::Micros HayesModem::NextDue() const {
    pc::Micros due = pc::kNever;
    if (mode_ == Mode::Dialing) {
        due = dialDeadline_;
        if (dialer_.GetState() == host::lines::TcpDialer::State::Connecting)
            due = std::min(due, lastService_ + host::lines::kRetryInterval);
    }
    if (mode_ == Mode::Online && escapeCount_ == 3) due = std::min(due, lastEscape_ + GuardTime());
    if (CallUp() && !toFar_.Empty()) due = std::min(due, lastService_ + host::lines::kRetryInterval);
    return due;
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeModemLine() { return std::make_unique<HayesModem>(); }

}  // namespace host::modem
