// tcp: a connection that follows DTR.

#include "host/lines/back_ends.h"
#include "host/lines/fd_io.h"
#include "host/lines/tcp_dialer.h"

namespace host::lines {

namespace {

class TcpLine final : public pc::LineBackEnd {
public:
    TcpLine(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

    void Transmit(uint8_t byte) override {
        if (!dialer_.Busy() && dialer_.GetState() != TcpDialer::State::Connected) return;
        toFar_.Push(byte);  // held while the connect is in progress
        Flush();
    }
    bool Receive(uint8_t& byte) override {
        if (fromFar_.Empty()) Fill();  // at the UART's pace, not the machine's
        return fromFar_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override {
        (void)rts;
        if (dtr && !dtr_) {
            closedByFar_ = false;
            dialer_.Dial(host_, port_);
        }
        if (!dtr && dtr_) EndCall();
        dtr_ = dtr;
    }
    pc::LineSignals Signals() override {
        if (dialer_.GetState() != TcpDialer::State::Connected) return {};
        return {true, true, true, false};
    }
    int WatchFd() const override {
        if (dialer_.GetState() == TcpDialer::State::Connected && fromFar_.Size() >= ReadAhead(paced_)) return -1;
        return dialer_.WatchFd();
    }
    void Service() override {
        lastService_ = NowOf(clock_);
        dialer_.Service();
        if (dialer_.GetState() == TcpDialer::State::Failed) toFar_.Clear();
        Fill();
        Flush();
    }
    pc::LineStatus Status() const override {
        switch (dialer_.GetState()) {
            case TcpDialer::State::Resolving:
            case TcpDialer::State::Connecting: return {"connecting to " + host_ + ":" + port_, false};
            case TcpDialer::State::Connected: return {"connected", false};
            case TcpDialer::State::Failed: return {DialFailureText(dialer_.GetFailure()), true};
            default: return closedByFar_ ? pc::LineStatus{"closed by the host", true} : pc::LineStatus{};
        }
    }
    pc::Micros NextDue() const override {
        bool connecting = dialer_.GetState() == TcpDialer::State::Connecting;
        bool writing = dialer_.GetState() == TcpDialer::State::Connected && !toFar_.Empty();
        return connecting || writing ? lastService_ + kRetryInterval : pc::kNever;
    }

private:
    void Fill() {
        int fd = dialer_.Socket();
        if (fd >= 0 && !ReadAvailable(fd, fromFar_, ReadAhead(paced_))) {
            EndCall();  // the far side closed: carrier drops
            closedByFar_ = true;
        }
    }
    void Flush() {
        int fd = dialer_.Socket();
        if (fd >= 0 && !WritePending(fd, toFar_, true)) EndCall();
    }
    void EndCall() {
        dialer_.Close();
        toFar_.Clear();
    }

    std::string host_, port_;
    TcpDialer dialer_;
    bool dtr_ = false;
    bool closedByFar_ = false;
    pc::Micros lastService_ = 0;
    ByteQueue fromFar_, toFar_;
};

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeTcpLine(const std::string& host, const std::string& port) {
    return std::make_unique<TcpLine>(host, port);
}

}  // namespace host::lines
