// telnet: a TCP connection that follows DTR and speaks telnet on it, as the
// modem does on a call dialled as telnet:host.

#include "host/lines/back_ends.h"
#include "host/lines/modem/telnet_filter.h"
#include "host/lines/tcp_line.h"

namespace host::lines {

namespace {

class TelnetLine final : public TcpLine {
public:
    using TcpLine::TcpLine;

private:
    void Dialling() override { telnet_.Reset(true); }
    void Encode(uint8_t byte, ByteQueue& wire) override {
        std::string bytes;
        telnet_.ToFar(byte, bytes);
        wire.Push(bytes);
    }
    bool ReadFar(int fd, ByteQueue& fromFar, ByteQueue& toFar, size_t limit) override {
        return telnet_.Read(fd, fromFar, toFar, limit);
    }

    host::modem::TelnetFilter telnet_;
};

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeTelnetLine(const std::string& host, const std::string& port) {
    return std::make_unique<TelnetLine>(host, port);
}

}  // namespace host::lines
