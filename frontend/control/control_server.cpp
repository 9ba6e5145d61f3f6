#include "frontend/control/control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/control/fields.h"
#include "frontend/control/fill.h"
#include "frontend/control/snapshot.h"
#include "frontend/key_lookup.h"

namespace control {

using pc::FrontEndInput;
using pc::KeyCode;
using pc::kNever;
using pc::Machine;
using pc::Micros;
using pc::VideoBuffer;
using nlohmann::json;

struct ControlServer::Client {
    explicit Client(int fd) : connection(fd) {}
    Connection connection;
    // The request that waits, not answered yet.
    bool waiting = false;
    Request request;
    Wait wait;
    std::unique_ptr<Fill> fill;  // the waiting request is this fill
    Subscription subscription;
};

namespace {

// Every reply says which generation of the screen it was made on.
void Answer(Connection& connection, json& reply, const Activity& activity) {
    reply["generation"] = activity.Generation();
    connection.Send(reply);
}

std::vector<Field> Fields(const VideoBuffer& video, ProgramReader reader) {
    ProgramSnapshot program;
    if (reader) reader(program);
    return FindFields(video, program);
}

// Takes a fill on as far as it goes now; true when it was answered.
bool TakeFillOn(ControlServer::Client& c, const VideoBuffer& video, ProgramReader reader, Micros now,
                const Activity& activity, FrontEndInput& input) {
    const std::vector<Field> fields = Fields(video, reader);
    const FillStep step = StepFill(*c.fill, video, fields, now, activity);
    switch (step.kind) {
    case FillStep::Kind::Wait:
        return false;
    case FillStep::Kind::Press:
        input.KeyStroke(c.fill->key);
        return false;
    case FillStep::Kind::Type:
        for (const KeyCode& k : c.fill->text) input.KeyStroke(k);
        return false;
    case FillStep::Kind::Done:
    case FillStep::Kind::Failed:
        break;
    }
    json reply = ReplyTo(c.request);
    FillReport(*c.fill, video, fields, reply);
    if (step.kind == FillStep::Kind::Failed) Refuse(reply, step.error);
    Answer(c.connection, reply, activity);
    c.fill.reset();
    c.waiting = false;
    c.request = {};
    return true;
}

}  // namespace

// ---- opening and closing ------------------------------------------------------------------

ControlServer::ControlServer(Machine& machine, ProgramReader reader)
    : machine_(machine), reader_(reader) {}

std::unique_ptr<ControlServer> ControlServer::Open(const std::string& path, Machine& machine, ProgramReader reader,
                                                   std::string& reason) {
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
    std::unique_ptr<ControlServer> s(new ControlServer(machine, reader));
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
    s->spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return s;
}

ControlServer::~ControlServer() {
    for (auto& c : clients_) c->connection.Flush();
    if (listener_ >= 0) close(listener_);
    if (spare_ >= 0) close(spare_);
    // Removed only while it is still the socket this session made.
    struct stat st;
    if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
        unlink(path_.c_str());
}

// ---- connections ------------------------------------------------------------------------------

void ControlServer::Accept() {
    if (machine_.Now() < acceptPausedUntil_) return;
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            clients_.push_back(std::make_unique<Client>(fd));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE) return;
        // Out of descriptors: the caller waiting would keep the listener
        // ready and the loop turning. With the spare descriptor it is taken
        // and told; without one, accepting waits a while.
        if (spare_ < 0) {
            acceptPausedUntil_ = machine_.Now() + kAcceptPause;
            return;
        }
        close(spare_);
        fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            static const char kRefusal[] = "{\"reply\":null,\"ok\":false,\"error\":\"out of descriptors\"}\n";
            (void)!send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
        }
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
    }
}

size_t ControlServer::Held() const {
    size_t held = 0;
    for (const auto& c : clients_) held += c->connection.Held();
    return held;
}

void ControlServer::Watch(std::vector<pc::WatchedFd>& watched) const {
    if (machine_.Now() >= acceptPausedUntil_) watched.push_back({listener_});
    for (const auto& c : clients_) {
        const Connection& k = c->connection;
        // A client being closed is not read any more, so it is not watched
        // for it; one that has closed its side and waits for an answer is
        // watched for hanging up.
        if (!k.Gone() && (k.WantsRead() || k.WantsWrite() || (k.Ended() && c->waiting)))
            watched.push_back({k.Fd(), k.WantsRead(), k.WantsWrite()});
    }
}

Micros ControlServer::NextTurnIn() const {
    Micros due = acceptPausedUntil_ > machine_.Now() ? acceptPausedUntil_ : kNever;
    for (const auto& c : clients_) {
        if (c->connection.Gone()) continue;
        if (!c->waiting) {
            // Requests queued behind one that was answered while drawing,
            // or left for the next turn; not for a client that has not
            // taken its replies (its socket's readiness to write says when).
            if (c->connection.HasLine() && !c->connection.RepliesFull()) return 0;
            continue;
        }
        due = std::min(due, c->fill ? FillDue(*c->fill, machine_.GetConsole().Video(), activity_)
                                    : WaitDue(c->wait, activity_, machine_.Now()));
    }
    if (lineGone_ && Watching()) return 0;
    if (Subscribed()) due = std::min(due, events_.SettleDue(activity_));
    return due == kNever ? kNever : std::max<Micros>(due - machine_.Now(), 0);
}

// ---- the service ----------------------------------------------------------------------------

void ControlServer::Serve(FrontEndInput& input, bool) {
    Accept();
    for (auto& c : clients_) {
        c->connection.Flush();
        c->connection.Read();
    }
    activity_.NoteScreen(machine_.GetConsole().Video(), machine_.Now());
    if (Watching())
        Look();
    else
        lineGone_ = false;  // nobody was waiting when it went: a wait begun from now waits as always
    for (auto& c : clients_) RunRequests(*c, input);
    SendReplies();
}

void ControlServer::FrameDrawn() {
    activity_.NoteScreen(machine_.GetConsole().Video(), machine_.Now());
    if (Watching()) Look();
    for (auto& c : clients_)
        if (c->waiting && !c->connection.Gone() && SettleWait(*c)) FinishIfDone(*c);
    SendReplies();
}

// ---- events and the line going away -----------------------------------------------------------

bool ControlServer::Subscribed() const {
    return std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->subscription.on; });
}

bool ControlServer::Watching() const {
    return std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->subscription.on || c->waiting; });
}

void ControlServer::Publish(const json& event) {
    for (auto& c : clients_)
        if (!c->connection.Gone()) Offer(c->connection, c->subscription, event);
}

void ControlServer::Look() {
    ProgramSnapshot program;
    if (reader_) reader_(program);
    const int port = machine_.LinePort();
    pc::Uart8250* uart = port ? machine_.PortUart(port) : nullptr;
    pc::LineStatus status;
    if (uart) status = uart->Line().Status();
    std::vector<json> events;
    events_.Look(machine_.GetConsole().Video(), activity_, reader_ ? &program : nullptr, machine_.Tones(), port,
                 uart ? &status : nullptr, machine_.Now(), events);
    for (json& e : events) {
        if (e["event"] == "printed") PrintedTo(e);
        Publish(e);
    }
    if (events_.LineFailed()) LineGone("the line went away: " + status.text);
    if (lineGone_) LineGone(lineGoneWhy_);
}

void ControlServer::PrintedTo(json& event) {
    std::string name = event["file"].get<std::string>(), path = name;
    for (char& ch : name) ch = char(toupper(static_cast<unsigned char>(ch)));
    if (name == "PRN") name = "LPT1";
    // A printer is wired by its variable, to a file or a command ("|lp").
    if (name.size() == 4 && name.compare(0, 3, "LPT") == 0 && name[3] >= '1' && name[3] <= '3')
        path = machine_.Dos().GetEnv("BRANTEL_" + name);
    struct stat st;
    const bool file = !path.empty() && path[0] != '|';
    event["path"] = file ? json(path) : json(nullptr);
    event["size"] = file && stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : int64_t(-1);
}

void ControlServer::LineGone(const std::string& why) {
    lineGone_ = false;
    for (auto& c : clients_) {
        if (!c->waiting || c->connection.Gone() || !EndsWithTheLine(c->wait)) continue;
        json reply = ReplyTo(c->request);
        reply["timedOut"] = false;
        reply["lineGone"] = true;
        reply["failed"] = why;
        reply["screen"] = Screen();
        Answer(c->connection, reply, activity_);
        c->waiting = false;
        c->request = {};
        FinishIfDone(*c);
    }
}

void ControlServer::SendReplies() {
    for (auto& c : clients_) c->connection.Flush();
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->connection.Gone(); });
}

void ControlServer::FinishIfDone(Client& c) {
    if (c.connection.Ended() && !c.waiting && !c.connection.HasLine()) c.connection.Finish();
}

void ControlServer::RunRequests(Client& c, FrontEndInput& input) {
    if (c.connection.Gone()) return;
    if (c.waiting && c.fill && !TakeFillOn(c, machine_.GetConsole().Video(), reader_, machine_.Now(), activity_, input))
        return;
    if (c.waiting && !SettleWait(c)) return;
    // A turn runs a few of a client's requests, and none while its replies
    // are not taken: one client never holds up the terminal or the others.
    std::string line;
    for (int n = 0; n < kRequestsPerTurn && !c.waiting && !c.connection.RepliesFull() && c.connection.NextLine(line); ++n)
        Handle(c, line, input);
    FinishIfDone(c);
}

json ControlServer::Screen() const {
    ProgramSnapshot program;
    if (reader_) reader_(program);
    // Each line's settings as its UART last told them to the far side.
    LineStates lines = lines_;
    for (auto& [port, line] : lines)
        if (pc::Uart8250* uart = machine_.PortUart(port)) {
            const pc::LineStatus status = uart->Status();
            line.format = status.format.Text();
            line.confirmed = status.confirmed;
        }
    return ScreenJson(machine_.GetConsole().Video(), program, lines);
}

// ---- requests ---------------------------------------------------------------------------------

void ControlServer::Handle(Client& c, const std::string& line, FrontEndInput& input) {
    Request req;
    json reply;
    if (!ParseRequest(line, req, reply)) {
        Answer(c.connection, reply, activity_);
        return;
    }
    reply = ReplyTo(req);
    const std::string& name = req.name;
    try {
        if (name == "screen") {
            // Asked since a generation, the screen comes only when it has changed.
            const bool since = req.body.contains("since");
            if (since && !req.body["since"].is_number_unsigned())
                throw std::invalid_argument("since is not a generation (a whole number from a reply)");
            const bool changed = !since || req.body["since"].get<uint64_t>() != activity_.Generation();
            if (since) reply["changed"] = changed;
            if (changed) reply["screen"] = Screen();
        } else if (name == "fields") {
            const VideoBuffer& v = machine_.GetConsole().Video();
            reply.update(FieldsJson(Fields(v, reader_), v));
        } else if (name == "read") {
            const VideoBuffer& v = machine_.GetConsole().Video();
            if (req.body.contains("field") || req.body.contains("label")) {
                const std::vector<Field> fields = Fields(v, reader_);
                const int index = NamedField(fields, req.body);
                reply["field"] = FieldJson(fields, index);
                reply["text"] = fields[size_t(index)].text;
            } else {
                reply["text"] = ReadRectangle(v, IntField(req.body, "row"), IntField(req.body, "col"),
                                              IntField(req.body, "rows"), IntField(req.body, "cols"));
            }
        } else if (name == "fill") {
            c.fill = std::make_unique<Fill>(StartFill(req, Fields(machine_.GetConsole().Video(), reader_), machine_.Now()));
            c.request = std::move(req);
            c.waiting = true;
            return;  // taken on at the next turn: keys are pressed from Serve
        } else if (name == "type") {
            std::vector<KeyCode> typed;
            if (!frontend::KeysForText(StringField(req.body, "text"), typed))
                throw std::invalid_argument("the text has a character the PC keyboard cannot type");
            for (const KeyCode& k : typed) input.KeyStroke(k);
            reply["keys"] = typed.size();
        } else if (name == "key") {
            // Every name is checked before any key is pressed.
            enum class Press { Key, PrintScreen, CtrlBreak };
            std::vector<std::pair<Press, KeyCode>> presses;
            for (const std::string& n : KeyNamesField(req.body)) {
                KeyCode k;
                if (n == "PrintScreen")
                    presses.push_back({Press::PrintScreen, k});
                else if (n == "Ctrl-Break")
                    presses.push_back({Press::CtrlBreak, k});
                else if (frontend::KeyForName(n, k))
                    presses.push_back({Press::Key, k});
                else
                    throw std::invalid_argument("unknown key '" + n + "'");
            }
            for (auto& [press, k] : presses) {
                if (press == Press::PrintScreen)
                    input.PrintScreenKey();
                else if (press == Press::CtrlBreak)
                    input.CtrlBreakKey();
                else
                    input.KeyStroke(k);
            }
        } else if (name == "hold" || name == "release") {
            std::string key = StringField(req.body, "key");
            uint8_t bits = ShiftBits(key);
            if (!bits) throw std::invalid_argument("not a shift key: '" + key + "' (Alt, Shift, Ctrl, or joined: Ctrl-Shift)");
            held_ = name == "hold" ? uint8_t(held_ | bits) : uint8_t(held_ & ~bits);
            input.SetShiftFlags(held_);
        } else if (name == "break" || name == "hangup" || name == "dial") {
            LineRequest(req, input);
        } else if (name == "snapshot") {
            reply["files"] = SnapshotRequest(req.body, machine_.GetConsole().Video(), machine_.GetConsole().Adapter(),
                                             Screen());
        } else if (name == "web") {
            if (webUrl_.empty()) throw std::invalid_argument("the session is not served to browsers (BRANTEL_WEB is not set)");
            reply["url"] = webUrl_;
            reply["watchOnlyUrl"] = webWatchOnlyUrl_;
        } else if (name == "subscribe") {
            Subscription sub = ParseSubscription(req);
            // What is on the screen and the line now is where the events count from.
            if (!Subscribed()) events_ = EventWatch{};
            c.subscription = std::move(sub);
            Answer(c.connection, reply, activity_);
            Look();
            return;
        } else if (name == "wait" || name == "quiet") {
            c.wait = ParseWait(req, machine_.Now());
            c.request = std::move(req);
            c.waiting = true;
            SettleWait(c);
            return;
        } else {
            throw std::invalid_argument("unknown request '" + name + "'");
        }
    } catch (const std::exception& e) {
        Refuse(reply, e.what());
    }
    Answer(c.connection, reply, activity_);
}

// The line through the program's own keys, as a user at the keyboard
// drives it: Ctrl-Break sends its break, Alt-H hangs up, Alt-D asks for a
// number, typed and ended with Enter.
void ControlServer::LineRequest(const Request& req, FrontEndInput& input) {
    if (req.name == "break") {
        input.CtrlBreakKey();
        return;
    }
    KeyCode command, enter;
    frontend::KeyForName(req.name == "hangup" ? "Alt-H" : "Alt-D", command);
    if (req.name == "hangup") {
        input.KeyStroke(command);
        return;
    }
    const std::string number = StringField(req.body, "number");
    std::vector<KeyCode> typed;
    if (number.empty() || number.find_first_of("\r\n") != std::string::npos ||
        !frontend::KeysForText(number, typed))
        throw std::invalid_argument("not a number to dial: '" + number + "'");
    frontend::KeyForName("Enter", enter);
    input.KeyStroke(command);
    for (const KeyCode& k : typed) input.KeyStroke(k);
    input.KeyStroke(enter);
}

bool ControlServer::SettleWait(Client& c) {
    if (c.fill) return false;  // a fill is taken on in Serve, which may press keys
    const Micros now = machine_.Now();
    ProgramSnapshot program;
    const bool reads = c.wait.kind == Wait::Kind::Field || c.wait.kind == Wait::Kind::Printer || c.wait.kind == Wait::Kind::Ready;
    if (reads && reader_) reader_(program);
    const WaitScene scene{machine_.GetConsole().Video(), activity_, now, reads && reader_ ? &program : nullptr, &lines_,
                          machine_.LinePort()};
    std::string failed;
    json match;
    bool met = WaitMet(c.wait, scene, &failed, &match);
    if (!met && now < c.wait.deadline) return false;
    json reply = ReplyTo(c.request);
    reply["timedOut"] = !met;
    if (!met) reply["failed"] = failed;
    if (met && !match.is_null()) reply["match"] = match;
    reply["screen"] = Screen();
    Answer(c.connection, reply, activity_);
    c.waiting = false;
    c.request = {};
    return true;
}

// ---- the line ---------------------------------------------------------------------------------

void ControlServer::LineActive(int port) {
    lines_[port];
    activity_.NoteLine(machine_.Now());
}

void ControlServer::LineControl(int port, bool dtr, bool rts) {
    lines_[port].dtr = dtr;
    lines_[port].rts = rts;
}

void ControlServer::LineCarrier(int port, bool dcd) {
    const bool was = lines_[port].carrier;
    lines_[port].carrier = dcd;
    json e = Event("carrier", machine_.Now());
    e["port"] = port;
    e["up"] = dcd;
    Publish(e);
    // Told in the middle of the machine's run: the waits end at its next turn.
    if (was && !dcd && Watching() && (machine_.LinePort() == 0 || machine_.LinePort() == port)) {
        lineGone_ = true;
        lineGoneWhy_ = "the carrier dropped on COM" + std::to_string(port);
    }
}

}  // namespace control
