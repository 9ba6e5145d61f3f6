// rfc2217: a serial port on a terminal server, reached over telnet with the
// COM-PORT-OPTION (RFC 2217). The program's speed, format, DTR, RTS and
// break go to the server's port; its modem lines come back. The port is
// always plugged in: the connection is made at once, and made again a
// second after the server drops it or cannot be reached.

#include <string>
#include <vector>

#include "host/lines/back_ends.h"
#include "host/lines/fd_io.h"
#include "host/lines/modem/telnet_filter.h"
#include "host/lines/tcp_dialer.h"

namespace host::lines {

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;

// COM-PORT-OPTION commands, as the client sends them; the server answers
// each with the command plus kServer.
enum Command : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr uint8_t kServer = 100;
// SET-CONTROL values.
constexpr uint8_t kBreakOn = 5, kBreakOff = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// NOTIFY-MODEMSTATE bits.
constexpr uint8_t kModemDcd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10;

// A second between attempts to reach the server; how long a connect, the
// server's answer to the option and its confirmation of the settings may take.
constexpr pc::Micros kRedialInterval = 1'000'000;
constexpr pc::Micros kConnectTimeout = 10'000'000;
constexpr pc::Micros kAnswerTimeout = 5'000'000;
constexpr pc::Micros kConfirmTimeout = 3'000'000;

uint8_t ParityCode(char parity) {
    switch (parity) {
        case 'O': return 2;
        case 'E': return 3;
        case 'M': return 4;
        case 'S': return 5;
        default: return 1;
    }
}

char ParityLetter(uint8_t code) { return code >= 1 && code <= 5 ? "NOEMS"[code - 1] : '?'; }

class Rfc2217Line final : public pc::LineBackEnd {
public:
    Rfc2217Line(std::string host, std::string port)
        : host_(std::move(host)), port_(std::move(port)), where_(host_ + ":" + port_) {}

    void Transmit(uint8_t byte) override {
        if (!Connected()) return;  // nobody on the line: lost, as on an unplugged cable
        wire_.clear();
        telnet_.ToFar(byte, wire_);
        toFar_.Push(wire_);
        if (!suspended_) Flush();
    }
    bool Receive(uint8_t& byte) override {
        if (fromFar_.Empty() && Connected()) Fill();  // at the UART's pace, not the machine's
        return fromFar_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override {
        if (phase_ == Phase::Ready) {
            if (dtr != dtr_) SendCommand(kSetControl, dtr ? kDtrOn : kDtrOff);
            if (rts != rts_) SendCommand(kSetControl, rts ? kRtsOn : kRtsOff);
            Flush();
        }
        dtr_ = dtr;
        rts_ = rts;
    }
    void SetBreak(bool on) override {
        if (on == break_) return;
        break_ = on;
        if (phase_ != Phase::Ready) return;
        SendCommand(kSetControl, on ? kBreakOn : kBreakOff);
        Flush();
    }
    void SetFormat(const pc::LineFormat& format) override {
        format_ = format;
        formatSet_ = true;
        if (phase_ != Phase::Ready) return;
        SendFormat();
        Flush();
    }
    pc::LineSignals Signals() override {
        if (!Connected()) return {};
        // Until the server tells its modem lines, the port counts as live.
        return heardModem_ ? far_ : pc::LineSignals{true, true, true, false};
    }
    int WatchFd() const override {
        if (Connected() && (fromFar_.Size() >= ReadAhead(paced_) || Backlogged())) return -1;
        return dialer_.WatchFd();
    }
    void Service() override;
    pc::Micros NextDue() const override;
    pc::LineStatus Status() const override;

private:
    enum class Phase { Down, Dialling, Negotiating, Ready, Plain };

    bool Connected() const {
        return phase_ == Phase::Negotiating || phase_ == Phase::Ready || phase_ == Phase::Plain;
    }
    // The server is not taking what we send: it is not read until it does.
    // (Held back by its flow control, it is read on: its resume must be heard.)
    bool Backlogged() const { return !suspended_ && toFar_.Size() >= kMaxUnsent; }
    void Dial(pc::Micros now);
    void OnConnect(pc::Micros now);
    void Drop(pc::Micros now, std::string why);
    void Fill();
    void Flush();
    void SendCommand(uint8_t command, const uint8_t* value, size_t n);
    void SendCommand(uint8_t command, uint8_t value) { SendCommand(command, &value, 1); }
    void SendFormat();
    void TakeReply(const std::string& sub);

    std::string host_, port_, where_;
    TcpDialer dialer_;
    modem::TelnetFilter telnet_;
    Phase phase_ = Phase::Down;
    pc::Micros now_ = 0, redialAt_ = 0, deadline_ = 0;
    std::string down_;  // why the line is down, for the status
    std::string problem_;  // what went wrong with the option on this connection

    // What the program has set.
    pc::LineFormat format_;
    bool formatSet_ = false, dtr_ = false, rts_ = false, break_ = false;
    // What the server has said.
    struct Confirmed {
        uint32_t bps = 0;
        uint8_t dataBits = 0, parity = 0, stopBits = 0;
    } confirmed_;
    bool confirmWaiting_ = false;
    pc::LineSignals far_;
    bool heardModem_ = false;
    bool suspended_ = false;

    ByteQueue fromFar_, toFar_;
    std::string wire_, data_, replies_;
    std::vector<std::string> subs_;
};

void Rfc2217Line::Dial(pc::Micros now) {
    phase_ = Phase::Dialling;
    deadline_ = now + kConnectTimeout;
    dialer_.Dial(host_, port_);
}

void Rfc2217Line::OnConnect(pc::Micros now) {
    phase_ = Phase::Negotiating;
    deadline_ = now + kAnswerTimeout;
    problem_.clear();
    heardModem_ = false;
    suspended_ = false;
    confirmed_ = {};
    confirmWaiting_ = false;
    fromFar_.Clear();
    toFar_.Clear();
    telnet_.Reset(true);
    telnet_.AllowOurs(kOptComPort);
    wire_.clear();
    telnet_.Offer(kOptComPort, wire_);
    telnet_.Offer(kOptBinary, wire_);
    telnet_.Ask(kOptBinary, wire_);
    telnet_.Offer(kOptSuppressGoAhead, wire_);
    telnet_.Ask(kOptSuppressGoAhead, wire_);
    toFar_.Push(wire_);
}

void Rfc2217Line::Drop(pc::Micros now, std::string why) {
    dialer_.Close();
    phase_ = Phase::Down;
    down_ = std::move(why);
    redialAt_ = now + kRedialInterval;
    toFar_.Clear();
}

void Rfc2217Line::Service() {
    const pc::Micros now = NowOf(clock_);
    now_ = now;
    if (phase_ == Phase::Down && now >= redialAt_) Dial(now);
    if (phase_ == Phase::Dialling) {
        dialer_.Service();
        switch (dialer_.GetState()) {
            case TcpDialer::State::Connected: OnConnect(now); break;
            case TcpDialer::State::Failed: Drop(now, DialFailureText(dialer_.GetFailure())); break;
            default:
                if (now >= deadline_) Drop(now, "no answer");
                break;
        }
    }
    if (!Connected()) return;
    Fill();
    if (!Connected()) return;
    if (phase_ == Phase::Negotiating) {
        if (telnet_.WeDo(kOptComPort)) {
            // The server takes the option: the port as the program has it.
            phase_ = Phase::Ready;
            const uint8_t all = 0xFF;
            SendCommand(kSetModemStateMask, &all, 1);
            SendCommand(kSetLineStateMask, uint8_t(0));
            SendFormat();
            SendCommand(kSetControl, dtr_ ? kDtrOn : kDtrOff);
            SendCommand(kSetControl, rts_ ? kRtsOn : kRtsOff);
            if (break_) SendCommand(kSetControl, kBreakOn);
        } else if (telnet_.Refused(kOptComPort)) {
            phase_ = Phase::Plain;
            problem_ = "the server refused RFC 2217: the port's settings are not sent";
        } else if (now >= deadline_) {
            phase_ = Phase::Plain;
            problem_ = "no RFC 2217 answer: the port's settings are not sent";
        }
    }
    if (confirmWaiting_ && now >= deadline_) confirmWaiting_ = false;
    Flush();
}

pc::Micros Rfc2217Line::NextDue() const {
    switch (phase_) {
        case Phase::Down: return redialAt_;
        case Phase::Dialling:
            return dialer_.GetState() == TcpDialer::State::Connecting ? std::min(deadline_, now_ + kRetryInterval)
                                                                      : deadline_;
        default: break;
    }
    pc::Micros due = pc::kNever;
    if (phase_ == Phase::Negotiating || confirmWaiting_) due = deadline_;
    if (!toFar_.Empty() && !suspended_) due = std::min(due, now_ + kRetryInterval);
    return due;
}

void Rfc2217Line::Fill() {
    int fd = dialer_.Socket();
    if (fd < 0) return;
    const size_t limit = ReadAhead(paced_);
    uint8_t buf[4096];
    while (fromFar_.Size() < limit && !Backlogged()) {
        bool closed = false;
        size_t n = ReadSome(fd, buf, std::min(sizeof buf, limit - fromFar_.Size()), closed);
        if (n > 0) {
            data_.clear();
            replies_.clear();
            subs_.clear();
            telnet_.FromFar(buf, n, data_, replies_, &subs_);
            fromFar_.Push(data_);
            toFar_.Push(replies_);
            for (const std::string& sub : subs_) TakeReply(sub);
        }
        if (closed) {
            Drop(NowOf(clock_), "connection lost");
            return;
        }
        if (n == 0) return;
    }
}

void Rfc2217Line::Flush() {
    if (suspended_) return;
    int fd = dialer_.Socket();
    if (fd >= 0 && !WritePending(fd, toFar_, true)) {
        Drop(NowOf(clock_), "connection lost");
    }
}

// IAC SB COM-PORT-OPTION command value IAC SE, an IAC in the value doubled.
void Rfc2217Line::SendCommand(uint8_t command, const uint8_t* value, size_t n) {
    wire_.assign({char(kIac), char(kSb), char(kOptComPort), char(command)});
    for (size_t i = 0; i < n; ++i) {
        wire_ += char(value[i]);
        if (value[i] == kIac) wire_ += char(kIac);
    }
    wire_ += char(kIac);
    wire_ += char(kSe);
    toFar_.Push(wire_);
}

void Rfc2217Line::SendFormat() {
    if (!formatSet_) return;
    const uint32_t bps = format_.bitsPerSecond;
    if (bps) {
        const uint8_t be[4] = {uint8_t(bps >> 24), uint8_t(bps >> 16), uint8_t(bps >> 8), uint8_t(bps)};
        SendCommand(kSetBaudRate, be, 4);
    }
    SendCommand(kSetDataSize, uint8_t(format_.dataBits));
    SendCommand(kSetParity, ParityCode(format_.parity));
    SendCommand(kSetStopSize, uint8_t(format_.stopBits == 2 ? 2 : 1));
    confirmed_ = {};
    confirmWaiting_ = true;
    deadline_ = now_ + kConfirmTimeout;
}

// A subnegotiation from the server: its answers to our settings, its modem
// lines, and flow control of what we send it.
void Rfc2217Line::TakeReply(const std::string& sub) {
    if (sub.empty() || uint8_t(sub[0]) != kOptComPort) return;  // another option's business
    if (sub.size() < 2) {
        problem_ = "a garbled RFC 2217 reply";
        return;
    }
    const uint8_t command = uint8_t(sub[1]);
    const size_t n = sub.size() - 2;
    const auto value = [&](size_t i) { return uint8_t(sub[2 + i]); };
    bool ok = true;
    switch (command >= kServer ? command - kServer : 0xFF) {
        case kSignature:
        case kPurgeData: break;
        case kSetBaudRate:
            ok = n == 4;
            if (ok) confirmed_.bps = uint32_t(value(0)) << 24 | uint32_t(value(1)) << 16 | value(2) << 8 | value(3);
            break;
        case kSetDataSize:
            ok = n == 1;
            if (ok) confirmed_.dataBits = value(0);
            break;
        case kSetParity:
            ok = n == 1;
            if (ok) confirmed_.parity = value(0);
            break;
        case kSetStopSize:
            ok = n == 1;
            if (ok) confirmed_.stopBits = value(0);
            break;
        case kSetControl:
        case kNotifyLineState:
        case kSetLineStateMask:
        case kSetModemStateMask: ok = n == 1; break;
        case kNotifyModemState:
            ok = n == 1;
            if (ok) {
                const uint8_t m = value(0);
                far_ = {bool(m & kModemCts), bool(m & kModemDsr), bool(m & kModemDcd), bool(m & kModemRi)};
                heardModem_ = true;
            }
            break;
        case kFlowControlSuspend: suspended_ = true; break;
        case kFlowControlResume: suspended_ = false; break;
        default: ok = false; break;
    }
    if (!ok) problem_ = "a garbled RFC 2217 reply";
}

pc::LineStatus Rfc2217Line::Status() const {
    switch (phase_) {
        case Phase::Down:
        case Phase::Dialling:
            if (down_.empty()) return {"connecting to " + where_, false};
            return {down_ + "; retrying", true};
        case Phase::Negotiating: return {"connected", false};
        default: break;
    }
    // What the server gets wrong is said, but it is no failure: the line
    // still carries the program's bytes (a failure ends waits on the line).
    if (!problem_.empty()) return {problem_, false};
    // The speed and format themselves are the port's to tell (whoever reads
    // the status fills them in); the line says whether the server agreed.
    pc::LineStatus status{"connected", false};
    if (!formatSet_) return status;
    status.confirmed = false;
    const bool answered = confirmed_.bps && confirmed_.dataBits && confirmed_.parity && confirmed_.stopBits;
    if (!answered) {
        if (confirmWaiting_) status.text = "connected, settings sent";
        return status;
    }
    const pc::LineFormat wanted{format_.bitsPerSecond, format_.dataBits, format_.parity, format_.stopBits == 2 ? 2 : 1};
    const pc::LineFormat got{confirmed_.bps, confirmed_.dataBits, ParityLetter(confirmed_.parity),
                             confirmed_.stopBits == 2 ? 2 : 1};
    if (got == wanted)
        status.confirmed = true;
    else
        status.text = "connected, the server has " + got.Text();
    return status;
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeRfc2217Line(const std::string& host, const std::string& port) {
    return std::make_unique<Rfc2217Line>(host, port);
}

}  // namespace host::lines
