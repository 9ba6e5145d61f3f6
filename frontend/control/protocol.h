// The control protocol: JSON Lines over a stream socket, one request a line
// and one reply a line. A request is an object with a "request" name and
// its fields, and may carry an "id" that its reply gives back; every reply
// has "reply" (the request's name), "ok", and "error" when not ok.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace control {

// A request line may be this long; a longer one is refused and closes the
// connection. A client is not read from while more than kMaxQueued bytes
// of its lines wait to be run (behind a request that waits, say) or more
// than kMaxReplies bytes of replies wait for it to take them: what it
// sends meanwhile waits in the kernel, and it slows no one else.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxQueued = 1024 * 1024;
constexpr size_t kMaxReplies = 1024 * 1024;
// A request's arrays and objects nest at most this deep.
constexpr int kMaxDepth = 64;

// One client's connection: the lines it has sent that are not handled yet
// and the replies it has not taken yet. Never blocks; closes its
// descriptor at the end.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return fd_; }
    // Takes what the client has sent, while it is not over its bounds.
    // When it has only closed its side (after its last request, the way
    // many shell tools talk), what it asked for is still run and answered;
    // an unfinished last line counts as a whole one. When it has gone
    // altogether, what it still asked for is not answered.
    void Read();
    // The next request line, without its line end; blank lines are
    // skipped. False when no whole line has come.
    bool NextLine(std::string& line);
    // A whole line has come (a request may be run).
    bool HasLine() const { return in_.find('\n') != std::string::npos; }
    void Send(const nlohmann::json& message);
    // Sends what the socket takes now; the rest waits for WantsWrite.
    void Flush();
    // Gone for good: the client left, the socket failed, or the connection
    // was refused or finished and its last reply has gone.
    bool Gone() const { return dead_; }
    // The client will send no more: it has closed its side.
    bool Ended() const { return ended_; }
    // Closes once every reply has gone.
    void Finish() { closing_ = true; }
    bool WantsRead() const { return !closing_ && !dead_ && !ended_ && in_.size() < kMaxQueued && !RepliesFull(); }
    bool WantsWrite() const { return !out_.empty() && !dead_; }
    // So many replies wait for the client that no more of its requests are run.
    bool RepliesFull() const { return out_.size() >= kMaxReplies; }
    // What is held for the client: its lines not run and its replies not taken.
    size_t Held() const { return in_.size() + out_.size(); }
    // The replies and events not taken yet, in bytes.
    size_t Unsent() const { return out_.size(); }

private:
    int fd_;
    std::string in_, out_;
    bool closing_ = false;  // close once the reply has gone
    bool ended_ = false;    // the client has closed its side
    bool dead_ = false;
};

// A request: its name, and the whole object with its fields.
struct Request {
    std::string name;
    nlohmann::json body;
};

// Reads a request line. False, with refusal the reply to send, when it is
// not a JSON object with a request name, or nests deeper than kMaxDepth.
bool ParseRequest(const std::string& line, Request& request, nlohmann::json& refusal);
// The reply to a request, ok so far: its name and its id.
nlohmann::json ReplyTo(const Request& request);
// Makes reply say that the request failed, and why.
void Refuse(nlohmann::json& reply, const std::string& why);

// A request's fields, read or refused: each throws std::invalid_argument
// that says what is wrong when the field is missing (and has no fallback)
// or of the wrong kind. A number of ms beyond kMaxMillis (over 30 years)
// counts as kMaxMillis.
constexpr int64_t kMaxMillis = int64_t(1) << 40;
int64_t MillisField(const nlohmann::json& object, const char* name, int64_t fallback);
int IntField(const nlohmann::json& object, const char* name);
std::string StringField(const nlohmann::json& object, const char* name);
// The keys of a key request: "names", a list, or one "name".
std::vector<std::string> KeyNamesField(const nlohmann::json& object);
// The shift flag bits a hold or release names: Alt, Ctrl, Shift (any case),
// several of them joined by '-' or '+' (Ctrl-Shift), or all three for
// "all"; 0 for any other name.
uint8_t ShiftBits(const std::string& name);

}  // namespace control
