// The session in a browser: BRANTEL_WEB=[ADDRESS:]PORT serves one page over
// HTTP that draws the PC's screen in a canvas with the console fonts, and
// a WebSocket that tells it the screen (a full screen, then the changed
// cells of each frame, the cursor, the title) and takes keys from the one
// viewer who has the keyboard. Every request carries a token the server
// made at random and printed once: the full token lets a viewer take the
// keyboard, the read-only one only watch.
//
// Messages to the page (JSON, one a WebSocket message):
//   {"t":"hello","viewer":N,"watchOnly":B}    who the page is
//   {"t":"setup","cell":[W,H],"rows":R,"hz":HZ,"cursor":[TOP,BOTTOM],
//    "font":HEX,"looks":[[fg,bg,underline],...]}   the glyphs (H bytes each,
//                                             256 codes) and the colours of
//                                             each attribute, shown and
//                                             blinked off (512 looks)
//   {"t":"screen",...} {"t":"diff",...}       frontend/web/screen_diff.h
//   {"t":"title","text":"..."}                the line's state
//   {"t":"keyboard","holder":N|null}          who has the keyboard
//   {"t":"refused","why":"..."}               keys from one who has it not
//   {"t":"ping"}                              the keep-alive of an idle session
//   {"t":"end"}                               the session has ended
// From the page:
//   {"t":"down","code":C,"key":K,"repeat":B,"caps":B,"num":B}  {"t":"up","code":C}
//   {"t":"blur"}  {"t":"paste","text":"..."}  {"t":"take"}  {"t":"give"}
//
// libwebsockets runs on a libuv loop of the server's own that never runs
// by itself: the host's event loop watches the loop's one descriptor and
// its next timer, and a turn runs what is ready without waiting.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "frontend/web/screen_diff.h"
#include "frontend/web/web_keys.h"
#include "frontend/window/console_font.h"
#include "pc/event_source.h"
#include "pc/machine.h"

struct lws;
struct lws_context;
struct uv_loop_s;

namespace frontend::web {

// Where to listen: [ADDRESS:]PORT, the address 127.0.0.1 unless given.
struct WebAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};
bool ParseWebAddress(const std::string& value, WebAddress& address, std::string& why);

class WebServer final : public pc::EventSource {
public:
    // Listens at value ([ADDRESS:]PORT). Null, and why, when it cannot.
    static std::unique_ptr<WebServer> Open(const std::string& value, pc::Machine& machine, std::string& why);
    // Tells every viewer that the session has ended, gives them a moment
    // to hear it, and closes.
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int Port() const { return port_; }
    // The page's address with the full token, and with the read-only one.
    std::string Url(bool watchOnly) const;

    void Watch(std::vector<pc::WatchedFd>& fds) const override;
    pc::Micros NextTurnIn() const override;
    void Serve(pc::FrontEndInput& input, bool ready) override;
    void FrameDrawn() override;

    // libwebsockets' calls, by the protocol they are for.
    int HttpCall(lws* wsi, int reason, void* in, size_t len);
    int ViewerCall(lws* wsi, int reason, void* in, size_t len);

    // A viewer's messages waiting beyond this are dropped for a full screen.
    static constexpr size_t kMostQueued = 1 << 20;
    // The longest message a viewer may send (a paste): a longer one closes it.
    static constexpr size_t kLongestMessage = 1 << 16;
    // Keys the viewers may have typed ahead of the program (a paste is
    // all of it or nothing).
    static constexpr size_t kMostTypedAhead = 1 << 16;
    static constexpr std::chrono::seconds kKeepAlive{20};

    struct Viewer;

private:
    explicit WebServer(pc::Machine& machine);
    bool Start(const WebAddress& address, std::string& why);
    // The token a request carries: 2 the full one, 1 the read-only one, 0 none.
    int Access(lws* wsi) const;
    bool OriginIsOurs(lws* wsi) const;
    // Queue a message; WriteAll writes it.
    void Send(Viewer& v, const nlohmann::json& message);
    void Send(Viewer& v, const std::string& text);
    void Broadcast(const nlohmann::json& message);
    void Broadcast(const std::string& text);
    // Writes v's queue as far as its socket takes it, and asks to be told
    // when it takes more; false when the connection has failed.
    bool Write(Viewer& v);
    void WriteAll();
    // The setup and the full screen, for a new viewer or one that lagged.
    void SendWhole(Viewer& v);
    nlohmann::json Setup() const;
    void Receive(Viewer& v, const std::string& text);
    void Refuse(Viewer& v, const char* why);
    void SetHolder(int holder);
    // The line's state to the viewers when it changed, looked at every
    // kTitleLook, or at once.
    void LookAtTitle(bool atOnce = false);
    void KeepAlive();
    void Run();
    // The screen's changes to every viewer.
    void SendFrame();

    pc::Machine& machine_;
    window::PcFonts fonts_;
    std::string token_, watchToken_, host_;
    int port_ = 0;
    std::unique_ptr<uv_loop_s> loop_;
    lws_context* context_ = nullptr;
    std::map<lws*, std::unique_ptr<Viewer>> viewers_;
    std::map<lws*, size_t> pages_;  // HTTP answers being written: how much has gone
    int nextViewer_ = 1;
    int holder_ = 0;  // the viewer with the keyboard, 0 for none
    WebKeys keys_;
    size_t typedAhead_ = 0;
    SentScreen sent_;
    std::chrono::steady_clock::time_point lastFrameDrawn_{};
    int floodFrames_ = 0;     // frames that came one close after another
    bool frameHeld_ = false;  // a flood's frame not sent yet
    std::chrono::steady_clock::time_point frameHeldAt_{};
    std::string title_;
    std::chrono::steady_clock::time_point lastTitleLook_{};
    pc::FrontEndInput* input_ = nullptr;  // during a turn
};

// The page, with its script in it.
const std::string& Page();

}  // namespace frontend::web
