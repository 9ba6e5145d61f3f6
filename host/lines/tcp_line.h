// tcp: a TCP connection that follows DTR, and the base of the lines that
// speak a protocol of their own over one (telnet:).
#pragma once

#include <string>

#include "host/lines/fd_io.h"
#include "host/lines/tcp_dialer.h"
#include "pc/line.h"

namespace host::lines {

class TcpLine : public pc::LineBackEnd {
public:
    TcpLine(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

    void Transmit(uint8_t byte) override;
    bool Receive(uint8_t& byte) override {
        if (fromFar_.Empty()) Fill();  // at the UART's pace, not the machine's
        return fromFar_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override;
    pc::LineSignals Signals() override;
    int WatchFd() const override;
    void Service() override;
    pc::LineStatus Status() const override;
    pc::Micros NextDue() const override;

protected:
    // A new connection is being dialled.
    virtual void Dialling() {}
    // A byte from the terminal, appended to wire as it goes on the connection.
    virtual void Encode(uint8_t byte, ByteQueue& wire) { wire.Push(byte); }
    // Reads what fd has now until fromFar holds limit bytes; what the far
    // side asks to be answered goes to toFar. False when the stream has ended.
    virtual bool ReadFar(int fd, ByteQueue& fromFar, ByteQueue& toFar, size_t limit) {
        (void)toFar;
        return ReadAvailable(fd, fromFar, limit);
    }

private:
    void Fill();
    void Flush();
    void EndCall();

    std::string host_, port_;
    TcpDialer dialer_;
    bool dtr_ = false;
    bool closedByFar_ = false;
    pc::Micros lastService_ = 0;
    ByteQueue fromFar_, toFar_;
};

}  // namespace host::lines
