/*
 * Shows the PC's screen to browsers over WebSockets and takes keys from the one viewer that holds
 * the keyboard. libwebsockets runs on a libuv loop that the host's loop drives through Watch,
 * NextTurnIn and Serve. Its callbacks land in HttpCall, which serves the page, and ViewerCall,
 * which keeps viewers_ and hands whole messages to Receive. Outgoing messages are only queued by
 * Send and Broadcast, and WriteAll or a writable callback passes them to the sockets. FrameDrawn
 * starts the screen's way out: SendFrame compares the video with sent_, the one record of what the
 * viewers were told.
 */
#include "frontend/web/web_server.h"

#include <libwebsockets.h>
#include <poll.h>
#include <sys/random.h>
#include <uv.h>

#include <cstdio>
#include <cstring>
#include <deque>

#include "frontend/key_lookup.h"
#include "frontend/terminal/line_title.h"
#include "frontend/window/text_image.h"

// The page and its script, embedded at build time.
extern const char kWebPageHtml[];
extern const char kWebPageJs[];

namespace frontend::web {

using Clock = std::chrono::steady_clock;

// One WebSocket connection. Each entry of out begins with LWS_PRE spare bytes, while queued counts
// the text alone; Send and Write must keep the two in step.
struct WebServer::Viewer {
    lws* wsi = nullptr;
    int id = 0;
    bool watchOnly = true;
    std::deque<std::string> out;
    size_t queued = 0;
    std::string received;  // a message still coming in fragments
    Clock::time_point lastSent = Clock::now();
};

namespace {

constexpr char kProtocol[] = "brantel";
// Bounds how often an idle screen's title is looked at, and so also how long NextTurnIn lets the
// host sleep while someone watches.
constexpr auto kTitleLook = std::chrono::milliseconds(250);
// Frames this close one after another, kFloodFrames of them, are a flood
// (a flowing line is drawn every 33 ms); a flood's frame held goes at the
// latest this long after.
constexpr auto kFlood = std::chrono::milliseconds(40);
constexpr int kFloodFrames = 3;
constexpr auto kFrameHeld = std::chrono::milliseconds(34);
constexpr size_t kHttpChunk = 4096;

int HttpCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t len) {
    // The context's user pointer is the WebServer that Start put in info.user, so the server must
    // stay where it is for as long as the context lives.
    auto* server = static_cast<WebServer*>(lws_context_user(lws_get_context(wsi)));
    return server ? server->HttpCall(wsi, int(reason), in, len) : lws_callback_http_dummy(wsi, reason, nullptr, in, len);
}

int ViewerCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t len) {
    auto* server = static_cast<WebServer*>(lws_context_user(lws_get_context(wsi)));
    return server ? server->ViewerCall(wsi, int(reason), in, len) : 0;
}

// libwebsockets gives plain HTTP to the first protocol, so "http" must stay in front, and the null
// entry ends the list. The 4096 is the receive buffer: a longer message arrives in pieces, which
// ViewerCall joins.
const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 0, 0, 0, nullptr, 0},
    {kProtocol, ViewerCallback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// 128 bits from the kernel's generator, as hex.
bool RandomToken(std::string& token) {
    unsigned char bytes[16];
    // A short read counts as a failure too, so a token is never made of fewer than 16 random
    // bytes. They give 32 hex digits.
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return false;
    static const char kHex[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return true;
}

// Compares without stopping at the first difference.
bool SameToken(const std::string& a, const char* b) {
    const size_t n = strlen(b);
    if (n != a.size()) return false;
    // Differing bits gather in d, which is still 0 at the end only if every byte agreed.
    unsigned char d = 0;
    for (size_t i = 0; i < n; ++i) d |= uint8_t(a[i] ^ b[i]);
    return d == 0;
}

std::string Header(lws* wsi, lws_token_indexes h) {
    const int n = lws_hdr_total_length(wsi, h);
    // A header that is absent or longer than 1024 bytes reads as empty, and OriginIsOurs refuses
    // an empty Host.
    if (n <= 0 || n > 1024) return {};
    // lws_hdr_copy also writes a terminating zero, so the string has one byte more than the value
    // until it is cut back below.
    std::string value(size_t(n) + 1, '\0');
    if (lws_hdr_copy(wsi, value.data(), n + 1, h) < 0) return {};
    value.resize(size_t(n));
    return value;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace

bool ParseWebAddress(const std::string& value, WebAddress& address, std::string& why) {
    // The last colon separates the port, since an IPv6 host has colons of its own; the brackets
    // around such a host are taken off. A bare "8080" has no colon and leaves address.host as it
    // was.
    const size_t colon = value.rfind(':');
    std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
    if (colon != std::string::npos) {
        address.host = value.substr(0, colon);
        if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
            address.host = address.host.substr(1, address.host.size() - 2);
        if (address.host.empty()) {
            why = "no address before the port";
            return false;
        }
    }
    char* end = nullptr;
    // An empty port becomes -1 and fails the range check. Text after the digits, as in "80x",
    // leaves *end nonzero. Port 0 passes: the system then picks a free one, which Start reads
    // back.
    const long n = port.empty() ? -1 : strtol(port.c_str(), &end, 10);
    if (n < 0 || n > 65535 || (end && *end)) {
        why = "not [ADDRESS:]PORT";
        return false;
    }
    address.port = int(n);
    return true;
}

const std::string& Page() {
    // Built once and then shared, so the length announced in the headers and the pieces written
    // later come from the same string.
    static const std::string page = [] {
        std::string html = kWebPageHtml;
        const std::string mark = "<script src=\"page.js\"></script>";
        // The script goes inline in place of its tag, so that the page needs no second request;
        // HttpCall answers no path but "/".
        if (size_t at = html.find(mark); at != std::string::npos)
            html.replace(at, mark.size(), std::string("<script>\n") + kWebPageJs + "</script>");
        return html;
    }();
    return page;
}

// The loop is only allocated here. Start initialises it, and a null context_ tells the destructor
// that there is nothing to take down.
WebServer::WebServer(pc::Machine& machine) : machine_(machine), loop_(std::make_unique<uv_loop_s>()) {}

std::unique_ptr<WebServer> WebServer::Open(const std::string& value, pc::Machine& machine, std::string& why) {
    WebAddress address;
    if (!ParseWebAddress(value, address, why)) return nullptr;
    std::unique_ptr<WebServer> server(new WebServer(machine));
    if (!server->Start(address, why)) return nullptr;
    return server;
}

// Gets fonts, tokens, loop and context in that order. A failure leaves context_ null and closes
// the loop if it was already initialised, because the destructor then returns at once.
bool WebServer::Start(const WebAddress& address, std::string& why) {
    std::string missing;
    if (!window::FindPcFonts(window::ConsoleFontDirs(), fonts_, missing)) {
        why = "no console fonts: " + missing;
        return false;
    }
    if (!RandomToken(token_) || !RandomToken(watchToken_)) {
        why = "no random numbers for the tokens";
        return false;
    }
    if (uv_loop_init(loop_.get()) != 0) {
        why = "no event loop for libwebsockets";
        return false;
    }
    lws_set_log_level(LLL_ERR, nullptr);
    // Kept in the member because info.iface points into its text, and Url needs it later.
    host_ = address.host;
    lws_context_creation_info info{};
    info.port = address.port;
    info.iface = host_.c_str();
    info.protocols = kProtocols;
    info.user = this;
    // The first option makes libwebsockets run on the libuv loop given below instead of one of its
    // own; the second has it check that incoming text is valid UTF-8.
    info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_VALIDATE_UTF8;
    // foreign_loops is an array with a loop for each service thread, and there is one here.
    void* loops[] = {loop_.get()};
    info.foreign_loops = loops;
    info.timeout_secs = 10;
    context_ = lws_create_context(&info);
    if (!context_) {
        why = "cannot listen at " + address.host + ":" + std::to_string(address.port);
        uv_loop_close(loop_.get());
        return false;
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
    // The port in use may differ from the one asked for, as with 0, and Url must name the real
    // one.
    port_ = vhost ? lws_get_vhost_listen_port(vhost) : address.port;
    if (port_ <= 0) {
        why = "cannot listen at " + address.host + ":" + std::to_string(address.port);
        lws_context_destroy(context_);
        // Nulled so that the destructor does not destroy the context again.
        context_ = nullptr;
        uv_run(loop_.get(), UV_RUN_NOWAIT);
        uv_loop_close(loop_.get());
        return false;
    }
    return true;
}

WebServer::~WebServer() {
    if (!context_) return;
    // A held frame goes first, so that the viewers have the last screen before they are told of
    // the end.
    if (frameHeld_) SendFrame();
    Broadcast({{"t", "end"}});
    WriteAll();
    // A moment for the word to go out.
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        bool waiting = false;
        // A message can wait in two places: in the viewer's own queue, or as the unfinished rest
        // of a write inside libwebsockets.
        for (auto& [wsi, v] : viewers_) waiting = waiting || !v->out.empty() || lws_partial_buffered(wsi);
        if (!waiting) break;
        Run();
        // Sleeps until a socket has something to say, but at most 10 ms, so the limit of 300 ms is
        // noticed in time.
        pollfd p{uv_backend_fd(loop_.get()), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    // On a loop it does not own, libwebsockets closes its handles through
    // the loop, and finishes when it is destroyed again once they are.
    lws_context_destroy(context_);
    // Callbacks that still come while the loop winds down find no viewer and return without
    // touching one.
    viewers_.clear();
    uv_run(loop_.get(), UV_RUN_DEFAULT);
    lws_context_destroy(context_);
    uv_run(loop_.get(), UV_RUN_DEFAULT);
    uv_loop_close(loop_.get());
}

std::string WebServer::Url(bool watchOnly) const {
    // A host with colons in it, an IPv6 address, goes in brackets so that they are not taken for
    // the one before the port.
    std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "http://" + host + ":" + std::to_string(port_) + "/?t=" + (watchOnly ? watchToken_ : token_);
}

// ---- the host's event loop --------------------------------------------------------

void WebServer::Watch(std::vector<pc::WatchedFd>& fds) const { fds.push_back({uv_backend_fd(loop_.get())}); }

pc::Micros WebServer::NextTurnIn() const {
    // libuv answers in milliseconds, or -1 when no timer is pending; sockets wake the host through
    // the descriptor from Watch.
    const int ms = uv_backend_timeout(loop_.get());
    pc::Micros in = ms < 0 ? pc::kNever : pc::Micros(ms) * 1000;
    if (!viewers_.empty()) {
        const auto now = Clock::now();
        // With viewers the turn comes at the earliest of the next title look, the held frame and
        // the first keep-alive. A frame held 20 ms ago is due in 14 ms, so at most 14000
        // microseconds are returned; a time already past gives 0.
        auto due = lastTitleLook_ + kTitleLook;
        if (frameHeld_) due = std::min(due, frameHeldAt_ + kFrameHeld);
        for (const auto& [wsi, v] : viewers_) due = std::min(due, v->lastSent + kKeepAlive);
        in = std::min<pc::Micros>(in, std::max<pc::Micros>(0, std::chrono::duration_cast<std::chrono::microseconds>(due - now).count()));
    }
    return in;
}

void WebServer::Serve(pc::FrontEndInput& input, bool) {
    // What the viewers typed and the program has not read stays bounded: the
    // program has run since the last turn, and once the PC's keyboard is
    // seen empty it has taken all of it.
    if (!machine_.GetKeyboard().HasKey()) typedAhead_ = 0;
    // Receive runs inside Run and types through input_, which is valid for this turn only. It is
    // null otherwise, and keys that arrive then are dropped.
    input_ = &input;
    Run();
    if (!viewers_.empty()) {
        if (frameHeld_ && Clock::now() - frameHeldAt_ >= kFrameHeld) SendFrame();
        LookAtTitle();
        KeepAlive();
    }
    input_ = nullptr;
}

// What the callbacks queued is written once the loop has run, straight
// to the sockets that take it: asking lws for a writable callback instead
// would have libuv watch each socket for writing and stop again, for
// every message.
void WebServer::Run() {
    // NOWAIT handles what is ready and returns, since the waiting is done by the host's own loop.
    uv_run(loop_.get(), UV_RUN_NOWAIT);
    WriteAll();
}

void WebServer::FrameDrawn() {
    if (viewers_.empty()) return;
    // A screen that changes frame after frame (a flood) goes out at every
    // second frame: the kernel's work for each message to each viewer is
    // most of what viewers cost, and changes that are not a flood (a key's
    // echo, a host's answer) still go at once. A frame held is sent with
    // the next, or on its own once no other comes.
    const auto now = Clock::now();
    // For frames 33 ms apart after a pause the count runs 0, 1, 2, 3. The fourth frame is held,
    // the fifth goes out with both frames' changes, and the sixth is held again. One gap of 40 ms
    // or more starts again from 0.
    floodFrames_ = now - lastFrameDrawn_ < kFlood ? floodFrames_ + 1 : 0;
    lastFrameDrawn_ = now;
    if (!frameHeld_ && floodFrames_ >= kFloodFrames) {
        frameHeld_ = true;
        frameHeldAt_ = now;
        return;
    }
    SendFrame();
}

void WebServer::SendFrame() {
    frameHeld_ = false;
    // This also brings sent_ up to date, so the changes must go to every viewer now: the next call
    // will not report them again.
    const std::string changes = ScreenChanges(machine_.GetConsole().Video(), sent_);
    if (changes.empty()) return;
    // A full screen in place of a diff means that the rows or the adapter changed, and with them
    // perhaps the font and cell size, so the setup goes ahead of it. The test relies on how
    // FullScreen begins its text; change both together.
    if (changes.starts_with("{\"t\":\"screen\"")) Broadcast(Setup());
    Broadcast(changes);
    // While frames come the title is looked at with each, which puts off
    // the wake-up of its own that an idle screen needs.
    LookAtTitle(true);
    WriteAll();
}

void WebServer::LookAtTitle(bool atOnce) {
    const auto now = Clock::now();
    if (!atOnce && now - lastTitleLook_ < kTitleLook) return;
    // Set even when the title turns out the same, because NextTurnIn counts the next look from
    // here.
    lastTitleLook_ = now;
    std::string title = "BRANTEL";
    const int port = machine_.LinePort();
    if (pc::Uart8250* uart = machine_.PortUart(port)) {
        const pc::LineStatus status = uart->Status();
        title = LineTitle(port, uart->Line().Wiring(), LineSettings(status), status.text, "", std::string::npos);
    }
    // Status is read at each look, but only a changed title costs a message.
    if (title == title_) return;
    title_ = title;
    Broadcast({{"t", "title"}, {"text", title_}});
}

void WebServer::KeepAlive() {
    const auto now = Clock::now();
    for (auto& [wsi, v] : viewers_)
        if (now - v->lastSent >= kKeepAlive) Send(*v, {{"t", "ping"}});
}

// ---- messages ---------------------------------------------------------------------------

nlohmann::json WebServer::Setup() const {
    const pc::Console& console = machine_.GetConsole();
    const window::TextGeometry g = window::GeometryFor(console.Adapter(), console.Video().Rows(), fonts_);
    std::vector<uint8_t> glyphs;
    // Every glyph is padded with 0 or cut to cellHeight bytes, so its place follows from its
    // number: with 16 lines, glyph 65 starts at byte 1040, which is hex digit 2080.
    for (const std::vector<uint8_t>& glyph : g.font->glyph)
        for (int line = 0; line < g.cellHeight; ++line) glyphs.push_back(line < int(glyph.size()) ? glyph[size_t(line)] : 0);
    nlohmann::json looks = nlohmann::json::array();
    // The order is part of the message: attribute a has its look at index a while blinking text
    // shows, and at 256 + a while it is hidden.
    for (bool textOn : {true, false}) {
        for (int attr = 0; attr < 256; ++attr) {
            const window::CellLook l = window::LookOf(0, uint8_t(attr), console.Video().mono, textOn);
            looks.push_back({l.fg, l.bg, l.underline});
        }
    }
    return {{"t", "setup"},
            {"cell", {g.cellWidth, g.cellHeight}},
            {"rows", g.rows},
            {"hz", g.refreshHz},
            {"cursor", {g.cursorTop, g.cursorBottom}},
            {"font", Hex(glyphs)},
            {"looks", std::move(looks)}};
}

void WebServer::Send(Viewer& v, const nlohmann::json& message) { Send(v, message.dump()); }

void WebServer::Send(Viewer& v, const std::string& text) {
    if (v.queued > kMostQueued) {
        // Too far behind: what is queued gives way to the screen as it is.
        v.out.clear();
        // Must be zeroed before SendWhole, which comes back through Send and would otherwise find
        // the queue too long again. The message that led here still follows the whole screen.
        v.queued = 0;
        SendWhole(v);
    }
    // Room before the text for the frame's header, which lws_write puts there.
    std::string& framed = v.out.emplace_back(LWS_PRE, '\0');
    framed += text;
    // Counts the text without the LWS_PRE bytes, just as Write subtracts it.
    v.queued += text.size();
    v.lastSent = Clock::now();
}

void WebServer::Broadcast(const nlohmann::json& message) { Broadcast(message.dump()); }

void WebServer::Broadcast(const std::string& text) {
    for (auto& [wsi, v] : viewers_) Send(*v, text);
}

bool WebServer::Write(Viewer& v) {
    // A write lws could not finish it finishes by itself before it says
    // the socket is writable again.
    while (!v.out.empty() && !lws_partial_buffered(v.wsi)) {
        std::string& framed = v.out.front();
        const size_t n = framed.size() - LWS_PRE;
        // libwebsockets keeps what the socket did not take and still reports the full length, so a
        // smaller result means that the connection failed. The message can therefore leave the
        // queue right after a successful write.
        if (lws_write(v.wsi, reinterpret_cast<unsigned char*>(framed.data()) + LWS_PRE, n, LWS_WRITE_TEXT) < int(n))
            return false;
        v.queued -= n;
        v.out.pop_front();
    }
    // Something is left only because the socket is full. The writable callback asked for here
    // calls Write again.
    if (!v.out.empty()) lws_callback_on_writable(v.wsi);
    return true;
}

void WebServer::WriteAll() {
    // A write that fails may close its connection at once (and its viewer
    // goes): the next viewer is found before.
    for (auto it = viewers_.begin(), next = it; it != viewers_.end(); it = next) {
        ++next;
        lws* wsi = it->first;
        if (it->second->out.empty() || Write(*it->second)) continue;
        // Looked up anew, since the failed write may already have removed the viewer through its
        // closed callback. If it is still there, its queue is emptied so that no later pass writes
        // to it again.
        const auto failed = viewers_.find(wsi);
        if (failed == viewers_.end()) continue;
        // Closed on the loop's next run.
        failed->second->out.clear();
        failed->second->queued = 0;
        lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    }
}

void WebServer::SendWhole(Viewer& v) {
    // A record of its own, so that sent_ remains what the other viewers were last told and their
    // next diff is still complete.
    SentScreen whole;
    // The setup goes first, as the screen is drawn with its font, cell size and looks.
    Send(v, Setup());
    Send(v, FullScreen(machine_.GetConsole().Video(), whole));
}

void WebServer::SetHolder(int holder) {
    // Keys the old holder still has down are let go, or a Ctrl would stay held for the next one. A
    // holder who takes the keyboard again changes nothing here.
    if (holder_ != 0 && holder != holder_ && input_) keys_.ReleaseAll(*input_);
    holder_ = holder;
    // Holder 0 is nobody and goes out as null.
    Broadcast({{"t", "keyboard"}, {"holder", holder_ ? nlohmann::json(holder_) : nlohmann::json()}});
}

namespace {

// A member of m of the type wanted, or the default when it is absent; false
// when it is there with another type.
bool Field(const nlohmann::json& m, const char* name, std::string& value) {
    const auto it = m.find(name);
    if (it == m.end()) return true;
    if (!it->is_string()) return false;
    value = it->get<std::string>();
    return true;
}

bool Field(const nlohmann::json& m, const char* name, bool& value) {
    const auto it = m.find(name);
    if (it == m.end()) return true;
    if (!it->is_boolean()) return false;
    value = it->get<bool>();
    return true;
}

}  // namespace

void WebServer::Refuse(Viewer& v, const char* why) { Send(v, {{"t", "refused"}, {"why", why}}); }

void WebServer::Receive(Viewer& v, const std::string& text) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // is refused below like any other wrong message.
    const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
    std::string t, code, key, pasted;
    bool repeat = false, caps = false, num = false;
    if (!m.is_object() || !m.contains("t") || !Field(m, "t", t) || !Field(m, "code", code) || !Field(m, "key", key) ||
        !Field(m, "text", pasted) || !Field(m, "repeat", repeat) || !Field(m, "caps", caps) || !Field(m, "num", num)) {
        Refuse(v, "not a message this page sends");
        return;
    }
    // Taking needs no consent: a viewer with the full token gets the keyboard from whoever has it.
    // Giving it up works for the holder alone, and is ignored from others.
    if (t == "take" || t == "give") {
        if (v.watchOnly) {
            Refuse(v, "this address is for watching only");
        } else if (t == "take") {
            SetHolder(v.id);
        } else if (holder_ == v.id) {
            SetHolder(0);
        }
        return;
    }
    if (t != "down" && t != "up" && t != "blur" && t != "paste") {
        Refuse(v, "not a message this page sends");
        return;
    }
    if (v.id != holder_) {
        // A release or a lost focus may well arrive after the keyboard has passed to someone else,
        // so these two are dropped without a word.
        if (t != "blur" && t != "up")
            Refuse(v, v.watchOnly ? "this address is for watching only" : "another viewer has the keyboard");
        return;
    }
    if (!input_) return;
    if (t == "down") {
        // Every press counts, shift keys and repeats too, until Serve sees the PC's keyboard
        // empty. Releases are not limited, so a held key can still be let go.
        if (typedAhead_ >= kMostTypedAhead) {
            Refuse(v, "keys typed faster than the PC takes them: this one is dropped");
            return;
        }
        ++typedAhead_;
        keys_.Down(code, key, {caps, num}, repeat, *input_);
    } else if (t == "up") {
        keys_.Up(code, *input_);
    } else if (t == "blur") {
        keys_.ReleaseAll(*input_);
    } else {
        std::vector<pc::KeyCode> typed;
        // Typed key by key, each character the PC has; CR LF as one Enter.
        for (size_t i = 0; (i = pasted.find("\r\n", i)) != std::string::npos;) pasted.erase(i, 1);
        for (size_t i = 0; i < pasted.size();) {
            // A character is its first byte and the continuation bytes after it, those of the form
            // 10xxxxxx: é, C3 A9, gives n = 2.
            size_t n = 1;
            while (i + n < pasted.size() && (uint8_t(pasted[i + n]) & 0xC0) == 0x80) ++n;
            std::vector<pc::KeyCode> one;
            // A character for which there are no keys is skipped and the rest of the paste goes
            // on.
            if (KeysForText(std::string_view(pasted).substr(i, n), one)) typed.insert(typed.end(), one.begin(), one.end());
            i += n;
        }
        // The paste is typed whole or not at all, so the whole length is checked before the first
        // stroke.
        if (typedAhead_ + typed.size() > kMostTypedAhead) {
            Refuse(v, "the PC has not yet taken what was typed before: the paste is dropped");
            return;
        }
        typedAhead_ += typed.size();
        for (const pc::KeyCode& k : typed) input_->KeyStroke(k);
    }
}

// ---- libwebsockets ------------------------------------------------------------------

int WebServer::Access(lws* wsi) const {
    char buffer[128];
    const char* t = lws_get_urlarg_by_name(wsi, "t=", buffer, sizeof buffer);
    if (!t) return 0;
    if (SameToken(token_, t)) return 2;
    if (SameToken(watchToken_, t)) return 1;
    return 0;
}

bool WebServer::OriginIsOurs(lws* wsi) const {
    const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN), host = Header(wsi, WSI_TOKEN_HOST);
    // Browsers name the page's own site in Origin, so a script on another site's page does not
    // match the Host it connects to. A request without Origin is refused as well.
    return !host.empty() && origin == "http://" + host;
}

int WebServer::HttpCall(lws* wsi, int reason, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_HTTP: {
            const std::string path(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), len ? len : 4096));
            // An unknown path and a missing token get the same answer.
            if (path != "/" || Access(wsi) == 0) {
                if (lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr)) return -1;
                return lws_http_transaction_completed(wsi) ? -1 : 0;
            }
            unsigned char buffer[LWS_PRE + 1024];
            unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
            if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/html; charset=utf-8", Page().size(), &p, end))
                return 1;
            // The page's address carries the token: no-referrer keeps it from being passed on with
            // links, and no-store keeps the page out of caches. Inline script must be allowed
            // because Page puts the script into the HTML.
            const struct {
                const char* name;
                const char* value;
            } kHeaders[] = {
                {"cache-control:", "no-store"},
                {"referrer-policy:", "no-referrer"},
                {"x-frame-options:", "DENY"},
                {"content-security-policy:",
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:"},
            };
            for (const auto& h : kHeaders) {
                if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h.name),
                                                reinterpret_cast<const unsigned char*>(h.value), int(strlen(h.value)), &p,
                                                end))
                    return 1;
            }
            if (lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
            // The value is how much of the body has been written; the body itself waits for the
            // writable callback.
            pages_[wsi] = 0;
            lws_callback_on_writable(wsi);
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE: {
            auto it = pages_.find(wsi);
            if (it == pages_.end()) return 0;
            const std::string& page = Page();
            // A page of 10000 bytes goes as 4096, 4096 and 1808, and the last piece is marked
            // final.
            const size_t n = std::min(kHttpChunk, page.size() - it->second);
            std::vector<unsigned char> buffer(LWS_PRE + n);
            memcpy(buffer.data() + LWS_PRE, page.data() + it->second, n);
            it->second += n;
            const bool last = it->second >= page.size();
            if (lws_write(wsi, buffer.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != int(n))
                return -1;
            if (!last) {
                lws_callback_on_writable(wsi);
                return 0;
            }
            // Forgotten before the transaction ends, since the connection may be kept and carry
            // another request.
            pages_.erase(it);
            return lws_http_transaction_completed(wsi) ? -1 : 0;
        }
        case LWS_CALLBACK_CLOSED_HTTP:
        case LWS_CALLBACK_WSI_DESTROY:
            // Either callback may come without a page under way; erasing an absent entry does
            // nothing.
            pages_.erase(wsi);
            return 0;
        default:
            return lws_callback_http_dummy(wsi, lws_callback_reasons(reason), nullptr, in, len);
    }
}

int WebServer::ViewerCall(lws* wsi, int reason, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            // A nonzero answer refuses the upgrade, so no Viewer is ever made for that connection.
            return Access(wsi) != 0 && OriginIsOurs(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED: {
            auto v = std::make_unique<Viewer>();
            v->wsi = wsi;
            v->id = nextViewer_++;
            v->watchOnly = Access(wsi) != 2;
            // The reference survives the move below, as only the pointer to the viewer changes
            // hands.
            Viewer& viewer = *v;
            viewers_[wsi] = std::move(v);
            Send(viewer, {{"t", "hello"}, {"viewer", viewer.id}, {"watchOnly", viewer.watchOnly}});
            SendWhole(viewer);
            if (!title_.empty()) Send(viewer, {{"t", "title"}, {"text", title_}});
            // A time long past makes the title due at once, so NextTurnIn asks for a turn without
            // delay.
            lastTitleLook_ = {};
            // The first viewer who may type has the keyboard; the others
            // are told who has it.
            if (holder_ == 0 && !viewer.watchOnly)
                SetHolder(viewer.id);
            else
                Send(viewer, {{"t", "keyboard"}, {"holder", holder_ ? nlohmann::json(holder_) : nlohmann::json()}});
            return 0;
        }
        case LWS_CALLBACK_CLOSED: {
            auto it = viewers_.find(wsi);
            if (it == viewers_.end()) return 0;
            const int id = it->second->id;
            // Erased before SetHolder, whose broadcast must not reach the closed connection. The
            // keyboard then belongs to nobody until a viewer takes it or a new one that may type
            // arrives.
            viewers_.erase(it);
            if (id == holder_) SetHolder(0);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            auto it = viewers_.find(wsi);
            if (it == viewers_.end()) return 0;
            Viewer& v = *it->second;
            v.received.append(static_cast<const char*>(in), len);
            // Checked with each piece and not just at the end, so an endless message cannot keep
            // growing.
            if (v.received.size() > kLongestMessage) {
                // No page sends that much.
                static const char kWhy[] = "message too long";
                lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                                 reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
                return -1;
            }
            if (!lws_is_final_fragment(wsi)) return 0;
            // Moved out and cleared first, so the next message starts from an empty buffer
            // whatever Receive does with this one.
            std::string text = std::move(v.received);
            v.received.clear();
            Receive(v, text);
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            auto it = viewers_.find(wsi);
            if (it == viewers_.end()) return 0;
            // Returning -1 has libwebsockets close the connection, and the closed callback then
            // removes the viewer.
            return Write(*it->second) ? 0 : -1;
        }
        default:
            return 0;
    }
}

}  // namespace frontend::web

// The module's door, found by name when the program loads it: the server,
// and the page's two addresses (the full token, the read-only one).
extern "C" pc::EventSource* BrantelOpenWebServer(const std::string* value, pc::Machine* machine, std::string* why,
                                                 std::string* url, std::string* watchOnlyUrl) {
    std::unique_ptr<frontend::web::WebServer> server = frontend::web::WebServer::Open(*value, *machine, *why);
    // On failure *why holds the reason and the two addresses are left as they were.
    if (!server) return nullptr;
    *url = server->Url(false);
    *watchOnlyUrl = server->Url(true);
    // The caller owns the server from here on, and deleting it is what says goodbye to the
    // viewers.
    return server.release();
}
