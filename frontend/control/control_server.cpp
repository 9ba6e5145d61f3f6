#include "frontend/control/control_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "pc/bios_keys.h"
#include "pc/cp437.h"

namespace control {

using namespace pc;
using nlohmann::json;

namespace {

// A request line may be this long; a longer one closes the connection.
constexpr size_t kMaxLine = 64 * 1024;
// Complete lines a client may queue behind a request that waits.
constexpr size_t kMaxQueued = 1024 * 1024;
constexpr int64_t kDefaultTimeoutMs = 10000;

int64_t MillisField(const json& j, const char* name, int64_t fallback) {
    auto it = j.find(name);
    if (it == j.end()) return fallback;
    if (!it->is_number() || it->get<double>() < 0) throw std::invalid_argument(std::string(name) + " is not a number of ms");
    return int64_t(it->get<double>());
}

int IntField(const json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number_integer()) throw std::invalid_argument(std::string(name) + " is not a whole number");
    return it->get<int>();
}

std::string StringField(const json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
    return it->get<std::string>();
}

uint8_t ShiftBit(const std::string& name) {
    std::string n = name;
    for (char& c : n) c = char(tolower(c));
    if (n == "alt") return shift::kAlt;
    if (n == "ctrl") return shift::kCtrl;
    if (n == "shift") return shift::kLeftShift;
    if (n == "all") return shift::kAlt | shift::kCtrl | shift::kLeftShift;
    return 0;
}

}  // namespace

struct ControlServer::Client {
    int fd = -1;
    std::string in, out;
    bool closing = false;  // close once the reply has gone
    bool dead = false;
    uint32_t events = EPOLLIN;  // what the epoll set watches it for
    bool waiting = false;  // the request below is not answered yet
    json request;
    std::string name;
    Micros deadline = 0;
};

// ---- opening and closing ------------------------------------------------------------------

ControlServer::ControlServer(Machine& machine, ProgramReader reader, KeyboardText keys)
    : machine_(machine), reader_(reader), keys_(keys) {}

std::unique_ptr<ControlServer> ControlServer::Open(const std::string& path, Machine& machine, ProgramReader reader,
                                                   KeyboardText keys, std::string& reason) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        reason = path.empty() ? "no path given" : "the path is too long for a socket";
        return nullptr;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            reason = "exists and is not a socket";
            return nullptr;
        }
        if (st.st_uid != geteuid()) {
            reason = "is a socket of another user";
            return nullptr;
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int err = errno;
        if (probe >= 0) close(probe);
        if (live || err != ECONNREFUSED) {
            reason = live ? "is in use by a running program" : std::string("cannot be checked: ") + strerror(err);
            return nullptr;
        }
        unlink(path.c_str());  // a stale socket of an earlier session
    } else if (errno != ENOENT) {
        reason = strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ControlServer> s(new ControlServer(machine, reader, keys));
    s->listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s->listener_ < 0) {
        reason = strerror(errno);
        return nullptr;
    }
    // Only this user may connect: the socket is made with mode 0600.
    mode_t old = umask(0177);
    int bound = bind(s->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    umask(old);
    if (bound != 0 || listen(s->listener_, 8) != 0) {
        reason = strerror(bound != 0 ? err : errno);
        return nullptr;
    }
    // Removed by the same name at the end, whatever directory the program is in by then.
    s->path_ = path;
    if (path[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            s->path_ = std::string(cwd) + "/" + path;
            free(cwd);
        }
    }
    if (lstat(path.c_str(), &st) == 0) {
        s->dev_ = st.st_dev;
        s->ino_ = st.st_ino;
    }
    s->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    s->timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (s->epoll_ < 0 || s->timer_ < 0) {
        reason = strerror(errno);
        return nullptr;
    }
    for (int fd : {s->listener_, s->timer_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(s->epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    return s;
}

ControlServer::~ControlServer() {
    for (auto& c : clients_) {
        FlushClient(*c);
        close(c->fd);
    }
    if (listener_ >= 0) close(listener_);
    if (epoll_ >= 0) close(epoll_);
    if (timer_ >= 0) close(timer_);
    // Removed only while it is still the socket this session made.
    struct stat st;
    if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
        unlink(path_.c_str());
}

int ControlServer::Fd(int extraFd) {
    if (extraFd != extraFd_) {
        if (extraFd_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, extraFd_, nullptr);
        extraFd_ = extraFd;
        if (extraFd_ >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = extraFd_;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, extraFd_, &ev);
        }
    }
    return epoll_;
}

// ---- connections ------------------------------------------------------------------------------

void ControlServer::Accept() {
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_unique<Client>();
        c->fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        clients_.push_back(std::move(c));
    }
}

void ControlServer::ReadClient(Client& c) {
    if (c.closing || c.dead) return;
    char buffer[16384];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            c.dead = true;  // gone: what it still asked for is not answered
            return;
        }
        c.in.append(buffer, size_t(n));
        size_t lastNewline = c.in.rfind('\n');
        size_t open = lastNewline == std::string::npos ? c.in.size() : c.in.size() - lastNewline - 1;
        if (open > kMaxLine || c.in.size() > kMaxQueued) {
            Send(c, json{{"reply", nullptr}, {"ok", false}, {"error", "request line longer than 65536 bytes"}}.dump());
            c.in.clear();
            c.closing = true;
            return;
        }
    }
}

void ControlServer::Send(Client& c, const std::string& text) {
    c.out += text;
    c.out += '\n';
}

void ControlServer::FlushClient(Client& c) {
    while (!c.out.empty() && !c.dead) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            c.dead = true;
            break;
        }
        c.out.erase(0, size_t(n));
    }
    if (c.out.empty() && c.closing) c.dead = true;
    WatchClient(c);
}

void ControlServer::WatchClient(Client& c) {
    // A client being closed is not read any more, so it is not watched for it.
    uint32_t events = (c.closing ? 0u : uint32_t(EPOLLIN)) | (!c.out.empty() && !c.dead ? uint32_t(EPOLLOUT) : 0u);
    if (events == c.events || c.dead) return;
    c.events = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
}

// ---- the service ----------------------------------------------------------------------------

void ControlServer::Service(FrontEndInput& input) {
    uint64_t expiries;
    while (read(timer_, &expiries, sizeof expiries) > 0) {
    }
    Accept();
    for (auto& c : clients_) ReadClient(*c);
    NoteScreen();
    for (auto& c : clients_) RunRequests(*c, input);
    for (auto& c : clients_) FlushClient(*c);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::unique_ptr<Client>& c) {
                                      if (c->dead) close(c->fd);  // leaves the epoll set with it
                                      return c->dead;
                                  }),
                   clients_.end());
    ArmTimer();
}

void ControlServer::ScreenDrawn() {
    NoteScreen();
    for (auto& c : clients_)
        if (c->waiting && !c->dead) SettleWait(*c);
    for (auto& c : clients_) FlushClient(*c);
    ArmTimer();
}

void ControlServer::RunRequests(Client& c, FrontEndInput& input) {
    if (c.dead) return;
    if (c.waiting && !SettleWait(c)) return;
    while (!c.waiting) {
        size_t nl = c.in.find('\n');
        if (nl == std::string::npos) return;
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Handle(c, line, input);
    }
}

void ControlServer::ArmTimer() {
    Micros due = kNever;
    const Micros now = machine_.Now();
    for (auto& c : clients_) {
        if (c->dead) continue;
        if (!c->waiting) {
            // Requests queued behind one that was answered while drawing.
            if (c->in.find('\n') != std::string::npos) due = now;
            continue;
        }
        due = std::min(due, c->deadline);
        if (c->name == "quiet") due = std::min(due, std::max(screenChanged_, lineActive_) + c->request["ms"].get<Micros>() * 1000);
    }
    itimerspec spec{};
    if (due != kNever) {
        Micros in = std::max<Micros>(due - now, 1);
        spec.it_value.tv_sec = time_t(in / 1000000);
        spec.it_value.tv_nsec = long(in % 1000000) * 1000;
    }
    timerfd_settime(timer_, 0, &spec, nullptr);
}

// ---- the screen -------------------------------------------------------------------------------

void ControlServer::NoteScreen() {
    const VideoBuffer& v = machine_.GetConsole().Video();
    bool changed = v.cursorX != lastCursorX_ || v.cursorY != lastCursorY_ ||
                   int(lastCells_.size()) != v.Rows() * VideoBuffer::kColumns;
    if (!changed) {
        for (int y = 1; y <= v.Rows() && !changed; ++y)
            for (int x = 1; x <= VideoBuffer::kColumns; ++x)
                if (!(v.At(x, y) == lastCells_[(y - 1) * VideoBuffer::kColumns + (x - 1)])) {
                    changed = true;
                    break;
                }
    }
    if (!changed) return;
    lastCells_.clear();
    for (int y = 1; y <= v.Rows(); ++y)
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) lastCells_.push_back(v.At(x, y));
    lastCursorX_ = v.cursorX;
    lastCursorY_ = v.cursorY;
    screenChanged_ = machine_.Now();
}

std::vector<std::string> ControlServer::RowCells(int y) const {
    const VideoBuffer& v = machine_.GetConsole().Video();
    std::vector<std::string> cells(VideoBuffer::kColumns);
    for (int x = 1; x <= VideoBuffer::kColumns; ++x) AppendUtf8(cells[size_t(x - 1)], Cp437ToUnicode(v.At(x, y).ch));
    return cells;
}

json ControlServer::ScreenJson() const {
    const VideoBuffer& v = machine_.GetConsole().Video();
    ProgramSnapshot program;
    if (reader_) reader_(program);
    json rows = json::array(), attributes = json::array(), protection = json::array();
    std::string status;
    for (int y = 1; y <= v.Rows(); ++y) {
        std::string text;
        for (const std::string& c : RowCells(y)) text += c;
        json attrs = json::array(), prot = json::array();
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) {
            attrs.push_back(v.At(x, y).attr);
            size_t i = size_t((y - 1) * VideoBuffer::kColumns + (x - 1));
            prot.push_back(y <= program.windowRows && i < program.protectedCells.size() && program.protectedCells[i]);
        }
        if (y == v.Rows()) status = text.substr(0, text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
        attributes.push_back(std::move(attrs));
        protection.push_back(std::move(prot));
    }
    json lines = json::array();
    for (const auto& [port, s] : lines_)
        lines.push_back({{"port", port}, {"dtr", s.dtr}, {"rts", s.rts}, {"carrier", s.carrier}});
    return json{{"rowCount", v.Rows()},
                {"windowRows", program.windowRows},
                {"rows", std::move(rows)},
                {"attributes", std::move(attributes)},
                {"protected", std::move(protection)},
                {"cursor", {{"row", v.cursorY}, {"col", v.cursorX}, {"visible", v.cursorVisible}}},
                {"status", status},
                {"view", program.debugView ? "debug" : "terminal"},
                {"printer", program.printerOn},
                {"capture", program.captureOn},
                {"lines", std::move(lines)}};
}

// ---- requests ---------------------------------------------------------------------------------

bool ControlServer::Handle(Client& c, const std::string& line, FrontEndInput& input) {
    json req = json::parse(line, nullptr, false);
    json reply = {{"reply", nullptr}, {"ok", true}};
    auto fail = [&](const std::string& why) {
        reply["ok"] = false;
        reply["error"] = why;
        Send(c, reply.dump());
        return true;
    };
    if (req.is_discarded() || !req.is_object()) return fail("malformed request: not a JSON object");
    if (req.contains("id")) reply["id"] = req["id"];
    auto r = req.find("request");
    if (r == req.end() || !r->is_string()) return fail("malformed request: no \"request\" name");
    const std::string name = r->get<std::string>();
    reply["reply"] = name;
    try {
        if (name == "screen") {
            reply["screen"] = ScreenJson();
        } else if (name == "type") {
            std::vector<KeyCode> typed;
            if (!keys_.keysForText(StringField(req, "text"), typed))
                return fail("the text has a character the PC keyboard cannot type");
            for (const KeyCode& k : typed) input.KeyStroke(k);
            reply["keys"] = typed.size();
        } else if (name == "key") {
            std::vector<std::string> names;
            if (req.contains("names") && req["names"].is_array()) {
                for (const json& n : req["names"]) {
                    if (!n.is_string()) return fail("names holds something that is not a string");
                    names.push_back(n.get<std::string>());
                }
            } else {
                names.push_back(StringField(req, "name"));
            }
            // Every name is checked before any key is pressed.
            std::vector<std::pair<int, KeyCode>> presses;
            for (const std::string& n : names) {
                KeyCode k;
                if (n == "PrintScreen")
                    presses.push_back({1, k});
                else if (n == "Ctrl-Break")
                    presses.push_back({2, k});
                else if (keys_.keyForName(n, k))
                    presses.push_back({0, k});
                else
                    return fail("unknown key '" + n + "'");
            }
            for (auto& [kind, k] : presses) {
                if (kind == 1)
                    input.PrintScreenKey();
                else if (kind == 2)
                    input.CtrlBreakKey();
                else
                    input.KeyStroke(k);
            }
        } else if (name == "hold" || name == "release") {
            std::string key = StringField(req, "key");
            uint8_t bit = ShiftBit(key);
            if (!bit) return fail("not a shift key: '" + key + "' (Alt, Shift, Ctrl)");
            held_ = name == "hold" ? uint8_t(held_ | bit) : uint8_t(held_ & ~bit);
            input.SetShiftFlags(held_);
        } else if (name == "wait" || name == "quiet") {
            if (name == "wait") {
                bool text = req.contains("text"), cursor = req.contains("cursor");
                if (text == cursor) return fail("wait needs a text or a cursor position");
                if (text) {
                    StringField(req, "text");
                    if (req.contains("row") != req.contains("col")) return fail("row and col go together");
                    if (req.contains("row")) IntField(req, "row"), IntField(req, "col");
                } else {
                    IntField(req["cursor"], "row");
                    IntField(req["cursor"], "col");
                }
            } else {
                req["ms"] = MillisField(req, "ms", -1);
                if (req["ms"].get<int64_t>() < 0) return fail("quiet needs ms");
            }
            c.waiting = true;
            c.request = std::move(req);
            c.name = name;
            c.deadline = machine_.Now() + MillisField(c.request, "timeout", kDefaultTimeoutMs) * 1000;
            SettleWait(c);
            return false;
        } else {
            return fail("unknown request '" + name + "'");
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    Send(c, reply.dump());
    return true;
}

bool ControlServer::WaitMet(const json& req, const std::string& name) const {
    const Micros now = machine_.Now();
    if (name == "quiet") return now - std::max(screenChanged_, lineActive_) >= req["ms"].get<Micros>() * 1000;
    const VideoBuffer& v = machine_.GetConsole().Video();
    if (req.contains("cursor")) return v.cursorY == req["cursor"]["row"].get<int>() && v.cursorX == req["cursor"]["col"].get<int>();
    const std::string text = req["text"].get<std::string>();
    if (req.contains("row")) {
        int row = req["row"].get<int>(), col = req["col"].get<int>();
        if (row < 1 || row > v.Rows() || col < 1 || col > VideoBuffer::kColumns) return false;
        std::vector<std::string> cells = RowCells(row);
        std::string from;
        for (size_t i = size_t(col - 1); i < cells.size(); ++i) from += cells[i];
        return from.compare(0, text.size(), text) == 0;
    }
    for (int y = 1; y <= v.Rows(); ++y) {
        std::string row;
        for (const std::string& cell : RowCells(y)) row += cell;
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

bool ControlServer::SettleWait(Client& c) {
    bool met = WaitMet(c.request, c.name);
    if (!met && machine_.Now() < c.deadline) return false;
    json reply = {{"reply", c.name}, {"ok", true}, {"timedOut", !met}, {"screen", ScreenJson()}};
    if (c.request.contains("id")) reply["id"] = c.request["id"];
    Send(c, reply.dump());
    c.waiting = false;
    c.request = nullptr;
    return true;
}

// ---- the line ---------------------------------------------------------------------------------

void ControlServer::LineActive(int port) {
    lines_[port];
    lineActive_ = machine_.Now();
}

void ControlServer::LineControl(int port, bool dtr, bool rts) {
    lines_[port].dtr = dtr;
    lines_[port].rts = rts;
}

void ControlServer::LineCarrier(int port, bool dcd) { lines_[port].carrier = dcd; }

// ---- the front end ----------------------------------------------------------------------------

void ControlledFrontEnd::Poll(FrontEndInput& input, bool inputWaiting) {
    inner_.Poll(input, inputWaiting);
    server_.Service(input);
}

void ControlledFrontEnd::Draw(const VideoBuffer& video) {
    inner_.Draw(video);
    server_.ScreenDrawn();
}

}  // namespace control
