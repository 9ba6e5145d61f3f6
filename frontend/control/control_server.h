// The control socket: programs drive the PC's keyboard and read its screen
// over a UNIX socket, one JSON object a line each way.
//
// Requests (each may carry "id", which its reply gives back):
//   {"request":"screen"}                     ("since":G: only when changed)
//   {"request":"fields"}                     the form's fields
//   {"request":"read","row":R,"col":C,"rows":N,"cols":M}  (or "field"/"label")
//   {"request":"fill","label":"Name","text":"..."}        frontend/control/fill.h
//   {"request":"type","text":"..."}           every character a typed key
//   {"request":"key","names":["F4","Enter"]}  keys by name (or "name":"F4")
//   {"request":"hold","key":"Alt"}            Alt, Shift or Ctrl held down (or Ctrl-Shift ...)
//   {"request":"release","key":"Alt"}         ... let go ("key":"all" for every one)
//   {"request":"wait","text":"...","row":R,"col":C,"timeout":MS}
//   {"request":"wait","cursor":{"row":R,"col":C},"timeout":MS}
//   {"request":"quiet","ms":N,"timeout":MS}   the screen unchanged and the
//                                             line silent for N ms
//   {"request":"snapshot","path":"..."}       the screen as PNG, text and JSON
//   {"request":"break"}                       Ctrl-Break: the line's break
//   {"request":"hangup"}                      Alt-H
//   {"request":"dial","number":"..."}         Alt-D, the number and Enter
//   {"request":"wait","ready":true,"stable":MS} and the other waits: waits.h
//   {"request":"subscribe","events":[...]}    events on this connection: events.h
// Every reply carries the screen's "generation". Replies, the screen, the
// fields and the waits: frontend/control/protocol.h, screen_report.h,
// fields.h and waits.h; the events: events.h.
//
// The server never blocks: it is a source of the host's event loop, beside
// the front end the user sees. It says which descriptors it waits on and
// when it next needs a turn, is served when one is ready or the time has
// come, and reads the video buffer as each frame is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/control/events.h"
#include "frontend/control/program_snapshot.h"
#include "frontend/control/screen_report.h"
#include "frontend/control/waits.h"
#include "pc/event_source.h"
#include "pc/frontend.h"
#include "pc/machine.h"

namespace control {

class ControlServer final : public pc::EventSource {
public:
    // Listens at path. Refuses (null and a one-line reason, nothing
    // changed) when path exists and is not a stale socket of this user.
    static std::unique_ptr<ControlServer> Open(const std::string& path, pc::Machine& machine, ProgramReader reader,
                                               std::string& reason);
    // Closes every connection and removes the socket.
    ~ControlServer() override;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // The event loop's view: the listening socket and each client, for
    // what each waits; when the server next needs a turn although no
    // descriptor is ready (a wait's deadline or the end of a quiet, or at
    // once for requests queued behind one answered while drawing); a turn
    // accepts, reads, answers, and settles waits that are met or due; a
    // frame drawn settles the waits it meets.
    void Watch(std::vector<pc::WatchedFd>& fds) const override;
    pc::Micros NextTurnIn() const override;
    void Serve(pc::FrontEndInput& input, bool ready) override;
    void FrameDrawn() override;

    // What the wired lines do, told by a tap on each far side: bytes or a
    // break on the line (it is not quiet), the PC's control lines, carrier.
    void LineActive(int port);
    void LineControl(int port, bool dtr, bool rts);
    void LineCarrier(int port, bool dcd);

    // The session's addresses in a browser, which the "web" request tells
    // (the socket is the user's own: the addresses carry the tokens).
    void SetWebAddresses(std::string url, std::string watchOnlyUrl) {
        webUrl_ = std::move(url);
        webWatchOnlyUrl_ = std::move(watchOnlyUrl);
    }

    // What is held for every client: lines not run and replies not taken.
    size_t Held() const;
    // A turn runs at most this many requests of each client.
    static constexpr int kRequestsPerTurn = 32;
    // Out of descriptors with no spare, accepting waits this long.
    static constexpr pc::Micros kAcceptPause = 100000;

    struct Client;

private:
    ControlServer(pc::Machine& machine, ProgramReader reader);
    void Accept();
    void RunRequests(Client& c, pc::FrontEndInput& input);
    void Handle(Client& c, const std::string& line, pc::FrontEndInput& input);
    // True when the waiting request was answered.
    bool SettleWait(Client& c);
    // A client that has closed its side and has had every answer is closed
    // once they have gone.
    void FinishIfDone(Client& c);
    void SendReplies();
    // break, hangup and dial; throws std::invalid_argument that says why not.
    void LineRequest(const Request& request, pc::FrontEndInput& input);
    nlohmann::json Screen() const;
    // Events: who is subscribed, who subscribes or waits, an event to every
    // subscriber, a look for the events made since the last.
    bool Subscribed() const;
    bool Watching() const;
    void Publish(const nlohmann::json& event);
    void Look();
    // Where a print run went and how much it wrote, added to its event.
    void PrintedTo(nlohmann::json& event);
    // The line went away: every wait that depends on it ends.
    void LineGone(const std::string& why);

    pc::Machine& machine_;
    ProgramReader reader_;
    std::string path_;
    uint64_t dev_ = 0, ino_ = 0;  // the socket as made, so only it is removed
    int listener_ = -1;
    int spare_ = -1;  // given up to take and refuse a caller when out of descriptors
    pc::Micros acceptPausedUntil_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    Activity activity_;
    uint8_t held_ = 0;  // shift flags held through the socket
    std::string webUrl_, webWatchOnlyUrl_;
    LineStates lines_;
    EventWatch events_;
    bool lineGone_ = false;  // the carrier dropped; the waits end at the next turn
    std::string lineGoneWhy_;
};

}  // namespace control
