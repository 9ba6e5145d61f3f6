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
// Every reply has "reply" (the request's name), "ok", and "error" when not
// ok. wait and quiet answer when met or timed out, with "timedOut" and the
// "screen". A screen has "rows" (text, code page 437 as Unicode, one per
// row with the status line last), "attributes" and "protected" per cell,
// "cursor", "status", "view", "printer", "capture" and "lines" (DTR, RTS,
// carrier per wired port).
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

#include <nlohmann/json_fwd.hpp>

#include "host/lines/journal_line.h"
#include "pc/frontend.h"
#include "pc/machine.h"

namespace pc {

// The keyboard as a user at the terminal types on it, lent by the front
// end through the wiring.
struct KeyboardText {
    bool (*keyForName)(std::string_view name, KeyCode& key) = nullptr;
    bool (*keysForText)(std::string_view text, std::vector<KeyCode>& keys) = nullptr;
};

class ControlServer final : public LineListener {
public:
    // Listens at path. Refuses (null and a one-line reason, nothing
    // changed) when path exists and is not a stale socket of this user.
    static std::unique_ptr<ControlServer> Open(const std::string& path, Machine& machine, ProgramReader reader,
                                               KeyboardText keys, std::string& reason);
    // Closes every connection and removes the socket.
    ~ControlServer() override;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Readable when there is something to do; also watches extraFd (-1
    // for none), the real front end's input.
    int Fd(int extraFd);
    // Accepts, reads, answers, and settles waits that are met or due.
    void Service(FrontEndInput& input);
    // The machine has drawn the screen: settles the waits it meets.
    void ScreenDrawn();

    void LineBytes(int port, bool sent, const uint8_t* data, size_t size) override;
    void LineControl(int port, bool dtr, bool rts) override;
    void LineBreak(int port, bool on) override;
    void LineCarrier(int port, bool dcd) override;

    struct Client;

private:
    ControlServer(Machine& machine, ProgramReader reader, KeyboardText keys);
    void Accept();
    void ReadClient(Client& c);
    void RunRequests(Client& c, FrontEndInput& input);
    // False when the request waits.
    bool Handle(Client& c, const std::string& line, FrontEndInput& input);
    // True when the waiting request was answered.
    bool SettleWait(Client& c);
    bool WaitMet(const nlohmann::json& request, const std::string& name) const;
    void Send(Client& c, const std::string& text);
    void FlushClient(Client& c);
    void WatchClient(Client& c);
    void NoteScreen();
    void ArmTimer();
    std::vector<std::string> RowCells(int y) const;
    nlohmann::json ScreenJson() const;

    Machine& machine_;
    ProgramReader reader_;
    KeyboardText keys_;
    std::string path_;
    uint64_t dev_ = 0, ino_ = 0;  // the socket as made, so only it is removed
    int listener_ = -1, epoll_ = -1, timer_ = -1, extraFd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<VideoCell> lastCells_;
    int lastCursorX_ = 0, lastCursorY_ = 0;
    Micros screenChanged_ = 0, lineActive_ = 0;
    uint8_t held_ = 0;  // shift flags held through the socket
    struct LineState {
        bool dtr = false, rts = false, carrier = false;
    };
    std::map<int, LineState> lines_;
};

// The front end the machine sees while a control socket is open: the real
// one (the user's terminal, or headless) with the socket serviced beside it.
class ControlledFrontEnd final : public FrontEnd {
public:
    ControlledFrontEnd(FrontEnd& inner, ControlServer& server) : inner_(inner), server_(server) {}
    void Activate() override { inner_.Activate(); }
    void Draw(const VideoBuffer& video) override;
    void Poll(FrontEndInput& input, bool inputWaiting) override;
    int InputFd() const override { return server_.Fd(inner_.InputFd()); }
    pc::Micros NextTurnIn() const override { return inner_.NextTurnIn(); }
    void Signalled(HostSignal s) override { inner_.Signalled(s); }
    void Bell() override { inner_.Bell(); }
    void Tone(unsigned hz) override { inner_.Tone(hz); }
    void ToneOff() override { inner_.ToneOff(); }
    void Suspend() override { inner_.Suspend(); }
    void Resume() override { inner_.Resume(); }
    void WhileSuspended() override { inner_.WhileSuspended(); }
    void Restore() override { inner_.Restore(); }
    void WriteStdout(std::string_view text) override { inner_.WriteStdout(text); }
    void LineStatusChanged(int port, const std::string& wiring, const LineStatus& status) override {
        inner_.LineStatusChanged(port, wiring, status);
    }

private:
    FrontEnd& inner_;
    ControlServer& server_;
};

}  // namespace pc
