/*
 * Carries requests and replies as lines of JSON over a socket and checks the values that requests
 * hold. Read collects bytes, NextLine cuts them into lines, ParseRequest makes a line a Request or
 * a refusal, and Send queues an answer that Flush writes out. The connection ends through flags:
 * ended_ stops reading but still lets replies go, closing_ waits for the output to drain, and
 * dead_ is final. The field readers throw std::invalid_argument with a text fit for a reply's
 * error.
 */
#include "frontend/control/protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <stdexcept>

#include "pc/bios_keys.h"

namespace control {

using nlohmann::json;

// ---- the connection ---------------------------------------------------------------------------

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The client has closed its socket, not only its side of it.
bool HungUp(int fd) {
    // No events are asked for because poll reports hang-ups and errors regardless; the zero
    // timeout keeps it from waiting.
    pollfd p{fd, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

}  // namespace

void Connection::Read() {
    // Once ended_ is set the loop below no longer runs, so this is where a client that has since
    // left altogether is noticed.
    if (ended_ && !dead_ && HungUp(fd_)) dead_ = true;  // gone while its requests were run
    char buffer[16384];
    // The bounds are tested before each recv, so the queue can pass kMaxQueued by less than one
    // buffer.
    while (WantsRead()) {
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0 && !HungUp(fd_)) {
            ended_ = true;
            // NextLine returns only what ends in a line feed; without this one the unfinished last
            // request would never run.
            if (!in_.empty() && in_.back() != '\n') in_ += '\n';
            return;
        }
        if (n <= 0) {
            dead_ = true;  // gone: what it still asked for is not answered
            return;
        }
        in_.append(buffer, size_t(n));
        size_t lastNewline = in_.rfind('\n');
        // The bytes after the last line feed, the line still being received: "ab\ncde" has 3.
        size_t open = lastNewline == std::string::npos ? in_.size() : in_.size() - lastNewline - 1;
        if (open > kMaxLine) {
            Send(json{{"reply", nullptr}, {"ok", false}, {"error", "request line longer than 65536 bytes"}});
            // The refusal is queued, the input dropped and reading stopped; Flush marks the
            // connection dead once the refusal has gone.
            in_.clear();
            closing_ = true;
            return;
        }
    }
}

bool Connection::NextLine(std::string& line) {
    for (;;) {
        size_t nl = in_.find('\n');
        // A partial line stays in in_ until the rest of it comes.
        if (nl == std::string::npos) return false;
        line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        // Done before the blank test, so that a line holding only a carriage return is skipped
        // too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) return true;
    }
}

void Connection::Send(const json& message) {
    // Without an indent dump writes no line breaks and escapes those inside strings, so each
    // message stays on one line.
    out_ += message.dump();
    out_ += '\n';
}

void Connection::Flush() {
    while (!out_.empty() && !dead_) {
        // Without MSG_NOSIGNAL, sending to a client that has left raises SIGPIPE, which by default
        // ends the process.
        ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            dead_ = true;
            break;
        }
        // The socket may take only part of the output; the rest keeps its order for the next send.
        out_.erase(0, size_t(n));
    }
    if (out_.empty() && closing_) dead_ = true;
}

// ---- requests and replies ---------------------------------------------------------------------

namespace {

// Whether the arrays and objects of a JSON text nest deeper than limit
// (what is in strings does not count). Copying or writing a value recurses
// as deep as it nests, so a deeper one is never built.
bool NestsDeeper(const std::string& text, int limit) {
    int depth = 0;
    // Brackets inside strings are skipped, and a backslash hides the character after it, so an
    // escaped quote does not end the string.
    bool inString = false, escaped = false;
    for (char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > limit) return true;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

bool ParseRequest(const std::string& line, Request& request, json& refusal) {
    // Starts as ok and is turned by Refuse; it is meaningful only when the function returns false.
    refusal = {{"reply", nullptr}, {"ok", true}};
    if (NestsDeeper(line, kMaxDepth)) {
        Refuse(refusal, "malformed request: nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return false;
    }
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    json body = json::parse(line, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(refusal, "malformed request: not a JSON object");
        return false;
    }
    // Copied before the name is checked, so that a request without a name still gets its id back.
    if (body.contains("id")) refusal["id"] = body["id"];
    auto r = body.find("request");
    if (r == body.end() || !r->is_string()) {
        Refuse(refusal, "malformed request: no \"request\" name");
        return false;
    }
    // The name is copied out first because r points into body, which is moved next.
    request.name = r->get<std::string>();
    request.body = std::move(body);
    return true;
}

json ReplyTo(const Request& request) {
    json reply = {{"reply", request.name}, {"ok", true}};
    if (request.body.contains("id")) reply["id"] = request.body["id"];
    return reply;
}

void Refuse(json& reply, const std::string& why) {
    reply["ok"] = false;
    reply["error"] = why;
}

// ---- fields -----------------------------------------------------------------------------------

int64_t MillisField(const json& j, const char* name, int64_t fallback) {
    auto it = j.find(name);
    if (it == j.end()) return fallback;
    const double ms = it->is_number() ? it->get<double>() : -1;
    // Written as a negated comparison so that NaN fails it too; a value that is not a number
    // arrives here as -1.
    if (!(ms >= 0) || !std::isfinite(ms)) throw std::invalid_argument(std::string(name) + " is not a number of ms");
    // The cap comes before the conversion, since a double too large for int64_t has no defined
    // result. Fractions are cut: 99.9 gives 99.
    return ms >= double(kMaxMillis) ? kMaxMillis : int64_t(ms);
}

int IntField(const json& j, const char* name) {
    auto it = j.find(name);
    // A number written with a fraction, such as 3.0, is refused too.
    if (it == j.end() || !it->is_number_integer()) throw std::invalid_argument(std::string(name) + " is not a whole number");
    return it->get<int>();
}

std::string StringField(const json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
    return it->get<std::string>();
}

std::vector<std::string> KeyNamesField(const json& j) {
    auto it = j.find("names");
    // A "names" that is not a list is passed over and "name" must then be there; an empty list
    // gives no keys.
    if (it == j.end() || !it->is_array()) return {StringField(j, "name")};
    std::vector<std::string> names;
    for (const json& n : *it) {
        if (!n.is_string()) throw std::invalid_argument("names holds something that is not a string");
        names.push_back(n.get<std::string>());
    }
    return names;
}

uint8_t ShiftBits(const std::string& name) {
    std::string n = name;
    for (char& c : n) c = char(tolower(static_cast<unsigned char>(c)));
    if (n == "all") return pc::shift::kAlt | pc::shift::kCtrl | pc::shift::kLeftShift;
    // One key, or several joined by '-' or '+' (Ctrl-Shift, Alt+Ctrl).
    uint8_t bits = 0;
    // For "ctrl-shift" the first part is "ctrl" and start moves to 5; "shift" is the last part,
    // and both bits are returned. One unknown or empty part, as in "ctrl-", makes the whole name
    // 0.
    for (size_t start = 0;;) {
        const size_t end = n.find_first_of("-+", start);
        const std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "alt")
            bits |= pc::shift::kAlt;
        else if (part == "ctrl")
            bits |= pc::shift::kCtrl;
        else if (part == "shift")
            bits |= pc::shift::kLeftShift;
        else
            return 0;
        if (end == std::string::npos) return bits;
        start = end + 1;
    }
}

}  // namespace control
