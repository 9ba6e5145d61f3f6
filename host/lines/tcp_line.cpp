// tcp: a connection that follows DTR.

#include "host/lines/tcp_line.h"

#include "host/lines/back_ends.h"

namespace host::lines {

void TcpLine::Transmit(uint8_t byte) {
    if (!dialer_.Busy() && dialer_.GetState() != TcpDialer::State::Connected) return;
    Encode(byte, toFar_);  // held while the connect is in progress
    Flush();
}

void TcpLine::SetControlLines(bool dtr, bool rts) {
    (void)rts;
    if (dtr && !dtr_) {
        closedByFar_ = false;
        Dialling();
        dialer_.Dial(host_, port_);
    }
    if (!dtr && dtr_) EndCall();
    dtr_ = dtr;
}

pc::LineSignals TcpLine::Signals() {
    if (dialer_.GetState() != TcpDialer::State::Connected) return {};
    return {true, true, true, false};
}

int TcpLine::WatchFd() const {
    // Not read while it does not take what waits for it, nor while enough
    // of it waits for the UART.
    if (dialer_.GetState() == TcpDialer::State::Connected &&
        (fromFar_.Size() >= ReadAhead(paced_) || toFar_.Size() >= kMaxUnsent))
        return -1;
    return dialer_.WatchFd();
}

void TcpLine::Service() {
    lastService_ = NowOf(clock_);
    dialer_.Service();
    if (dialer_.GetState() == TcpDialer::State::Failed) toFar_.Clear();
    Fill();
    Flush();
}

pc::LineStatus TcpLine::Status() const {
    switch (dialer_.GetState()) {
        case TcpDialer::State::Resolving:
        case TcpDialer::State::Connecting: return {"connecting to " + host_ + ":" + port_, false};
        case TcpDialer::State::Connected: return {"connected", false};
        case TcpDialer::State::Failed: return {DialFailureText(dialer_.GetFailure()), true};
        default: return closedByFar_ ? pc::LineStatus{"closed by the host", true} : pc::LineStatus{};
    }
}

pc::Micros TcpLine::NextDue() const {
    bool connecting = dialer_.GetState() == TcpDialer::State::Connecting;
    bool writing = dialer_.GetState() == TcpDialer::State::Connected && !toFar_.Empty();
    return connecting || writing ? lastService_ + kRetryInterval : pc::kNever;
}

void TcpLine::Fill() {
    int fd = dialer_.Socket();
    if (fd < 0) return;
    if (toFar_.Size() >= kMaxUnsent) return;  // read when the far side takes what waits for it
    const size_t answers = toFar_.Size();
    if (!ReadFar(fd, fromFar_, toFar_, ReadAhead(paced_))) {
        EndCall();  // the far side closed: carrier drops
        closedByFar_ = true;
        return;
    }
    if (toFar_.Size() != answers) Flush();  // the far side asked something
}

void TcpLine::Flush() {
    int fd = dialer_.Socket();
    if (fd >= 0 && !WritePending(fd, toFar_, true)) EndCall();
}

void TcpLine::EndCall() {
    dialer_.Close();
    toFar_.Clear();
}

std::unique_ptr<pc::LineBackEnd> MakeTcpLine(const std::string& host, const std::string& port) {
    return std::make_unique<TcpLine>(host, port);
}

}  // namespace host::lines
