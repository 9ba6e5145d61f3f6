// The control socket: programs drive the PC's keyboard and read its screen
// over a UNIX socket, one JSON object a line each way.
//
// Requests (each may carry "id", which its reply gives back):
//   {"request":"screen"}
//   {"request":"type","text":"..."}           every character a typed key
//   {"request":"key","names":["F4","Enter"]}  keys by name (or "name":"F4")
//   {"request":"hold","key":"Alt"}            Alt, Shift or Ctrl held down
//   {"request":"release","key":"Alt"}         ... let go ("key":"all" for every one)
//   {"request":"wait","text":"...","row":R,"col":C,"timeout":MS}
//   {"request":"wait","cursor":{"row":R,"col":C},"timeout":MS}
//   {"request":"quiet","ms":N,"timeout":MS}   the screen unchanged and the
//                                             line silent for N ms
// Replies, the screen and the waits: frontend/control/protocol.h,
// screen_report.h and waits.h.
//
// The server is serviced by the machine through its front end: the
// ControlledFrontEnd stands in front of the real one and gives the machine
// one descriptor (an epoll set of the socket, its clients, a timer and the
// real front end's input) to wait on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/control/program_snapshot.h"
#include "frontend/control/screen_report.h"
#include "frontend/control/waits.h"
#include "pc/frontend.h"
#include "pc/machine.h"

namespace control {

// The keyboard as a user at the terminal types on it, lent by the front
// end through the wiring.
struct KeyboardText {
    bool (*keyForName)(std::string_view name, pc::KeyCode& key) = nullptr;
    bool (*keysForText)(std::string_view text, std::vector<pc::KeyCode>& keys) = nullptr;
};

class ControlServer final {
public:
    // Listens at path. Refuses (null and a one-line reason, nothing
    // changed) when path exists and is not a stale socket of this user.
    static std::unique_ptr<ControlServer> Open(const std::string& path, pc::Machine& machine, ProgramReader reader,
                                               KeyboardText keys, std::string& reason);
    // Closes every connection and removes the socket.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Readable when there is something to do; also watches extraFd (-1
    // for none), the real front end's input.
    int Fd(int extraFd);
    // Accepts, reads, answers, and settles waits that are met or due.
    void Service(pc::FrontEndInput& input);
    // The machine has drawn the screen: settles the waits it meets.
    void ScreenDrawn();

    // What the wired lines do, told by a tap on each far side: bytes or a
    // break on the line (it is not quiet), the PC's control lines, carrier.
    void LineActive(int port);
    void LineControl(int port, bool dtr, bool rts);
    void LineCarrier(int port, bool dcd);

    struct Client;

private:
    ControlServer(pc::Machine& machine, ProgramReader reader, KeyboardText keys);
    void Accept();
    void RunRequests(Client& c, pc::FrontEndInput& input);
    void Handle(Client& c, const std::string& line, pc::FrontEndInput& input);
    // True when the waiting request was answered.
    bool SettleWait(Client& c);
    nlohmann::json Screen() const;
    void FlushClient(Client& c);
    void WatchClient(Client& c);
    void ArmTimer();

    pc::Machine& machine_;
    ProgramReader reader_;
    KeyboardText keys_;
    std::string path_;
    uint64_t dev_ = 0, ino_ = 0;  // the socket as made, so only it is removed
    int listener_ = -1, epoll_ = -1, timer_ = -1, extraFd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    Activity activity_;
    uint8_t held_ = 0;  // shift flags held through the socket
    LineStates lines_;
};

// The front end the machine sees while a control socket is open: the real
// one (the user's terminal, or headless) with the socket serviced beside it.
class ControlledFrontEnd final : public pc::FrontEnd {
public:
    ControlledFrontEnd(pc::FrontEnd& inner, ControlServer& server) : inner_(inner), server_(server) {}
    void Activate() override { inner_.Activate(); }
    void Draw(const pc::VideoBuffer& video) override;
    void Poll(pc::FrontEndInput& input, bool inputWaiting) override;
    int InputFd() const override { return server_.Fd(inner_.InputFd()); }
    void Bell() override { inner_.Bell(); }
    void Tone(unsigned hz) override { inner_.Tone(hz); }
    void ToneOff() override { inner_.ToneOff(); }
    void Suspend() override { inner_.Suspend(); }
    void Resume() override { inner_.Resume(); }
    void WhileSuspended() override { inner_.WhileSuspended(); }
    void Restore() override { inner_.Restore(); }
    void WriteStdout(std::string_view text) override { inner_.WriteStdout(text); }
    void LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) override {
        inner_.LineStatusChanged(port, wiring, status);
    }

private:
    pc::FrontEnd& inner_;
    ControlServer& server_;
};

}  // namespace control
